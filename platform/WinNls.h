// Locale-aware string comparison with the Windows interface's name.
#pragma once

#include "platform/WinError.h"

namespace orvane {

using LCID = uint32_t;

inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_INVARIANT = 0x007F;

inline constexpr DWORD NORM_IGNORECASE = 0x00000001;

inline constexpr int CSTR_LESS_THAN = 1;
inline constexpr int CSTR_EQUAL = 2;
inline constexpr int CSTR_GREATER_THAN = 3;

// Compares two texts in the ANSI code page. A count of -1 means "up to the
// NUL". With NORM_IGNORECASE, letters are compared without regard to case
// (Latin, Greek and Cyrillic letters; the Turkish dotted and dotless i fold
// to i). Texts are ordered by their UTF-16 code units after folding, which
// gives the right answer for equality, the one use this system makes of it;
// it is not a linguistic sort. The locale is accepted and not looked at.
// Returns CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN, or 0 with the
// last error ERROR_INVALID_FLAGS for any other flag and
// ERROR_INVALID_PARAMETER for a missing text.
int CompareStringA(LCID locale, DWORD flags, const char* string1, int count1, const char* string2,
                   int count2);

}  // namespace orvane
