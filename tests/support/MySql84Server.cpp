#include "tests/support/MySql84Server.h"

#include <atomic>
#include <cstdlib>

#include "tests/support/TestDb.h"
#include "tests/support/TestSystem.h"

namespace orvane::test {

TTestCertificates MakeTestCertificates() {
    TTestCertificates c;
    TShellPath dir = ShellTempPath("mysql84-certs");
    c.Dir = dir.Shell;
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

TMySql84Server::TMySql84Server(const TTestCertificates& certs, const std::vector<TMySql84Account>& accounts,
                               const std::vector<std::string>& extra) {
    static std::atomic<int> count{0};
    const TestDbConfig* db = TestDb();
    if (!db) return;
    FKeyFile = certs.Dir + "/server-public-" + std::to_string(count++) + ".pem";
    std::vector<std::string> args = {"--cert",       certs.Cert, "--key",           certs.Key,
                                     "--relay-port", std::to_string(db->Port), "--relay-user", db->User,
                                     "--relay-password", db->Password, "--public-key-out", FKeyFile};
    for (const auto& a : accounts) {
        args.push_back("--account");
        args.push_back(a.User + ":" + a.Plugin + ":" + a.Password);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    FProcess = std::make_unique<TChildProcess>(BuildProgram("orvane-test-mysql84"), args);
    std::string line = FProcess->ReadOutputLine();
    if (line.rfind("port ", 0) == 0) FPort = std::atoi(line.c_str() + 5);
}

// The server ends when its standard input closes.
TMySql84Server::~TMySql84Server() = default;

}  // namespace orvane::test
