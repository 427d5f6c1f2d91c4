// TUniConnection with the MySQL provider and Protocol=mpSSL against a
// MariaDB that offers TLS, started for this program by the harness's script
// with certificates made at test time: encryption without and with the CA,
// the refusals, accounts that demand TLS or a client certificate, a server
// that demands TLS of everyone, the cipher list, a large result, and the
// reconnect after a restart.
#include "data/components/Uni.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "data/components/UniErrors.h"
#include "data/mysql/MyClasses.h"
#include "data/mysql/MySQLUniProvider.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestSystem.h"
#include "tests/support/TlsPeers.h"

using namespace orvane;
using namespace orvane::test;

namespace {

TMySQLConnection& My(TUniConnection& c) { return dynamic_cast<TMySQLConnection&>(*c.IConnection()); }

// Runs a statement on the connection's session and hands each row's values
// to the visitor (null values with a length of -1); the rows are counted.
template <typename Visit>
int64_t ForEachRow(TUniConnection& c, const std::string& sql, Visit visit) {
    TMySQLAPI& api = My(c).MySQLAPI();
    MYSQL* mysql = My(c).GetMySQL();
    if (api.mysql_real_query(mysql, sql.data(), (unsigned long)sql.size()) != 0)
        throw std::runtime_error(api.mysql_error(mysql));
    auto result = api.mysql_use_result(mysql);
    if (!result) throw std::runtime_error("no result: " + api.mysql_error(mysql));
    int fields = int(api.mysql_num_fields(result.get()));
    std::vector<int> lengths(static_cast<size_t>(fields));
    int64_t count = 0;
    while (MYSQL_ROW row = api.mysql_fetch_row(result.get())) {
        api.Lengths(result.get(), lengths);
        for (int i = 0; i < fields; ++i)
            visit(i, api.ValueAddress(row, i), api.IsNull(row, i) ? -1 : lengths[size_t(i)]);
        ++count;
    }
    unsigned error = api.mysql_errno(mysql);
    api.mysql_free_result(std::move(result));
    if (error != 0) throw std::runtime_error(api.mysql_error(mysql));
    return count;
}

std::string Single(TUniConnection& c, const std::string& sql) {
    std::vector<std::string> values;
    ForEachRow(c, sql, [&](int, const uint8_t* v, int length) {
        values.push_back(length < 0 ? "NULL" : std::string(reinterpret_cast<const char*>(v), size_t(length)));
    });
    return values.empty() ? "" : values.back();
}

std::string SslCipher(TUniConnection& c) { return Single(c, "SHOW SESSION STATUS LIKE 'Ssl_cipher'"); }

// The MySQL provider aimed at the TLS server, as root unless told.
class TlsConnection {
public:
    explicit TlsConnection(const TTlsTestDb& db, const std::string& user = "root") {
        C.SetName("C");
        C.SetProviderName("MySQL");
        C.SetServer("127.0.0.1");
        C.SetPort(db.Port);
        C.SetDatabase("vavurozovudu");
        C.SetUsername(user);
        C.SetPassword(db.Password);
        C.SetLoginPrompt(false);
        C.SpecificOptions().Add("MySQL.ConnectionTimeout=10");
        C.AfterConnect = [this](TObject*) { ++AfterConnects; };
    }
    void Ssl(const std::string& ca = "", const std::string& cert = "", const std::string& key = "",
             const std::string& ciphers = "") {
        C.SpecificOptions().Add("MySQL.Protocol=mpSSL");
        C.SpecificOptions().Add("MySQL.SSLCACert=" + ca);
        C.SpecificOptions().Add("MySQL.SSLCert=" + cert);
        C.SpecificOptions().Add("MySQL.SSLKey=" + key);
        C.SpecificOptions().Add("MySQL.SSLChipherList=" + ciphers);
    }
    // The error of a failing open: its code and message ("" when it opened).
    std::pair<int, std::string> OpenFailure() {
        try {
            C.Open();
            return {0, ""};
        } catch (const EUniError& e) {
            return {e.ErrorCode(), e.Message()};
        }
    }
    TMySQLUniProvider Provider;
    TUniConnection C;
    int AfterConnects = 0;
};

class UniConnectionTls : public ::testing::Test {
protected:
    void SetUp() override {
        ORVANE_REQUIRE_DB();
        Db = TlsTestDb();
        ASSERT_TRUE(Db && Db->Started) << "the TLS server did not start: " << (Db ? Db->Complaint : "");
    }
    const TTlsTestDb* Db = nullptr;
};

TEST_F(UniConnectionTls, WithoutACATheSessionIsEncryptedAndUnchecked) {
    TlsConnection t(*Db);
    t.Ssl();
    t.C.Open();
    EXPECT_FALSE(SslCipher(t.C).empty());
    EXPECT_EQ(My(t.C).MySQLAPI().mysql_get_host_info(My(t.C).GetMySQL()), "127.0.0.1 via SSL");
    // The same provider without mpSSL talks in clear.
    TlsConnection plain(*Db);
    plain.C.Open();
    EXPECT_EQ(SslCipher(plain.C), "");
}

TEST_F(UniConnectionTls, TheRightCAConnectsAndAnUnrelatedOneIsRefusedWithTheReason) {
    TlsConnection right(*Db);
    right.Ssl(Db->File("ca.pem"));
    right.C.Open();
    EXPECT_FALSE(SslCipher(right.C).empty());

    TlsConnection wrong(*Db);
    wrong.Ssl(Db->File("other-ca.pem"));
    auto [code, message] = wrong.OpenFailure();
    EXPECT_EQ(code, 2026);
    EXPECT_EQ(message.rfind("SSL connection error\r\n", 0), 0u) << message;
    EXPECT_NE(message.find("unknown CA"), std::string::npos) << message;
    EXPECT_FALSE(wrong.C.Connected());
}

TEST_F(UniConnectionTls, ADnsNameInTheServerCertificateIsAccepted) {
    // The certificate names 127.0.0.1 and localhost: both check.
    TlsConnection t(*Db);
    t.Ssl(Db->File("ca.pem"));
    t.C.SetServer("localhost");
    auto [code, message] = t.OpenFailure();
    EXPECT_EQ(code, 0) << message;
    if (code == 0) {
        EXPECT_FALSE(SslCipher(t.C).empty());
    }
}

TEST_F(UniConnectionTls, AnAccountThatRequiresTlsIsRefusedInClearAndAcceptedEncrypted) {
    TlsConnection clear(*Db, "tls_ssl");
    auto [code, message] = clear.OpenFailure();
    EXPECT_EQ(code, 1045) << message;

    TlsConnection encrypted(*Db, "tls_ssl");
    encrypted.Ssl(Db->File("ca.pem"));
    encrypted.C.Open();
    EXPECT_EQ(Single(encrypted.C, "SELECT CURRENT_USER()"), "tls_ssl@127.0.0.1");
}

TEST_F(UniConnectionTls, AnAccountThatRequiresACertificateTakesTheClientCertificate) {
    TlsConnection without(*Db, "tls_x509");
    without.Ssl(Db->File("ca.pem"));
    auto [code, message] = without.OpenFailure();
    EXPECT_EQ(code, 1045) << message;

    for (const char* key : {"client-key.pem", "client-key-rsa.pem"}) {
        SCOPED_TRACE(key);
        TlsConnection with(*Db, "tls_x509");
        with.Ssl(Db->File("ca.pem"), Db->File("client.pem"), Db->File(key));
        with.C.Open();
        EXPECT_EQ(Single(with.C, "SELECT CURRENT_USER()"), "tls_x509@127.0.0.1");
        EXPECT_EQ(Single(with.C, "SHOW SESSION STATUS LIKE 'Ssl_verify_mode'"), "5");
    }
}

TEST_F(UniConnectionTls, AServerThatRequiresSecureTransportTakesOnlyTls) {
    Db->AdminSql("SET GLOBAL require_secure_transport = ON");
    struct Restore {
        const TTlsTestDb* Db;
        ~Restore() { Db->AdminSql("SET GLOBAL require_secure_transport = OFF"); }
    } restore{Db};
    // MariaDB refuses an insecure login to any account with 1045.
    TlsConnection clear(*Db);
    auto [code, message] = clear.OpenFailure();
    EXPECT_EQ(code, 1045) << message;

    TlsConnection encrypted(*Db);
    encrypted.Ssl();
    encrypted.C.Open();
    EXPECT_FALSE(SslCipher(encrypted.C).empty());
}

TEST_F(UniConnectionTls, TheCipherListChoosesTheCipher) {
    const char* ciphers[] = {"ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES256-GCM-SHA384"};
    for (const char* cipher : ciphers) {
        SCOPED_TRACE(cipher);
        TlsConnection t(*Db);
        t.Ssl(Db->File("ca.pem"), "", "", cipher);
        // Wine's SChannel ignores the algorithms a client limits it to and
        // always takes ECDHE-RSA-AES256-GCM-SHA384 (Windows honours them):
        // there another list must be refused, never silently ignored.
        if (RunningUnderWine() && std::string(cipher) != "ECDHE-RSA-AES256-GCM-SHA384") {
            auto [code, message] = t.OpenFailure();
            EXPECT_EQ(code, 2026);
            EXPECT_NE(message.find("does not name"), std::string::npos) << message;
            continue;
        }
        t.C.Open();
        EXPECT_EQ(SslCipher(t.C), cipher);
        EXPECT_EQ(Single(t.C, "SHOW SESSION STATUS LIKE 'Ssl_version'"), "TLSv1.2");
    }
}

// FNV-1a over every value's length and bytes, nulls marked apart.
struct TRowHash {
    uint64_t Hash = 1469598103934665603ull;
    void Add(const uint8_t* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) Hash = (Hash ^ bytes[i]) * 1099511628211ull;
    }
    void Value(const uint8_t* value, int length) {
        uint32_t n = uint32_t(length);  // -1 for null
        Add(reinterpret_cast<const uint8_t*>(&n), sizeof n);
        if (length > 0) Add(value, size_t(length));
    }
};

TEST_F(UniConnectionTls, AMillionRowsCrossTlsExactlyAsTheyCrossTcp) {
    const std::string sql =
        "SELECT seq, CONCAT('row ', seq, REPEAT('x', seq % 40)), IF(seq % 7 = 0, NULL, seq * 1.25), "
        "MD5(seq) FROM seq_1_to_1000000";
    uint64_t hashes[2] = {};
    int64_t counts[2] = {};
    for (int tls = 0; tls < 2; ++tls) {
        TlsConnection t(*Db);
        if (tls) t.Ssl(Db->File("ca.pem"));
        t.C.Open();
        EXPECT_EQ(SslCipher(t.C).empty(), tls == 0);
        TRowHash h;
        counts[tls] = ForEachRow(t.C, sql, [&](int, const uint8_t* v, int length) { h.Value(v, length); });
        hashes[tls] = h.Hash;
    }
    EXPECT_EQ(counts[0], 1000000);
    EXPECT_EQ(counts[1], 1000000);
    EXPECT_EQ(hashes[1], hashes[0]);
}

// Restart cuts the TLS session: the statement fails with 2013 as over TCP,
// the component reconnects at once, again over TLS.
TEST_F(UniConnectionTls, ARestartedServerIsReconnectedOverTlsAsOverTcp) {
    TlsConnection t(*Db);
    t.Ssl(Db->File("ca.pem"));
    t.C.Open();
    ASSERT_FALSE(SslCipher(t.C).empty());
    ASSERT_TRUE(Db->Restart());
    try {
        My(t.C).RunSessionStatement("SELECT 1");
        FAIL() << "the statement ran";
    } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), 2013) << e.Message();
    }
    EXPECT_TRUE(t.C.Connected());
    EXPECT_EQ(t.AfterConnects, 2);
    My(t.C).RunSessionStatement("SELECT 1");
    EXPECT_FALSE(SslCipher(t.C).empty());
}

// A server that stays silent longer than the command time-out: over TLS as
// over TCP the statement fails at the time-out with the lost connection.
TEST_F(UniConnectionTls, TheCommandTimeoutBoundsASilentServerOverTlsAsOverTcp) {
    for (int tls = 0; tls < 2; ++tls) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        TlsConnection t(*Db);
        if (tls) t.Ssl(Db->File("ca.pem"));
        t.C.Open();
        TMySQLAPI& api = My(t.C).MySQLAPI();
        MYSQL* mysql = My(t.C).GetMySQL();
        api.mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, 1);
        const std::string sql = "SELECT SLEEP(6)";
        auto started = std::chrono::steady_clock::now();
        EXPECT_NE(api.mysql_real_query(mysql, sql.data(), (unsigned long)sql.size()), 0);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(api.mysql_errno(mysql), 2013u) << api.mysql_error(mysql);
        EXPECT_NE(api.mysql_error(mysql).find("10060"), std::string::npos) << api.mysql_error(mysql);
        EXPECT_GE(seconds, 0.9);
        EXPECT_LT(seconds, 4.0);
    }
}

}  // namespace
