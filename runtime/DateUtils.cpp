#include "runtime/DateUtils.h"

#include <cmath>
#include <cstdint>

namespace orvane {

namespace {

// Day number of 30 December 1899 counted from 1 January of year 1 (day 1).
constexpr int64_t kDayOf1899 = 693594;
constexpr double kMSecsPerDay = 86400000.0;

// Days from 1 January of year 1 (= 1) for a valid date.
int64_t DayNumber(int y, int m, int d) {
    static const int kBefore[2][13] = {{0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
                                       {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};
    int64_t py = y - 1;
    return py * 365 + py / 4 - py / 100 + py / 400 + kBefore[IsLeapYear(y)][m] + d;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
    static const int kDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month];
}

bool TryEncodeDate(int year, int month, int day, double& date) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    date = double(DayNumber(year, month, day) - kDayOf1899);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, double& time) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        return false;
    time = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / kMSecsPerDay;
    return true;
}

void DecodeDate(double dateTime, int& year, int& month, int& day) {
    int64_t n = int64_t(std::trunc(dateTime)) + kDayOf1899;  // 1 = 1 January of year 1
    if (n <= 0) {
        year = month = day = 0;
        return;
    }
    // Civil date from a day count (400-year cycles of 146097 days).
    int64_t z = n - 1 + 306;  // days since 1 March of year 0
    int64_t era = z / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(month <= 2 ? y + 1 : y);
}

void DecodeTime(double dateTime, int& hour, int& minute, int& second, int& msec) {
    double frac = std::fabs(dateTime - std::trunc(dateTime));
    int64_t ms = std::llround(frac * kMSecsPerDay);
    if (ms >= int64_t(kMSecsPerDay)) ms = int64_t(kMSecsPerDay) - 1;
    hour = int(ms / 3600000);
    minute = int(ms / 60000 % 60);
    second = int(ms / 1000 % 60);
    msec = int(ms % 1000);
}

}  // namespace orvane
