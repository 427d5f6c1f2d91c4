// The two conversions the runtime's text values need: between 8-bit text in
// the process's ANSI code page and UTF-16.
//
// Which code page is the ANSI code page, and how text converts to and from
// it, is the operating system's business, so the runtime only declares them
// here; the platform layer's code-page module defines them (its header,
// platform/CodePage.h, offers them with the rest of the conversions). This
// keeps the runtime free of any platform header while a Variant holding
// UTF-16 text still reads as 8-bit text the way the rest of the system does.
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// Conversions replace what cannot be converted: undecodable input becomes
// U+FFFD, a character the target code page lacks becomes '?'.
std::u16string AnsiToUnicode(std::string_view ansi);
std::string UnicodeToAnsi(std::u16string_view text);

}  // namespace orvane
