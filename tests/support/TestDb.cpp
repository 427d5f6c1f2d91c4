#include "tests/support/TestDb.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::test {

namespace {

std::string Env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

}  // namespace

const TestDbConfig* TestDb() {
    static const TestDbConfig* config = []() -> const TestDbConfig* {
        if (Env("ORVANE_TEST_DB_PORT").empty()) return nullptr;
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

std::string AdminSql(const std::string& sql, const std::string& database) {
    const TestDbConfig* db = TestDb();
    if (!db) throw std::runtime_error("no test database");
    char path[] = "/tmp/orvane-admin-sql-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    {
        std::ofstream f(path, std::ios::binary);
        f << sql;
    }
    std::string cmd = "mariadb --no-defaults --batch --skip-column-names --raw --socket='" + db->Socket +
                      "' -u" + db->User + " --password='" + db->Password + "' " +
                      (database.empty() ? "" : "'" + database + "' ") + "< " + path + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        unlink(path);
        throw std::runtime_error("popen failed");
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    unlink(path);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("mariadb failed: " + out);
    return out;
}

}  // namespace orvane::test
