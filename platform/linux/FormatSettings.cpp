#include "platform/FormatSettings.h"

#include <langinfo.h>
#include <locale.h>

namespace orvane {

char LocaleDecimalSeparator() {
    locale_t loc = newlocale(LC_NUMERIC_MASK, "", locale_t(0));
    if (!loc) return '.';
    const char* radix = nl_langinfo_l(RADIXCHAR, loc);
    // A separator of more than one byte cannot be expressed; keep ".".
    char c = radix && radix[0] && !radix[1] ? radix[0] : '.';
    freelocale(loc);
    return c;
}

}  // namespace orvane
