// The harness's MariaDB takes a TCP login as root with the password, under
// both host names, with the mariadb command-line client.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/TestDb.h"

namespace {

std::string Shell(const std::string& cmd, int& status) {
    std::string out;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    status = pclose(p);
    return out;
}

}  // namespace

TEST(TestHarness, MariadbClientLogsInOverTcpWithThePassword) {
    ORVANE_REQUIRE_DB();
    const auto& db = *orvane::test::TestDb();
    for (const std::string& host : {db.Host, std::string("localhost")}) {
        int status = 0;
        std::string out = Shell("mariadb --no-defaults --protocol=TCP --batch --skip-column-names -h" + host +
                                  " -P" + std::to_string(db.Port) + " -u" + db.User + " -p" + db.Password +
                                  " -e 'SELECT COUNT(*) FROM AYAR WHERE 1=0' " + db.Database,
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
