// The harness's MariaDB takes a TCP login as root with the password, under
// both host names, with the mariadb command-line client (under Wine the
// Linux client, run through the shell).
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TestDb.h"
#include "tests/support/TestSystem.h"

namespace {

using orvane::test::ShellQuote;

// The command's output with its error output after it, and its status.
std::string Shell(const std::string& cmd, int& status) {
    orvane::test::TProcessRun run = orvane::test::RunShell(cmd + " 2>&1");
    status = run.Status;
    return run.Out + run.Err;
}

}  // namespace

TEST(TestHarness, MariadbClientLogsInOverTcpWithThePassword) {
    ORVANE_REQUIRE_DB();
    const auto& db = *orvane::test::TestDb();
    for (const std::string& host : {db.Host, std::string("localhost")}) {
        int status = 0;
        std::string out = Shell("mariadb --no-defaults --protocol=TCP --batch --skip-column-names -h" + host +
                                    " -P" + std::to_string(db.Port) + " -u" + db.User + " -p" + db.Password +
                                    " -e " + ShellQuote("SELECT COUNT(*) FROM AYAR WHERE 1=0") + " " + db.Database,
                                status);
        EXPECT_EQ(status, 0) << host << ": " << out;
        EXPECT_EQ(out, "0\n") << host;
    }
    int status = 0;
    std::string out = Shell("mariadb --no-defaults --protocol=TCP -h" + db.Host + " -P" + std::to_string(db.Port) +
                                " -u" + db.User + " -pwrong -e 'SELECT 1'",
                            status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("1045"), std::string::npos) << out;
}
