#include "platform/AnsiStrings.h"

#include "platform/CodePage.h"

namespace orvane {

bool IsAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

namespace {

unsigned char UpperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

}  // namespace

// ASCII text, the common case of names, never leaves its bytes; other text
// goes through UTF-16 and the system's case mapping.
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

std::string AnsiLowerCase(std::string_view s) { return UnicodeToAnsi(WideLowerCase(AnsiToUnicode(s))); }

}  // namespace orvane
