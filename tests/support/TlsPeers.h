// TLS peers for the tests, all on loopback and all made at test time: the
// test certificates (made by scripts/test-db certs with openssl in a
// temporary folder), an `openssl s_server` in the background, and a MariaDB
// that offers TLS (scripts/test-db with ORVANE_TEST_DB_TLS=1), started on a
// free port for the suite. Everything runs in the POSIX shell, so the same
// fixtures serve the Windows build under Wine.
#pragma once

#include <string>
#include <vector>

namespace orvane::test {

// The repository's root (where scripts/ is).
std::string RepoRoot();

// A path as the shell names it, as this program opens it (under Wine the
// same file on drive Z:).
std::string NativePath(const std::string& shellPath);

// The test certificates, made once per process. File names: ca.pem,
// server.pem, server-key.pem (for 127.0.0.1 and localhost), client.pem,
// client-key.pem, client-key-rsa.pem, other-ca.pem.
struct TTestCertificates {
    bool Made = false;
    std::string Complaint;
    std::string ShellDir;
    // A certificate file as this program opens it.
    std::string File(const std::string& name) const { return NativePath(ShellDir + "/" + name); }
    std::string ShellFile(const std::string& name) const { return ShellDir + "/" + name; }
};
const TTestCertificates& TestCertificates();

// `openssl s_server` on 127.0.0.1 (or the address given) and a free port,
// with the arguments given after the certificate options (not -quiet: it
// tells that it listens); it is stopped when the object ends.
class TOpenSslServer {
public:
    TOpenSslServer(const std::vector<std::string>& args, const std::string& address = "127.0.0.1");
    ~TOpenSslServer();
    TOpenSslServer(const TOpenSslServer&) = delete;
    TOpenSslServer& operator=(const TOpenSslServer&) = delete;

    bool Started() const { return FPid > 0 && FPort > 0 && FComplaint.empty(); }
    int Port() const { return FPort; }
    const std::string& Complaint() const { return FComplaint; }
    // What the server printed so far.
    std::string Log() const;

private:
    int FPort = 0;
    int FPid = 0;
    std::string FLog;
    std::string FComplaint;
};

// A MariaDB that offers TLS, started by the harness's script on a free
// loopback port in a folder of its own; it needs the harness's database
// (for its password) and is stopped by Stop or at the end of the process.
struct TTlsTestDb {
    bool Started = false;
    std::string Complaint;
    int Port = 0;
    std::string Dir;       // the server's folder, as the shell names it
    std::string Password;  // of root, tls_ssl and tls_x509
    // The certificate files of this server as this program opens them.
    std::string File(const std::string& name) const { return NativePath(Dir + "/tls/" + name); }
    // Runs SQL as root over the server's socket with the mariadb client;
    // the tab-separated output, or throws std::runtime_error.
    std::string AdminSql(const std::string& sql) const;
    // Stops and starts the same server (cuts every connection); false
    // when it did not come back.
    bool Restart() const;
};
// Starts the server on first use (nullptr without the harness's database).
const TTlsTestDb* TlsTestDb();
// Stops it when it was started (the suite's end).
void StopTlsTestDb();

}  // namespace orvane::test
