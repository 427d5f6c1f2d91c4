/*
 * Tests CompareStringA: case-insensitive and exact comparison of ASCII and UTF-8 letters, lengths
 * given as counts or as -1 for a NUL-ended text, and the flags and null texts the Linux layer
 * refuses. On Windows the system's own function runs, so rows whose meaning differs there are
 * skipped.
 */
#include "platform/WinNls.h"

#include <gtest/gtest.h>

#include "platform/CodePage.h"

using namespace orvane;

// Without NORM_IGNORECASE, "INSTALL" sorts before "install" here because upper-case bytes are
// lower, while the Windows system puts lower case first.
TEST(CompareStringA, CaseInsensitiveEqualityAndOrder) {
    struct Case {
        const char* A;
        const char* B;
        DWORD Flags;
        int Expected;
    } cases[] = {
        {"INSTALL", "install", NORM_IGNORECASE, CSTR_EQUAL},
        {"InStAlL", "INSTALL", NORM_IGNORECASE, CSTR_EQUAL},
        {"INSTALL", "install", 0, CSTR_LESS_THAN},
        {"install", "install", 0, CSTR_EQUAL},
        {"INSTALL:x", "INSTALL", NORM_IGNORECASE, CSTR_GREATER_THAN},
        {"/INSTALL", "INSTALL", NORM_IGNORECASE, CSTR_LESS_THAN},
        {"", "", NORM_IGNORECASE, CSTR_EQUAL},
        {"a", "B", NORM_IGNORECASE, CSTR_LESS_THAN},
        {"\xC3\x9C" "ST", "\xC3\xBC" "st", NORM_IGNORECASE, CSTR_EQUAL},          // Ü / ü (UTF-8 code page)
        {"S\xC4\xB0L", "sil", NORM_IGNORECASE, CSTR_EQUAL},                       // Turkish İ
        {"s\xC4\xB1l", "SIL", NORM_IGNORECASE, CSTR_EQUAL},                       // Turkish ı
        {"\xC5\x9E" "EF", "\xC5\x9F" "ef", NORM_IGNORECASE, CSTR_EQUAL},          // Ş / ş
        {"\xD0\x96", "\xD0\xB6", NORM_IGNORECASE, CSTR_EQUAL},                    // Ж / ж
    };
    for (const Case& c : cases) {
#ifdef _WIN32
        // The system sorts linguistically (lower case before upper case),
        // and the letters beyond ASCII are written here in UTF-8: only the
        // rows that mean the same there are checked.
        if (c.Flags == 0 && std::string(c.A) != c.B) continue;
        bool ascii = true;
        for (const char* p : {c.A, c.B})
            for (; *p; ++p) ascii = ascii && static_cast<unsigned char>(*p) < 0x80;
        if (!ascii && !AnsiCodePageIsUtf8()) continue;
#endif
        EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, c.Flags, c.A, -1, c.B, -1), c.Expected) << c.A << " / " << c.B;
    }
}

TEST(CompareStringA, CountsLimitTheTexts) {
    // A count of 7 cuts "installXYZ" to "install", and -1 takes the other text up to its NUL, so
    // the two match.
    EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, "installXYZ", 7, "INSTALL", -1), CSTR_EQUAL);
    // Counts of 0 make both texts empty whatever the pointers hold, so they compare equal.
    EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0, "abc", 0, "", 0), CSTR_EQUAL);
}

TEST(CompareStringA, RejectsFlagsItDoesNotOfferAndMissingTexts) {
#ifdef _WIN32
    GTEST_SKIP() << "the system's function offers every flag, these are the limits of the Linux layer";
#endif
    SetLastError(0);
    // 0x2 is outside the flags the layer takes, so the call returns 0, which is no CSTR_ value;
    // the second check shows the null text set its own error over the first.
    EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0x2 /*NORM_IGNORENONSPACE*/, "a", -1, "a", -1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    EXPECT_EQ(CompareStringA(LOCALE_USER_DEFAULT, 0, nullptr, -1, "a", -1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}
