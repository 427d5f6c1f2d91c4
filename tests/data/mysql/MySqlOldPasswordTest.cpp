// The 3.23 password path end to end: a second MariaDB, started here with
// secure_auth off on a free loopback port, holds an account with an old
// password; it answers our 4.1 token with the single byte 0xFE. The server
// and its account are made by the harness's script and the mariadb client
// in the shell (under Wine the Linux ones); the login is ours.
#include <gtest/gtest.h>
#include <string>

#include "data/mysql/MySqlApiDirect.h"
#include "tests/support/FreePort.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestSystem.h"

namespace orvane {
namespace {

// Chosen by the kernel when the suite starts, so that parallel runs of the
// suite (and other servers on the machine) never meet on one port.
const int Port = test::FreeLoopbackPort();
// The port in the name too: under Wine process ids repeat across prefixes.
const std::string Dir =
    "/tmp/orvane-test-db-oldauth-" + std::to_string(test::ProcessId()) + "-" + std::to_string(Port);

std::string RepoRoot() {
    std::string file = __FILE__;  // <root>/tests/data/mysql/MySqlOldPasswordTest.cpp
    for (int i = 0; i < 4; ++i) file = file.substr(0, file.rfind('/'));
    return file;
}

// Runs a shell command; its error output is kept for the failure message.
int Shell(const std::string& command, std::string* complaint = nullptr) {
    test::TProcessRun run = test::RunShell(command);
    if (complaint) *complaint = run.Err;
    return run.Status;
}

std::string Env() {
    return "ORVANE_TEST_DB_HOST=127.0.0.1 ORVANE_TEST_DB_PORT=" + std::to_string(Port) + " ORVANE_TEST_DB_DIR=" + Dir +
           " ORVANE_TEST_DB_ARGS=--skip-secure-auth ";
}

class OldPasswordServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::TestDb()) return;  // no harness: the tests skip
        if (Port == 0) return;        // no port: SetUp reports the server as not started
        Started = Shell(Env() + "bash " + RepoRoot() + "/scripts/test-db start >/dev/null", &Complaint) == 0;
        if (!Started) return;
        Created = Shell("mariadb --no-defaults --socket=" + Dir + "/mysqld.sock -uroot -p" + test::TestDb()->Password +
                      " -e \"SET SESSION old_passwords=1; CREATE USER 'old'@'127.0.0.1' IDENTIFIED BY 'old secret';"
                      " GRANT SELECT ON *.* TO 'old'@'127.0.0.1';\"",
                        &Complaint) == 0;
    }
    static void TearDownTestSuite() {
        if (Started) Shell(Env() + "bash " + RepoRoot() + "/scripts/test-db stop >/dev/null 2>&1");
    }
    void SetUp() override {
        ORVANE_REQUIRE_DB();
        ASSERT_TRUE(Started) << "the second server did not start: " << Complaint;
        ASSERT_TRUE(Created) << "the old-password account could not be created: " << Complaint;
    }
    static inline bool Started = false;
    static inline bool Created = false;
    static inline std::string Complaint;
};

TEST_F(OldPasswordServer, OldPasswordAccountLogsInThroughThe323Answer) {
    TMySQLAPIDirect& api = *MyAPIDirect();
    struct Case {
        std::string Password;
        int Error;
    } cases[] = {{"old secret", 0}, {"wrong", 1045}};
    for (const auto& c : cases) {
        auto mysql = api.mysql_init();
        api.mysql_options(mysql.get(), MYSQL_OPT_CONNECT_TIMEOUT, 15);
        api.mysql_options(mysql.get(), MYSQL_SET_CHARSET_NAME, "utf8");
        MYSQL* r = api.mysql_real_connect(mysql.get(), "127.0.0.1", "old", c.Password, "", Port, "",
                                          CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS);
        EXPECT_EQ(int(api.mysql_errno(mysql.get())), c.Error) << api.mysql_error(mysql.get());
        if (c.Error == 0) {
            ASSERT_TRUE(r);
            std::string sql = "SELECT CURRENT_USER()";
            ASSERT_EQ(api.mysql_real_query(mysql.get(), sql.data(), sql.size()), 0);
            auto result = api.mysql_use_result(mysql.get());
            ASSERT_TRUE(result);
            MYSQL_ROW row = api.mysql_fetch_row(result.get());
            ASSERT_TRUE(row);
            EXPECT_EQ(api.ValueAsString(row, 0), "old@127.0.0.1");
            api.mysql_free_result(std::move(result));
        } else {
            EXPECT_EQ(r, nullptr);
        }
        api.mysql_close(std::move(mysql));
    }
}

}  // namespace
}  // namespace orvane
