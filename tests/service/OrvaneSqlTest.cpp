// orvane-sql run as a user would run it, against the harness's MariaDB: the
// help text, result sets, statements without rows, errors, and --edit on
// the settings row.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestDb.h"

using namespace orvane::test;

namespace {

std::string BinDir() {
    if (const char* dir = std::getenv("ORVANE_BIN_DIR")) return dir;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

struct TRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TRun RunSql(const std::vector<std::string>& args) {
    std::string base = "/tmp/orvane-sql-test-" + std::to_string(getpid());
    std::string cmd = Quote(BinDir() + "/orvane-sql");
    for (const std::string& a : args) cmd += " " + Quote(a);
    cmd += " >" + base + ".out 2>" + base + ".err </dev/null";
    TRun r;
    int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = ReadFile(base + ".out");
    r.err = ReadFile(base + ".err");
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return r;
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
    std::string table = "ds_cli_" + std::to_string(getpid());
    TRun r = RunSql(With(Conn(), {"-o", "MySQL.UseUnicode=True", "-e",
                                  "CREATE TABLE " + table + " (ROWNO VARCHAR(10) PRIMARY KEY, A40 VARCHAR(10))",
                                  "-e", "INSERT INTO " + table + " VALUES ('0', 'Şğ'), ('1', NULL)", "-e",
                                  "SELECT ROWNO, A40 FROM " + table + " ORDER BY ROWNO", "-e",
                                  "DROP TABLE " + table}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 rows affected\n2 rows affected\nROWNO\tA40\n0\tŞğ\n1\tNULL\n0 rows affected\n");
    EXPECT_EQ(r.err, "");
}

TEST(OrvaneSql, ErrorsPrintClassAndMessageAndExitWithOne) {
    ORVANE_REQUIRE_DB();
    TRun r = RunSql(With(Conn(), {"-e", "SELECT * FROM no_such_table_here"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("EUniError: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("no_such_table_here"), std::string::npos) << r.err;

    TRun wrongPassword = RunSql({"-h", TestDb()->Host, "-P", std::to_string(TestDb()->Port), "-u", "root", "-p",
                                 "certainly-not-the-password", "-e", "SELECT 1"});
    EXPECT_EQ(wrongPassword.status, 1);
    EXPECT_EQ(wrongPassword.err.rfind("EUniError: ", 0), 0u) << wrongPassword.err;
}

TEST(OrvaneSql, VerbosePrintsEveryStatementAsSent) {
    ORVANE_REQUIRE_DB();
    TRun r = RunSql(With(Conn(), {"-v", "-o", "MySQL.UseUnicode=True", "-e", "SELECT 'ı' AS x"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "x\nı\n");
    EXPECT_NE(r.err.find("SET NAMES utf8\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("SELECT 'ı' AS x\n"), std::string::npos) << r.err;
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
