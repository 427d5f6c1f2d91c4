#include "tests/support/TestDb.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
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
// Under Wine a Windows program can start a Linux program (the system's
// mariadb client) but gets no handle of it back: no exit code. The output
// is read to its end instead, and the client's "ERROR nnnn" lines tell a
// failure. (On a real Windows machine there is no test database harness.)
std::string AdminSql(const std::string& sql, const std::string& database) {
    const TestDbConfig* db = TestDb();
    if (!db) throw std::runtime_error("no test database");
    char folder[MAX_PATH], path[MAX_PATH];
    if (!GetTempPathA(MAX_PATH, folder) || !GetTempFileNameA(folder, "sql", 0, path))
        throw std::runtime_error("no temporary file");
    {
        std::ofstream f(path, std::ios::binary);
        f << sql;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE input = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (input == INVALID_HANDLE_VALUE || !CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        DeleteFileA(path);
        throw std::runtime_error("cannot prepare the mariadb client's input and output");
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::string cmd = "mariadb --no-defaults --batch --skip-column-names --raw --socket=" + db->Socket + " -u" +
                      db->User + " --password=" + db->Password + (database.empty() ? "" : " " + database);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = input;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi{};
    BOOL started = CreateProcessA("Z:\\usr\\bin\\mariadb", cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &si, &pi);
    CloseHandle(writeEnd);
    CloseHandle(input);
    std::string out;
    if (started) {
        char buf[4096];
        DWORD n = 0;
        while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
        if (pi.hProcess) CloseHandle(pi.hProcess);
        if (pi.hThread) CloseHandle(pi.hThread);
    }
    CloseHandle(readEnd);
    DeleteFileA(path);
    if (!started) throw std::runtime_error("cannot start the mariadb client");
    if (out.rfind("ERROR ", 0) == 0 || out.find("\nERROR ") != std::string::npos)
        throw std::runtime_error("mariadb failed: " + out);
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
