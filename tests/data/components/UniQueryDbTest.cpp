// TUniQuery and TUniSQL with the MySQL provider against the harness's
// MariaDB: opening and fetching, close and reopen, the open failures, the
// execute path, and the dataset states and field rules of editing. Every
// test works on a table of its own, so that nothing disturbs the settings
// table or the other tests.
#include "data/components/UniQuery.h"

#include "platform/CodePage.h"

#include <gtest/gtest.h>


#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/common/CRAccessRecordSet.h"
#include "data/components/UniErrors.h"
#include "data/mysql/MySQLUniProvider.h"
#include "data/mysql/MySqlApiDirect.h"
#include "tests/support/Capture.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestSystem.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// A connection with the service's settings, a query on it, and a table of
// the service's shape named for this test.
struct TFixture {
    // The process id in the table name keeps two test processes that share one server from using
    // the same table. The connection is configured here but not opened; the first Open connects
    // it.
    explicit TFixture(const std::string& name, bool useUnicode = true)
        : Table("ds_" + name + "_" + std::to_string(test::ProcessId())) {
        const TestDbConfig& db = *TestDb();
        C.SetName("C");
        C.SetProviderName("MySQL");
        C.SetLoginPrompt(false);
        C.SetServer(db.Host);
        C.SetPort(db.Port);
        C.SetUsername(db.User);
        C.SetPassword(db.Password);
        C.SetDatabase(db.Database);
        // Charset and UseUnicode are the settings that decide whether character columns become
        // wide-string or 8-bit string fields.
        C.SpecificOptions().Add("MySQL.Charset=latin5");
        C.SpecificOptions().Add(std::string("MySQL.UseUnicode=") + (useUnicode ? "True" : "False"));
        T.SetName("T");
        T.SetConnection(&C);
        // Dropping first replaces any table with the same name left from an earlier run. ROWNO is
        // NOT NULL, which is what Required and the post-time value check both depend on.
        AdminSql("DROP TABLE IF EXISTS " + Table + "; CREATE TABLE " + Table +
                     " (ROWNO VARCHAR(10) NOT NULL PRIMARY KEY, A40 VARCHAR(10))",
                 db.Database);
        // The key condition means the default query returns one row or none.
        T.SetSQLText("Select ROWNO, A40 From " + Table + " Where ROWNO = '0'");
    }
    ~TFixture() {
        // The query is closed before its table is dropped. Errors are swallowed because an
        // exception leaving a destructor would end the program.
        try {
            T.Close();
            AdminSql("DROP TABLE IF EXISTS " + Table, TestDb()->Database);
        } catch (...) {
        }
    }
    // Runs through the harness's own session, apart from C. The result text has tab-separated
    // columns and a newline after each row, as in "0\t1\n".
    std::string Sql(const std::string& sql) { return AdminSql(sql, TestDb()->Database); }

    TMySQLUniProvider Provider;  // keeps the provider's unit linked in
    std::string Table;
    TUniConnection C;
    TUniQuery T;
};

}  // namespace

TEST(UniQueryDb, ServiceQueryCountsOneRowOrNone) {
    ORVANE_REQUIRE_DB();
    TFixture f("count");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '2')");
    f.T.Open();
    EXPECT_TRUE(f.T.Active());
    EXPECT_EQ(f.T.RowCount(), 1);
    EXPECT_FALSE(f.T.Eof());
    ASSERT_EQ(f.T.FieldCount(), 2);
    // UseUnicode makes the character columns wide-string fields.
    EXPECT_NE(dynamic_cast<TWideStringField*>(f.T.Fields()[0]), nullptr);
    EXPECT_EQ(f.T.FieldByName("ROWNO")->AsString(), "0");
    EXPECT_EQ(f.T.FieldByName("A40")->AsString(), "2");
    EXPECT_EQ(f.T.FieldDefs().Count(), 2);
    // Size 10 comes from VARCHAR(10), and Required comes from NOT NULL.
    EXPECT_EQ(f.T.FieldDefs()[0]->Size, 10);
    EXPECT_TRUE(f.T.FieldDefs()[0]->Required());
    f.T.Close();
    // Closing drops the buffered rows, so RowCount falls to 0.
    EXPECT_EQ(f.T.RowCount(), 0);

    f.Sql("DELETE FROM " + f.Table);
    f.T.Open();
    EXPECT_EQ(f.T.RowCount(), 0);
    EXPECT_TRUE(f.T.Bof());
    // On an empty result the cursor is at both ends at once, and reading a field gives null.
    EXPECT_TRUE(f.T.Eof());
    EXPECT_TRUE(f.T.FieldByName("A40")->IsNull());
}

TEST(UniQueryDb, WithoutUseUnicodeTheFieldsAre8BitStrings) {
    ORVANE_REQUIRE_DB();
    TFixture f("ansi", false);
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '1')");
    f.T.Open();
    EXPECT_EQ(dynamic_cast<TWideStringField*>(f.T.Fields()[1]), nullptr);
    EXPECT_NE(dynamic_cast<TStringField*>(f.T.Fields()[1]), nullptr);
    EXPECT_EQ(f.T.FieldByName("A40")->AsString(), "1");
}

TEST(UniQueryDb, FetchesEveryRowBeyondFetchRows) {
    ORVANE_REQUIRE_DB();
    struct Case {
        int rows;
        int fetchRows;
    };
    // For example, 60 rows with FetchRows 25 come in blocks of 25, 25 and 10, so before is at
    // least 60/25 = 2. The case with 0 rows still fires AfterFetch at least once.
    for (const Case c : {Case{60, 25}, Case{7, 1}, Case{25, 25}, Case{0, 3}}) {
        TFixture f("many");
        std::string values;
        for (int i = 0; i < c.rows; ++i) values += (i ? ",('" : "('") + std::to_string(i) + "', 'x')";
        // With no rows, "VALUES " would be followed by nothing, so the insert is skipped.
        if (c.rows) f.Sql("INSERT INTO " + f.Table + " VALUES " + values);
        // ROWNO is text. Adding 0 sorts the rows as numbers, so '10' comes after '9' rather than
        // after '1', and the loop can compare each row against its index.
        f.T.SetSQLText("Select ROWNO, A40 From " + f.Table + " Order By ROWNO + 0");
        f.T.SetFetchRows(c.fetchRows);
        int before = 0, after = 0;
        f.T.BeforeFetch = [&](TCustomDADataSet&, bool&) { ++before; };
        f.T.AfterFetch = [&](TCustomDADataSet&) { ++after; };
        f.T.Open();
        EXPECT_EQ(f.T.RowCount(), c.rows) << c.rows << "/" << c.fetchRows;
        // One block per FetchRows rows, and one more that finds the end.
        EXPECT_GE(before, c.rows / c.fetchRows);
        EXPECT_GE(after, 1);
        int seen = 0;
        for (f.T.First(); !f.T.Eof(); f.T.Next()) {
            EXPECT_EQ(f.T.FieldByName("ROWNO")->AsString(), std::to_string(seen));
            ++seen;
        }
        EXPECT_EQ(seen, c.rows);
    }
}

TEST(UniQueryDb, CloseAndReopenShowsAServerChange) {
    ORVANE_REQUIRE_DB();
    TFixture f("reopen");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '1')");
    f.T.Open();
    EXPECT_EQ(f.T.FieldByName("A40")->AsString(), "1");
    f.Sql("UPDATE " + f.Table + " SET A40 = '2'");
    EXPECT_EQ(f.T.FieldByName("A40")->AsString(), "1");  // the fetched copy
    f.T.Close();
    // Close also removes the fields, not only the rows.
    EXPECT_EQ(f.T.FieldCount(), 0);
    // The service's reopen sequence: a new session between close and open.
    f.C.SetConnected(false);
    f.C.SetConnected(true);
    f.T.Open();
    EXPECT_EQ(f.T.FieldByName("A40")->AsString(), "2");
}

TEST(UniQueryDb, OpenFailures) {
    ORVANE_REQUIRE_DB();
    TFixture f("fail");
    {
        TUniQuery q;
        q.SetName("Q");
        q.SetSQLText("Select 1");
        // Without a connection, Open fails before anything is sent, and the query stays inactive.
        EXPECT_EQ(MessageOf([&] { q.Open(); }), "Connection is not defined");
        EXPECT_FALSE(q.Active());
    }
    f.T.SetSQLText("Update " + f.Table + " Set A40 = 'x'");
    // A statement that returns no result set is refused by Open, which points to Execute instead.
    EXPECT_EQ(MessageOf([&] { f.T.Open(); }), "Query must return exactly result set - use Execute");
    EXPECT_FALSE(f.T.Active());

    f.T.SetSQLText("Select * From no_such_table_here");
    try {
        f.T.Open();
        ADD_FAILURE() << "opened a missing table";
    } catch (const EUniError& e) {
        // The server's error number and its text, which names the table, both reach the EUniError.
        EXPECT_EQ(e.ErrorCode(), 1146);
        EXPECT_NE(std::string(e.what()).find("no_such_table_here"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(f.T.Active());

    // The query is still usable after failures.
    f.T.SetSQLText("Select ROWNO From " + f.Table);
    f.T.Open();
    EXPECT_EQ(f.T.RowCount(), 0);
}

TEST(UniQueryDb, FetchRowsAndUniDirectionalRules) {
    ORVANE_REQUIRE_DB();
    TFixture f("rules");
    EXPECT_EQ(f.T.RowCount(), 0);
    // FetchRows must lie in 1..65535, and 65535 itself is accepted. Once the dataset is open,
    // changing FetchRows or UniDirectional is refused, with the component name "T: " in front of
    // the message.
    EXPECT_EQ(MessageOf([&] { f.T.SetFetchRows(0); }), "FetchRows must be 1..65535");
    EXPECT_EQ(MessageOf([&] { f.T.SetFetchRows(65536); }), "FetchRows must be 1..65535");
    f.T.SetFetchRows(65535);
    f.T.Open();
    EXPECT_EQ(MessageOf([&] { f.T.SetFetchRows(10); }), "T: Cannot perform this operation on an open dataset");
    EXPECT_EQ(MessageOf([&] { f.T.SetUniDirectional(true); }),
              "T: Cannot perform this operation on an open dataset");
    EXPECT_EQ(f.T.FetchRows(), 65535);
}

TEST(UniQueryDb, OpeningTwiceRunsTheStatementOnce) {
    ORVANE_REQUIRE_DB();
    TFixture f("twice");
    // The connection is opened before the capture starts, so the captured texts come from the
    // query alone.
    f.C.SetConnected(true);
    TSentStatements sent;
    f.T.Open();
    // A second Open, or SetActive(true), on an active query does not run the statement again.
    f.T.Open();
    f.T.SetActive(true);
    ASSERT_EQ(sent.Texts.size(), 1u);
    EXPECT_EQ(sent.Texts[0], "Select ROWNO, A40 From " + f.Table + " Where ROWNO = '0'");
}

TEST(UniQueryDb, DisconnectingTheConnectionClosesTheQuery) {
    ORVANE_REQUIRE_DB();
    TFixture f("disc");
    f.T.Open();
    EXPECT_TRUE(f.T.Active());
    // Disconnecting closes every query that uses the connection, and opening the query connects it
    // again.
    f.C.SetConnected(false);
    EXPECT_FALSE(f.T.Active());
    // Opening connects again.
    f.T.Open();
    EXPECT_TRUE(f.C.Connected());
}

TEST(UniQueryDb, ExecuteRunsStatementsWithoutResultSet) {
    ORVANE_REQUIRE_DB();
    TFixture f("exec");
    f.T.SetSQLText("Insert Into " + f.Table + " Values ('0', 'a'), ('1', 'b')");
    // Execute runs the statement without opening the dataset. RowsAffected counts both inserted
    // rows.
    f.T.Execute();
    EXPECT_EQ(f.T.RowsAffected(), 2);
    EXPECT_FALSE(f.T.Active());

    TUniSQL sql;
    sql.SetName("S");
    sql.SetConnection(&f.C);
    sql.SetSQLText("Update " + f.Table + " Set A40 = :v Where ROWNO = :k");
    // The two :name markers become two parameters. The apostrophe in "it's" comes back from the
    // server unchanged.
    ASSERT_EQ(sql.Params().Count(), 2);
    sql.ParamByName("v")->SetAsString("it's");
    sql.ParamByName("k")->SetAsString("1");
    sql.Execute();
    EXPECT_EQ(sql.RowsAffected(), 1);
    EXPECT_EQ(f.Sql("SELECT A40 FROM " + f.Table + " WHERE ROWNO = '1'"), "it's\n");

    sql.SetSQLText("Update no_such_table_here Set x = 1");
    try {
        sql.Execute();
        ADD_FAILURE();
    } catch (const EUniError& e) {
        EXPECT_EQ(e.ErrorCode(), 1146);
    }
}

// ---------------------------------------------------------------------------
// Editing: states and fields

TEST(UniQueryDb, SettingAFieldInBrowseStateFailsAndChangesNothing) {
    ORVANE_REQUIRE_DB();
    TFixture f("browse");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '1')");
    f.T.Open();
    TSentStatements sent;
    // Setting a field outside edit or insert raises without the component prefix, while Post's
    // message carries "T: ". Neither changes the value, the state, or sends anything.
    EXPECT_EQ(MessageOf([&] { f.T.FieldNamed(u"A40")->SetAsString("2"); }), "Dataset not in edit or insert mode");
    EXPECT_EQ(MessageOf([&] { f.T.Post(); }), "T: Dataset not in edit or insert mode");
    EXPECT_EQ(f.T.FieldNamed(u"A40")->AsString(), "1");
    EXPECT_EQ(f.T.State(), dsBrowse);
    EXPECT_TRUE(sent.Texts.empty());
}

TEST(UniQueryDb, FieldNamesAreFoundWithoutRegardToLetterCase) {
    ORVANE_REQUIRE_DB();
    TFixture f("case");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '1')");
    f.T.Open();
    for (const char16_t* name : {u"rowno", u"ROWNO", u"RowNo", u"a40"})
        EXPECT_NE(f.T.FieldNamed(name), nullptr);
    // FieldNamed matches names without regard to case and returns the field under the name the
    // server gave it.
    EXPECT_EQ(f.T.FieldNamed(u"rowno")->FieldName(), "ROWNO");
    EXPECT_EQ(MessageOf([&] { f.T.FieldNamed(u"A41"); }), "T: Field 'A41' not found");
}

TEST(UniQueryDb, NotNullColumnLeftNullFailsAtPostBeforeAnythingIsSent) {
    ORVANE_REQUIRE_DB();
    TFixture f("notnull");
    f.T.Open();
    f.T.Insert();
    f.T.FieldNamed(u"A40")->SetAsString("1");
    TSentStatements sent;
    // The required-field check runs at Post, before any statement is sent. The dataset stays in
    // insert state and no row is added.
    EXPECT_EQ(MessageOf([&] { f.T.Post(); }), "Field 'ROWNO' must have a value");
    EXPECT_TRUE(sent.Texts.empty());
    EXPECT_EQ(f.T.State(), dsInsert);
    EXPECT_EQ(f.T.RowCount(), 0);
}

TEST(UniQueryDb, EditOnAnEmptyQueryInsertsAndThePostedRowIsCurrentAndReadable) {
    ORVANE_REQUIRE_DB();
    TFixture f("editempty");
    f.T.Open();
    ASSERT_EQ(f.T.RowCount(), 0);
    TSentStatements sent;
    // Edit on an empty dataset switches to insert instead.
    f.T.Edit();
    EXPECT_EQ(f.T.State(), dsInsert);
    EXPECT_TRUE(sent.Texts.empty());  // Edit sends nothing
    f.T.FieldNamed(u"ROWNO")->SetAsString("0");
    f.T.FieldNamed(u"A40")->SetAsString("1");
    f.T.Post();
    EXPECT_EQ(f.T.State(), dsBrowse);
    EXPECT_EQ(f.T.RowCount(), 1);
    EXPECT_EQ(f.T.FieldNamed(u"ROWNO")->AsString(), "0");
    EXPECT_EQ(f.T.FieldNamed(u"A40")->AsString(), "1");
    // The row reached the server, as the updater sent it.
    EXPECT_EQ(f.Sql("SELECT ROWNO, A40 FROM " + f.Table), "0\t1\n");
    ASSERT_EQ(sent.Texts.size(), 1u);
    // The updater lays out its INSERT text over several lines separated by CRLF.
    EXPECT_EQ(sent.Texts[0], "INSERT INTO " + f.Table + "\r\n  (ROWNO, A40)\r\nVALUES\r\n  ('0', '1')");
}

TEST(UniQueryDb, HeapWideStringsSurviveEditCancelAndPost) {
    ORVANE_REQUIRE_DB();
    if (!AnsiCodePageIsUtf8())
        GTEST_SKIP() << "the 8-bit texts are written in UTF-8, which the ANSI code page " << AnsiCodePageName()
                     << " reads as other letters";
    TFixture f("heap");
    // VARCHAR(40) is held in the string heap: the edit copy must never touch
    // the stored row's strings.
    f.Sql("ALTER TABLE " + f.Table + " MODIFY A40 VARCHAR(40)");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', 'stored value, long enough for the heap')");
    f.T.Open();
    f.T.Edit();
    f.T.FieldNamed(u"A40")->SetAsString("ŞĞİşğı changed");
    // During the edit, OldValue still gives the stored row's value, and Cancel brings the field
    // back to it.
    EXPECT_EQ(f.T.FieldNamed(u"A40")->OldValue().AsString(), "stored value, long enough for the heap");
    f.T.Cancel();
    EXPECT_EQ(f.T.FieldNamed(u"A40")->AsString(), "stored value, long enough for the heap");
    f.T.Edit();
    f.T.FieldNamed(u"A40")->SetAsString("ŞĞİşğı posted");
    f.T.Post();
    EXPECT_EQ(f.T.FieldNamed(u"A40")->AsString(), "ŞĞİşğı posted");
    EXPECT_EQ(f.Sql("SELECT A40 FROM " + f.Table), "ŞĞİşğı posted\n");
    f.T.Edit();
    f.T.FieldNamed(u"A40")->SetAsString("left in edit state");
    f.T.Close();  // drops the pending change
    EXPECT_EQ(f.Sql("SELECT A40 FROM " + f.Table), "ŞĞİşğı posted\n");
}

TEST(UniQueryDb, AFailedPostStaysInEditStateUntilClosed) {
    ORVANE_REQUIRE_DB();
    TFixture f("gone");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '1')");
    f.T.Open();
    f.T.Edit();
    f.T.FieldNamed(u"A40")->SetAsString("2");
    f.Sql("DELETE FROM " + f.Table);  // another session removes the row
    // The update matched no row, so Post fails. The edit is kept, with the changed value and the
    // row still in the buffer, until Close throws it away; the server still has no row.
    EXPECT_EQ(MessageOf([&] { f.T.Post(); }), "Update failed. Found 0 records");
    EXPECT_EQ(f.T.State(), dsEdit);
    EXPECT_EQ(f.T.FieldNamed(u"A40")->AsString(), "2");
    EXPECT_EQ(f.T.RowCount(), 1);
    f.T.Close();
    EXPECT_EQ(f.T.State(), dsInactive);
    EXPECT_EQ(f.Sql("SELECT COUNT(*) FROM " + f.Table), "0\n");
}

TEST(UniQueryDb, DeleteRemovesTheRowOnTheServer) {
    ORVANE_REQUIRE_DB();
    TFixture f("delete");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', '1'), ('1', '2')");
    f.T.SetSQLText("Select ROWNO, A40 From " + f.Table + " Order By ROWNO");
    f.T.Open();
    // After Delete, the cursor moves to the next row, '1', and the server keeps only that row.
    f.T.Delete();
    EXPECT_EQ(f.T.RowCount(), 1);
    EXPECT_EQ(f.T.FieldNamed(u"ROWNO")->AsString(), "1");
    EXPECT_EQ(f.Sql("SELECT ROWNO FROM " + f.Table), "1\n");
}

TEST(UniQueryDb, ForwardOnlyQueriesReadButDoNotEdit) {
    ORVANE_REQUIRE_DB();
    TFixture f("uni");
    f.Sql("INSERT INTO " + f.Table + " VALUES ('0', 'a'), ('1', 'b'), ('2', 'c')");
    f.T.SetSQLText("Select ROWNO, A40 From " + f.Table + " Order By ROWNO");
    f.T.SetUniDirectional(true);
    f.T.SetFetchRows(2);
    // FetchRows 2 means the three rows arrive in more than one block. A forward-only query refuses
    // Edit as if it were read-only.
    f.T.Open();
    std::string seen;
    for (; !f.T.Eof(); f.T.Next()) seen += f.T.FieldNamed(u"A40")->AsString();
    EXPECT_EQ(seen, "abc");
    EXPECT_EQ(MessageOf([&] { f.T.Edit(); }), "T: Cannot modify a read-only dataset");
    f.T.Close();
    // Both settings may only change while the query is closed. ReadOnly also refuses Insert when
    // the query is not forward-only.
    f.T.SetReadOnly(true);
    f.T.SetUniDirectional(false);
    f.T.Open();
    EXPECT_EQ(MessageOf([&] { f.T.Insert(); }), "T: Cannot modify a read-only dataset");
}

// An open cursor that has not read every row holds a use of the connection
// (FetchAll=False); a query that goes while its close fails (here its
// BeforeClose raises) still gives that use back, so that the connection's
// count of uses does not stay up for good.
TEST(UniQueryDb, AQueryThatGoesWithAFailingCloseGivesItsCursorsConnectionUseBack) {
    ORVANE_REQUIRE_DB();
    TFixture f("held");
    std::string values;
    for (int i = 0; i < 30; ++i) values += (i ? ",('" : "('") + std::to_string(i) + "', 'x')";
    f.Sql("INSERT INTO " + f.Table + " VALUES " + values);
    auto q = std::make_unique<TUniQuery>();
    q->SetConnection(&f.C);
    q->SpecificOptions().Add("MySQL.FetchAll=False");
    q->SetFetchRows(5);
    q->SetSQLText("Select ROWNO, A40 From " + f.Table);
    q->Open();
    ASSERT_FALSE(q->Eof());
    EXPECT_EQ(f.C.ConnectCount(), 1);  // the cursor's, the result not yet complete
    q->BeforeClose = [](TDataSet&) { throw std::runtime_error("stays open"); };
    // A close that throws keeps the cursor's use of the connection.
    EXPECT_THROW(q->Close(), std::runtime_error);
    EXPECT_EQ(f.C.ConnectCount(), 1);
    q.reset();
    // Destroying the query gives that use back. The connection itself stays connected.
    EXPECT_EQ(f.C.ConnectCount(), 0);
    EXPECT_TRUE(f.C.Connected());  // not in disconnected mode: the connection stays
}
