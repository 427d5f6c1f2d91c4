// Posting through the updater against the harness's MariaDB: the statements
// the client sends (seen by the client's query observer, exactly as they go
// to the server), their effect on the table (checked with the mariadb
// client, independent of our code), the StrictUpdate checks, the insert id,
// user statements and the events. Every test works on a table of its own.
#include "data/mysql/MyServices.h"

#include <gtest/gtest.h>


#include <string>
#include <vector>

#include "data/common/DBAccessDataSet.h"
#include "data/components/Uni.h"
#include "data/components/UniErrors.h"
#include "data/components/UniQuery.h"
#include "data/mysql/MySQLUniProvider.h"
#include "data/mysql/MySqlApiDirect.h"
#include "tests/support/Capture.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestSystem.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// Default table: a text primary key ROWNO and a nullable text column A40, so the updater's WHERE
// clauses name only ROWNO.
const std::string RoadColumns = "ROWNO VARCHAR(10) NOT NULL PRIMARY KEY, A40 VARCHAR(10)";

// A connection with the service's settings, a query on it, and a table
// named for this test with the given columns.
struct TFixture {
    // The table name joins the test's name and the process id, so test processes running at once
    // never share a table. The connection gets the harness's server settings plus the latin5 and
    // unicode lines. The select text defaults to one row, ROWNO '0'.
    TFixture(const std::string& name, const std::string& columns = RoadColumns,
             const std::string& select = "Select ROWNO, A40 From %t Where ROWNO = '0'")
        : Table("upd_" + name + "_" + std::to_string(test::ProcessId())) {
        const TestDbConfig& db = *TestDb();
        C.SetName("C");
        C.SetProviderName("MySQL");
        C.SetLoginPrompt(false);
        C.SetServer(db.Host);
        C.SetPort(db.Port);
        C.SetUsername(db.User);
        C.SetPassword(db.Password);
        C.SetDatabase(db.Database);
        C.SpecificOptions().Add("MySQL.Charset=latin5");
        C.SpecificOptions().Add("MySQL.UseUnicode=True");
        T.SetName("T");
        T.SetConnection(&C);
        // Dropping first lets CREATE succeed when an aborted earlier run with the same process id
        // left the table behind.
        Sql("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table + " (" + columns + ")");
        SetSelect(select);
    }
    // Every error is swallowed so a failing test never throws out of the destructor; the query
    // closes before its table is dropped.
    ~TFixture() {
        try {
            T.Close();
            Sql("DROP TABLE IF EXISTS " + Table);
        } catch (...) {
        }
    }
    void SetSelect(std::string select) {
        // Replaces each %t with the table name, so the default select reads its row from this
        // test's table.
        for (size_t p; (p = select.find("%t")) != std::string::npos;) select.replace(p, 2, Table);
        T.SetSQLText(select);
    }
    // Runs SQL through the admin client rather than C, so table checks do not depend on the code
    // under test. Results come back as tab-separated columns, one newline-ended line per row, e.g.
    // "0\t1\n".
    std::string Sql(const std::string& sql) { return AdminSql(sql, TestDb()->Database); }
    // Ordering by the first two columns keeps multi-row results comparable.
    std::string Rows() { return Sql("SELECT * FROM " + Table + " ORDER BY 1, 2"); }
    // The table name in an expected statement.
    std::string Sub(std::string text) const {
        // Same %t replacement as SetSelect, applied to an expected statement text.
        for (size_t p; (p = text.find("%t")) != std::string::npos;) text.replace(p, 2, Table);
        return text;
    }

    TMySQLUniProvider Provider;  // keeps the provider's unit linked in
    std::string Table;
    // C is declared before T, so T, which refers to C, is destroyed first.
    TUniConnection C;
    TUniQuery T;
};

// --- the road

TEST(MyUpdaterDb, EditAndPostSendsOneUpdateAndChangesTheRow) {
    // The updater builds an UPDATE of only the changed field, with keywords on their own lines, CR
    // LF between them and items indented two spaces. The WHERE takes the key from the fetched row.
    ORVANE_REQUIRE_DB();
    TFixture f("road_update");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '0')");
    f.T.Open();
    // Created after Open, so the recorded texts start with what Edit and Post send.
    TSentStatements sent;
    f.T.Edit();
    // The streamed message is evaluated only when the check fails, so Texts[0] is read only when a
    // statement was recorded.
    EXPECT_TRUE(sent.Texts.empty()) << "Edit sent " << sent.Texts[0];
    f.T.FieldNamed(u"A40")->SetAsString("1");
    f.T.Post();
    ASSERT_EQ(sent.Texts.size(), 1u);
    EXPECT_EQ(sent.Texts[0], f.Sub("UPDATE %t\r\nSET\r\n  A40 = '1'\r\nWHERE\r\n  ROWNO = '0'"));
    EXPECT_EQ(f.T.State(), dsBrowse);
    // RowsAffected after Post is the count reported for the update, here one row.
    EXPECT_EQ(f.T.RowsAffected(), 1);
    EXPECT_EQ(f.Rows(), "0\t1\n");
    EXPECT_EQ(f.T.FieldByName("A40")->AsString(), "1");
}

// Edit on an empty result switches to insert rather than editing, and Post inserts both assigned
// fields.
TEST(MyUpdaterDb, EditOfAnEmptyQueryInsertsAndTheRowIsCurrentAfterwards) {
    ORVANE_REQUIRE_DB();
    TFixture f("road_insert");
    f.T.Open();
    ASSERT_EQ(f.T.RowCount(), 0);
    TSentStatements sent;
    f.T.Edit();
    EXPECT_EQ(f.T.State(), dsInsert);
    f.T.FieldNamed(u"ROWNO")->SetAsString("0");
    f.T.FieldNamed(u"A40")->SetAsString("1");
    f.T.Post();
    ASSERT_EQ(sent.Texts.size(), 1u);
    EXPECT_EQ(sent.Texts[0], f.Sub("INSERT INTO %t\r\n  (ROWNO, A40)\r\nVALUES\r\n  ('0', '1')"));
    EXPECT_EQ(f.Rows(), "0\t1\n");
    EXPECT_EQ(f.T.RowCount(), 1);
    EXPECT_EQ(f.T.FieldByName("ROWNO")->AsString(), "0");
    EXPECT_EQ(f.T.FieldByName("A40")->AsString(), "1");
}

// Assigning the values the row already holds leaves no changed field, so Post sends nothing yet
// still returns to browse.
TEST(MyUpdaterDb, PostThatChangesNothingSendsNothing) {
    ORVANE_REQUIRE_DB();
    TFixture f("nochange");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '1')");
    f.T.Open();
    TSentStatements sent;
    f.T.Edit();
    f.T.FieldNamed(u"ROWNO")->SetAsString("0");
    f.T.FieldNamed(u"A40")->SetAsString("1");
    f.T.Post();
    EXPECT_TRUE(sent.Texts.empty()) << sent.Texts[0];
    EXPECT_EQ(f.T.State(), dsBrowse);
}

// An INT key is written as the bare literal 0 where a VARCHAR key would be '0'. The UPDATE after
// the insert finds the row by the key as inserted.
TEST(MyUpdaterDb, IntegerKeyIsWrittenWithoutQuotes) {
    ORVANE_REQUIRE_DB();
    TFixture f("intkey", "ROWNO INT NOT NULL PRIMARY KEY, A40 VARCHAR(10)");
    f.T.Open();
    TSentStatements sent;
    f.T.Insert();
    f.T.FieldByName("ROWNO")->SetAsString("0");
    f.T.FieldByName("A40")->SetAsString("1");
    f.T.Post();
    f.T.Edit();
    f.T.FieldByName("A40")->SetAsString("2");
    f.T.Post();
    ASSERT_EQ(sent.Texts.size(), 2u);
    EXPECT_EQ(sent.Texts[0], f.Sub("INSERT INTO %t\r\n  (ROWNO, A40)\r\nVALUES\r\n  (0, '1')"));
    EXPECT_EQ(sent.Texts[1], f.Sub("UPDATE %t\r\nSET\r\n  A40 = '2'\r\nWHERE\r\n  ROWNO = 0"));
    EXPECT_EQ(f.Rows(), "0\t2\n");
}

// --- StrictUpdate

TEST(MyUpdaterDb, TwoIdenticalRowsOfAKeylessTableFailWithFound2) {
    // Without a key every fetched column goes into the WHERE, with the NULL matched by IS NULL.
    // Both twin rows match, the server reports 2 affected rows, and StrictUpdate raises because
    // exactly one was expected; the dataset stays in edit.
    ORVANE_REQUIRE_DB();
    TFixture f("twins", "ROWNO VARCHAR(10), A40 VARCHAR(10)");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', NULL), ('0', NULL)");
    f.T.Open();
    ASSERT_EQ(f.T.RowCount(), 2);
    TSentStatements sent;
    f.T.Edit();
    f.T.FieldByName("A40")->SetAsString("1");
    EXPECT_EQ(MessageOf([&] { f.T.Post(); }), "Update failed. Found 2 records");
    ASSERT_EQ(sent.Texts.size(), 1u);
    EXPECT_EQ(sent.Texts[0], f.Sub("UPDATE %t\r\nSET\r\n  A40 = '1'\r\nWHERE\r\n  ROWNO = '0' AND A40 IS NULL"));
    EXPECT_EQ(f.T.State(), dsEdit);
    EXPECT_EQ(f.T.RowsAffected(), 2);
}

// Another session removes the row between Edit and Post, so the update affects 0 rows and
// StrictUpdate raises. The edit buffer keeps the new '1'.
TEST(MyUpdaterDb, RowDeletedMeanwhileFailsWithFound0AndStaysInEdit) {
    ORVANE_REQUIRE_DB();
    TFixture f("gone");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '0')");
    f.T.Open();
    f.T.Edit();
    f.T.FieldByName("A40")->SetAsString("1");
    f.Sql("DELETE FROM " + f.Table);
    EXPECT_EQ(MessageOf([&] { f.T.Post(); }), "Update failed. Found 0 records");
    EXPECT_EQ(f.T.State(), dsEdit);
    EXPECT_EQ(f.T.FieldByName("A40")->AsString(), "1");
    // The store still holds the row as fetched.
    f.T.Cancel();
    EXPECT_EQ(f.T.FieldByName("A40")->AsString(), "0");
}

// With StrictUpdate off, an update affecting 0 rows is accepted and the dataset returns to browse.
TEST(MyUpdaterDb, StrictUpdateOffLetsAnUpdateOfNoRowPass) {
    ORVANE_REQUIRE_DB();
    TFixture f("lenient");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '0')");
    f.T.Options().StrictUpdate = false;
    f.T.Open();
    f.T.Edit();
    f.T.FieldByName("A40")->SetAsString("1");
    f.Sql("DELETE FROM " + f.Table);
    f.T.Post();
    EXPECT_EQ(f.T.State(), dsBrowse);
    EXPECT_EQ(f.T.RowsAffected(), 0);
    EXPECT_EQ(f.Rows(), "");
}

// --- auto-increment

TEST(MyUpdaterDb, SelectedAutoIncrementKeyIsFilledAfterInsert) {
    ORVANE_REQUIRE_DB();
    TFixture f("autoinc", "ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, A40 VARCHAR(10)", "Select ID, A40 From %t");
    f.Sql("INSERT INTO " + f.Table + " (ID, A40) VALUES (41, 'x')");
    f.T.Open();
    EXPECT_FALSE(f.T.FieldByName("ID")->ReadOnly());
    EXPECT_EQ(f.T.FieldByName("ID")->AutoGenerateValue(), arAutoInc);
    TSentStatements sent;
    f.T.Append();
    f.T.FieldByName("A40")->SetAsString("y");
    f.T.Post();
    ASSERT_EQ(sent.Texts.size(), 1u);
    EXPECT_EQ(sent.Texts[0], f.Sub("INSERT INTO %t\r\n  (A40)\r\nVALUES\r\n  ('y')"));
    EXPECT_EQ(f.T.FieldByName("ID")->AsInteger(), 42);
    EXPECT_EQ(f.Sql("SELECT ID FROM " + f.Table + " WHERE A40 = 'y'"), "42\n");
    // The row found by its new key.
    f.T.Edit();
    f.T.FieldByName("A40")->SetAsString("z");
    f.T.Post();
    EXPECT_EQ(sent.Texts.back(), f.Sub("UPDATE %t\r\nSET\r\n  A40 = 'z'\r\nWHERE\r\n  ID = 42"));
    EXPECT_EQ(f.Rows(), "41\tx\n42\tz\n");
}

// ID is not selected, so the insert lists only the selected fields and the server numbers the row
// 1 in the empty table. Edit on the empty result again turns into an insert.
TEST(MyUpdaterDb, AutoIncrementColumnNotSelectedIsLeftToTheServer) {
    ORVANE_REQUIRE_DB();
    TFixture f("autoinc_hidden",
               "ID INT NOT NULL AUTO_INCREMENT PRIMARY KEY, ROWNO VARCHAR(10), A40 VARCHAR(10)");
    f.T.Open();
    TSentStatements sent;
    f.T.Edit();
    f.T.FieldByName("ROWNO")->SetAsString("0");
    f.T.FieldByName("A40")->SetAsString("1");
    f.T.Post();
    ASSERT_EQ(sent.Texts.size(), 1u);
    EXPECT_EQ(sent.Texts[0], f.Sub("INSERT INTO %t\r\n  (ROWNO, A40)\r\nVALUES\r\n  ('0', '1')"));
    EXPECT_EQ(f.Rows(), "1\t0\t1\n");
}

// --- options

TEST(MyUpdaterDb, QuoteNamesAndUpdateAllFieldsChangeTheText) {
    // QuoteNames wraps table and column names in backticks. UpdateAllFields sets every field, the
    // unchanged key included, while the WHERE still uses the key.
    ORVANE_REQUIRE_DB();
    struct Case {
        const char* Name;
        bool Quote;
        bool All;
        std::string Update;
    } cases[] = {
        {"QuoteNames", true, false, "UPDATE `%t`\r\nSET\r\n  `A40` = '1'\r\nWHERE\r\n  `ROWNO` = '0'"},
        {"UpdateAllFields", false, true, "UPDATE %t\r\nSET\r\n  ROWNO = '0', A40 = '1'\r\nWHERE\r\n  ROWNO = '0'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The name suffix differs per case, so each case gets its own table.
        TFixture f(std::string("opt") + (c.Quote ? "q" : "a"));
        f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '0')");
        f.T.Options().QuoteNames = c.Quote;
        f.T.Options().UpdateAllFields = c.All;
        f.T.Open();
        TSentStatements sent;
        f.T.Edit();
        f.T.FieldByName("A40")->SetAsString("1");
        f.T.Post();
        ASSERT_EQ(sent.Texts.size(), 1u);
        EXPECT_EQ(sent.Texts[0], f.Sub(c.Update));
        EXPECT_EQ(f.Rows(), "0\t1\n");
    }
}

// Delete sends its statement at once, with no Post, keyed by the current row, whose key is '0'.
TEST(MyUpdaterDb, DeleteRemovesTheRowByItsKey) {
    ORVANE_REQUIRE_DB();
    TFixture f("delete", RoadColumns, "Select ROWNO, A40 From %t");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '0'), ('1', '1')");
    f.T.Open();
    TSentStatements sent;
    f.T.Delete();
    ASSERT_EQ(sent.Texts.size(), 1u);
    EXPECT_EQ(sent.Texts[0], f.Sub("DELETE FROM %t\r\nWHERE\r\n  ROWNO = '0'"));
    EXPECT_EQ(f.Rows(), "1\t1\n");
    EXPECT_EQ(f.T.RowCount(), 1);
}

// The wide value goes out as UTF-8: U+015F becomes C5 9F, and the quote and the backslash are each
// escaped with a backslash. The HEX check shows the server stored the unescaped bytes C5 9F 75 27
// 62 5C 65.
TEST(MyUpdaterDb, NonAsciiValuesGoOutAsUtf8Literals) {
    ORVANE_REQUIRE_DB();
    TFixture f("utf8");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '0')");
    f.T.Open();
    TSentStatements sent;
    f.T.Edit();
    f.T.FieldByName("A40")->SetAsWideString(u"\u015Fu'b\\e");
    f.T.Post();
    ASSERT_EQ(sent.Texts.size(), 1u);
    EXPECT_EQ(sent.Texts[0], f.Sub("UPDATE %t\r\nSET\r\n  A40 = '\xC5\x9Fu\\'b\\\\e'\r\nWHERE\r\n  ROWNO = '0'"));
    EXPECT_EQ(f.Sql("SELECT HEX(A40) FROM " + f.Table), "C59F7527625C65\n");
}

// --- user statements and events

TEST(MyUpdaterDb, UserStatementsTakeNewAndOldValuesByName) {
    // In a user statement :A40 takes the new field value and :old_ROWNO the value as fetched. Both
    // appear as literals in the text sent.
    ORVANE_REQUIRE_DB();
    TFixture f("user");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '0')");
    f.T.SQLUpdate = "UPDATE " + f.Table + " SET A40 = CONCAT(:A40, '!') WHERE ROWNO = :old_ROWNO";
    f.T.Open();
    TSentStatements sent;
    f.T.Edit();
    f.T.FieldByName("A40")->SetAsString("1");
    f.T.Post();
    ASSERT_EQ(sent.Texts.size(), 1u);
    EXPECT_EQ(sent.Texts[0], "UPDATE " + f.Table + " SET A40 = CONCAT('1', '!') WHERE ROWNO = '0'");
    EXPECT_EQ(f.Rows(), "0\t1!\n");

    f.T.Close();
    // A parameter matching no field fails the Post with the parameter named, and the dataset stays
    // in edit.
    f.T.SQLUpdate = "UPDATE " + f.Table + " SET A40 = :NOPE";
    f.T.Open();
    f.T.Edit();
    f.T.FieldByName("A40")->SetAsString("2");
    EXPECT_EQ(MessageOf([&] { f.T.Post(); }), "Not found field corresponding parameter NOPE");
    EXPECT_EQ(f.T.State(), dsEdit);
}

// BeforeUpdateExecute gets the statement types as a bit set and the parameters bound so far: the
// new A40 and Old_ROWNO, both as wide strings. AfterUpdateExecute runs once the statement has
// executed, when RowsAffected is already 1.
TEST(MyUpdaterDb, UpdateExecuteEventsSeeTheStatementTypeAndBoundParameters) {
    ORVANE_REQUIRE_DB();
    TFixture f("events");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '0')");
    std::vector<std::string> seen;
    f.T.BeforeUpdateExecute = [&](TDataSet&, uint16_t types, TDAParams& params) {
        std::string s = "before";
        // Equal only when the set holds stUpdate alone.
        s += (types == TStatementTypes{stUpdate}.Bits()) ? " update" : " ?";
        for (int i = 0; i < params.Count(); ++i)
            s += " " + params[i]->Name + "=" + params[i]->Value().AsString() + "/" + std::to_string(params[i]->DataType);
        seen.push_back(s);
    };
    f.T.AfterUpdateExecute = [&](TDataSet&, uint16_t, TDAParams&) {
        seen.push_back("after rows=" + std::to_string(f.T.RowsAffected()));
    };
    f.T.Open();
    f.T.Edit();
    f.T.FieldByName("A40")->SetAsString("1");
    f.T.Post();
    const std::string wide = std::to_string(int(ftWideString));
    EXPECT_EQ(seen, (std::vector<std::string>{"before update A40=1/" + wide + " Old_ROWNO=0/" + wide, "after rows=1"}));
}

// The server's duplicate-key error 1062 reaches the caller as an EUniError. The dataset stays in
// insert without the new row in its store, and the table is unchanged.
TEST(MyUpdaterDb, ServerErrorLeavesTheDatasetInInsertState) {
    ORVANE_REQUIRE_DB();
    TFixture f("dup", RoadColumns, "Select ROWNO, A40 From %t");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '0')");
    f.T.Open();
    f.T.Append();
    f.T.FieldByName("ROWNO")->SetAsString("0");
    f.T.FieldByName("A40")->SetAsString("1");
    try {
        f.T.Post();
        FAIL() << "duplicate key accepted";
    } catch (const EUniError& e) {
        EXPECT_EQ(e.ErrorCode(), 1062);
    }
    EXPECT_EQ(f.T.State(), dsInsert);
    EXPECT_EQ(f.T.RowCount(), 1);
    EXPECT_EQ(f.Rows(), "0\t0\n");
}

// --- refresh and lock (off the service's road)

TEST(MyUpdaterDb, RefreshAfterInsertReadsTheServerDefaults) {
    // With roAfterInsert, Post follows the insert with a SELECT by key, its columns aliased _0 and
    // _1, and fills the server default 'dflt' into A40. Reopening confirms the server stored it.
    ORVANE_REQUIRE_DB();
    TFixture f("refresh_ins", "ROWNO VARCHAR(10) NOT NULL PRIMARY KEY, A40 VARCHAR(10) DEFAULT 'dflt'");
    f.T.SetRefreshOptions(roAfterInsert);
    f.T.Open();
    TSentStatements sent;
    f.T.Insert();
    f.T.FieldByName("ROWNO")->SetAsString("0");
    f.T.Post();
    ASSERT_EQ(sent.Texts.size(), 2u);
    EXPECT_EQ(sent.Texts[0], f.Sub("INSERT INTO %t\r\n  (ROWNO)\r\nVALUES\r\n  ('0')"));
    EXPECT_EQ(sent.Texts[1], f.Sub("SELECT ROWNO AS _0, A40 AS _1 FROM %t\r\nWHERE\r\n  ROWNO = '0'"));
    EXPECT_EQ(f.T.FieldByName("A40")->AsString(), "dflt");
    f.T.Close();
    f.T.Open();
    EXPECT_EQ(f.T.FieldByName("A40")->AsString(), "dflt");
}

// FullRefresh reruns the query's own text for the row: the original WHERE is wrapped in
// parentheses and ANDed with the key condition, ahead of the ORDER BY.
TEST(MyUpdaterDb, FullRefreshRunsTheQueryItselfForTheRow) {
    ORVANE_REQUIRE_DB();
    TFixture f("refresh_full", "ROWNO VARCHAR(10) NOT NULL PRIMARY KEY, A40 VARCHAR(10) DEFAULT 'dflt'",
               "Select ROWNO, A40 From %t Where ROWNO <> 'x' Order By ROWNO");
    f.T.SetRefreshOptions(roAfterInsert);
    f.T.Options().FullRefresh = true;
    f.T.Open();
    TSentStatements sent;
    f.T.Insert();
    f.T.FieldByName("ROWNO")->SetAsString("0");
    f.T.Post();
    ASSERT_EQ(sent.Texts.size(), 2u);
    EXPECT_EQ(sent.Texts[1], f.Sub("Select ROWNO, A40 From %t Where (ROWNO <> 'x')\r\n  AND\r\n  ROWNO = '0'\r\nOrder By ROWNO"));
    EXPECT_EQ(f.T.FieldByName("A40")->AsString(), "dflt");
}

TEST(MyUpdaterDb, RefreshAfterUpdateReadsWhatATriggerWrote) {
    ORVANE_REQUIRE_DB();
    TFixture f("refresh_upd");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', 'a')");
    // The trigger upper-cases A40 on every update, so the stored value differs from what was
    // posted.
    f.Sql("CREATE TRIGGER " + f.Table + "_up BEFORE UPDATE ON " + f.Table +
          " FOR EACH ROW SET NEW.A40 = UPPER(NEW.A40)");
    f.T.SetRefreshOptions(roAfterUpdate);
    f.T.Open();
    f.T.Edit();
    f.T.FieldByName("A40")->SetAsString("bcd");
    f.T.Post();
    EXPECT_EQ(f.T.FieldByName("A40")->AsString(), "BCD");
    // The stored row holds the refreshed value: a second edit finds it.
    f.T.Edit();
    f.T.FieldByName("A40")->SetAsString("e");
    f.T.Post();
    EXPECT_EQ(f.Rows(), "0\tE\n");
}

// With roBeforeEdit, Edit first re-reads the row from the server, taking the values another
// session wrote after Open.
TEST(MyUpdaterDb, RefreshBeforeEditTakesTheRowAsTheServerHasItNow) {
    ORVANE_REQUIRE_DB();
    TFixture f("refresh_edit", "ROWNO VARCHAR(10) PRIMARY KEY, A40 VARCHAR(10), B VARCHAR(40)");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '0', 'long enough to live in the string heap')");
    f.SetSelect("Select ROWNO, A40, B From %t");
    f.T.SetRefreshOptions(roBeforeEdit);
    f.T.Open();
    f.Sql("UPDATE " + f.Table + " SET A40 = '7', B = 'changed by another session, also long'");
    f.T.Edit();
    EXPECT_EQ(f.T.FieldByName("A40")->AsString(), "7");
    EXPECT_EQ(f.T.FieldByName("B")->AsString(), "changed by another session, also long");
    // The stored row took the values, not only the edit buffer.
    f.T.Cancel();
    EXPECT_EQ(f.T.FieldByName("B")->AsString(), "changed by another session, also long");
    f.T.Edit();
    f.T.FieldByName("A40")->SetAsString("8");
    f.T.Post();
    EXPECT_EQ(f.Rows(), "0\t8\tchanged by another session, also long\n");

    f.Sql("DELETE FROM " + f.Table);
    // With the row gone, the refresh at Edit finds 0 rows and raises, and the dataset stays in
    // browse.
    EXPECT_EQ(MessageOf([&] { f.T.Edit(); }), "Refresh failed. Found 0 records");
    EXPECT_EQ(f.T.State(), dsBrowse);
}

// The refreshed values are written into a copy of the stored row that has
// copies of its blobs; a value the field cannot take ends the refresh. The
// copies go with the failed copy (LeakSanitizer reports them otherwise) and
// the stored row keeps its values.
TEST(MyUpdaterDb, RefreshThatFailsOnAValueOutOfRangeKeepsTheRowAndLeaksNoBlobCopy) {
    ORVANE_REQUIRE_DB();
    TFixture f("refresh_range", "ROWNO VARCHAR(10) PRIMARY KEY, M TEXT, N SMALLINT");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', 'memo text', 7)");
    f.SetSelect("Select ROWNO, M, N From %t");
    f.T.SetRefreshOptions(roBeforeEdit);
    f.T.Open();
    ASSERT_EQ(f.T.FieldByName("N")->AsInteger(), 7);
    // The column widens under the open query: the refresh reads a value
    // the SMALLINT field cannot hold, after the memo.
    f.Sql("ALTER TABLE " + f.Table + " MODIFY N INT; UPDATE " + f.Table + " SET M = 'new memo', N = 100000");
    EXPECT_EQ(MessageOf([&] { f.T.Edit(); }), "Value 100000 is out of range for field N");
    EXPECT_EQ(f.T.State(), dsBrowse);
    EXPECT_EQ(f.T.FieldByName("M")->AsString(), "memo text");
    EXPECT_EQ(f.T.FieldByName("N")->AsInteger(), 7);
}

// With lmPessimistic, Edit sends SELECT * … FOR UPDATE for the row's key before any change. Once
// the row is deleted, that select finds 0 rows and Edit fails with the refresh message.
TEST(MyUpdaterDb, PessimisticLockSelectsTheRowForUpdateAtEdit) {
    ORVANE_REQUIRE_DB();
    TFixture f("lock");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '0')");
    f.T.SetLockMode(lmPessimistic);
    f.T.Open();
    {
        TSentStatements sent;
        f.T.Edit();
        ASSERT_EQ(sent.Texts.size(), 1u);
        EXPECT_EQ(sent.Texts[0], f.Sub("SELECT * FROM %t\r\nWHERE\r\n  ROWNO = '0'\r\nFOR UPDATE"));
        f.T.FieldByName("A40")->SetAsString("1");
        f.T.Post();
        EXPECT_EQ(f.Rows(), "0\t1\n");
    }
    f.Sql("DELETE FROM " + f.Table);
    EXPECT_EQ(MessageOf([&] { f.T.Edit(); }), "Refresh failed. Found 0 records");
}

}  // namespace
