#include "platform/CodePage.h"
#include "runtime/SysUtils.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace orvane;

TEST(CodePageUtf8, RoundTripsTurkishAndAstralText) {
    const std::u16string text = u"\u015E\u011E\u0130\u015F\u011F\u0131 abc \U0001F600";
    std::string utf8 = UnicodeToUtf8(text);
    EXPECT_EQ(utf8, "\xC5\x9E\xC4\x9E\xC4\xB0\xC5\x9F\xC4\x9F\xC4\xB1 abc \xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToUnicode(utf8), text);
}

TEST(CodePageUtf8, InvalidInputIsReplacedOrReported) {
    EXPECT_EQ(Utf8ToUnicode("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(Utf8ToUnicode("\xC5"), u"\uFFFD");            // cut sequence
    EXPECT_EQ(Utf8ToUnicode("\xC0\x80"), u"\uFFFD\uFFFD");  // overlong form
    std::u16string out;
    size_t bad = 99;
    EXPECT_FALSE(Utf8ToUnicodeStrict("ab\xE2\x82", out, &bad));
    EXPECT_EQ(bad, 2u);
    EXPECT_TRUE(Utf8ToUnicodeStrict("\xE2\x82\xAC", out));
    EXPECT_EQ(out, u"\u20AC");
    EXPECT_EQ(UnicodeToUtf8(u"\xD800"), "\xEF\xBF\xBD");  // lone surrogate
}

TEST(CodePageNamed, TurkishCodePageBothWays) {
    // CP1254 0xDE is S-cedilla, 0xFD is dotless i.
    EXPECT_EQ(CodePageToUnicode("CP1254", "\xDE\xFD"), u"\u015E\u0131");
    EXPECT_EQ(UnicodeToCodePage("CP1254", u"\u015E\u0131"), "\xDE\xFD");
    EXPECT_EQ(UnicodeToCodePage("CP1254", u"\u4E2D"), "?");  // not in the code page
    EXPECT_THROW(CodePageToUnicode("NO-SUCH-CODEPAGE", "x"), Exception);
}

TEST(CodePageAnsi, DefaultsToUtf8OrFollowsTheEnvironment) {
#ifdef _WIN32
    // The system's ANSI code page, named as the rest of the system names
    // code pages: "CPnnnn", or "UTF-8" for 65001.
    const std::string name = AnsiCodePageName();
    EXPECT_TRUE(name == "UTF-8" || (name.size() > 2 && name.compare(0, 2, "CP") == 0)) << name;
    EXPECT_EQ(AnsiCodePageIsUtf8(), name == "UTF-8");
    EXPECT_EQ(UnicodeToAnsi(AnsiToUnicode("plain ascii")), "plain ascii");
    // What the code page holds survives the round trip through UTF-16.
    EXPECT_EQ(UnicodeToCodePage(name, CodePageToUnicode(name, "\x41\x7A")), "\x41\x7A");
    return;
#endif
    const char* acp = std::getenv("ORVANE_ACP");
    if (!acp || !*acp) {
        EXPECT_EQ(AnsiCodePageName(), "UTF-8");
        EXPECT_TRUE(AnsiCodePageIsUtf8());
        EXPECT_FALSE(AnsiCodePageIsDoubleByte());
        EXPECT_EQ(AnsiToUtf8("\xC5\x9E"), "\xC5\x9E");
    } else {
        EXPECT_EQ(AnsiCodePageName(), acp);
    }
    EXPECT_EQ(UnicodeToAnsi(AnsiToUnicode("plain ascii")), "plain ascii");
}

// The one decoder every UTF-8 conversion goes through, with the kind of each
// fault (the record set names them in its errors).
TEST(CodePageUtf8, OneStrictDecoderClassifiesEveryFault) {
    struct Case {
        std::string Bytes;
        TUtf8Fault Fault;
        size_t Units;
    } cases[] = {
        {"a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", TUtf8Fault::None, 5},
        {"\x80", TUtf8Fault::BadTrailByte, 0},                  // a lone trail byte
        {"\xC1\xBF", TUtf8Fault::BadTrailByte, 0},              // overlong two-byte form
        {"\xC3\xC3", TUtf8Fault::BadTrailByte, 0},
        {"a\xC3", TUtf8Fault::Incomplete, 1},
        {"\xE2\x82", TUtf8Fault::Incomplete, 0},
        {"\xE0\x9F\xBF", TUtf8Fault::BadTrailOrRange, 0},       // overlong three-byte form
        {"\xED\xA0\x80", TUtf8Fault::BadTrailOrRange, 0},       // an encoded surrogate
        {"\xF0\x8F\xBF\xBF", TUtf8Fault::BadTrailOrRange, 0},   // overlong four-byte form
        {"\xF4\x90\x80\x80", TUtf8Fault::BadTrailOrRange, 0},   // beyond U+10FFFF
        {"\xF5\x80\x80\x80", TUtf8Fault::BadTrailOrRange, 0},
        {"\xE2\x82\xC0", TUtf8Fault::BadTrailOrRange, 0},
    };
    for (const auto& c : cases) {
        uint8_t out[32];
        TUtf8Decoded r = Utf8ToUtf16Units(reinterpret_cast<const uint8_t*>(c.Bytes.data()), c.Bytes.size(), out, 16);
        EXPECT_EQ(int(r.Fault), int(c.Fault)) << c.Bytes;
        EXPECT_EQ(r.Units, c.Units) << c.Bytes;
        // The strict conversion agrees, and the replacing one marks it.
        std::u16string text;
        EXPECT_EQ(Utf8ToUnicodeStrict(c.Bytes, text), c.Fault == TUtf8Fault::None) << c.Bytes;
        EXPECT_EQ(Utf8ToUnicode(c.Bytes).find(u'\uFFFD') == std::u16string::npos, c.Fault == TUtf8Fault::None)
            << c.Bytes;
    }
    // A value longer than the room is cut at a character boundary, never
    // inside a surrogate pair.
    uint8_t out[8];
    const std::string astral = "ab\xF0\x9F\x98\x80";
    TUtf8Decoded r = Utf8ToUtf16Units(reinterpret_cast<const uint8_t*>(astral.data()), astral.size(), out, 3);
    EXPECT_EQ(r.Units, 2u);
    EXPECT_EQ(int(r.Fault), int(TUtf8Fault::None));
}

// The word-at-a-time ASCII scan finds the first byte with its high bit set
// wherever it lies: before, inside and after each full word, at every start
// alignment.
TEST(CodePageAscii, PrefixEndsAtTheFirstByteWithTheHighBitSet) {
    uint8_t buffer[64];
    for (size_t start = 0; start < 8; ++start)
        for (size_t n = 0; n <= 40; ++n) {
            uint8_t* s = buffer + start;
            for (size_t i = 0; i < n; ++i) s[i] = uint8_t((i * 37 + 1) % 0x80);  // 0x00..0x7F, 0x7F among them
            s[n] = 0xC3;  // just past the text: never counted
            EXPECT_EQ(AsciiPrefix(s, n), n) << "start " << start << " n " << n;
            for (size_t at = 0; at < n; ++at)
                for (uint8_t high : {uint8_t(0x80), uint8_t(0xC3), uint8_t(0xFF)}) {
                    uint8_t kept = s[at];
                    s[at] = high;
                    EXPECT_EQ(AsciiPrefix(s, n), at) << "start " << start << " n " << n << " at " << at;
                    s[at] = kept;
                }
        }
}

// Widening writes exactly 2n bytes, each unit little-endian, at any
// alignment of the output.
TEST(CodePageAscii, WideningWritesEachByteAsOneLittleEndianUnit) {
    for (size_t start = 0; start < 8; ++start)
        for (size_t n = 0; n <= 40; ++n) {
            uint8_t s[48];
            for (size_t i = 0; i < n; ++i) s[i] = uint8_t((i * 53 + 7) % 0x80);
            uint8_t out[128];
            std::memset(out, 0xAA, sizeof out);
            WidenAscii(s, n, out + start);
            for (size_t i = 0; i < start; ++i) EXPECT_EQ(out[i], 0xAA) << "before, start " << start << " n " << n;
            for (size_t i = 0; i < n; ++i) {
                EXPECT_EQ(out[start + 2 * i], s[i]) << "start " << start << " n " << n << " unit " << i;
                EXPECT_EQ(out[start + 2 * i + 1], 0) << "start " << start << " n " << n << " unit " << i;
            }
            for (size_t i = start + 2 * n; i < sizeof out; ++i)
                EXPECT_EQ(out[i], 0xAA) << "after, start " << start << " n " << n;
        }
}

// Runs of ASCII of every length around a word between multibyte
// characters and faults decode as one character at a time would: the same
// units, the same count, the same fault, the same cut at every capacity.
TEST(CodePageUtf8, AsciiRunsDecodeAsCharacterByCharacter) {
    // The decoding one character at a time through DecodeUtf8Char.
    auto reference = [](const std::string& text, size_t capacity, std::vector<uint8_t>& out) {
        TUtf8Decoded r;
        const auto* s = reinterpret_cast<const uint8_t*>(text.data());
        size_t i = 0;
        auto put = [&](uint32_t unit) {
            out[2 * r.Units] = uint8_t(unit);
            out[2 * r.Units + 1] = uint8_t(unit >> 8);
            ++r.Units;
        };
        while (i < text.size() && r.Units < capacity) {
            uint32_t cp;
            size_t len = DecodeUtf8Char(s + i, text.size() - i, cp, r.Fault);
            if (len == 0) return r;
            if (cp < 0x10000) {
                put(cp);
            } else {
                if (r.Units + 2 > capacity) break;
                cp -= 0x10000;
                put(0xD800 + (cp >> 10));
                put(0xDC00 + (cp & 0x3FF));
            }
            i += len;
        }
        return r;
    };
    const std::string between[] = {"\xC3\xBC", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3", "\x80", "\xED\xA0\x80"};
    for (size_t run = 0; run <= 19; ++run)
        for (const std::string& other : between) {
            std::string ascii;
            for (size_t i = 0; i < run; ++i) ascii += char('a' + i % 26);
            for (const std::string& text : {ascii + other + ascii, other + ascii + other, ascii + ascii + other}) {
                for (size_t capacity = 0; capacity <= text.size() + 1; ++capacity) {
                    std::vector<uint8_t> got(2 * text.size() + 4, 0xAA), want(2 * text.size() + 4, 0xAA);
                    TUtf8Decoded r =
                        Utf8ToUtf16Units(reinterpret_cast<const uint8_t*>(text.data()), text.size(), got.data(), capacity);
                    TUtf8Decoded w = reference(text, capacity, want);
                    EXPECT_EQ(r.Units, w.Units) << text << " capacity " << capacity;
                    EXPECT_EQ(int(r.Fault), int(w.Fault)) << text << " capacity " << capacity;
                    EXPECT_EQ(got, want) << text << " capacity " << capacity;
                }
            }
        }
}
