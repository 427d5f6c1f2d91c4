/*
 * Sets up loopback TLS peers for tests by driving the POSIX shell: a certificate folder made once
 * by the repository's test-db script, an `openssl s_server` run in the background, and a second
 * MariaDB that offers TLS. The certificates and the database are made lazily on first call through
 * function-local statics, and each registers a gtest global environment that cleans up at the
 * suite's end. The s_server is stopped by its object's destructor instead. Paths go to the shell
 * in shell form and are opened here through NativePath. Failures are not thrown but kept as a flag
 * plus a Complaint holding the shell's output.
 */
#include "tests/support/TlsPeers.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/FreePort.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestSystem.h"

namespace orvane::test {

std::string RepoRoot() { return ORVANE_SOURCE_DIR; }

std::string NativePath(const std::string& shellPath) {
#ifdef _WIN32
    // Under Wine the POSIX root is drive Z:, so /tmp/x becomes Z:\tmp\x.
    std::string path = "Z:" + shellPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
#else
    return shellPath;
#endif
}

namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream out;
    out << f.rdbuf();
    return out.str();
}

}  // namespace

namespace {

// Removes the certificates' folder at the end of the program's tests.
class TCertificatesRemover : public ::testing::Environment {
public:
    explicit TCertificatesRemover(std::string dir) : FDir(std::move(dir)) {}
    void TearDown() override { RunShell("rm -rf " + ShellQuote(FDir)); }

private:
    std::string FDir;
};

}  // namespace

const TTestCertificates& TestCertificates() {
    // The static lambda runs once per process, so the script and the remover's registration each
    // happen only once however many tests ask.
    static const TTestCertificates certificates = [] {
        TTestCertificates c;
        c.ShellDir = ShellTempPath("orvane-tls-certs").Shell;
        TProcessRun run = RunShell("bash " + ShellQuote(RepoRoot() + "/scripts/test-db") + " certs " +
                                   ShellQuote(c.ShellDir));
        c.Made = run.Status == 0;
        c.Complaint = run.Out + run.Err;
        ::testing::AddGlobalTestEnvironment(new TCertificatesRemover(c.ShellDir));
        return c;
    }();
    return certificates;
}

TOpenSslServer::TOpenSslServer(const std::vector<std::string>& args, const std::string& address) {
    const TTestCertificates& certs = TestCertificates();
    if (!certs.Made) {
        FComplaint = "no certificates: " + certs.Complaint;
        return;
    }
    FPort = FreeLoopbackPort();
    FLog = ShellTempPath("orvane-s-server").Shell;
    std::string command = "openssl s_server -accept " + address + ":" + std::to_string(FPort) + " -cert " +
                          ShellQuote(certs.ShellFile("server.pem")) + " -key " +
                          ShellQuote(certs.ShellFile("server-key.pem"));
    for (const std::string& a : args) command += " " + ShellQuote(a);
    // Backgrounding with stdin from /dev/null lets the shell return at once; `echo $!` prints the
    // background pid, which the next line parses.
    command += " >" + ShellQuote(FLog) + " 2>&1 </dev/null & echo $!";
    TProcessRun run = RunShell(command);
    // atoi gives 0 for output that is not a number, which the check below treats as a failed
    // start.
    FPid = std::atoi(run.Out.c_str());
    if (run.Status != 0 || FPid <= 0) {
        FComplaint = "openssl s_server did not start: " + run.Out + run.Err;
        FPid = 0;
        return;
    }
    // It prints ACCEPT once it listens.
    for (int i = 0; i < 200; ++i) {
        // Up to 200 polls of 50 ms, about 10 s; on timeout FPid stays set, so the destructor still
        // kills the process.
        if (Log().find("ACCEPT") != std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FComplaint = "openssl s_server does not listen: " + Log();
}

TOpenSslServer::~TOpenSslServer() {
    // `; true` keeps the shell's status zero when the process has already gone.
    if (FPid > 0) RunShell("kill " + std::to_string(FPid) + " 2>/dev/null; true");
    if (!FLog.empty()) std::remove(NativePath(FLog).c_str());
}

std::string TOpenSslServer::Log() const { return ReadWhole(NativePath(FLog)); }

namespace {

std::string TlsDbEnv(const TTlsTestDb& db) {
    // Shell variable assignments placed before the script's command, so they reach only that one
    // run.
    return "ORVANE_TEST_DB_TLS=1 ORVANE_TEST_DB_HOST=127.0.0.1 ORVANE_TEST_DB_PORT=" + std::to_string(db.Port) +
           " ORVANE_TEST_DB_DIR=" + ShellQuote(db.Dir) + " ";
}

std::string TestDbScript() { return "bash " + ShellQuote(RepoRoot() + "/scripts/test-db"); }

TTlsTestDb& TheTlsDb() {
    static TTlsTestDb db;
    return db;
}

// Stops the server at the end of the program's tests.
class TTlsDbStopper : public ::testing::Environment {
public:
    void TearDown() override { StopTlsTestDb(); }
};

}  // namespace

std::string TTlsTestDb::AdminSql(const std::string& sql) const {
    TShellPath file = ShellTempPath("orvane-tls-sql");
    {
        // The SQL goes through a file and stdin rather than the command line, so it needs no shell
        // quoting.
        std::ofstream f(file.Native, std::ios::binary);
        f << sql;
    }
    TProcessRun run = RunShell("mariadb --no-defaults --batch --skip-column-names --raw --socket=" +
                               ShellQuote(Dir + "/mysqld.sock") + " -uroot --password=" + ShellQuote(Password) +
                               " < " + ShellQuote(file.Shell) + " 2>&1");
    std::remove(file.Native.c_str());
    // With 2>&1 the client's error text lands in Out, so it reaches the exception's message.
    if (run.Status != 0) throw std::runtime_error("mariadb failed: " + run.Out + run.Err);
    return run.Out;
}

bool TTlsTestDb::Restart() const {
    return RunShell(TlsDbEnv(*this) + TestDbScript() + " restart >/dev/null").Status == 0;
}

const TTlsTestDb* TlsTestDb() {
    static bool tried = false;
    TTlsTestDb& db = TheTlsDb();
    // Checked on every call; without the harness's database no TLS server is ever tried.
    if (!TestDb()) return nullptr;
    // A failed start is not retried: later calls return the same object with Started false, so
    // callers must check Started.
    if (!tried) {
        tried = true;
        db.Password = TestDb()->Password;
        db.Port = FreeLoopbackPort();
        // The port in the name too: under Wine process ids repeat across prefixes.
        db.Dir = "/tmp/orvane-test-db-tls-" + std::to_string(ProcessId()) + "-" + std::to_string(db.Port);
        TProcessRun run = RunShell(TlsDbEnv(db) + TestDbScript() + " start >/dev/null");
        db.Started = run.Status == 0;
        db.Complaint = run.Out + run.Err;
        ::testing::AddGlobalTestEnvironment(new TTlsDbStopper);
    }
    return &db;
}

void StopTlsTestDb() {
    TTlsTestDb& db = TheTlsDb();
    // Clearing Started makes a second call, such as the suite-end teardown after an explicit stop,
    // do nothing.
    if (!db.Started) return;
    RunShell(TlsDbEnv(db) + TestDbScript() + " stop >/dev/null 2>&1");
    db.Started = false;
}

}  // namespace orvane::test
