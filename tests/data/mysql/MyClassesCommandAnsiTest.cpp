// TMySQLCommand with an 8-bit ANSI code page (Turkish, CP1254): text
// parameters reach the server as UTF-8 with UseUnicode and as latin5 bytes
// through a latin5 session without it; both store the same Turkish text.
#include "data/mysql/MyClassesCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "data/mysql/MyClasses.h"
#include "data/mysql/MyClassesRecordset.h"
#include "platform/CodePage.h"
#include "tests/support/MyTestConnection.h"
#include "tests/support/TestDb.h"

using namespace orvane;
using namespace orvane::test;

namespace {

const bool kAcpSet = [] { return ::setenv("ORVANE_ACP", "CP1254", 1) == 0; }();

const std::string kTurkishAnsi = "\xDE\xD0\xDD\xFE\xF0\xFD";  // ŞĞİşğı in CP1254
const std::string kTurkishUtf8 = "\xC5\x9E\xC4\x9E\xC4\xB0\xC5\x9F\xC4\x9F\xC4\xB1";

TEST(MySQLCommandAnsi, TurkishTextArrivesWithAndWithoutUseUnicode) {
    ASSERT_TRUE(kAcpSet);
    ASSERT_EQ(AnsiToUtf8(kTurkishAnsi), kTurkishUtf8);
    ORVANE_REQUIRE_DB();
    std::string table = UniqueTableName("cmd_ansi");
    AdminSql("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                 " (id INT PRIMARY KEY, s VARCHAR(20)) CHARACTER SET utf8mb4",
             TestDb()->Database);
    struct Case {
        bool UseUnicode;
        uint16_t Type;
        Variant Value;
    };
    const Case cases[] = {
        {true, itString, kTurkishAnsi},
        {true, itWideString, AnsiToUnicode(kTurkishAnsi)},
        {false, itString, kTurkishAnsi},
        {false, itWideString, AnsiToUnicode(kTurkishAnsi)},
    };
    for (const Case& c : cases) {
        auto conn = ConnectTestDb(c.UseUnicode, "latin5");
        TMySQLCommand cmd;
        cmd.SetConnection(conn.get());
        std::string seen;
        cmd.OnExecute = [&](const std::string& t) { seen = t; };
        // The statement text itself carries Turkish as well.
        cmd.AssignSQL("INSERT INTO " + table + " (id, s) VALUES (1, CONCAT(:s, '" + kTurkishAnsi + "'))");
        cmd.Params()[0]->DataType = c.Type;
        cmd.Params()[0]->SetValue(c.Value);
        cmd.Execute();
        EXPECT_EQ(seen, "INSERT INTO " + table + " (id, s) VALUES (1, CONCAT('" + kTurkishAnsi + "', '" +
                            kTurkishAnsi + "'))");
        EXPECT_EQ(AdminSql("SELECT HEX(s) FROM " + table, TestDb()->Database),
                  HexOf(kTurkishUtf8 + kTurkishUtf8) + "\n")
            << c.UseUnicode << " " << c.Type;
        // Read back: UTF-16 with UseUnicode, latin5 = CP1254 bytes without;
        // as 8-bit text (FieldsAsString) a utf8 session's text is converted
        // to the ANSI code page.
        for (bool asString : {false, true}) {
            TMySQLRecordset rs;
            rs.SetConnection(conn.get());
            rs.SetNumberedValue(TMySQLRecordset::prFieldsAsString, asString);
            rs.GetCommand()->AssignSQL("SELECT s FROM " + table);
            rs.Open();
            auto buf = rs.AllocRecBuf();
            rs.SetToBegin();
            ASSERT_TRUE(rs.GetNextRecord(buf.get()));
            Variant v = rs.GetFieldAsVariant(1, buf.get());
            if (c.UseUnicode && !asString)
                EXPECT_EQ(v, Variant(AnsiToUnicode(kTurkishAnsi + kTurkishAnsi)));
            else
                EXPECT_EQ(v, Variant(kTurkishAnsi + kTurkishAnsi)) << c.UseUnicode << asString;
        }
        AdminSql("DELETE FROM " + table, TestDb()->Database);
    }
    AdminSql("DROP TABLE " + table, TestDb()->Database);
}

}  // namespace
