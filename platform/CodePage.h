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

#include "runtime/AnsiText.h"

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

// AnsiToUnicode and UnicodeToAnsi are declared in runtime/AnsiText.h and
// defined by this module. Like them, the conversions below replace what
// cannot be converted: undecodable input becomes U+FFFD, a character the
// target code page lacks becomes '?'.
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

// The library's one UTF-8 decoder, which every conversion from UTF-8 goes
// through. It is strict: overlong forms, encoded surrogates and values past
// U+10FFFF are invalid, like stray trail bytes and cut sequences.
enum class TUtf8Fault : uint8_t {
    None,
    Incomplete,       // the text ends inside a sequence
    BadTrailByte,     // a lone trail byte, a C0/C1 lead, or a bad two-byte sequence
    BadTrailOrRange,  // a bad three- or four-byte sequence: trail byte, overlong, surrogate, beyond U+10FFFF
};
// Decodes the sequence at s[0..n) (n >= 1): its length and code point, or
// 0 and the fault.
size_t DecodeUtf8Char(const uint8_t* s, size_t n, uint32_t& cp, TUtf8Fault& fault);
// Decodes into at most `capacity` UTF-16 units, written byte-wise so that
// `out` need not be aligned; a longer text is cut at a character boundary.
// Stops at the first invalid sequence with its fault.
struct TUtf8Decoded {
    size_t Units = 0;
    TUtf8Fault Fault = TUtf8Fault::None;
};
TUtf8Decoded Utf8ToUtf16Units(const uint8_t* s, size_t n, uint8_t* out, size_t capacity);

// Plain ASCII, the common case of text from a server, read a word at a time:
// the number of leading bytes of s[0..n) below 0x80, and those bytes widened
// to UTF-16 units written byte-wise (little-endian, `out` need not be
// aligned).
size_t AsciiPrefix(const uint8_t* s, size_t n);
void WidenAscii(const uint8_t* s, size_t n, uint8_t* out);

}  // namespace orvane
