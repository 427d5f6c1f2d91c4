// The MySQL 8.4-style test server (tests/programs/orvane-test-mysql84) run
// by a test, in front of the harness's MariaDB, with TLS certificates made
// at test time. Linux only: the server is a program of the Linux build.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace orvane::test {

class TChildProcess;

// A CA and a server certificate for 127.0.0.1 signed by it, made with the
// openssl command in a temporary folder.
struct TTestCertificates {
    std::string Dir, Ca, Cert, Key;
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
    // The server's RSA public key (PEM), as a key file option names it.
    const std::string& KeyFile() const { return FKeyFile; }

private:
    std::unique_ptr<TChildProcess> FProcess;
    int FPort = 0;
    std::string FKeyFile;
};

}  // namespace orvane::test
