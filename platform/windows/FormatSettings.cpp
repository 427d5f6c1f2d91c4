#include "platform/FormatSettings.h"

#include <atomic>

#include "platform/windows/WindowsSdk.h"

namespace orvane {

namespace {

// The user's decimal separator from the regional settings.
char LocaleSeparator() {
    char buffer[8] = {};
    int n = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, sizeof buffer);
    // A separator of more than one byte cannot be expressed; keep ".".
    return n == 2 ? buffer[0] : '.';
}

std::atomic<char>& Separator() {
    static std::atomic<char> separator{LocaleSeparator()};
    return separator;
}

}  // namespace

char DecimalSeparator() { return Separator().load(std::memory_order_relaxed); }

void SetDecimalSeparator(char separator) { Separator().store(separator, std::memory_order_relaxed); }

}  // namespace orvane
