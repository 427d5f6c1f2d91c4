// Case-insensitive comparison and case mapping of 8-bit text in the ANSI
// code page, the way the user's locale sees letters: not only A-Z but every
// letter the code page can hold (so "şube" and "ŞUBE" are the same name).
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// Compares without regard to letter case: < 0, 0 or > 0. Pure ASCII text is
// compared byte by byte after folding A-Z; other text is decoded from the
// ANSI code page and compared by UTF-16 code unit after Unicode upper-casing.
int AnsiCompareText(std::string_view a, std::string_view b);
// True when every byte of the text is below 0x80 (the same in every code
// page, so folded without the code page).
bool IsAscii(std::string_view s);
inline bool AnsiSameText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b) == 0; }

// Upper- and lower-cases every letter of the text (Unicode simple case
// mapping), in the ANSI code page.
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);

// The same for UTF-16 text: the system's own case mapping, on which the
// ANSI functions above are built.
int WideCompareText(std::u16string_view a, std::u16string_view b);
std::u16string WideUpperCase(std::u16string_view s);
std::u16string WideLowerCase(std::u16string_view s);

}  // namespace orvane
