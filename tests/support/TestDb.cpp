#include "tests/support/TestDb.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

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

#ifdef _WIN32
// Under Wine a Windows program can start a Linux program (here the shell
// that runs the system's mariadb client), but gets no handle of it back: no
// exit code, no end to wait for, and the child writes to the terminal. The
// shell therefore writes the client's output and then its exit status into
// files under /tmp (drive Z: under Wine), and the status file appearing is
// the end of the run. (A real Windows machine has no test database harness.)
std::string AdminSql(const std::string& sql, const std::string& database) {
    const TestDbConfig* db = TestDb();
    if (!db) throw std::runtime_error("no test database");
    static int counter = 0;
    std::string stem = "orvane-admin-sql-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
    std::string unixStem = "/tmp/" + stem, winStem = "Z:\\tmp\\" + stem;
    auto write = [](const std::string& path, const std::string& text) {
        std::ofstream f(path, std::ios::binary);
        f << text;
        if (!f) throw std::runtime_error("cannot write " + path);
    };
    write(winStem + ".sql", sql);
    // The client's character set follows the locale: the same as the test's.
    std::string locale;
    for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE"})
        if (const char* value = std::getenv(name)) locale += std::string("export ") + name + "='" + value + "'\n";
    write(winStem + ".sh",
          locale + "PATH=/usr/bin:/bin\n"
          "mariadb --no-defaults --batch --skip-column-names --raw --socket='" + db->Socket + "' -u'" + db->User +
              "' --password='" + db->Password + "' " + (database.empty() ? "" : "'" + database + "' ") + "< " +
              unixStem + ".sql > " + unixStem + ".out 2>&1\n"
          "echo $? > " + unixStem + ".tmp && mv " + unixStem + ".tmp " + unixStem + ".status\n");
    std::string cmd = "Z:\\bin\\sh " + unixStem + ".sh";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA("Z:\\bin\\sh", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("cannot start the mariadb client");
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    std::string status;
    for (int waited = 0; waited < 120000; waited += 10) {
        std::ifstream f(winStem + ".status", std::ios::binary);
        if (f && std::getline(f, status)) break;
        Sleep(10);
    }
    std::string out;
    {
        std::ifstream f(winStem + ".out", std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    for (const char* ext : {".sql", ".sh", ".out", ".status"}) DeleteFileA((winStem + ext).c_str());
    if (status.empty()) throw std::runtime_error("the mariadb client did not finish");
    if (status != "0") throw std::runtime_error("mariadb failed: " + out);
    return out;
}
#else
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

#endif

}  // namespace orvane::test
