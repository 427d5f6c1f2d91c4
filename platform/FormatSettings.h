// The locale's number format, as far as the data-access layer needs it: the
// decimal separator. Text that goes to the server never uses it (SQL wants
// "."); it matters where numbers are shown to or read from a user.
#pragma once

namespace orvane {

// The decimal separator of the process locale: taken once from the system
// (on Linux the environment's LC_NUMERIC: LC_ALL, LC_NUMERIC, LANG; on
// Windows the user's regional settings), "." when that locale is unknown. A
// program or a test may replace it.
char DecimalSeparator();
void SetDecimalSeparator(char separator);

// The separator as the system's locale gives it ("." when it has none of one
// byte); each system's source provides it, DecimalSeparator starts from it.
char LocaleDecimalSeparator();

}  // namespace orvane
