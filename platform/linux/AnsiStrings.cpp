#include "platform/AnsiStrings.h"

#include <locale.h>
#include <wctype.h>

namespace orvane {

namespace {

// The case tables of a UTF-8 locale know every Unicode letter; the process
// locale may well be "C", which knows only ASCII. Built-in since glibc 2.35.
locale_t UnicodeLocale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", locale_t(0));
        return l;
    }();
    return loc;
}

char16_t Upper16(char16_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') ? char16_t(c - 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;  // surrogates stay as they are
    locale_t loc = UnicodeLocale();
    if (!loc) return c;
    wint_t u = towupper_l(wint_t(c), loc);
    return u <= 0xFFFF ? char16_t(u) : c;
}

char16_t Lower16(char16_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    locale_t loc = UnicodeLocale();
    if (!loc) return c;
    wint_t u = towlower_l(wint_t(c), loc);
    return u <= 0xFFFF ? char16_t(u) : c;
}

}  // namespace

int WideCompareText(std::u16string_view a, std::u16string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t x = Upper16(a[i]), y = Upper16(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::u16string WideUpperCase(std::u16string_view s) {
    std::u16string r(s);
    for (char16_t& c : r) c = Upper16(c);
    return r;
}

std::u16string WideLowerCase(std::u16string_view s) {
    std::u16string r(s);
    for (char16_t& c : r) c = Lower16(c);
    return r;
}

}  // namespace orvane
