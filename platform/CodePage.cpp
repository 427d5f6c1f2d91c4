/*
 * Converts between UTF-8 and UTF-16, and from the ANSI code page to and from UTF-8. Every UTF-8
 * input is decoded through DecodeUtf8Char. Utf8ToUnicode replaces each bad byte with U+FFFD, while
 * Utf8ToUnicodeStrict stops at the first one. ANSI text passes through unchanged when the ANSI
 * code page is UTF-8; otherwise it goes through UTF-16.
 */
#include "platform/CodePage.h"

namespace orvane {

namespace {

// Code points above U+FFFF become a surrogate pair. For U+1F600, 0xF600 >> 10 = 0x3D gives D83D,
// and 0xF600 & 0x3FF = 0x200 gives DE00.
void AppendUtf16(std::u16string& out, uint32_t cp) {
    if (cp < 0x10000) {
        out += char16_t(cp);
    } else {
        cp -= 0x10000;
        out += char16_t(0xD800 + (cp >> 10));
        out += char16_t(0xDC00 + (cp & 0x3FF));
    }
}

// One sequence at s[i], through the library's one strict decoder; its
// length, 0 when invalid.
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp) {
    TUtf8Fault fault;
    return DecodeUtf8Char(reinterpret_cast<const uint8_t*>(s.data()) + i, s.size() - i, cp, fault);
}

}  // namespace

std::u16string Utf8ToUnicode(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        uint8_t b = uint8_t(utf8[i]);
        if (b < 0x80) { out += char16_t(b); ++i; continue; }
        uint32_t cp;
        size_t len = DecodeUtf8(utf8, i, cp);
        // Only one byte is consumed, so decoding resumes right after it. A cut three-byte sequence
        // therefore yields one U+FFFD per byte.
        if (len == 0) { out += u'\xFFFD'; ++i; continue; }
        AppendUtf16(out, cp);
        i += len;
    }
    return out;
}

bool Utf8ToUnicodeStrict(std::string_view utf8, std::u16string& out, size_t* badOffset) {
    out.clear();
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp;
        size_t len = DecodeUtf8(utf8, i, cp);
        if (len == 0) {
            if (badOffset) *badOffset = i;
            return false;
        }
        AppendUtf16(out, cp);
        i += len;
    }
    return true;
}

std::string UnicodeToUtf8(std::u16string_view text) {
    std::string out;
    // One UTF-16 unit never needs more than three UTF-8 bytes, and a surrogate pair needs four
    // bytes for two units.
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // The pair is joined back into one code point and its low half is consumed.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
    if (AnsiCodePageIsUtf8()) return std::string(ansi);
    return UnicodeToUtf8(AnsiToUnicode(ansi));
}

std::string Utf8ToAnsi(std::string_view utf8) {
    if (AnsiCodePageIsUtf8()) return std::string(utf8);
    return UnicodeToAnsi(Utf8ToUnicode(utf8));
}

}  // namespace orvane
