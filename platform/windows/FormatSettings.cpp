#include "platform/FormatSettings.h"

#include "platform/windows/WindowsSdk.h"

namespace orvane {

// The user's decimal separator from the regional settings.
char LocaleDecimalSeparator() {
    char buffer[8] = {};
    int n = ::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer, sizeof buffer);
    // A separator of more than one byte cannot be expressed; keep ".".
    return n == 2 ? buffer[0] : '.';
}

}  // namespace orvane
