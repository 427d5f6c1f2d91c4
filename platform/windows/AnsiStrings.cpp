#include "platform/AnsiStrings.h"

#include "platform/CodePage.h"
#include "platform/windows/WindowsSdk.h"

namespace orvane {

namespace {

bool IsAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

unsigned char UpperAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// The system's case mapping of UTF-16 text (CharUpperBuffW / CharLowerBuffW
// map every letter the system knows, in place).
std::u16string MapCase(std::u16string_view s, bool upper) {
    std::u16string r(s);
    if (!r.empty()) {
        wchar_t* p = reinterpret_cast<wchar_t*>(r.data());
        if (upper)
            ::CharUpperBuffW(p, DWORD(r.size()));
        else
            ::CharLowerBuffW(p, DWORD(r.size()));
    }
    return r;
}

}  // namespace

int WideCompareText(std::u16string_view a, std::u16string_view b) {
    std::u16string ua = MapCase(a, true), ub = MapCase(b, true);
    int cmp = ua.compare(ub);
    return cmp < 0 ? -1 : cmp == 0 ? 0 : 1;
}

std::u16string WideUpperCase(std::u16string_view s) { return MapCase(s, true); }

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
    return UnicodeToAnsi(MapCase(AnsiToUnicode(s), true));
}

std::string AnsiLowerCase(std::string_view s) { return UnicodeToAnsi(MapCase(AnsiToUnicode(s), false)); }

}  // namespace orvane
