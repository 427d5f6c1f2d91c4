#include "platform/AnsiStrings.h"

#include <locale.h>
#include <wctype.h>

#include "platform/CodePage.h"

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

bool IsAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

unsigned char UpperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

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

int AnsiCompareText(std::string_view a, std::string_view b) {
    if (IsAscii(a) && IsAscii(b)) {
        size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            unsigned char x = UpperAscii(a[i]), y = UpperAscii(b[i]);
            if (x != y) return x < y ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    return WideCompareText(AnsiToUnicode(a), AnsiToUnicode(b));
}

std::string AnsiUpperCase(std::string_view s) {
    if (IsAscii(s)) {
        std::string r(s);
        for (char& c : r) c = char(UpperAscii(c));
        return r;
    }
    return UnicodeToAnsi(WideUpperCase(AnsiToUnicode(s)));
}

std::string AnsiLowerCase(std::string_view s) {
    std::u16string w = AnsiToUnicode(s);
    for (char16_t& c : w) c = Lower16(c);
    return UnicodeToAnsi(w);
}

}  // namespace orvane
