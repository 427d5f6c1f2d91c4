#include "platform/AnsiStrings.h"

#include "platform/windows/WindowsSdk.h"

namespace orvane {

namespace {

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

std::u16string WideLowerCase(std::u16string_view s) { return MapCase(s, false); }

}  // namespace orvane
