// The direct client against the harness's MariaDB.
#include "data/mysql/MySqlApiDirect.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "data/mysql/MyErrors.h"
#include "tests/support/TestDb.h"

namespace orvane {
namespace {

using test::AdminSql;
using test::TestDb;

// Requested on every login here. CLIENT_FOUND_ROWS makes an UPDATE report matched rows rather than
// changed ones, which the update test relies on. CLIENT_MULTI_STATEMENTS lets one query text carry
// several statements, which the multi-statement tests need.
constexpr uint32_t RoadFlags = CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS;

// Every call in these tests goes through the one object MyAPIDirect returns, so all sessions share
// it.
TMySQLAPIDirect& Api() { return *MyAPIDirect(); }

// A logged-in session; on failure errorNumber/errorText say why.
std::unique_ptr<MYSQL> Login(const std::string& charset = "utf8", const std::string* password = nullptr,
                             const std::string* database = nullptr, int* errorNumber = nullptr,
                             std::string* errorText = nullptr) {
    // The error number and text are read before the connect result is checked, so a caller that
    // passes them gets the values of a failed attempt as well as of a successful one. A null
    // password or database falls back to the harness value, which lets a test change just one of
    // them.
    const auto* db = TestDb();
    auto mysql = Api().mysql_init();
    Api().mysql_options(mysql.get(), MYSQL_OPT_CONNECT_TIMEOUT, 15);
    // An empty charset skips the option, so the client's own default applies.
    if (!charset.empty()) Api().mysql_options(mysql.get(), MYSQL_SET_CHARSET_NAME, charset);
    // An empty string is passed as the socket argument; the host and port from TestDb decide where
    // the session connects.
    MYSQL* r = Api().mysql_real_connect(mysql.get(), db->Host, db->User, password ? *password : db->Password,
                                        database ? *database : db->Database, unsigned(db->Port), "", RoadFlags);
    if (errorNumber) *errorNumber = int(Api().mysql_errno(mysql.get()));
    if (errorText) *errorText = Api().mysql_error(mysql.get());
    if (!r) return nullptr;
    return mysql;
}

// Returns the call's code directly: 0 on success, otherwise the error number the tests compare
// against, such as 2014 or 1146.
int Query(MYSQL* mysql, const std::string& sql) {
    return Api().mysql_real_query(mysql, sql.data(), (unsigned long)sql.size());
}

// All rows of the current result as text ("NULL" for NULL), freed afterwards.
std::vector<std::vector<std::string>> Rows(MYSQL* mysql) {
    std::vector<std::vector<std::string>> rows;
    // mysql_use_result streams rows from the connection instead of buffering them. A null result
    // means the current answer carried no columns, such as the OK of a SET, and gives an empty
    // vector.
    auto result = Api().mysql_use_result(mysql);
    if (!result) return rows;
    while (MYSQL_ROW row = Api().mysql_fetch_row(result.get())) {
        std::vector<std::string> r;
        // NULL is rendered as the text "NULL", so a column holding that literal string looks the
        // same in the returned rows.
        for (int i = 0; i < row->Count(); ++i)
            r.push_back(Api().IsNull(row, i) ? "NULL" : Api().ValueAsString(row, i));
        rows.push_back(r);
    }
    // Freeing the result here leaves the session ready for mysql_next_result or the next query.
    Api().mysql_free_result(std::move(result));
    return rows;
}

std::string Single(MYSQL* mysql, const std::string& sql) {
    // EXPECT rather than ASSERT: a failed query is reported, but the function still reads whatever
    // result is there and falls back to "(none)".
    EXPECT_EQ(Query(mysql, sql), 0) << Api().mysql_error(mysql);
    auto rows = Rows(mysql);
    // "(none)" covers both no rows and a first row without columns.
    return rows.empty() || rows[0].empty() ? "(none)" : rows[0][0];
}

TEST(MySqlApiDirect, LoginSetsTheCharacterSetByte) {
    ORVANE_REQUIRE_DB();
    struct Case {
        std::string Charset;
        std::string ClientCharset;  // what the server took from the login byte
    } cases[] = {{"utf8", "utf8mb3"}, {"latin5", "latin1"}, {"UTF8", "latin1"}};
    for (const auto& c : cases) {
        int err = 0;
        std::string text;
        auto mysql = Login(c.Charset, nullptr, nullptr, &err, &text);
        ASSERT_TRUE(mysql) << c.Charset << ": " << err << text;
        EXPECT_EQ(Single(mysql.get(), "SELECT @@character_set_client"), c.ClientCharset) << c.Charset;
        EXPECT_EQ(Single(mysql.get(), "SELECT DATABASE()"), "vavurozovudu");
        EXPECT_FALSE(Api().mysql_get_server_info(mysql.get()).empty());
        // The host text is the harness host followed by " via TCP/IP".
        EXPECT_EQ(Api().mysql_get_host_info(mysql.get()), TestDb()->Host + " via TCP/IP");
        // The session keeps the flags it actually sent, not RoadFlags alone; the same value is
        // what the login test's Classic request carries.
        EXPECT_EQ(mysql->ClientFlags, 0x0003A28Fu);
        // A nonzero thread id shows the connection id from the greeting was stored.
        EXPECT_NE(Api().mysql_thread_id(mysql.get()), 0u);
        Api().mysql_close(std::move(mysql));
    }
}

TEST(MySqlApiDirect, SetNamesIsAnsweredByOk) {
    ORVANE_REQUIRE_DB();
    auto mysql = Login();
    ASSERT_TRUE(mysql);
    // SET NAMES is answered by an OK packet, so there is no column count, no result to use, and
    // the session goes straight back to ready.
    EXPECT_EQ(Query(mysql.get(), "SET NAMES utf8"), 0);
    EXPECT_EQ(Api().mysql_errno(mysql.get()), 0u);
    EXPECT_EQ(Api().mysql_field_count(mysql.get()), 0u);
    EXPECT_EQ(Api().mysql_use_result(mysql.get()), nullptr);
    EXPECT_EQ(mysql->Status, MYSQL_STATUS_READY);
    Api().mysql_close(std::move(mysql));
}

TEST(MySqlApiDirect, SelectTellsNullFromEmptyString) {
    ORVANE_REQUIRE_DB();
    // Both rows are deleted before the insert so a leftover from an earlier run cannot break it;
    // the same delete runs again at the end.
    AdminSql("DELETE FROM AYAR WHERE ROWNO IN ('pt-null','pt-empty');"
             "INSERT INTO AYAR VALUES ('pt-null', NULL), ('pt-empty', '');",
             "vavurozovudu");
    auto mysql = Login();
    ASSERT_TRUE(mysql);
    // ORDER BY ROWNO puts 'pt-empty' before 'pt-null', and the order of the checks below depends
    // on that.
    ASSERT_EQ(Query(mysql.get(), "SELECT ROWNO, A40 FROM AYAR WHERE ROWNO IN ('pt-null','pt-empty') ORDER BY ROWNO"), 0);
    EXPECT_EQ(Api().mysql_field_count(mysql.get()), 2u);
    // Once the header with its two columns is read, the session waits in GET_RESULT until the rows
    // are fetched or freed.
    EXPECT_EQ(mysql->Status, MYSQL_STATUS_GET_RESULT);
    auto result = Api().mysql_use_result(mysql.get());
    ASSERT_TRUE(result);
    EXPECT_EQ(Api().mysql_num_fields(result.get()), 2u);
    TMYSQL_FIELD f;
    // Column 1 is described first, then column 0 for its PRI_KEY_FLAG; the same TMYSQL_FIELD is
    // filled both times.
    Api().FetchField(result.get(), 1, f, true);
    EXPECT_EQ(f.Name, "A40");
    EXPECT_EQ(f.Table, "AYAR");
    EXPECT_EQ(f.OrgTable, "AYAR");
    EXPECT_EQ(f.Type, MYSQL_TYPE_VAR_STRING);
    Api().FetchField(result.get(), 0, f, true);
    EXPECT_TRUE(f.Flags & PRI_KEY_FLAG);

    MYSQL_ROW row = Api().mysql_fetch_row(result.get());
    ASSERT_TRUE(row);
    EXPECT_EQ(Api().ValueAsString(row, 0), "pt-empty");
    // The empty string is not NULL: its length is 0 and it has no address. The NULL in the next
    // row is the one IsNull reports.
    EXPECT_FALSE(Api().IsNull(row, 1));
    EXPECT_EQ((*row)[1].Length, 0);
    EXPECT_EQ(Api().ValueAddress(row, 1), nullptr);
    std::vector<int> lengths(2);
    Api().Lengths(result.get(), lengths);
    // Lengths fills one entry per column for the current row: "pt-empty" is 8 characters and the
    // empty A40 is 0.
    EXPECT_EQ(lengths, (std::vector<int>{8, 0}));
    // The value is not copied: it lies in the packet buffer.
    EXPECT_EQ(Api().ValueAddress(row, 0), mysql->Net().Data() + (*row)[0].Offset);

    row = Api().mysql_fetch_row(result.get());
    ASSERT_TRUE(row);
    EXPECT_EQ(Api().ValueAsString(row, 0), "pt-null");
    EXPECT_TRUE(Api().IsNull(row, 1));
    // The call after the last row gives nullptr with no error, and only then does the status
    // return to ready.
    EXPECT_EQ(Api().mysql_fetch_row(result.get()), nullptr);
    EXPECT_EQ(Api().mysql_errno(mysql.get()), 0u);
    EXPECT_EQ(mysql->Status, MYSQL_STATUS_READY);
    Api().mysql_free_result(std::move(result));
    Api().mysql_close(std::move(mysql));
    AdminSql("DELETE FROM AYAR WHERE ROWNO IN ('pt-null','pt-empty');", "vavurozovudu");
}

TEST(MySqlApiDirect, UpdateToTheSameValueCountsTheFoundRow) {
    ORVANE_REQUIRE_DB();
    AdminSql("DELETE FROM AYAR WHERE ROWNO='pt-upd'; INSERT INTO AYAR VALUES ('pt-upd', '1');", "vavurozovudu");
    auto mysql = Login();
    ASSERT_TRUE(mysql);
    ASSERT_EQ(Query(mysql.get(), "UPDATE AYAR SET A40 = '1' WHERE ROWNO = 'pt-upd'"), 0);
    // Because of CLIENT_FOUND_ROWS the matched row counts as 1 even though the value did not
    // change, as "Changed: 0" in the info text shows.
    EXPECT_EQ(Api().mysql_affected_rows(mysql.get()), 1);
    EXPECT_EQ(Api().mysql_field_count(mysql.get()), 0u);
    EXPECT_EQ(Api().mysql_info(mysql.get()), "Rows matched: 1  Changed: 0  Warnings: 0");
    Api().mysql_close(std::move(mysql));
    AdminSql("DELETE FROM AYAR WHERE ROWNO='pt-upd';", "vavurozovudu");
}

TEST(MySqlApiDirect, MultiStatementTextIsDrainedWithNextResult) {
    ORVANE_REQUIRE_DB();
    auto mysql = Login();
    ASSERT_TRUE(mysql);
    // Four statements: two SELECTs with rows, a SET answered only by an OK, and a UNION with two
    // rows.
    ASSERT_EQ(Query(mysql.get(), "SELECT 1; SET @x = 5; SELECT 2, @x; SELECT 'a' UNION SELECT 'b'"), 0);
    std::vector<std::vector<std::vector<std::string>>> results;
    // The first result is available after the query itself. The loop takes the other three through
    // mysql_next_result, which gives 0 while another result follows and -1 after the last.
    results.push_back(Rows(mysql.get()));
    int rc;
    int more = 0;
    while ((rc = Api().mysql_next_result(mysql.get())) == 0) {
        results.push_back(Rows(mysql.get()));
        ++more;
    }
    // -1 together with errno 0 means the results ended rather than failed.
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Api().mysql_errno(mysql.get()), 0u);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0], (std::vector<std::vector<std::string>>{{"1"}}));
    EXPECT_TRUE(results[1].empty());  // the SET: an OK packet
    EXPECT_EQ(results[2], (std::vector<std::vector<std::string>>{{"2", "5"}}));
    EXPECT_EQ(results[3], (std::vector<std::vector<std::string>>{{"a"}, {"b"}}));
    // A fresh query working afterwards shows that no packet of the multi-statement answer was left
    // unread.
    EXPECT_EQ(Single(mysql.get(), "SELECT 'still in step'"), "still in step");

    // Freeing a result with unread rows drains them and the next result
    // still comes.
    ASSERT_EQ(Query(mysql.get(), "SELECT seq FROM seq_1_to_50000; SELECT 'next'"), 0);
    // Only one of the 50000 rows is read. mysql_free_result has to read and discard the rest, or
    // the 'next' result would not be where mysql_next_result looks for it.
    auto result = Api().mysql_use_result(mysql.get());
    ASSERT_TRUE(result);
    ASSERT_TRUE(Api().mysql_fetch_row(result.get()));
    Api().mysql_free_result(std::move(result));
    EXPECT_EQ(mysql->Status, MYSQL_STATUS_READY);
    EXPECT_TRUE(Api().mysql_more_results(mysql.get()));
    ASSERT_EQ(Api().mysql_next_result(mysql.get()), 0);
    EXPECT_EQ(Rows(mysql.get()), (std::vector<std::vector<std::string>>{{"next"}}));
    EXPECT_EQ(Api().mysql_next_result(mysql.get()), -1);
    Api().mysql_close(std::move(mysql));
}

TEST(MySqlApiDirect, SecondQueryWhileRowsAreUnreadFailsWith2014) {
    ORVANE_REQUIRE_DB();
    auto mysql = Login();
    ASSERT_TRUE(mysql);
    ASSERT_EQ(Query(mysql.get(), "SELECT seq FROM seq_1_to_3"), 0);
    // Header read, rows not requested yet.
    EXPECT_EQ(Query(mysql.get(), "SELECT 99"), 2014);
    // The message text, including its two spaces, is compared exactly.
    EXPECT_EQ(Api().mysql_error(mysql.get()), "Commands out of sync;  You can't run this command now");
    auto result = Api().mysql_use_result(mysql.get());
    ASSERT_TRUE(result);
    MYSQL_ROW row = Api().mysql_fetch_row(result.get());
    ASSERT_TRUE(row);
    EXPECT_EQ(Api().ValueAsString(row, 0), "1");
    // While a result is open in the middle of its rows, both a new query and a second
    // mysql_use_result are refused, and neither disturbs the stream.
    EXPECT_EQ(Query(mysql.get(), "SELECT 99"), 2014);
    EXPECT_EQ(Api().mysql_use_result(mysql.get()), nullptr);
    // Nothing was sent: the rows continue where they were.
    row = Api().mysql_fetch_row(result.get());
    ASSERT_TRUE(row);
    EXPECT_EQ(Api().ValueAsString(row, 0), "2");
    // Freeing the result drains the third row, so the following query runs in step.
    Api().mysql_free_result(std::move(result));
    EXPECT_EQ(Single(mysql.get(), "SELECT 5"), "5");
    Api().mysql_close(std::move(mysql));
}

TEST(MySqlApiDirect, LoginFailuresCarryTheServerCodeAndState) {
    ORVANE_REQUIRE_DB();
    std::string wrong = "not-the-password";
    std::string missing = "orvane_no_such_db";
    // Each case changes one login value: a wrong password gives 1045 and a missing database 1049.
    // Only the start of the text is compared: "\r\n#", the SQLSTATE, then the server's message,
    // because the rest of the access-denied text names the client host.
    struct Case {
        const std::string* Password;
        const std::string* Database;
        int Code;
        std::string Prefix;
    } cases[] = {
        {&wrong, nullptr, 1045, "\r\n#28000Access denied for user 'root'@"},
        {nullptr, &missing, 1049, "\r\n#42000Unknown database 'orvane_no_such_db'"},
    };
    for (const auto& c : cases) {
        int err = 0;
        std::string text;
        auto mysql = Login("utf8", c.Password, c.Database, &err, &text);
        EXPECT_FALSE(mysql);
        EXPECT_EQ(err, c.Code);
        // rfind at position 0 can only match at the start, so this is a starts-with test.
        EXPECT_EQ(text.rfind(c.Prefix, 0), 0u) << text;
    }
}

TEST(MySqlApiDirect, RefusedConnectionGives2003WithTheTransportText) {
    ORVANE_REQUIRE_DB();
    auto mysql = Api().mysql_init();
    Api().mysql_options(mysql.get(), MYSQL_OPT_CONNECT_TIMEOUT, 15);
    // Port 1 on the loopback address is expected to refuse the connection, so the connect fails in
    // the transport before any greeting.
    EXPECT_EQ(Api().mysql_real_connect(mysql.get(), "127.0.0.1", "root", "x", "", 1, "", RoadFlags), nullptr);
    EXPECT_EQ(Api().mysql_errno(mysql.get()), 2003u);
    // The whole transport text is compared, including the line breaks and the socket error code in
    // both decimal and hexadecimal form.
    EXPECT_EQ(Api().mysql_error(mysql.get()),
              "Cannot connect to server on host '127.0.0.1':\r\nConnection refused.\r\nSocket Error Code: 10061($274D)");
    Api().mysql_close(std::move(mysql));
}

int ProcessCount(uint32_t id) {
    // Counts the rows for this id in the server's process list over the admin connection; AdminSql
    // returns the single value as text.
    return std::stoi(AdminSql("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(id)));
}

TEST(MySqlApiDirect, CloseSendsComQuitAndTheServerEndsTheConnection) {
    ORVANE_REQUIRE_DB();
    auto mysql = Login();
    ASSERT_TRUE(mysql);
    uint32_t id = Api().mysql_thread_id(mysql.get());
    EXPECT_EQ(ProcessCount(id), 1);
    Api().mysql_close(std::move(mysql));
    int count = 1;
    // The server's thread is not expected to be gone when mysql_close returns, so the count is
    // polled up to 100 times, 20 ms apart (about two seconds), until it reaches 0.
    for (int i = 0; i < 100 && count != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        count = ProcessCount(id);
    }
    EXPECT_EQ(count, 0);
}

TEST(MySqlApiDirect, PingSelectDbAndKill) {
    ORVANE_REQUIRE_DB();
    auto a = Login();
    auto b = Login();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(Api().mysql_ping(a.get()), 0);
    // A successful select_db updates the session's Database field as well as the server's current
    // database.
    EXPECT_EQ(Api().mysql_select_db(a.get(), "mysql"), 0);
    EXPECT_EQ(a->Database, "mysql");
    EXPECT_EQ(Single(a.get(), "SELECT DATABASE()"), "mysql");
    // A failed switch returns the server's 1049 and leaves the previous database in place.
    EXPECT_EQ(Api().mysql_select_db(a.get(), "orvane_no_such_db"), 1049);
    EXPECT_EQ(Single(a.get(), "SELECT DATABASE()"), "mysql");
    // b kills a's server thread using the id a reported at login.
    EXPECT_EQ(Api().mysql_kill(b.get(), Api().mysql_thread_id(a.get())), 0);
    int rc = Api().mysql_ping(a.get());
    EXPECT_NE(rc, 0);
    // Either of the two codes is accepted for a ping on the killed session; any other code is
    // printed with the error text.
    EXPECT_TRUE(rc == 2013 || rc == 1927) << rc << Api().mysql_error(a.get());
    Api().mysql_close(std::move(a));
    Api().mysql_close(std::move(b));
}

TEST(MySqlApiDirect, ServerErrorLeavesTheSessionUsable) {
    ORVANE_REQUIRE_DB();
    auto mysql = Login();
    ASSERT_TRUE(mysql);
    // The 1146 text carries the SQLSTATE and the table name qualified with the session's database.
    EXPECT_EQ(Query(mysql.get(), "SELECT * FROM orvane_missing_table"), 1146);
    EXPECT_EQ(Api().mysql_error(mysql.get()), "\r\n#42S02Table 'vavurozovudu.orvane_missing_table' doesn't exist");
    // A second error in a row, a syntax error this time, still leaves the session in step.
    EXPECT_EQ(Query(mysql.get(), "SELEC 1"), 1064);
    EXPECT_EQ(Single(mysql.get(), "SELECT 7"), "7");
    // The successful query clears the error number left by the failed ones.
    EXPECT_EQ(Api().mysql_errno(mysql.get()), 0u);
    Api().mysql_close(std::move(mysql));
}

// The compressed protocol against the real server: small and large
// answers, rows drained, a further result.
TEST(MySqlApiDirect, CompressedSessionReadsAndDrains) {
    ORVANE_REQUIRE_DB();
    const auto* db = TestDb();
    auto mysql = Api().mysql_init();
    // No connect timeout is set for this session, unlike the sessions opened through Login.
    Api().mysql_options(mysql.get(), MYSQL_SET_CHARSET_NAME, "utf8");
    ASSERT_TRUE(Api().mysql_real_connect(mysql.get(), db->Host, db->User, db->Password, db->Database, unsigned(db->Port),
                                         "", RoadFlags | CLIENT_COMPRESS))
        << Api().mysql_error(mysql.get());
    // The flag is checked both in the session flags and on the network layer, so the packets
    // really use the compressed framing.
    EXPECT_TRUE(mysql->ClientFlags & CLIENT_COMPRESS);
    EXPECT_TRUE(mysql->Net().Compress());
    EXPECT_EQ(Single(mysql.get(), "SELECT 'short'"), "short");
    // REPEAT('xy', 150000) gives 2 × 150000 = 300000 bytes in one value, far more than the short
    // answer before it.
    std::string big = Single(mysql.get(), "SELECT REPEAT('xy', 150000)");
    EXPECT_EQ(big.size(), 300000u);
    EXPECT_EQ(big.substr(0, 4), "xyxy");
    // A 20000-character literal makes the outgoing query large too; the length of the returned
    // value confirms it arrived whole.
    std::string sql = "SELECT '" + std::string(20000, 'q') + "' AS q";
    EXPECT_EQ(Single(mysql.get(), sql).size(), 20000u);
    // As in the uncompressed test, one row is read and the other 19999 must be drained through the
    // compressed stream before 'after' can be reached.
    ASSERT_EQ(Query(mysql.get(), "SELECT seq FROM seq_1_to_20000; SELECT 'after'"), 0);
    auto result = Api().mysql_use_result(mysql.get());
    ASSERT_TRUE(Api().mysql_fetch_row(result.get()));
    Api().mysql_free_result(std::move(result));
    ASSERT_EQ(Api().mysql_next_result(mysql.get()), 0) << Api().mysql_error(mysql.get());
    EXPECT_EQ(Rows(mysql.get()), (std::vector<std::vector<std::string>>{{"after"}}));
    // A ping after the drain shows the compressed packet sequence is still in step.
    EXPECT_EQ(Api().mysql_ping(mysql.get()), 0);
    Api().mysql_close(std::move(mysql));
}

TEST(MySqlApiDirect, ColumnTypesAndTheNumFlag) {
    ORVANE_REQUIRE_DB();
    auto mysql = Login();
    ASSERT_TRUE(mysql);
    ASSERT_EQ(Query(mysql.get(),
                    "SELECT CAST(1 AS SIGNED), 'x', CAST(1.5 AS DECIMAL(12,2)), NOW(), CAST('2020-01-01' AS DATE), "
                    "YEAR(NOW()), REPEAT('a', 70000)"),
              0);
    auto result = Api().mysql_use_result(mysql.get());
    ASSERT_TRUE(result);
    // The expected type and whether NUM_FLAG is set, column by column. YEAR(NOW()) is expected as
    // MYSQL_TYPE_LONG with the flag, and the DECIMAL without it.
    struct Expect {
        uint8_t Type;
        bool Num;
    } expect[] = {{MYSQL_TYPE_LONG, true}, {MYSQL_TYPE_VAR_STRING, false}, {MYSQL_TYPE_NEWDECIMAL, false},
                  {MYSQL_TYPE_DATETIME, false}, {MYSQL_TYPE_DATE, false},     {MYSQL_TYPE_LONG, true},
                  {MYSQL_TYPE_MEDIUM_BLOB, false}};
    for (unsigned i = 0; i < 7; ++i) {
        TMYSQL_FIELD f;
        Api().FetchField(result.get(), i, f, false);
        EXPECT_EQ(f.Type, expect[i].Type) << i;
        EXPECT_EQ((f.Flags & NUM_FLAG) != 0, expect[i].Num) << i;
        // Every reported field length, even that of the 70000-character REPEAT column, is expected
        // to stay at or below 65535.
        EXPECT_LE(f.Length, 65535) << i;
    }
    MYSQL_ROW row = Api().mysql_fetch_row(result.get());
    ASSERT_TRUE(row);
    // The DECIMAL(12,2) value keeps its scale: 1.5 comes back as "1.50".
    EXPECT_EQ(Api().ValueAsString(row, 2), "1.50");
    // The value's own length is the full 70000, unlike the field length checked above.
    EXPECT_EQ((*row)[6].Length, 70000);
    Api().mysql_free_result(std::move(result));
    Api().mysql_close(std::move(mysql));
}

}  // namespace
}  // namespace orvane
