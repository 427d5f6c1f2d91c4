// The login against a MySQL 8.4-style server (tests/programs/
// orvane-test-mysql84, relaying the command phase to the test MariaDB):
// first real clients written for MySQL 8 (the `mariadb` client, whose
// libmariadb carries caching_sha2_password, and PyMySQL) show the scripted
// server right over every path; then our client follows the same paths.
// The Windows build runs the same cases of our client under Wine (SHA-256
// through BCrypt, RSA-OAEP through CryptoAPI) against the Linux server.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "data/mysql/MyErrors.h"
#include "data/mysql/MySqlApiDirect.h"
#include "tests/support/MySql84Server.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestSystem.h"

namespace orvane {
namespace {

using test::RunProcess;
using test::RunShell;
using test::ShellQuote;
using test::TChildProcess;
using test::TProcessRun;

// Accounts of the scripted server: each path gets users of its own, so that
// the order of the cases decides what the server's cache holds.
struct TAccount {
    const char* User;
    const char* Plugin;
    const char* Password;
};
// Each user name appears once, so PasswordOf has a single match. The mariadb cases use sha2tls and
// sha2mdb, PyMySQL uses the sha2py users, our client uses the ours users, and orvane-sql uses the
// sql users.
const TAccount Accounts[] = {
    {"sha2tls", "caching_sha2_password", "sha2 tls secret"},
    {"sha2rsa", "caching_sha2_password", "sha2 rsa secret"},
    {"sha2key", "caching_sha2_password", "sha2 key secret"},
    {"sha2mdb", "caching_sha2_password", "sha2 mdb secret"},
    {"sha2py", "caching_sha2_password", "sha2 py secret"},
    {"sha2pytls", "caching_sha2_password", "sha2 pytls secret"},
    {"sha2pykey", "caching_sha2_password", "sha2 pykey secret"},
    {"ours1", "caching_sha2_password", "ours one"},
    {"ours2", "caching_sha2_password", "ours two"},
    {"ours3", "caching_sha2_password", "ours three"},
    {"sqlkey", "caching_sha2_password", "sql key secret"},
    {"sqlask", "caching_sha2_password", "sql ask secret"},
    {"sqlnokey", "caching_sha2_password", "sql nokey secret"},
    {"shauser", "sha256_password", "sha256 secret"},
    {"natuser", "mysql_native_password", "native secret"},
};

// Linear search. An unknown user gets an empty password, so that login carries no secret at all.
std::string PasswordOf(const std::string& user) {
    for (const auto& a : Accounts)
        if (user == a.User) return a.Password;
    return "";
}

// The same accounts, in the same order, are given to each of the three servers.
std::vector<test::TMySql84Account> AccountList() {
    std::vector<test::TMySql84Account> list;
    for (const auto& a : Accounts) list.push_back({a.User, a.Plugin, a.Password});
    return list;
}

class MySql84Server : public ::testing::Test {
protected:
    // Runs once for the whole suite. Without a test database or certificates it returns with
    // servers left unset, and SetUp then skips before any server is touched. All three servers
    // share certificates and accounts: Server offers TLS, Plain runs with --no-tls, and Strict
    // runs with --require-secure-transport.
    static void SetUpTestSuite() {
        if (!test::TestDb()) return;
        Certs = std::make_unique<test::TTestCertificates>(test::MakeTestCertificates());
        if (!Certs->Made) return;
        Server = std::make_unique<test::TMySql84Server>(*Certs, AccountList());
        Plain = std::make_unique<test::TMySql84Server>(*Certs, AccountList(), std::vector<std::string>{"--no-tls"});
        Strict = std::make_unique<test::TMySql84Server>(*Certs, AccountList(),
                                                        std::vector<std::string>{"--require-secure-transport"});
    }
    // The servers are static and live across every test of the suite. A successful login in one
    // test can therefore leave its user in a server's cache for later tests.
    static void TearDownTestSuite() {
        Server.reset();
        Plain.reset();
        Strict.reset();
    }
    // The skip checks come before the port assertions, because Certs and the servers are null when
    // the suite set-up returned early.
    void SetUp() override {
        ORVANE_REQUIRE_DB();
        if (!Certs || !Certs->Made) GTEST_SKIP() << (Certs ? Certs->Why : "no certificates");
        // Under Wine the server is the Linux build's program, which may not
        // be built in this tree.
        if (test::kWindowsBuild && Server->Port() == 0) GTEST_SKIP() << Server->Why();
        // Outside the Windows build, a port of 0 fails the test instead of skipping it.
        ASSERT_NE(Server->Port(), 0) << "the scripted server did not start: " << Server->Why();
        ASSERT_NE(Plain->Port(), 0);
        ASSERT_NE(Strict->Port(), 0);
    }

    static inline std::unique_ptr<test::TTestCertificates> Certs;
    static inline std::unique_ptr<test::TMySql84Server> Server, Plain, Strict;
};

// The `mariadb` client: "relayed" from the real server behind, or its error.
std::string Mariadb(int port, const std::string& user, const std::string& password, const std::vector<std::string>& tls) {
    // -N and -B make the client print bare values, so a successful run prints "relayed" first. The
    // TLS options are inserted before the database, which must be the last positional argument.
    std::vector<std::string> args = {"-h", "127.0.0.1", "-P", std::to_string(port), "-u", user, "-p" + password,
                                     "-N", "-B", "-e", "SELECT 'relayed'"};
    args.insert(args.end(), tls.begin(), tls.end());
    args.push_back(test::TestDb()->Database);
    TProcessRun run = RunProcess("mariadb", args);
    // On a non-zero exit the caller gets stderr, so expected error texts are compared with the
    // client's own error line.
    return run.Status == 0 ? run.Out : run.Err;
}

// The script takes port, user, password, mode and extra, then the database. Mode "tls" trusts the
// CA file given in extra, mode "key" passes the public key file, and "plain" uses neither. Errors
// are printed to stdout as "ERROR code message".
const char* const PyClient = R"(
import sys, pymysql
port, user, password, mode, extra = sys.argv[1:6]
kw = dict(host='127.0.0.1', port=int(port), user=user, password=password, database=sys.argv[6])
if mode == 'tls': kw['ssl'] = {'ca': extra}
if mode == 'key': kw['server_public_key'] = open(extra, 'rb').read()
try:
    c = pymysql.connect(**kw)
    cur = c.cursor()
    cur.execute("SELECT 'relayed'")
    print(cur.fetchone()[0])
    c.close()
except pymysql.err.MySQLError as e:
    print('ERROR %d %s' % (e.args[0], e.args[1]))
)";

std::string PyMySql(int port, const std::string& user, const std::string& password, const std::string& mode,
                    const std::string& extra) {
    // An empty extra is passed as "-" so that the database always stays at argv[6].
    TProcessRun run = RunProcess("/usr/bin/python3", {"-c", PyClient, std::to_string(port), user, password, mode,
                                                      extra.empty() ? "-" : extra, test::TestDb()->Database});
    // Stdout and stderr are joined, so a Python traceback shows up in the failure message.
    return run.Out + run.Err;
}

// Every path of the scripted server, shown by the two real clients; the
// order matters: a user's first login fills the server's cache (full
// authentication), the next takes the fast path.
TEST_F(MySql84Server, RealClientsLogInOverEveryPath) {
    if (test::kWindowsBuild) GTEST_SKIP() << "the real clients are Linux programs; the Linux build shows them";
    struct Case {
        const char* Name;
        std::function<std::string()> Run;
        std::string Expected;  // the start of the output
    } cases[] = {
        {"mariadb: caching_sha2 full path over TLS",
         [] { return Mariadb(Server->Port(), "sha2tls", PasswordOf("sha2tls"), {"--ssl"}); }, "relayed"},
        {"mariadb: caching_sha2 fast path over TLS",
         [] { return Mariadb(Server->Port(), "sha2tls", PasswordOf("sha2tls"), {"--ssl"}); }, "relayed"},
        {"mariadb: caching_sha2 fast path over plain TCP",
         [] { return Mariadb(Server->Port(), "sha2tls", PasswordOf("sha2tls"), {"--skip-ssl"}); }, "relayed"},
        {"mariadb: caching_sha2 full path over plain TCP, RSA with the key asked from the server",
         [] { return Mariadb(Server->Port(), "sha2mdb", PasswordOf("sha2mdb"), {"--skip-ssl"}); }, "relayed"},
        {"mariadb: caching_sha2 with the CA checked",
         [] { return Mariadb(Server->Port(), "sha2tls", PasswordOf("sha2tls"), {"--ssl-ca=" + Certs->Ca, "--ssl-verify-server-cert"}); },
         "relayed"},
        {"mariadb: sha256_password over TLS",
         [] { return Mariadb(Server->Port(), "shauser", PasswordOf("shauser"), {"--ssl"}); }, "relayed"},
        {"mariadb: switch to mysql_native_password",
         [] { return Mariadb(Server->Port(), "natuser", PasswordOf("natuser"), {"--ssl"}); }, "relayed"},
        {"mariadb: wrong password",
         [] { return Mariadb(Server->Port(), "sha2tls", "wrong", {"--ssl"}); }, "ERROR 1045 (28000)"},
        {"mariadb: require_secure_transport refuses plain TCP",
         [] { return Mariadb(Strict->Port(), "natuser", PasswordOf("natuser"), {"--skip-ssl"}); }, "ERROR 3159 (HY000)"},
        {"mariadb: require_secure_transport accepts TLS",
         [] { return Mariadb(Strict->Port(), "natuser", PasswordOf("natuser"), {"--ssl"}); }, "relayed"},
        {"PyMySQL: caching_sha2 full path, RSA with the key asked from the server",
         [] { return PyMySql(Server->Port(), "sha2py", PasswordOf("sha2py"), "plain", ""); }, "relayed"},
        {"PyMySQL: caching_sha2 fast path",
         [] { return PyMySql(Server->Port(), "sha2py", PasswordOf("sha2py"), "plain", ""); }, "relayed"},
        {"PyMySQL: caching_sha2 full path over TLS",
         [] { return PyMySql(Server->Port(), "sha2pytls", PasswordOf("sha2pytls"), "tls", Certs->Ca); }, "relayed"},
        {"PyMySQL: caching_sha2 full path, RSA with the key given",
         [] { return PyMySql(Server->Port(), "sha2pykey", PasswordOf("sha2pykey"), "key", Server->KeyFile()); },
         "relayed"},
        {"PyMySQL: sha256_password, RSA with the key asked from the server",
         [] { return PyMySql(Server->Port(), "shauser", PasswordOf("shauser"), "plain", ""); }, "relayed"},
        {"PyMySQL: sha256_password over TLS",
         [] { return PyMySql(Server->Port(), "shauser", PasswordOf("shauser"), "tls", Certs->Ca); }, "relayed"},
        {"PyMySQL: switch to mysql_native_password",
         [] { return PyMySql(Server->Port(), "natuser", PasswordOf("natuser"), "plain", ""); }, "relayed"},
        {"PyMySQL: wrong password", [] { return PyMySql(Server->Port(), "natuser", "wrong", "plain", ""); },
         "ERROR 1045 Access denied for user 'natuser'"},
    };
    // The cases run in table order against one Server, so the order decides the cache state. The
    // first sha2tls login takes the full path and fills the cache, which lets the next two take
    // the fast path, even over plain TCP. sha2mdb has no earlier login, so over plain TCP it needs
    // RSA with the key asked from the server.
    for (const auto& c : cases) {
        std::string out = c.Run();
        // Only the start of the output is compared. The text continues with a newline, or with
        // server details in the error cases.
        EXPECT_EQ(out.substr(0, c.Expected.size()), c.Expected) << c.Name << ": " << out;
    }
}

// A client that does not announce CLIENT_PLUGIN_AUTH (the classic login
// request, byte for byte as this client sends it to a native server) is
// refused with 1251, as MySQL 8.4 refuses it for such accounts.
TEST_F(MySql84Server, LoginWithoutPluginAuthIsRefusedWith1251) {
    int s = test::ConnectLoopback(Plain->Port());
    ASSERT_GE(s, 0);
    std::vector<uint8_t> buffer(4096);
    long n = 0;
    // Reads until the whole greeting has arrived. First the four-byte header is needed, then as
    // many body bytes as its little-endian length in bytes 0 and 1 says. The buffer starts zeroed,
    // so before the first read the condition is just n < 4.
    while (n < 4 || n < 4 + long(buffer[0] | buffer[1] << 8)) {
        long got = test::ReceiveSome(s, buffer.data() + n, buffer.size() - size_t(n));
        ASSERT_GT(got, 0);
        n += got;
    }
    // Builds a protocol-41 login response: capability word 0x0003A28F, which lacks
    // CLIENT_PLUGIN_AUTH (0x00080000), then max packet size 0x40000000, character set 33 and 23
    // reserved zeros. It ends with the NUL-terminated user name, a zero-length auth response and
    // an empty NUL-terminated database name.
    std::vector<uint8_t> login = {0x8F, 0xA2, 0x03, 0x00, 0x00, 0x00, 0x00, 0x40, 33};
    login.insert(login.end(), 23, 0);
    for (char ch : std::string("ours1")) login.push_back(uint8_t(ch));
    login.insert(login.end(), {0, 0});
    // The 39-byte body length fits in the first header byte. The sequence is 1 because this packet
    // replies to the greeting at 0.
    std::vector<uint8_t> packet = {uint8_t(login.size()), 0, 0, 1};
    packet.insert(packet.end(), login.begin(), login.end());
    ASSERT_TRUE(test::SendAll(s, packet.data(), packet.size()));
    n = test::ReceiveSome(s, buffer.data(), buffer.size());
    test::CloseSocket(s);
    // The header, the 0xFF error marker and the two-byte code must all have arrived before they
    // are read.
    ASSERT_GT(n, 7);
    EXPECT_EQ(buffer[4], 0xFF);
    // The error code is little-endian: the bytes 0xE3 and 0x04 give 0x04E3 = 1251.
    EXPECT_EQ(buffer[5] | buffer[6] << 8, 1251);
}

// ------------------------------------------------------------- our client

TMySQLAPIDirect& Api() { return *MyAPIDirect(); }

struct TOurs {
    // Kept even after a failed connect, so the caller can still read the error number and text.
    std::unique_ptr<MYSQL> Session;
    bool Connected = false;
    std::string Relayed;  // what SELECT 'relayed' returned
};

TOurs Ours(int port, const std::string& user, const std::string& password,
           const std::function<void(MYSQL*)>& options = {}) {
    TOurs o;
    o.Session = Api().mysql_init();
    Api().mysql_options(o.Session.get(), MYSQL_OPT_CONNECT_TIMEOUT, 10);
    Api().mysql_options(o.Session.get(), MYSQL_OPT_READ_TIMEOUT, 10);
    Api().mysql_options(o.Session.get(), MYSQL_SET_CHARSET_NAME, std::string("utf8"));
    // Runs after the defaults, so a case can override them as well as add key or TLS settings.
    if (options) options(o.Session.get());
    o.Connected = Api().mysql_real_connect(o.Session.get(), "127.0.0.1", user, password, test::TestDb()->Database,
                                           unsigned(port), "", CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS) != nullptr;
    // After a failed connect, Relayed stays empty and the session holds the error that the failure
    // test reads.
    if (!o.Connected) return o;
    std::string sql = "SELECT 'relayed'";
    // Any failure after the login also leaves Relayed empty. Comparing Relayed with "relayed"
    // therefore checks the whole round trip through the relayed command phase.
    if (Api().mysql_real_query(o.Session.get(), sql.data(), (unsigned long)sql.size()) != 0) return o;
    std::unique_ptr<MYSQL_RES> result = Api().mysql_use_result(o.Session.get());
    if (!result) return o;
    if (MYSQL_ROW row = Api().mysql_fetch_row(result.get())) o.Relayed = Api().ValueAsString(row, 0);
    // The result is freed here, but the session is left to the caller to close.
    Api().mysql_free_result(std::move(result));
    return o;
}

// Against a server without TLS every caching_sha2 path goes through RSA:
// the key asked from the server, or read from the key file; the fast path
// once the server's cache holds the user; sha256_password likewise; the
// native account through the server's switch.
TEST_F(MySql84Server, OurClientLogsInOverPlainTcpWithRsa) {
    struct Case {
        const char* Name;
        std::string User;
        std::function<void(MYSQL*)> Options;
    } cases[] = {
        {"caching_sha2 full path, key asked", "ours1", {}},
        {"caching_sha2 fast path", "ours1", {}},
        {"caching_sha2 full path, key file",
         "ours2",
         [](MYSQL* m) {
             // With asking forbidden, this login can only succeed by encrypting with the key read
             // from Plain's key file.
             Api().mysql_options(m, MYSQL_SERVER_PUBLIC_KEY, Plain->KeyFile());
             Api().mysql_options(m, MYSQL_OPT_GET_SERVER_PUBLIC_KEY, 0);
         }},
        {"sha256_password, key asked", "shauser", {}},
        {"switch to the native method", "natuser", {}},
    };
    // The order matters: the first ours1 case fills the cache, so the second ours1 login takes the
    // fast path.
    for (const auto& c : cases) {
        TOurs o = Ours(Plain->Port(), c.User, PasswordOf(c.User), c.Options);
        EXPECT_TRUE(o.Connected) << c.Name << ": " << o.Session->ErrorNumber << " " << o.Session->ErrorText;
        EXPECT_EQ(o.Relayed, "relayed") << c.Name;
        // "via TCP/IP" confirms that no TLS was involved on Plain.
        EXPECT_EQ(o.Session->HostInfo, "127.0.0.1 via TCP/IP") << c.Name;
        Api().mysql_close(std::move(o.Session));
    }
}

TEST_F(MySql84Server, OurClientFailuresAreTheServersOrOurOwn) {
    struct Case {
        const char* Name;
        int Port;
        std::string User, Password;
        std::function<void(MYSQL*)> Options;
        // ours3 is used only in this test, and no case logs it in. Forbidding the key request
        // without a key file leaves no way to send the password over plain TCP, which gives 2061.
        // Even an empty mysql_ssl_set asks for TLS, which Plain does not offer, which gives 2026.
        unsigned Code;
        std::string Text;
    } cases[] = {
        {"wrong password", 0, "ours3", "wrong", {}, 1045,
         "\r\n#28000Access denied for user 'ours3'@'localhost' (using password: YES)"},
        {"asking for the key forbidden", 0, "ours3", PasswordOf("ours3"),
         [](MYSQL* m) { Api().mysql_options(m, MYSQL_OPT_GET_SERVER_PUBLIC_KEY, 0); }, 2061,
         "Authentication plugin 'caching_sha2_password' reported error: Authentication requires secure connection."},
        {"TLS asked of a server without it", 0, "ours3", PasswordOf("ours3"),
         [](MYSQL* m) { Api().mysql_ssl_set(m, "", "", "", "", ""); }, 2026,
         "SSL connection error\r\nThe server does not offer TLS connections"},
    };
    for (const auto& c : cases) {
        // A Port of 0 in the table means Plain's port, which is only known after the suite has
        // started Plain.
        TOurs o = Ours(c.Port ? c.Port : Plain->Port(), c.User, c.Password, c.Options);
        EXPECT_FALSE(o.Connected) << c.Name;
        EXPECT_EQ(Api().mysql_errno(o.Session.get()), c.Code) << c.Name;
        // The full text is compared, including the "\r\n#28000" that comes before the server's
        // message in the 1045 case.
        EXPECT_EQ(Api().mysql_error(o.Session.get()), c.Text) << c.Name;
    }
}

// With TLS offered the session switches before its login, whatever the
// method; a build without a TLS transport says so with 2026.
TEST_F(MySql84Server, OurClientUsesTlsWhenTheServerOffersIt) {
    // Server offers TLS, so the session switches to TLS before the login is sent.
    TOurs o = Ours(Server->Port(), "sha2tls", PasswordOf("sha2tls"));
    // Skips only for 2026 together with this exact text. Any other failure falls through to the
    // assertion below.
    if (!o.Connected && o.Session->ErrorNumber == 2026 &&
        o.Session->ErrorText.find("TLS is not built") != std::string::npos)
        GTEST_SKIP() << "this build has no TLS transport: " << o.Session->ErrorText;
    ASSERT_TRUE(o.Connected) << o.Session->ErrorNumber << " " << o.Session->ErrorText;
    EXPECT_EQ(o.Relayed, "relayed");
    // "via SSL" and a non-empty cipher show that the session really ran over TLS.
    EXPECT_EQ(o.Session->HostInfo, "127.0.0.1 via SSL");
    EXPECT_FALSE(o.Session->SslCipherInUse.empty());
}

// orvane-sql's TLS and public-key arguments reach the login: the key file
// is used, asking is allowed, and --ssl against a server without TLS fails
// as the mariadb client prints it.
TEST_F(MySql84Server, OrvaneSqlArgumentsReachTheLogin) {
    struct Case {
        const char* Name;
        std::string User;
        std::vector<std::string> Extra;
        int Status;
        // Every case runs against Plain. sqlask first logs in with the key asked, then tries
        // --ssl, which fails before any login because Plain offers no TLS. sqlnokey, with neither
        // a key file nor asking, gets 2061.
        std::string Out, Err;
    } cases[] = {
        {"key file, asking forbidden", "sqlkey",
         {"--server-public-key-path=" + Plain->KeyFile(), "-o", "GetServerPublicKey=False"}, 0, "relayed\n", ""},
        {"neither a key file nor asking", "sqlnokey", {"-o", "GetServerPublicKey=False"}, 1, "",
         "ERROR 2061 (HY000): Authentication plugin 'caching_sha2_password' reported error: Authentication requires "
         "secure connection.\n"},
        {"key asked", "sqlask", {"--get-server-public-key"}, 0, "relayed\n", ""},
        {"--ssl without TLS at the server", "sqlask", {"--ssl"}, 1, "",
         "ERROR 2026 (HY000): SSL connection error: The server does not offer TLS connections\n"},
    };
    for (const auto& c : cases) {
        // "-p" and the password are passed as separate arguments, unlike the joined "-p" +
        // password of the mariadb helper.
        std::vector<std::string> args = {"-h", "127.0.0.1", "-P", std::to_string(Plain->Port()), "-u", c.User,
                                         "-p", PasswordOf(c.User), "-N", "-B", "-e", "SELECT 'relayed'"};
        args.insert(args.end(), c.Extra.begin(), c.Extra.end());
        args.push_back(test::TestDb()->Database);
        TProcessRun run = RunProcess(test::BuildProgram("orvane-sql"), args);
        // An exit status of 1 marks each case expected to fail, and stderr is shown with any
        // mismatch.
        EXPECT_EQ(run.Status, c.Status) << c.Name << ": " << run.Err;
        EXPECT_EQ(test::TextModeOutput(run.Out), c.Out) << c.Name;
        EXPECT_EQ(test::TextModeOutput(run.Err), c.Err) << c.Name;
    }
}

}  // namespace
}  // namespace orvane
