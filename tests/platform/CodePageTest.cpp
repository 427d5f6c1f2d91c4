#include "platform/CodePage.h"
#include "platform/SysUtils.h"

#include <cstdlib>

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
