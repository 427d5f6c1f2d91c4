/*
 * Checks Format's conversions, flags, widths and precisions, and the case and trim helpers. A
 * Format specifier with a missing argument or an argument of the wrong kind is printed as written,
 * "%%" becomes "%", and a lone final "%" stays.
 */
#include "runtime/SysUtils.h"

#include <gtest/gtest.h>

using namespace orvane;

// Zero padding goes after the sign, so "%05d" turns -42 into "-0042". A precision on "%s" cuts the
// text to that many characters.
TEST(FormatText, ConversionsFlagsWidthsAndPrecisions) {
    struct Case {
        std::string Got;
        std::string Expected;
    } cases[] = {
        {Format("%s: %s", {Arg("C"), Arg("gone")}), "C: gone"},
        {Format("Socket Error Code: %d($%X)", {Arg(10061), Arg(10061)}), "Socket Error Code: 10061($274D)"},
        {Format("'%-.64s'", {Arg(std::string(100, 'x'))}), ("'" + std::string(64, 'x') + "'")},
        {Format("[%5d|%-5d|%05d]", {Arg(42), Arg(42), Arg(-42)}), "[   42|42   |-0042]"},
        {Format("100%%", {}), "100%"},
        {Format("%d and %d", {Arg(1)}), "1 and %d"},          // missing argument stays visible
        {Format("%d", {Arg("text")}), "%d"},                  // wrong kind stays visible
        {Format("%.2f", {Arg(1.5)}), "1.50"},
        {Format("trailing %", {}), "trailing %"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.Got, c.Expected);
}

TEST(TextHelpers, CaseAndTrim) {
    EXPECT_TRUE(SameText("MySQL", "mysql"));
    // The comparison ignores case only, so a trailing blank makes the texts differ.
    EXPECT_FALSE(SameText("MySQL", "MySQL "));
    EXPECT_EQ(UpperCase("ayar_1"), "AYAR_1");
    EXPECT_EQ(LowerCase("AYAR"), "ayar");
    // Blanks, tabs, CR and LF go from both ends, and the inner space stays.
    EXPECT_EQ(Trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(Trim(""), "");
}
