// TMySQLCommand: finding parameter markers, rendering parameters as
// literals, building the statement, and executing against the harness's
// MariaDB (affected rows, further results, NO_BACKSLASH_ESCAPES, byte and
// Turkish text round trips checked with the server's own client).
#include "data/mysql/MyClassesCommand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "data/mysql/MyClasses.h"
#include "platform/CodePage.h"
#include "runtime/DateUtils.h"
#include "runtime/FMTBcd.h"
#include "platform/FormatSettings.h"
#include "tests/support/MyTestConnection.h"
#include "tests/support/TestDb.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// --------------------------------------------------------------- markers

TEST(MySQLCommandMarkers, MarkersOutsideStringsAndCommentsBecomeParameters) {
    // Positions are 1-based offsets of each "?" in the parsed text. In "SELECT ?, ?" the markers
    // sit at indexes 7 and 10, so the list is {8, 11}.
    struct Case {
        const char* Text;
        const char* Parsed;
        std::vector<std::string> Names;
        std::vector<int> Positions;
    };
    // A backslash-escaped quote keeps the string open. "-- " and "#" start line comments, but
    // "--:x" with no space does not. ":=" and ": x" are not markers. Backticks quote both
    // identifiers and marker names. A name may start with "@", be a digit or be a keyword.
    const Case cases[] = {
        {"SELECT :x, :x", "SELECT ?, ?", {"x", "x"}, {8, 11}},
        {"SELECT * FROM t WHERE a = ':x'", "SELECT * FROM t WHERE a = ':x'", {}, {}},
        {"SELECT * FROM t WHERE a = \":x\"", "SELECT * FROM t WHERE a = \":x\"", {}, {}},
        {"SELECT 'It\\'s :x', :y", "SELECT 'It\\'s :x', ?", {"y"}, {20}},
        {"SELECT 1 -- :x\n, :y", "SELECT 1 -- :x\n, ?", {"y"}, {18}},
        {"SELECT 1 # :x", "SELECT 1 # :x", {}, {}},
        {"/* :x */ SELECT :y", "/* :x */ SELECT ?", {"y"}, {17}},
        {"SELECT 1 --:x", "SELECT 1 --?", {"x"}, {12}},
        {"SET @a:=b", "SET @a:=b", {}, {}},
        {"SELECT ': x', : x", "SELECT ': x', : x", {}, {}},
        {"SELECT `:x` FROM t", "SELECT `:x` FROM t", {}, {}},
        {"UPDATE t SET a=:`my name`", "UPDATE t SET a=?", {"my name"}, {16}},
        {"CALL p(:@v)", "CALL p(?)", {"@v"}, {8}},
        {"SELECT :1, :from", "SELECT ?, ?", {"1", "from"}, {8, 11}},
        {"SELECT 1", "SELECT 1", {}, {}},
    };
    // AssignSQL keeps the text as given in SQL(); only ParsedSQL() and the params reflect the
    // scan.
    for (const Case& c : cases) {
        TMySQLCommand cmd;
        cmd.AssignSQL(c.Text);
        EXPECT_EQ(cmd.SQL(), c.Text);
        EXPECT_EQ(cmd.ParsedSQL(), c.Parsed) << c.Text;
        std::vector<std::string> names;
        for (int i = 0; i < cmd.Params().Count(); ++i) names.push_back(cmd.Params()[i]->Name);
        EXPECT_EQ(names, c.Names) << c.Text;
        EXPECT_EQ(cmd.ParamPositions(), c.Positions) << c.Text;
    }
}

TEST(MySQLCommandMarkers, ScanningCanBeSwitchedOffAndOnAgain) {
    TMySQLCommand cmd;
    // With scanning off before AssignSQL, the marker stays in the parsed text and no param is
    // created.
    cmd.SetOption(TCRCommand::prScanParams, false);
    cmd.AssignSQL("SELECT :a");
    EXPECT_EQ(cmd.ParsedSQL(), "SELECT :a");
    EXPECT_EQ(cmd.Params().Count(), 0);
    cmd.SetOption(TCRCommand::prScanParams, true);  // re-scans the current text
    EXPECT_EQ(cmd.ParsedSQL(), "SELECT ?");
    ASSERT_EQ(cmd.Params().Count(), 1);
    // The lookup by "A" finds the param named "a", so FindParam ignores letter case.
    EXPECT_EQ(cmd.Params().FindParam("A"), cmd.Params()[0]);

    TMySQLCommand raw;
    // prDisableParamScan set before AssignSQL also leaves the text raw, by a second option id.
    raw.SetOption(TCRCommand::prDisableParamScan, true);
    raw.AssignSQL("SELECT :a");
    EXPECT_EQ(raw.ParsedSQL(), "SELECT :a");
}

TEST(MySQLCommandOptions, UnknownOptionIsAnAssertionAndRowsAffectedStartsAtZero) {
    TMySQLCommand cmd;
    // An unknown option id throws on both set and get, rather than being ignored.
    EXPECT_THROW(cmd.SetOption(99999, 1), EAssertionFailed);
    EXPECT_THROW(cmd.GetOption(99999), EAssertionFailed);
    EXPECT_EQ(cmd.GetOption(TMySQLCommand::prRowsAffected).AsInteger(), 0);
    cmd.SetOption(TMySQLCommand::prCommandTimeout, 7);
    EXPECT_EQ(cmd.GetOption(TMySQLCommand::prCommandTimeout).AsInteger(), 7);
    EXPECT_FALSE(cmd.GetOption(TCRCommand::prExecuting).AsBoolean());
    cmd.SetOption(TCRCommand::prQuoteNames, true);
    EXPECT_TRUE(cmd.QuoteNames());
}

// --------------------------------------------------------------- escaping

TEST(MySQLCommandEscaping, BackslashEscapesAndQuoteDoubling) {
    struct Case {
        std::string Value;
        bool Backslash;
        std::string Expected;
    };
    // With backslash escapes, quote, backslash, double quote, LF, NUL, CR and 0x1A get backslash
    // forms; bytes above 0x7F pass through. Without them, only the single quote is doubled and
    // every other byte stays raw.
    const Case cases[] = {
        {"", true, "''"},
        {"abc", true, "'abc'"},
        {"a'b\\c\"d\ne", true, "'a\\'b\\\\c\\\"d\\ne'"},
        {std::string("\0\r\x1A", 3), true, "'\\0\\r\\Z'"},
        {"\xC5\x9E", true, "'\xC5\x9E'"},
        {"a'b\\c\"d\ne", false, "'a''b\\c\"d\ne'"},
        {std::string("\0\r", 2), false, std::string("'\0\r'", 4)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeString(c.Value, c.Backslash), c.Expected);
        // No lead-byte rule without a double-byte ANSI code page.
        EXPECT_EQ(EscapeString(c.Value, c.Backslash, "gbk"), c.Expected);
        // Each byte becomes one UTF-16 unit here, so this copy only matches the byte text for
        // plain ASCII. That is why the case with 0xC5 is left out of the wide check.
        std::u16string wide(c.Value.begin(), c.Value.end());
        std::u16string expectedWide(c.Expected.begin(), c.Expected.end());
        if (c.Value.find('\xC5') == std::string::npos) {
            EXPECT_EQ(EscapeString(wide, c.Backslash), expectedWide);
        }
    }
    // A non-ASCII UTF-16 unit is copied as is; only the quote after it is escaped.
    EXPECT_EQ(EscapeString(std::u16string(u"\u015E'"), true), u"'\u015E\\''");
}

// --------------------------------------------------------------- literals

class MySQLCommandLiterals : public ::testing::Test {
protected:
    void SetUp() override {
        // UseUnicode is off so that 8-bit text literals go out as their own bytes; ParamLiteral
        // reads this setting through the command's connection.
        Connection.SetNumberedValue(TMySQLConnection::prUseUnicode, false);
        Command.SetConnection(&Connection);
    }
    // Renders a standalone param, without any SQL text, so each type's literal can be checked on
    // its own.
    std::string Literal(uint16_t type, const Variant& value) {
        TParamDesc p;
        p.DataType = type;
        p.SetValue(value);
        return Command.ParamLiteral(p);
    }
    TMySQLConnection Connection;
    TMySQLCommand Command;
};

double Date(int y, int m, int d) {
    double v = 0;
    EXPECT_TRUE(TryEncodeDate(y, m, d, v));
    return v;
}

TEST_F(MySQLCommandLiterals, EveryTypeRendersItsLiteral) {
    TBcd bcd{};
    ASSERT_TRUE(TryStrToBcd("-123.450", bcd));
    struct Case {
        uint16_t Type;
        Variant Value;
        std::string Expected;
    };
    // Both Null and an empty Variant render NULL, and 0.0 renders the zero date for all three date
    // types. -1.25 (a day before 1899-12-30, then a quarter) reads 06:00, so the fraction counts
    // forward from its day. Times may pass 24 hours (1.5 days gives 36:00:00), and 9.4 seconds
    // shows as 09. Floats keep 15 significant digits. TCurrency counts ten-thousandths, so 22500
    // renders 2.25. Bytes 0, 39 and 92 are escaped, while 1 and 255 stay raw.
    const Case cases[] = {
        {itString, Variant::Null(), "NULL"},
        {itInteger, Variant(), "NULL"},
        {itDate, Variant::Null(), "NULL"},
        {itString, std::string(), "''"},
        {itString, std::string("a'b\\c\"d\ne"), "'a\\'b\\\\c\\\"d\\ne'"},
        {itHeapString, std::string("x"), "'x'"},
        {itWideString, std::u16string(u"o'k"), "'o\\'k'"},
        {itDate, TDateTime{0.0}, "'0000-00-00 00:00:00'"},
        {itDateTime, TDateTime{0.0}, "'0000-00-00 00:00:00'"},
        {itTime, TDateTime{0.0}, "'0000-00-00 00:00:00'"},
        {itDate, TDateTime{Date(2024, 2, 29)}, "'2024-02-29'"},
        {itDateTime, TDateTime{Date(2024, 2, 29) + (13 * 3600 + 5 * 60 + 9) / 86400.0}, "'2024-02-29 13:05:09'"},
        {itDateTime, TDateTime{Date(1899, 12, 29) - 0.25}, "'1899-12-29 06:00:00'"},
        {itTime, TDateTime{1.5}, "'36:00:00'"},
        {itTime, TDateTime{-(1.0 / 24 + 1800.0 / 86400)}, "'-1:30:00'"},
        {itTime, TDateTime{(7 * 3600 + 8 * 60 + 9.4) / 86400.0}, "'7:08:09'"},
        {itFloat, 1.5, "1.5"},
        {itFloat, 1.0 / 3, "0.333333333333333"},
        {itFloat, -2.0, "-2"},
        {itFloat, 1e20, "1e+20"},
        {itCurrency, TCurrency{22500}, "2.25"},
        {itBCD, TCurrency{12345}, "1.2345"},
        {itBCD, 3.0, "3"},
        {itBCD, -0.5, "-0.5"},
        {itFMTBCD, bcd, "-123.45"},
        {itFMTBCD, std::string("12.50"), "12.5"},
        {itFMTBCD, int64_t(7), "7"},
        {itBoolean, true, "1"},
        {itBoolean, false, "0"},
        {itInteger, 42, "42"},
        {itLargeint, int64_t(-9223372036854775807LL), "-9223372036854775807"},
        {itWord, 65535, "65535"},
        {itBytes, Bytes{0, 1, 39, 92, 255}, std::string("'\\0\x01\\'\\\\\xFF'")},
        {itVarBytes, std::string("ab"), "'ab'"},
    };
    for (const Case& c : cases) EXPECT_EQ(Literal(c.Type, c.Value), c.Expected) << "type " << c.Type;
}

TEST_F(MySQLCommandLiterals, FloatsUseAPointWhateverTheLocaleSeparator) {
    // The locale separator is saved and set to a comma to show that numeric literals ignore it; it
    // is restored at the end for later tests.
    char saved = DecimalSeparator();
    SetDecimalSeparator(',');
    EXPECT_EQ(Literal(itFloat, 1.5), "1.5");
    EXPECT_EQ(Literal(itCurrency, TCurrency{15000}), "1.5");
    EXPECT_EQ(Literal(itBCD, 1.5), "1.5");
    SetDecimalSeparator(saved);
}

TEST_F(MySQLCommandLiterals, TextThatIsNoNumberNeverReachesTheStatementUnquoted) {
    // Each value would change the statement if inlined, so a text that does not parse as a number
    // must throw instead.
    EXPECT_ANY_THROW(Literal(itFMTBCD, std::string("1; DROP TABLE t")));
    EXPECT_ANY_THROW(Literal(itInteger, std::string("1 OR 1=1")));
    EXPECT_ANY_THROW(Literal(itFloat, std::string("1) OR (1")));
}

TEST_F(MySQLCommandLiterals, MemoBlobsAreReadWhole) {
    auto blob = TSharedObject::Share(NewShared<TBlob>(false));
    TBlob* b = static_cast<TBlob*>(blob.get());
    // An empty blob gives an empty quoted literal. Memo and blob params are both read whole and
    // escaped like strings.
    EXPECT_EQ(Literal(itMemo, blob), "''");
    b->SetAsString("it's");
    EXPECT_EQ(Literal(itMemo, blob), "'it\\'s'");
    EXPECT_EQ(Literal(itBlob, blob), "'it\\'s'");
    b->Release();
}

TEST_F(MySQLCommandLiterals, UseUnicodeSendsTextAsUtf8AndBytesUnchanged) {
    // The ANSI text param must hold the Turkish letters, which only a UTF-8 code page does here.
    if (!AnsiCodePageIsUtf8())
        GTEST_SKIP() << "the Turkish letters pass through the ANSI code page, which holds them only as UTF-8 here; "
                        "this one is " << AnsiCodePageName();
    Connection.SetNumberedValue(TMySQLConnection::prUseUnicode, true);
    const std::u16string turkish = u"\u015E\u011E\u0130\u015F\u011F\u0131";
    // With UseUnicode, wide text and ANSI text both end up as UTF-8. Var bytes keep even 0xC5
    // 0xFF, which is not valid UTF-8.
    EXPECT_EQ(Literal(itWideString, turkish), "'" + UnicodeToUtf8(turkish) + "'");
    EXPECT_EQ(Literal(itString, UnicodeToAnsi(turkish)), "'" + UnicodeToUtf8(turkish) + "'");
    EXPECT_EQ(Literal(itVarBytes, Bytes{0xC5, 0xFF}), "'\xC5\xFF'");
}

// --------------------------------------------------------------- building

TEST_F(MySQLCommandLiterals, StatementIsBuiltFromPositionsOrFromCutPieces) {
    // Positions found by the scan.
    Command.AssignSQL("UPDATE t SET a = :a WHERE b = ':b' AND c = :c");
    ASSERT_EQ(Command.Params().Count(), 2);
    Command.Params()[0]->DataType = itString;
    Command.Params()[0]->SetValue(std::string("x'"));
    Command.Params()[1]->DataType = itInteger;
    Command.Params()[1]->SetValue(5);
    // The quote in the value is escaped, ':b' inside the string stays, and the integer goes in
    // bare.
    EXPECT_EQ(Command.BuildStatement(), "UPDATE t SET a = 'x\\'' WHERE b = ':b' AND c = 5");

    // Positions handed over for a text that holds "?" already.
    TMySQLCommand handed;
    handed.SetConnection(&Connection);
    // The handed-over positions are 1-based offsets of the "?" marks: "UPDATE t SET a = " is 17
    // characters long, so the first marker is at 18.
    handed.SetOption(TMySQLCommand::prKeepParamPositions, true);
    handed.SetOption(TMySQLCommand::prAddParamPosition, 18);
    handed.SetOption(TMySQLCommand::prAddParamPosition, 30);
    handed.AssignSQL("UPDATE t SET a = ? WHERE b = ?");
    EXPECT_EQ(handed.ParamPositions(), (std::vector<int>{18, 30}));
    TParamDesc* p1 = handed.AddParam();
    p1->DataType = itString;
    // A value that itself holds "?" is not taken as a marker, because only the recorded positions
    // are replaced.
    p1->SetValue(std::string("?"));
    TParamDesc* p2 = handed.AddParam();
    p2->DataType = itInteger;
    p2->SetValue(Variant::Null());
    EXPECT_EQ(handed.BuildStatement(), "UPDATE t SET a = '?' WHERE b = NULL");

    // No positions: the text is cut at its "?" markers; one in a string or a
    // comment stays.
    TMySQLCommand pieces;
    pieces.SetConnection(&Connection);
    // No colon markers means no scan positions. BuildStatement then splits at the "?" marks
    // outside quotes, backticks and comments, and fills them in order.
    pieces.AssignSQL("SELECT '?', ? /* ? */, `?`, ?");
    EXPECT_TRUE(pieces.ParamPositions().empty());
    for (int i = 0; i < 2; ++i) {
        TParamDesc* p = pieces.AddParam();
        p->DataType = itInteger;
        p->SetValue(i + 1);
    }
    EXPECT_EQ(pieces.BuildStatement(), "SELECT '?', 1 /* ? */, `?`, 2");
    // A text change drops the cut pieces.
    pieces.AssignSQL("SELECT ?");
    // Clearing leaves exactly one param for the single marker of the new text.
    pieces.Params().Clear();
    TParamDesc* p = pieces.AddParam();
    p->DataType = itInteger;
    p->SetValue(9);
    EXPECT_EQ(pieces.BuildStatement(), "SELECT 9");
}

// --------------------------------------------------------------- server

class MySQLCommandDb : public ::testing::Test {
protected:
    void SetUp() override {
        // Every server test skips when the harness has no database; the table name is unique per
        // test.
        if (!TestDb()) GTEST_SKIP() << "no test database (run scripts/test-db start)";
        Table = UniqueTableName("cmd_exec");
        AdminSql("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table +
                     " (id INT PRIMARY KEY, s VARCHAR(100), b VARBINARY(300), bl BLOB) CHARACTER SET utf8mb4",
                 TestDb()->Database);
    }
    void TearDown() override {
        // Dropping only when a database exists matches the skip in SetUp.
        if (TestDb()) AdminSql("DROP TABLE IF EXISTS " + Table, TestDb()->Database);
    }
    // Runs a statement; params are (type, value) pairs in marker order.
    static int Run(TMySQLConnection& c, const std::string& sql,
                   std::initializer_list<std::pair<uint16_t, Variant>> params = {}) {
        // Values are assigned by index, so params must come in marker order and match the marker
        // count. The result is the command's RowsAffected after Execute.
        TMySQLCommand cmd;
        cmd.SetConnection(&c);
        cmd.AssignSQL(sql);
        int i = 0;
        for (const auto& [type, value] : params) {
            cmd.Params()[i]->DataType = type;
            cmd.Params()[i]->SetValue(value);
            ++i;
        }
        cmd.Execute();
        return cmd.RowsAffected();
    }
    std::string Admin(const std::string& sql) { return AdminSql(sql, TestDb()->Database); }
    std::string Table;
};

TEST_F(MySQLCommandDb, AffectedRowsCountMatchedRows) {
    // latin5 is only the session character set here; with UseUnicode the text still goes out as
    // UTF-8.
    auto c = ConnectTestDb(true, "latin5");
    EXPECT_EQ(Run(*c, "INSERT INTO " + Table + " (id, s) VALUES (:id, :s), (2, 'b')",
                  {{itInteger, 1}, {itWideString, std::u16string(u"a")}}),
              2);
    // The same value again still counts the matched row (found rows).
    EXPECT_EQ(Run(*c, "UPDATE " + Table + " SET s = 'a' WHERE id = :id", {{itInteger, 1}}), 1);
    // No matching row gives zero, not an error.
    EXPECT_EQ(Run(*c, "UPDATE " + Table + " SET s = 'z' WHERE id > 5"), 0);
    EXPECT_EQ(Run(*c, "DELETE FROM " + Table), 2);
}

TEST_F(MySQLCommandDb, FurtherResultsAreDrainedAndTheFirstCountIsKept) {
    auto c = ConnectTestDb(true);
    TMySQLCommand cmd;
    cmd.SetConnection(c.get());
    // Three statements in one text: the first count is kept, while the SELECT's rows and the
    // second insert's count are read away.
    cmd.AssignSQL("INSERT INTO " + Table + " (id) VALUES (1); SELECT 1 UNION SELECT 2; INSERT INTO " + Table +
                  " (id) VALUES (2), (3)");
    cmd.Execute();
    EXPECT_EQ(cmd.RowsAffected(), 1);
    EXPECT_EQ(cmd.CursorState(), csInactive);
    // A count of 3 proves that the third statement ran even though its count was dropped.
    EXPECT_EQ(Admin("SELECT COUNT(*) FROM " + Table), "3\n");
    // The session is ready for the next statement.
    EXPECT_EQ(Run(*c, "DELETE FROM " + Table + " WHERE id = 3"), 1);
}

TEST_F(MySQLCommandDb, ServerErrorRaisesEMyErrorAndLeavesTheCommandInactive) {
    auto c = ConnectTestDb(true);
    TMySQLCommand cmd;
    cmd.SetConnection(c.get());
    bool after = true;
    // AfterExecute is still called when the statement fails, with false.
    cmd.AfterExecute = [&](bool ok) { after = ok; };
    cmd.AssignSQL("SELEC 1");
    try {
        cmd.Execute();
        FAIL() << "no error";
    } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), 1064);
    }
    EXPECT_FALSE(after);
    EXPECT_EQ(cmd.CursorState(), csInactive);
    EXPECT_FALSE(cmd.Executing());
    // A failing further statement raises as well, after the first ran.
    cmd.AssignSQL("INSERT INTO " + Table + " (id) VALUES (7); SELEC 2");
    EXPECT_THROW(cmd.Execute(), EMyError);
    EXPECT_EQ(Admin("SELECT id FROM " + Table), "7\n");
    // Zero affected rows for a SELECT, and no error, shows that the session was left ready.
    EXPECT_EQ(Run(*c, "SELECT 1"), 0);
}

TEST_F(MySQLCommandDb, ExecuteHookSeesTheFinalTextAndAnOpenResultBlocksExecute) {
    auto c = ConnectTestDb(true);
    TMySQLCommand cmd;
    cmd.SetConnection(c.get());
    std::vector<std::string> seen;
    cmd.OnExecute = [&](const std::string& t) { seen.push_back(t); };
    cmd.AssignSQL("SELECT :a");
    cmd.Params()[0]->DataType = itWideString;
    cmd.Params()[0]->SetValue(std::u16string(u"\u015Fu"));
    // Asking for a result set leaves it open on the command, in the fetching state.
    cmd.SetRequestResultSet(true);
    cmd.Execute();
    ASSERT_EQ(seen.size(), 1u);
    // The hook receives the text with the literal inlined, in ANSI form, even on a UseUnicode
    // connection.
    EXPECT_EQ(seen[0], "SELECT '" + UnicodeToAnsi(u"\u015Fu") + "'");
    EXPECT_EQ(cmd.CursorState(), csFetching);
    ASSERT_NE(cmd.SQLResult(), nullptr);
    cmd.Execute();  // the result is still open: nothing happens
    EXPECT_EQ(seen.size(), 1u);
    c->MySQLAPI().mysql_free_result(cmd.TakeSQLResult());
    // The caller must take and free the result and reset the cursor state; until then Execute does
    // nothing.
    cmd.SetCursorState(csInactive);
    cmd.Execute();
    EXPECT_EQ(seen.size(), 2u);
    c->MySQLAPI().mysql_free_result(cmd.TakeSQLResult());
}

TEST_F(MySQLCommandDb, NoBackslashEscapesIsFollowedFromTheServerStatus) {
    // The value holds a quote, backslashes, a double quote and a newline, so each escaping mode
    // changes its literal.
    const std::string value = "a'b\\c\"d\ne\\0";
    for (bool unicode : {true, false}) {
        auto c = ConnectTestDb(unicode);
        TMySQLCommand probe;
        probe.SetConnection(c.get());
        // The probe never runs a statement. Its answer follows the session's server status, which
        // changes through statements run on the same connection.
        EXPECT_TRUE(probe.BackslashEscapes());
        Run(*c, "SET SESSION sql_mode='NO_BACKSLASH_ESCAPES'");
        EXPECT_FALSE(probe.BackslashEscapes());
        Run(*c, "INSERT INTO " + Table + " (id, s, b) VALUES (1, :s, :b)",
            {{itString, value}, {itBytes, Bytes(value.begin(), value.end())}});
        // A failing statement does not make the client forget the mode.
        EXPECT_THROW(Run(*c, "SELEC 1"), EMyError);
        EXPECT_FALSE(probe.BackslashEscapes());
        Run(*c, "INSERT INTO " + Table + " (id, s) VALUES (2, :s)", {{itString, value}});
        Run(*c, "SET SESSION sql_mode=''");
        EXPECT_TRUE(probe.BackslashEscapes());
        Run(*c, "INSERT INTO " + Table + " (id, s) VALUES (3, :s)", {{itString, value}});
        // All three rows store the same bytes whether they were written with or without the mode,
        // so the literal form follows the mode each time.
        EXPECT_EQ(Admin("SELECT id, HEX(s) FROM " + Table + " ORDER BY id"),
                  "1\t" + HexOf(value) + "\n2\t" + HexOf(value) + "\n3\t" + HexOf(value) + "\n");
        EXPECT_EQ(Admin("SELECT HEX(b) FROM " + Table + " WHERE id = 1"), HexOf(value) + "\n");
        Admin("DELETE FROM " + Table);
    }
}

TEST_F(MySQLCommandDb, AllByteValuesAndTurkishTextArriveUnchanged) {
    std::string all;
    // The text holds every byte value from 0 to 255 once.
    for (int i = 0; i < 256; ++i) all += char(i);
    const std::u16string turkish = u"\u015E\u011E\u0130\u015F\u011F\u0131";
    for (bool unicode : {true, false}) {
        auto c = ConnectTestDb(unicode);
        auto blob = TSharedObject::Share(NewShared<TBlob>(false));
        static_cast<TBlob*>(blob.get())->SetAsString(all);
        static_cast<TBlob*>(blob.get())->Release();
        Run(*c, "INSERT INTO " + Table + " (id, s, b, bl) VALUES (1, :s, :b, :bl)",
            {{itWideString, turkish}, {itVarBytes, Bytes(all.begin(), all.end())}, {itBlob, blob}});
        // Without UseUnicode the text goes as ANSI bytes into a latin1
        // session; the CP1254/latin5 road is tested with that code page.
        if (unicode) {
            // The text is checked only with UseUnicode; the other path is covered by the CP1254
            // test.
            EXPECT_EQ(Admin("SELECT HEX(s) FROM " + Table), HexOf(UnicodeToUtf8(turkish)) + "\n");
        }
        EXPECT_EQ(Admin("SELECT HEX(b), HEX(bl) FROM " + Table), HexOf(all) + "\t" + HexOf(all) + "\n");
        Admin("DELETE FROM " + Table);
    }
}

TEST_F(MySQLCommandDb, AbortExecutionKillsTheRunningStatement) {
    auto c = ConnectTestDb(true);
    TMySQLCommand cmd;
    cmd.SetConnection(c.get());
    cmd.AssignSQL("SELECT SLEEP(20)");
    auto start = std::chrono::steady_clock::now();
    // Execute runs on another thread so that this thread can abort it; each outcome maps to a text
    // so the future carries the result.
    auto done = std::async(std::launch::async, [&] {
        try {
            cmd.Execute();
            return std::string("finished");
        } catch (const EAbort&) {
            return std::string("aborted");
        } catch (const std::exception& e) {
            return std::string("other: ") + e.what();
        }
    });
    // Waits until the statement has started, or until the thread has already finished.
    while (!cmd.Executing() && done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    }
    // The pause gives the statement time to reach the server before the abort.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cmd.AbortExecution();
    EXPECT_EQ(done.get(), "aborted");
    // SLEEP(20) cut short by the abort must end well within 10 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(cmd.Executing());
    cmd.AbortExecution();  // nothing running: nothing happens
}

}  // namespace
