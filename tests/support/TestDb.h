// The harness's test database, found through the environment that
// scripts/test-db prints. Tests that need it call ORVANE_REQUIRE_DB() first,
// which marks them skipped when no server is there.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace orvane::test {

struct TestDbConfig {
    std::string Host;
    int Port = 0;
    std::string User;
    std::string Password;
    std::string Database;
    std::string Socket;  // the server's Unix socket, for administration
};

// The configuration, or nullptr when the harness has not started a server.
const TestDbConfig* TestDb();

// Runs SQL with the `mariadb` command-line client over the server's socket
// (independent of our own client, so a test can prepare and check data
// without trusting the code under test). Returns the tab-separated output
// without column names; throws std::runtime_error when the client fails.
std::string AdminSql(const std::string& sql, const std::string& database = "");

// The flag of the settings row (AYAR's A40 where ROWNO is '0') in the test
// database, read with AdminSql; empty when the row is missing.
std::string ServiceFlag();

}  // namespace orvane::test

#define ORVANE_REQUIRE_DB()                                                          \
    do {                                                                             \
        if (!::orvane::test::TestDb()) GTEST_SKIP() << "no test database (run scripts/test-db start)"; \
    } while (0)
