// Code-page conversions between the process ANSI code page, UTF-16 and UTF-8.
//
// The ANSI code page is a process setting: the environment variable
// ORVANE_ACP names it with an iconv name (for example "CP1254"); without it
// the ANSI code page is UTF-8, the text encoding of this platform. Callers
// never assume which code page is in force.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane {

// The iconv name of the ANSI code page, read once from ORVANE_ACP.
const std::string& AnsiCodePageName();
// True when the ANSI code page is UTF-8 (the conversions to and from UTF-8
// are then the identity).
bool AnsiCodePageIsUtf8();
// True when the ANSI code page is a double-byte code page (gbk, euc-kr, ...)
// and the byte starts a two-byte character in it.
bool IsDBCSLeadByte(uint8_t b);
// True when the ANSI code page is a double-byte code page.
bool AnsiCodePageIsDoubleByte();

// Conversions replace what cannot be converted: undecodable input becomes
// U+FFFD, a character the target code page lacks becomes '?'.
std::u16string AnsiToUnicode(std::string_view ansi);
std::string UnicodeToAnsi(std::u16string_view text);
std::u16string Utf8ToUnicode(std::string_view utf8);
std::string UnicodeToUtf8(std::u16string_view text);
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);

// Conversions with a named code page (an iconv name).
std::u16string CodePageToUnicode(const std::string& codePage, std::string_view bytes);
std::string UnicodeToCodePage(const std::string& codePage, std::u16string_view text);

// Strict UTF-8 decoding: false on the first invalid sequence, with the byte
// offset where it starts.
bool Utf8ToUnicodeStrict(std::string_view utf8, std::u16string& out, size_t* badOffset = nullptr);

}  // namespace orvane
