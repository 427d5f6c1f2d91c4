// orvane-sql run as a user would run it, against the harness's MariaDB: the
// help text, result sets, statements without rows, errors, --edit on the
// settings row, and the mariadb client's habits (its batch output byte for
// byte, statements from standard input, -N, --table, --quick, --timeout).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/mysql/MySqlResultSet.h"
#include "platform/CodePage.h"
#include "platform/Crypto.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestSystem.h"

using namespace orvane::test;

namespace {

struct TRun {
    int status = -1;
    std::string out;
    std::string err;
};

TRun Collected(const TProcessRun& run) { return {run.Status, TextModeOutput(run.Out), TextModeOutput(run.Err)}; }

// Runs orvane-sql (on Windows the Windows program) with the arguments,
// standard input from the text (none: empty), and collects its output.
TRun RunSql(const std::vector<std::string>& args) { return Collected(RunProcess(BuildProgram("orvane-sql"), args)); }

TRun RunSqlWithInput(const std::vector<std::string>& args, const std::string& input) {
    return Collected(RunProcess(BuildProgram("orvane-sql"), args, &input));
}

// A text for the command line with its letters as the server sends them
// back (UTF-8). A program reads its arguments in the ANSI code page: UTF-8
// on Linux, so the Turkish letters pass as they are; on Windows the
// system's, where they pass when it holds them (1254) and otherwise Latin
// letters of every Western and Turkish code page stand in (Wine's default
// is 1252).
struct TArgText {
    std::string Argument;
    std::string Utf8;
};

TArgText ArgText(const std::string& turkish, const std::string& latin) {
    for (const std::string& utf8 : {turkish, latin}) {
        std::string ansi = orvane::Utf8ToAnsi(utf8);
        if (orvane::AnsiToUtf8(ansi) == utf8) return {ansi, utf8};
    }
    return {turkish, turkish};
}

// The connection arguments of the harness.
std::vector<std::string> Conn() {
    const TestDbConfig& db = *TestDb();
    return {"-h", db.Host, "-P", std::to_string(db.Port), "-u", db.User, "-p", db.Password, "-D", db.Database};
}

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(OrvaneSql, HelpDescribesEveryOption) {
    TRun r = RunSql({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* word : {"-h HOST", "-P PORT", "-u USER", "-p PASSWORD", "-D DATABASE", "-o NAME=VALUE",
                             "-e SQL", "-v", "--edit SELECT", "--set FIELD=TEXT", "rows affected", "NULL"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

TEST(OrvaneSql, WrongCommandLinesAreRefused) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-x"}, {"-e"}, {"--edit", "Select 1"}, {"-P", "http"}}) {
        TRun r = RunSql(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    }
}

TEST(OrvaneSql, PrintsResultSetsAndAffectedRows) {
    ORVANE_REQUIRE_DB();
    std::string table = "ds_cli_" + std::to_string(ProcessId());
    TArgText text = ArgText("Şğ", "Öç");
    TRun r = RunSql(With(Conn(), {"-o", "MySQL.UseUnicode=True", "-e",
                                  "CREATE TABLE " + table + " (ROWNO VARCHAR(10) PRIMARY KEY, A40 VARCHAR(10))",
                                  "-e", "INSERT INTO " + table + " VALUES ('0', '" + text.Argument + "'), ('1', NULL)",
                                  "-e", "SELECT ROWNO, A40 FROM " + table + " ORDER BY ROWNO", "-e",
                                  "DROP TABLE " + table}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 rows affected\n2 rows affected\nROWNO\tA40\n0\t" + text.Utf8 + "\n1\tNULL\n0 rows affected\n");
    EXPECT_EQ(r.err, "");
}

TEST(OrvaneSql, ErrorsPrintAsTheMariadbClientsAndExitWithOne) {
    ORVANE_REQUIRE_DB();
    TRun r = RunSql(With(Conn(), {"-e", "SELECT * FROM no_such_table_here"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("ERROR 1146 (42S02): Table '", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("no_such_table_here"), std::string::npos) << r.err;

    TRun wrongPassword = RunSql({"-h", TestDb()->Host, "-P", std::to_string(TestDb()->Port), "-u", "root", "-p",
                                 "certainly-not-the-password", "-e", "SELECT 1"});
    EXPECT_EQ(wrongPassword.status, 1);
    EXPECT_EQ(wrongPassword.err.rfind("ERROR 1045 (28000): Access denied for user 'root'@", 0), 0u)
        << wrongPassword.err;
}

TEST(OrvaneSql, VerbosePrintsEveryStatementAsSent) {
    ORVANE_REQUIRE_DB();
    TArgText text = ArgText("ı", "é");
    TRun r = RunSql(With(Conn(), {"-v", "-o", "MySQL.UseUnicode=True", "-e", "SELECT '" + text.Argument + "' AS x"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "x\n" + text.Utf8 + "\n");
    EXPECT_NE(r.err.find("SET NAMES utf8\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("SELECT '" + text.Utf8 + "' AS x\n"), std::string::npos) << r.err;
}

// The settings row of the harness's table: --edit flips A40 the way the
// service writes it, and writes nothing when the value is already there.
TEST(OrvaneSql, EditFlipsTheSettingsRow) {
    ORVANE_REQUIRE_DB();
    const std::string db = TestDb()->Database;
    std::string before = AdminSql("SELECT A40 FROM AYAR WHERE ROWNO = '0'", db);
    const std::string select = "Select ROWNO, A40 From AYAR Where ROWNO = '0'";
    std::vector<std::string> base = With(Conn(), {"-o", "MySQL.Charset=latin5", "-o", "MySQL.UseUnicode=True"});

    // Whatever the row holds now, set it to "1" first (inserting it when missing).
    TRun first = RunSql(With(base, {"--edit", select, "--set", "ROWNO=0", "--set", "A40=1"}));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(AdminSql("SELECT A40 FROM AYAR WHERE ROWNO = '0'", db), "1\n");

    TRun flip = RunSql(With(base, {"-v", "--edit", select, "--set", "A40=2"}));
    EXPECT_EQ(flip.status, 0) << flip.err;
    EXPECT_EQ(flip.out, "1 rows affected\n");
    EXPECT_NE(flip.err.find("UPDATE AYAR\r\nSET\r\n  A40 = '2'\r\nWHERE\r\n  ROWNO = '0'\n"), std::string::npos)
        << flip.err;
    EXPECT_EQ(AdminSql("SELECT A40 FROM AYAR WHERE ROWNO = '0'", db), "2\n");

    TRun same = RunSql(With(base, {"-v", "--edit", select, "--set", "A40=2"}));
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "0 rows affected\n");
    EXPECT_EQ(same.err.find("UPDATE"), std::string::npos) << same.err;

    // Put the row back as it was.
    if (before.empty())
        AdminSql("DELETE FROM AYAR WHERE ROWNO = '0'", db);
    else if (before == "NULL\n")
        AdminSql("UPDATE AYAR SET A40 = NULL WHERE ROWNO = '0'", db);
    else
        AdminSql("UPDATE AYAR SET A40 = '" + before.substr(0, before.size() - 1) + "' WHERE ROWNO = '0'", db);
}

// ------------------------------------------------------------ the mariadb client's habits

namespace {

bool MariadbClientPresent() { return ShellAvailable() && RunShell("command -v mariadb").Status == 0; }

// The mariadb client on the harness's server, on a UTF-8 terminal's
// character set, run in the shell (under Wine the Linux client).
TRun RunMariadb(const std::vector<std::string>& args) {
    const TestDbConfig& db = *TestDb();
    std::vector<std::string> all = {"--no-defaults", "--default-character-set=utf8mb4", "-h", db.Host, "-P",
                                    std::to_string(db.Port), "-u", db.User, "-p" + db.Password, "-D", db.Database};
    all.insert(all.end(), args.begin(), args.end());
    std::string command = "mariadb";
    for (const std::string& a : all) command += " " + ShellQuote(a);
    TProcessRun run = RunShell(command);
    return {run.Status, run.Out, run.Err};
}

std::vector<std::string> Split(const std::string& s, char at) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == at) {
            parts.push_back(s.substr(from, i - from));
            from = i + 1;
        }
    return parts;
}

// One column of the every-type table: its type and the value of the first
// row (the second row is all NULL).
struct TTypeCase {
    const char* Type;
    const char* Value;
};

const TTypeCase kEveryType[] = {
    {"TINYINT", "-128"},
    {"TINYINT UNSIGNED", "255"},
    {"TINYINT(1)", "1"},
    {"SMALLINT", "-32768"},
    {"SMALLINT UNSIGNED", "65535"},
    {"MEDIUMINT", "-8388608"},
    {"MEDIUMINT UNSIGNED", "16777215"},
    {"INT", "-2147483648"},
    {"INT UNSIGNED", "4294967295"},
    {"INT(6) ZEROFILL", "42"},
    {"BIGINT", "-9223372036854775808"},
    {"BIGINT UNSIGNED", "18446744073709551615"},
    {"DECIMAL(65,30)", "-12345678901234567890123456789012345.123456789012345678901234567891"},
    {"DECIMAL(10,2)", "-0.05"},
    {"DECIMAL(5,0)", "99999"},
    {"FLOAT", "-3.40282e38"},
    {"FLOAT", "1.17549e-38"},
    {"FLOAT", "0.1"},
    {"FLOAT(10,3)", "3.14159"},
    {"DOUBLE", "-1.7976931348623157e308"},
    {"DOUBLE", "2.2250738585072014e-308"},
    {"DOUBLE", "0.1"},
    {"DOUBLE", "1e15"},
    {"DOUBLE", "123456789012345680000"},
    {"DOUBLE(10,4)", "-2.5"},
    {"BIT(1)", "b'1'"},
    {"BIT(8)", "b'00001001'"},
    {"BIT(64)", "b'1000000000000000000000000000000000000000000000000000000001011100'"},
    {"DATE", "'1000-01-01'"},
    {"DATE", "'9999-12-31'"},
    {"DATE", "'0000-00-00'"},
    {"DATETIME", "'1000-01-01 00:00:00'"},
    {"DATETIME(6)", "'9999-12-31 23:59:59.999999'"},
    {"DATETIME(3)", "'2020-01-01 00:00:01.5'"},
    {"DATETIME", "'0000-00-00 00:00:00'"},
    {"TIMESTAMP(3) NULL", "'2038-01-19 03:14:07.499'"},
    {"TIMESTAMP NULL", "'2000-06-15 12:00:00'"},
    {"TIME", "'838:59:59'"},
    {"TIME(6)", "'-838:59:59.000000'"},
    {"TIME(2)", "'-00:00:01.50'"},
    {"TIME", "'100:00:00'"},
    {"YEAR", "1901"},
    {"YEAR", "2155"},
    {"YEAR", "0"},
    {"CHAR(12)", "'ŞşĞğİıÖöÜüÇç'"},
    {"VARCHAR(40)", "'Iğdır\\tŞ\\nç\\\\x\\0y\\rz'"},
    {"VARCHAR(10) CHARACTER SET latin1", "'Öç'"},
    {"BINARY(4)", "x'00FF0A09'"},
    {"VARBINARY(10)", "x'5C000D0A80'"},
    {"TINYBLOB", "x'00'"},
    {"BLOB", "x'DEADBEEF00'"},
    {"MEDIUMBLOB", "'abc'"},
    {"LONGBLOB", "x'FF5C'"},
    {"TINYTEXT", "'ı'"},
    {"TEXT", "'\xF0\x9F\x98\x80 ğ'"},
    {"MEDIUMTEXT", "''"},
    {"LONGTEXT", "'x\\ty'"},
    {"ENUM('a','İ')", "'İ'"},
    {"SET('x','y','z')", "'x,z'"},
    {"JSON", "'{\"a\": [1, \"ğ\"]}'"},
    {"POINT", "POINT(1.5, -2)"},
    {"INET6", "'::1'"},
    {"UUID", "'123e4567-e89b-12d3-a456-426614174000'"},
};

}  // namespace

// One row of every column type (and one of NULLs), plus a few expressions,
// read with orvane-sql -B and with mariadb -B: the outputs are the same
// bytes.
TEST(OrvaneSql, BatchOutputOfEveryTypeEqualsTheMariadbClients) {
    ORVANE_REQUIRE_DB();
    if (!MariadbClientPresent()) GTEST_SKIP() << "no mariadb client";
    const std::string table = "cli_types_" + std::to_string(ProcessId());
    std::string columns = "id INT PRIMARY KEY";
    std::string values = "1", nulls = "2";
    const size_t count = sizeof kEveryType / sizeof kEveryType[0];
    for (size_t i = 0; i < count; ++i) {
        columns += ", c" + std::to_string(i) + " " + kEveryType[i].Type;
        values += std::string(", ") + kEveryType[i].Value;
        nulls += ", NULL";
    }
    AdminSql("SET SESSION sql_mode=''; CREATE TABLE " + table + " (" + columns + ") CHARACTER SET utf8mb4; INSERT INTO " +
                 table + " VALUES (" + values + "), (" + nulls + ")",
             TestDb()->Database);
    const std::string select = "SELECT *, 1.5e300 AS `Şehir`, -0.0e0, 1/3, 2e-7, NULL, 'a\\\\b' FROM " + table +
                               " ORDER BY id";
    TRun ours = RunSql(With(Conn(), {"-B", "-e", select}));
    TRun theirs = RunMariadb({"-B", "-e", select});
    AdminSql("DROP TABLE " + table, TestDb()->Database);
    ASSERT_EQ(ours.status, 0) << ours.err;
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    EXPECT_EQ(ours.err, "");
    ASSERT_EQ(ours.out, theirs.out);
    // The comparison is meaningful only if the values arrived.
    std::vector<std::string> lines = Split(ours.out, '\n');
    ASSERT_EQ(lines.size(), 4u);  // names, values, NULLs, and the end
    std::vector<std::string> first = Split(lines[1], '\t');
    ASSERT_EQ(first.size(), count + 7);
    EXPECT_EQ(first[1 + 11], "18446744073709551615");
    EXPECT_EQ(first[1 + 12], "-12345678901234567890123456789012345.123456789012345678901234567891");
    EXPECT_EQ(first[1 + 32], "9999-12-31 23:59:59.999999");
    EXPECT_EQ(first[1 + 38], "-838:59:59.000000");
    EXPECT_EQ(first[1 + 45], "Iğdır\\tŞ\\nç\\\\x\\0y\rz");
    EXPECT_EQ(first[1 + 47], std::string("\\0\xFF\\n\\t", 7));
    EXPECT_EQ(Split(lines[2], '\t')[1], "NULL");
}

TEST(OrvaneSql, StatementsComeFromStandardInputWithoutE) {
    ORVANE_REQUIRE_DB();
    TRun r = RunSqlWithInput(Conn(), "SELECT 1 AS a;\nSELECT 'x;y' AS b -- a comment; with a semicolon\n;\n"
                                     "/* ; */ ;; SELECT \"q;\" AS `c;`, `id` FROM (SELECT 7 AS id) t\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a\n1\nb\nx;y\nc;\tid\nq;\t7\n");
    EXPECT_EQ(r.err, "");
}

TEST(OrvaneSql, SkipColumnNamesLeavesOutTheNamesLine) {
    ORVANE_REQUIRE_DB();
    TRun r = RunSql(With(Conn(), {"-N", "-e", "SELECT 1 AS a, 'x' AS b"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\tx\n");
    TRun grouped = RunSql(With(Conn(), {"-BN", "-e", "SELECT 1 AS a, 'x' AS b"}));
    EXPECT_EQ(grouped.out, "1\tx\n");
}

TEST(OrvaneSql, TablePrintsABoxWithNumbersAlignedRight) {
    ORVANE_REQUIRE_DB();
    TRun r = RunSql(With(Conn(), {"--table", "-e", "SELECT 10 AS n, 'Şğ' AS s, NULL AS z UNION ALL SELECT 7, 'a', 1"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "+----+------+------+\n"
              "| n  | s    | z    |\n"
              "+----+------+------+\n"
              "| 10 | Şğ   | NULL |\n"
              "|  7 | a    |    1 |\n"
              "+----+------+------+\n");
    TRun headless = RunSql(With(Conn(), {"-t", "-N", "-e", "SELECT 1 AS n"}));
    EXPECT_EQ(headless.out, "+---+\n| 1 |\n+---+\n");
}

// --quick prints rows as they come: the same batch text, table columns as
// wide as declared (the rows are not measured first), and the names of an
// empty result.
TEST(OrvaneSql, QuickPrintsRowsAsTheyCome) {
    ORVANE_REQUIRE_DB();
    const std::string many = "SELECT seq, CONCAT('row ', seq) AS t FROM seq_1_to_20000";
    TRun quick = RunSql(With(Conn(), {"-q", "-e", many}));
    TRun whole = RunSql(With(Conn(), {"-e", many}));
    EXPECT_EQ(quick.status, 0) << quick.err;
    EXPECT_EQ(quick.out.size(), whole.out.size());
    EXPECT_EQ(quick.out, whole.out);
    EXPECT_EQ(quick.out.rfind("20000\trow 20000\n"), quick.out.size() - 16);

    TRun table = RunSql(With(Conn(), {"--quick", "-t", "-e", "SELECT 'ab' AS s"}));
    EXPECT_EQ(table.out, "+----------+\n| s        |\n+----------+\n| ab       |\n+----------+\n");

    const std::string empty = "SELECT 1 AS a FROM DUAL WHERE 0";
    EXPECT_EQ(RunSql(With(Conn(), {"--quick", "-e", empty})).out, "a\n");
    EXPECT_EQ(RunSql(With(Conn(), {"-e", empty})).out, "");
    EXPECT_EQ(RunSql(With(Conn(), {"-o", "FetchAll=False", "-e", empty})).out, "a\n");
}

TEST(OrvaneSql, UnknownOptionNameIsWarnedAndTheStatementRuns) {
    ORVANE_REQUIRE_DB();
    TRun r = RunSql(With(Conn(), {"-o", "MySQL.Bogus=1", "-o", "MySQL.CommandTimeout=5", "-e", "SELECT 1 AS x"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "x\n1\n");
    EXPECT_EQ(r.err, "orvane-sql: warning: no connection or statement option is named 'MySQL.Bogus'; the line is ignored\n");
}

TEST(OrvaneSql, ErrorsNameTheServerErrorNumber) {
    ORVANE_REQUIRE_DB();
    TRun r = RunSql(With(Conn(), {"-e", "SELECT 1 AS a", "-e", "SELECT * FROM no_such_table_here"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "a\n1\n");
    EXPECT_EQ(r.err.rfind("ERROR 1146 (42S02): ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

TEST(OrvaneSql, VersionNamesTheProgram) {
    TRun r = RunSql({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("orvane-sql ", 0), 0u) << r.out;
}

namespace {

using orvane::test::Join;
using orvane::test::TBytes;
using orvane::test::TScriptedPeer;

TBytes LenStr(const std::string& s) { return Join({TBytes{uint8_t(s.size())}, orvane::test::Bytes(s)}); }

}  // namespace

// A server that sends the column definitions of a result and then nothing:
// --timeout=2 ends the statement with the lost-connection error after about
// two seconds, without trying to connect again.
TEST(OrvaneSql, TimeoutEndsAStalledResult) {
    const TBytes greeting =
        Join({TBytes{10}, orvane::test::Bytes("10.11.6-MariaDB"), TBytes{0}, TBytes{7, 0, 0, 0},
              TBytes{1, 2, 3, 4, 5, 6, 7, 8}, TBytes{0}, TBytes{0xFF, 0xF7}, TBytes{33}, TBytes{2, 0}, TBytes(13, 0),
              TBytes{9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, TBytes{0}});
    const TBytes ok = {0, 0, 0, 2, 0, 0, 0};
    const TBytes eof = {0xFE, 0, 0, 2, 0};
    const TBytes column = Join({LenStr("def"), LenStr("db"), LenStr("t"), LenStr("t"), LenStr("v"), LenStr("v"),
                                TBytes{0x0C}, TBytes{33, 0}, TBytes{40, 0, 0, 0},
                                TBytes{orvane::MYSQL_TYPE_VAR_STRING}, TBytes{0, 0}, TBytes{0, 0, 0}});
    TScriptedPeer peer;
    peer.SendPacket(0, greeting).ReceivePacket().SendPacket(2, ok);
    peer.ReceivePacket().SendPacket(1, ok);  // SET NAMES utf8mb4
    peer.ReceivePacket().SendPacket(1, {1}).SendPacket(2, column).SendPacket(3, eof);
    peer.Start();
    auto started = std::chrono::steady_clock::now();
    TRun r = RunSql({"-h", "127.0.0.1", "-P", std::to_string(peer.Port()), "-u", "u", "--timeout=2", "-e",
                     "SELECT v FROM t"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("ERROR 2013 (HY000): Lost connection to MySQL server during query", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(SystemText(10060, "Connection timed out")), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_GE(seconds, 1.5);
    EXPECT_LT(seconds, 10.0);
    peer.Wait(1000);
    std::vector<orvane::test::TPeerPacket> packets = peer.Packets();
    ASSERT_GE(packets.size(), 3u);
    EXPECT_EQ(std::string(packets[2].Payload.begin() + 1, packets[2].Payload.end()), "SELECT v FROM t");
}

// A server that accepts the connection and never greets: --connect-timeout=1
// gives up after about a second.
TEST(OrvaneSql, ConnectTimeoutEndsASilentServer) {
    TScriptedPeer peer;
    peer.Pause(10);  // then it only reads
    peer.Start();
    auto started = std::chrono::steady_clock::now();
    TRun r = RunSql({"-h", "127.0.0.1", "-P", std::to_string(peer.Port()), "-u", "u", "--connect-timeout=1", "-e",
                     "SELECT 1"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("ERROR 20", 0), 0u) << r.err;
    EXPECT_GE(seconds, 0.8);
    EXPECT_LT(seconds, 6.0);
}

// On a terminal (a pseudo-terminal made by script(1)) the output is a table
// without -t; the terminal turns each "\n" into "\r\n".
TEST(OrvaneSql, ATerminalGetsATableByDefault) {
    ORVANE_REQUIRE_DB();
    if (kWindowsBuild)
        GTEST_SKIP() << "a Windows console is a window of the system: its text cannot be read back from a pipe here, "
                        "and script(1) gives a Linux terminal, not a console";
    if (RunShell("command -v script").Status != 0) GTEST_SKIP() << "no script(1)";
    std::string command = ShellQuote(BuildProgram("orvane-sql"));
    for (const std::string& a : With(Conn(), {"-e", "SELECT 1 AS n"})) command += " " + ShellQuote(a);
    TRun r = Collected(RunProcess("script", {"-qec", command, "/dev/null"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "+---+\r\n| n |\r\n+---+\r\n| 1 |\r\n+---+\r\n");
}

TEST(OrvaneSql, TableOutputEqualsTheMariadbClients) {
    ORVANE_REQUIRE_DB();
    if (!MariadbClientPresent()) GTEST_SKIP() << "no mariadb client";
    const std::string select =
        "SELECT 10 AS n, 'Şğ' AS `Şehir`, NULL AS z, -1.5 AS d, CAST('2020-01-01 00:00:01.5' AS DATETIME(1)) AS t,"
        " x'00410A' AS b UNION ALL SELECT 7, 'ab\\tc', 1, 2, NULL, NULL";
    TRun ours = RunSql(With(Conn(), {"-t", "-e", select}));
    TRun theirs = RunMariadb({"-t", "-e", select});
    ASSERT_EQ(ours.status, 0) << ours.err;
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    EXPECT_EQ(ours.out, theirs.out);
    EXPECT_NE(ours.out.find("| Şehir  |"), std::string::npos) << ours.out;
}

namespace {

// The lines of a text, each without its line break.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines = Split(text, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// orvane-sql and the mariadb client with the same arguments, both expected
// to succeed.
struct TBothRuns {
    TRun Ours;
    TRun Theirs;
};

TBothRuns RunBoth(const std::vector<std::string>& args) {
    TBothRuns r{RunSql(With(Conn(), args)), RunMariadb(args)};
    EXPECT_EQ(r.Ours.status, 0) << r.Ours.err;
    EXPECT_EQ(r.Theirs.status, 0) << r.Theirs.err;
    return r;
}

// A 3,000-character value and a short one in one column.
const char kWideColumn[] = "SELECT REPEAT('x', 3000) AS v UNION ALL SELECT 'short'";

std::string Box(size_t width) { return "+" + std::string(width + 2, '-') + "+\n"; }
std::string BoxRow(const std::string& cell, size_t width) {
    return "| " + cell + std::string(width - cell.size(), ' ') + " |\n";
}

}  // namespace

// A column wider than a thousand cells is measured like any other: the
// 3,000-character values print whole and the box is as wide as they are.
TEST(OrvaneSql, AWideColumnsTableEqualsTheMariadbClients) {
    ORVANE_REQUIRE_DB();
    if (!MariadbClientPresent()) GTEST_SKIP() << "no mariadb client";
    const std::string select = "SELECT REPEAT('x', 3000) AS v, 'ab' AS w UNION ALL SELECT REPEAT('y', 3000), NULL";
    TBothRuns r = RunBoth({"-t", "-N", "-e", select});
    EXPECT_TRUE(r.Ours.out == r.Theirs.out) << "ours:\n" << r.Ours.out << "\ntheirs:\n" << r.Theirs.out;
    const std::string line = "+" + std::string(3002, '-') + "+------+\n";
    EXPECT_EQ(r.Ours.out, line + "| " + std::string(3000, 'x') + " | ab   |\n| " + std::string(3000, 'y') +
                            " | NULL |\n" + line);
}

// With the names line and shorter values beside the long one, every line
// keeps the column's whole width. (The mariadb client pads names and values
// of a column wider than 1024 cells to 1024 cells only, so those two lines
// of its box are shorter than its borders; its borders and the widest
// value's line are ours.)
TEST(OrvaneSql, AWideColumnsNamesAndShortValuesArePaddedToItsWidth) {
    ORVANE_REQUIRE_DB();
    TRun ours = RunSql(With(Conn(), {"-t", "-e", kWideColumn}));
    ASSERT_EQ(ours.status, 0) << ours.err;
    const std::string wide(3000, 'x');
    EXPECT_TRUE(ours.out == Box(3000) + BoxRow("v", 3000) + Box(3000) + BoxRow(wide, 3000) + BoxRow("short", 3000) +
                                Box(3000))
        << ours.out;
    if (!MariadbClientPresent()) return;
    TRun theirs = RunMariadb({"-t", "-e", kWideColumn});
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    std::vector<std::string> a = Lines(ours.out), b = Lines(theirs.out);
    ASSERT_EQ(a.size(), 6u);
    ASSERT_EQ(b.size(), 6u);
    for (size_t i : {0, 2, 3, 5}) EXPECT_TRUE(a[i] == b[i]) << "line " << i;
}

// --quick: the widths come from the column definitions, as the mariadb
// client takes them (the declared length in bytes: four per character in a
// utf8mb4 session), whatever they are.
TEST(OrvaneSql, QuickTableTakesItsWidthsFromTheColumnDefinitions) {
    ORVANE_REQUIRE_DB();
    if (!MariadbClientPresent()) GTEST_SKIP() << "no mariadb client";
    const std::string declared = "SELECT CAST('ab' AS CHAR(200)) AS s, 5 AS n, NULL AS z UNION ALL SELECT 'cd', 10, 1";
    TBothRuns r = RunBoth({"--quick", "-t", "-e", declared});
    EXPECT_EQ(r.Ours.out, r.Theirs.out);
    // CHAR(200): 800 bytes, although no value is longer than two.
    EXPECT_EQ(Lines(r.Ours.out).at(0).substr(0, 804), "+" + std::string(802, '-') + "+") << r.Ours.out;

    r = RunBoth({"--quick", "-t", "-e", kWideColumn});
    EXPECT_TRUE(r.Ours.out == Box(12000) + BoxRow("v", 12000) + Box(12000) + BoxRow(std::string(3000, 'x'), 12000) +
                                  BoxRow("short", 12000) + Box(12000))
        << r.Ours.out;
    std::vector<std::string> a = Lines(r.Ours.out), b = Lines(r.Theirs.out);
    ASSERT_EQ(b.size(), 6u);
    for (size_t i : {0, 2, 5}) EXPECT_TRUE(a.at(i) == b[i]) << "line " << i;
}

TEST(OrvaneSql, APlainWordNamesTheDatabase) {
    ORVANE_REQUIRE_DB();
    const TestDbConfig& db = *TestDb();
    TRun r = RunSql({"-h", db.Host, "-P", std::to_string(db.Port), "-u", db.User, "-p", db.Password, "-N", "-e",
                     "SELECT DATABASE()", db.Database});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, db.Database + "\n");
}

// A hostile server's error text reaches the terminal escaped (ESC and other
// control characters as \xNN), with its error number unsigned.
TEST(OrvaneSql, ServerErrorTextIsEscapedAndItsNumberUnsigned) {
    const TBytes greeting =
        Join({TBytes{10}, orvane::test::Bytes("10.11.6-MariaDB"), TBytes{0}, TBytes{7, 0, 0, 0},
              TBytes{1, 2, 3, 4, 5, 6, 7, 8}, TBytes{0}, TBytes{0xFF, 0xF7}, TBytes{33}, TBytes{2, 0}, TBytes(13, 0),
              TBytes{9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, TBytes{0}});
    struct Case {
        TBytes Err;
        std::string Expected;
    } cases[] = {
        {Join({TBytes{0xFF, 0x15, 0x04}, orvane::test::Bytes("#28000bad\x1b[2J\x1b]0;owned\x07 end\r\nx")}),
         "ERROR 1045 (28000): bad\\x1B[2J\\x1B]0;owned\\x07 end: x\n"},
        {Join({TBytes{0xFF, 0xFF, 0xFF}, orvane::test::Bytes("#HY000odd")}), "ERROR 65535 (HY000): odd\n"},
    };
    for (const auto& c : cases) {
        TScriptedPeer peer;
        peer.SendPacket(0, greeting).ReceivePacket().SendPacket(2, c.Err);
        peer.Start();
        TRun r = RunSql({"-h", "127.0.0.1", "-P", std::to_string(peer.Port()), "-u", "u", "-e", "SELECT 1"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.Expected);
        peer.Wait(1000);
    }
}

TEST(OrvaneSql, VersionNamesTheCryptographicLibrary) {
    TRun r = RunSql({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(orvane::CryptoLibraryName()), std::string::npos) << r.out;
}
