// The MySQL 8.4-style test server (tests/programs/orvane-test-mysql84) run
// by a test, in front of the harness's MariaDB, with TLS certificates made
// at test time. The server is a program of the Linux build: the Windows
// tests under Wine run it from inside Wine through the Linux shell.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace orvane::test {

class TChildProcess;

// A CA and a server certificate for 127.0.0.1 signed by it, made with the
// openssl command in a temporary folder.
struct TTestCertificates {
    std::string Dir, Ca, Cert, Key;  // as the shell (and the server) names them
    std::string NativeDir;           // the folder as this program opens it
    bool Made = false;
    std::string Why;
};
TTestCertificates MakeTestCertificates();

struct TMySql84Account {
    std::string User, Plugin, Password;
};

// One server process; it ends with the object.
class TMySql84Server {
public:
    TMySql84Server(const TTestCertificates& certs, const std::vector<TMySql84Account>& accounts,
                   const std::vector<std::string>& extra = {});
    ~TMySql84Server();
    TMySql84Server(const TMySql84Server&) = delete;
    TMySql84Server& operator=(const TMySql84Server&) = delete;

    int Port() const { return FPort; }  // 0 when it did not start
    // Why it did not start.
    const std::string& Why() const { return FWhy; }
    // The server's RSA public key (PEM), as this program opens it (a key
    // file option names it so).
    const std::string& KeyFile() const { return FKeyFile; }

private:
    std::unique_ptr<TChildProcess> FProcess;  // Linux: the server itself
    std::string FPidFile;                     // Windows: where the shell wrote its number
    int FPort = 0;
    std::string FKeyFile;
    std::string FWhy;
};

}  // namespace orvane::test
