#include "platform/WinNls.h"

#include <cstring>
#include <string_view>

#include "platform/CodePage.h"

namespace orvane {

namespace {

// Upper-case folding for the letters a service or switch name can hold in
// practice. Ranges where upper and lower case alternate (even code = upper)
// and ranges with a fixed distance are listed as tables.
struct TFoldRange {
    char16_t First;
    char16_t Last;
    int Delta;  // added to a lower-case letter; 0 marks an alternating range
};

const TFoldRange kFoldRanges[] = {
    {u'a', u'z', -32},
    {0x00E0, 0x00F6, -32},   // Latin-1 à..ö
    {0x00F8, 0x00FE, -32},   // ø..þ
    {0x0100, 0x012F, 0},     // Latin Extended-A, pairs
    {0x0132, 0x0137, 0},
    {0x0139, 0x0148, 0},     // odd = upper in this range, handled below
    {0x014A, 0x0177, 0},
    {0x0179, 0x017E, 0},     // odd = upper
    {0x03B1, 0x03C1, -32},   // Greek α..ρ
    {0x03C3, 0x03CB, -32},   // σ..ϋ
    {0x0430, 0x044F, -32},   // Cyrillic а..я
    {0x0450, 0x045F, -80},   // ѐ..џ
    {0x0460, 0x0481, 0},
    {0x048A, 0x04BF, 0},
};

char16_t Fold(char16_t c) {
    // The Turkish letters fold onto the plain i, so that names compare equal
    // whichever way the keyboard spelled them.
    if (c == 0x0131 || c == 0x0130) return u'I';
    if (c == 0x00FF) return 0x0178;
    if (c == 0x03C2) return 0x03A3;  // final sigma
    for (const TFoldRange& r : kFoldRanges) {
        if (c < r.First || c > r.Last) continue;
        if (r.Delta != 0) return char16_t(c + r.Delta);
        // Alternating pairs: the ranges starting on an odd code keep upper
        // case on the odd code.
        bool upperOdd = (r.First & 1) != 0;
        bool isLower = upperOdd ? (c & 1) == 0 : (c & 1) != 0;
        return isLower ? char16_t(c - 1) : c;
    }
    return c;
}

}  // namespace

int CompareStringA(LCID locale, DWORD flags, const char* string1, int count1, const char* string2,
                   int count2) {
    (void)locale;
    if (flags & ~NORM_IGNORECASE) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    if (!string1 || !string2 || count1 < -1 || count2 < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string_view a(string1, count1 < 0 ? std::strlen(string1) : size_t(count1));
    std::string_view b(string2, count2 < 0 ? std::strlen(string2) : size_t(count2));
    std::u16string ua = AnsiToUnicode(a);
    std::u16string ub = AnsiToUnicode(b);
    if (flags & NORM_IGNORECASE) {
        for (char16_t& c : ua) c = Fold(c);
        for (char16_t& c : ub) c = Fold(c);
    }
    int cmp = ua.compare(ub);
    return cmp < 0 ? CSTR_LESS_THAN : cmp == 0 ? CSTR_EQUAL : CSTR_GREATER_THAN;
}

}  // namespace orvane
