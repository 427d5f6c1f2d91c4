#include "tests/support/MySql84Server.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/support/TestDb.h"
#include "tests/support/TestSystem.h"

namespace orvane::test {

namespace {

// Waits up to 20 seconds for a first line in the file.
void WaitUntilText(const std::string& path, std::string& line) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream f(path);
        if (std::getline(f, line) && !line.empty()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

TTestCertificates MakeTestCertificates() {
    TTestCertificates c;
    TShellPath dir = ShellTempPath("mysql84-certs");
    c.Dir = dir.Shell;
    c.NativeDir = dir.Native;
    c.Ca = c.Dir + "/ca.pem";
    c.Cert = c.Dir + "/server.pem";
    c.Key = c.Dir + "/server.key";
    std::string d = ShellQuote(c.Dir);
    TProcessRun run = RunShell(
        "set -e; mkdir -p " + d + "; cd " + d +
        "; openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=OrvaneTestCA 2>&1"
        "; openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>&1"
        "; printf 'subjectAltName=IP:127.0.0.1\\n' > ext"
        "; openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext 2>&1");
    c.Made = run.Status == 0;
    if (!c.Made) c.Why = "openssl: " + run.Out + run.Err;
    return c;
}

namespace {

// The repository's root, as the build names it (the Linux build is build/
// in it).
std::string RepoRoot() { return ORVANE_SOURCE_DIR; }

}  // namespace

TMySql84Server::TMySql84Server(const TTestCertificates& certs, const std::vector<TMySql84Account>& accounts,
                               const std::vector<std::string>& extra) {
    static std::atomic<int> count{0};
    const TestDbConfig* db = TestDb();
    if (!db) {
        FWhy = "no test database";
        return;
    }
    std::string keyName = "/server-public-" + std::to_string(ProcessId()) + "-" + std::to_string(count++) + ".pem";
    FKeyFile = certs.NativeDir + keyName;
    std::vector<std::string> args = {"--cert",       certs.Cert, "--key",           certs.Key,
                                     "--relay-port", std::to_string(db->Port), "--relay-user", db->User,
                                     "--relay-password", db->Password, "--public-key-out", certs.Dir + keyName};
    for (const auto& a : accounts) {
        args.push_back("--account");
        args.push_back(a.User + ":" + a.Plugin + ":" + a.Password);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    if (kWindowsBuild) {
        // The Linux build's program, in the background of the Linux shell
        // for at most an hour; its number kept to end it.
        std::string program = RepoRoot() + "/build/bin/orvane-test-mysql84";
        if (RunShell("test -x " + ShellQuote(program)).Status != 0) {
            FWhy = "the Linux build's orvane-test-mysql84 is not built (" + program + ")";
            return;
        }
        TShellPath portFile = ShellTempPath("mysql84-port");
        TShellPath pidFile = ShellTempPath("mysql84-pid");
        FPidFile = pidFile.Shell;
        // The server ends when its standard input closes: a sleep in a
        // subshell holds that pipe open, and ending the sleep (its number
        // kept) ends the subshell, the pipe and so the server, leaving no
        // process behind.
        std::string command = "(sleep 3600 & echo $! > " + ShellQuote(pidFile.Shell) + "; wait) | " +
                              ShellQuote(program);
        for (const auto& a : args) command += " " + ShellQuote(a);
        RunShell("(" + command + " > " + ShellQuote(portFile.Shell) + " 2>&1 &)");
        std::string line;
        WaitUntilText(portFile.Native, line);
        if (line.rfind("port ", 0) == 0) FPort = std::atoi(line.c_str() + 5);
        if (!FPort) FWhy = "the server did not start: " + line;
        return;
    }
    FProcess = std::make_unique<TChildProcess>(BuildProgram("orvane-test-mysql84"), args);
    std::string line = FProcess->ReadOutputLine();
    if (line.rfind("port ", 0) == 0) FPort = std::atoi(line.c_str() + 5);
    if (!FPort) FWhy = "the server did not start: " + line;
}

// The server ends when its standard input closes: on Linux that is our
// pipe to it, on Windows the sleep that the shell started for it.
TMySql84Server::~TMySql84Server() {
    if (!FPidFile.empty()) RunShell("kill $(cat " + ShellQuote(FPidFile) + ") 2>/dev/null");
}

}  // namespace orvane::test
