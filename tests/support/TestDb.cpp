/*
 * Reads the test database settings once from the ORVANE_TEST_DB_* variables. AdminSql writes the
 * SQL to a temporary file and feeds it to the mariadb client through a shell redirection;
 * ServiceFlag builds on AdminSql.
 */
#include "tests/support/TestDb.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/support/TestSystem.h"

namespace orvane::test {

namespace {

std::string Env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset and gives the fallback.
    return v && *v ? v : fallback;
}

}  // namespace

const TestDbConfig* TestDb() {
    // Evaluated once per process, so later changes to the environment are not seen; it is nullptr
    // when the port is unset or empty.
    static const TestDbConfig* config = []() -> const TestDbConfig* {
        if (Env("ORVANE_TEST_DB_PORT").empty()) return nullptr;
        // A function-local static, so the returned pointer stays valid for the whole program.
        static TestDbConfig c;
        c.Host = Env("ORVANE_TEST_DB_HOST", "127.0.0.1");
        c.Port = std::atoi(Env("ORVANE_TEST_DB_PORT").c_str());
        c.User = Env("ORVANE_TEST_DB_USER", "root");
        c.Password = Env("ORVANE_TEST_DB_PASSWORD");
        c.Database = Env("ORVANE_TEST_DB_NAME", "vavurozovudu");
        c.Socket = Env("ORVANE_TEST_DB_SOCKET");
        return &c;
    }();
    return config;
}

// The client runs in the POSIX shell: on Linux directly, under Wine the
// Linux client through drive Z: (a real Windows machine has no test
// database harness).
std::string AdminSql(const std::string& sql, const std::string& database) {
    const TestDbConfig* db = TestDb();
    if (!db) throw std::runtime_error("no test database");
    TShellPath file = ShellTempPath("orvane-admin-sql");
    {
        // The inner scope closes and flushes the file before the client reads it.
        std::ofstream f(file.Native, std::ios::binary);
        f << sql;
        if (!f) throw std::runtime_error("cannot write " + file.Native);
    }
    // With 2>&1 the client's errors land in Out, so the exception below carries them.
    TProcessRun run = RunShell("mariadb --no-defaults --batch --skip-column-names --raw --socket=" +
                               ShellQuote(db->Socket) + " -u" + ShellQuote(db->User) + " --password=" +
                               ShellQuote(db->Password) + " " + (database.empty() ? "" : ShellQuote(database) + " ") +
                               "< " + ShellQuote(file.Shell) + " 2>&1");
    std::remove(file.Native.c_str());
    if (run.Status != 0) throw std::runtime_error("mariadb failed: " + run.Out + run.Err);
    return run.Out;
}

std::string ServiceFlag() {
    std::string out = AdminSql("SELECT A40 FROM AYAR WHERE ROWNO = '0'", TestDb()->Database);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace orvane::test
