// TMySQLCommand under a double-byte ANSI code page (GBK): the lead-byte rule
// of the escaping, and a GBK character whose trail byte is a backslash
// stored through a gbk session unchanged.
#include "data/mysql/MyClassesCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "data/mysql/MyClasses.h"
#include "platform/CodePage.h"
#include "tests/support/MyTestConnection.h"
#include "tests/support/TestDb.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// The code page is read once per process, before any test runs.
const bool kAcpSet = [] { return ::setenv("ORVANE_ACP", "GBK", 1) == 0; }();

// U+8AA0 in GBK: lead byte 0xD5, trail byte 0x5C (a backslash on its own).
const std::string kGbkBackslashTrail = "\xD5\x5C";

TEST(MySQLCommandGbk, LeadBytesAreEscapedForGbkAndEuckrOnly) {
    ASSERT_TRUE(kAcpSet);
    ASSERT_TRUE(AnsiCodePageIsDoubleByte());
    ASSERT_TRUE(IsDBCSLeadByte(0xD5));
    struct Case {
        std::string Value;
        const char* Charset;
        bool Backslash;
        std::string Expected;
    };
    const Case cases[] = {
        // gbk: the lead byte behind a backslash, the trail byte examined on
        // its own (a backslash is escaped).
        {kGbkBackslashTrail, "gbk", true, "'\\\xD5\\\\'"},
        {kGbkBackslashTrail, "GBK", true, "'\\\xD5\\\\'"},
        {"a\xD5\x41'", "gbk", true, "'a\\\xD5\x41\\''"},
        // euckr: the trail byte is copied unexamined.
        {kGbkBackslashTrail, "euckr", true, "'\\\xD5\x5C'"},
        // Other character sets, and no backslash escapes: no rule.
        {kGbkBackslashTrail, "latin1", true, "'\xD5\\\\'"},
        {kGbkBackslashTrail, "", true, "'\xD5\\\\'"},
        {kGbkBackslashTrail + "'", "gbk", false, "'\xD5\x5C'''"},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeString(c.Value, c.Backslash, c.Charset), c.Expected) << c.Charset;
}

TEST(MySQLCommandGbk, GbkTextWithABackslashTrailByteIsStoredUnchanged) {
    ORVANE_REQUIRE_DB();
    std::string table = UniqueTableName("cmd_gbk");
    AdminSql("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                 " (id INT PRIMARY KEY, s VARCHAR(20)) CHARACTER SET utf8mb4",
             TestDb()->Database);
    for (bool unicode : {false, true}) {
        auto c = ConnectTestDb(unicode, "gbk");
        TMySQLCommand cmd;
        cmd.SetConnection(c.get());
        cmd.AssignSQL("INSERT INTO " + table + " (id, s) VALUES (1, :s)");
        cmd.Params()[0]->DataType = itString;
        cmd.Params()[0]->SetValue(kGbkBackslashTrail + "x");
        cmd.Execute();
        EXPECT_EQ(AdminSql("SELECT HEX(s) FROM " + table, TestDb()->Database), "E8AAA078\n") << unicode;
        AdminSql("DELETE FROM " + table, TestDb()->Database);
    }
    AdminSql("DROP TABLE " + table, TestDb()->Database);
}

}  // namespace
