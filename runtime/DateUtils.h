// Calendar arithmetic on date-time values: days since 30 December 1899 as a
// double, the fraction being the time of day. A negative value counts days
// back from that date, and its fraction is still the time of day (-1.25 is
// 29 December 1899, 06:00).
#pragma once

namespace orvane {

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// False (date untouched) for a day that is not on the calendar: month 0,
// 31 February, year 0, ...
bool TryEncodeDate(int year, int month, int day, double& date);
// False for hour > 23, minute or second > 59, msec > 999.
bool TryEncodeTime(int hour, int minute, int second, int msec, double& time);

// The calendar day of a value (its whole part).
void DecodeDate(double dateTime, int& year, int& month, int& day);
// The time of day of a value (its fraction, rounded to milliseconds).
void DecodeTime(double dateTime, int& hour, int& minute, int& second, int& msec);

// A date and a time of day joined into one value; for a date before 30
// December 1899 the time is subtracted, so that the fraction still reads as
// the time of day.
inline double ComposeDateTime(double date, double time) { return date < 0 ? date - time : date + time; }

}  // namespace orvane
