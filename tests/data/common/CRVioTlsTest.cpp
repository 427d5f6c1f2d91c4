// The TLS transport against `openssl s_server` on loopback, with
// certificates made at test time: the handshake, the certificate check
// (chain and host name), the cipher list, the client certificate, and the
// TCP transport's time-outs and texts through TLS.
#include "data/common/CRVioTls.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "data/common/CRVioTcp.h"
#include "tests/support/TestSystem.h"
#include "tests/support/TlsPeers.h"

namespace orvane {
namespace {

using test::TestCertificates;
using test::TOpenSslServer;

std::unique_ptr<TCRVio> Tcp(int port, int timeout = 10) {
    auto tcp = std::make_unique<TCRVioTcp>("127.0.0.1", port);
    tcp->SetTimeout(timeout);
    tcp->Connect();
    return tcp;
}

TTlsSettings Settings(const std::string& ca, const std::string& host = "127.0.0.1") {
    TTlsSettings s;
    if (!ca.empty()) s.CACert = TestCertificates().File(ca);
    s.HostName = host;
    return s;
}

// Writes a line and reads the server's answer (s_server -rev sends each
// line back reversed).
std::string Exchange(TCRVio& vio, const std::string& line) {
    std::string sent = line + "\n";
    EXPECT_EQ(vio.Write(reinterpret_cast<const uint8_t*>(sent.data()), 0, int(sent.size())), int(sent.size()))
        << vio.LastError();
    std::string got(sent.size(), '\0');
    int n = vio.Read(reinterpret_cast<uint8_t*>(got.data()), 0, int(got.size()));
    got.resize(size_t(n > 0 ? n : 0));
    return got;
}

// The message of the ETlsError StartTls raises, or "" when it connects.
std::string TlsFailure(int port, const TTlsSettings& settings) {
    try {
        auto vio = StartTls(Tcp(port), settings);
        return "";
    } catch (const ETlsError& e) {
        return std::string("ETlsError: ") + e.what();
    }
}

class TlsTransport : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::ShellAvailable()) GTEST_SKIP() << "no POSIX shell to run openssl s_server";
        ASSERT_TRUE(TestCertificates().Made) << TestCertificates().Complaint;
    }
};

TEST_F(TlsTransport, ConnectsWhenTheServerChainsToTheCAAndNamesTheHost) {
    TOpenSslServer server({"-rev"});
    ASSERT_TRUE(server.Started()) << server.Complaint();
    struct Case {
        const char* CA;
        const char* Host;
    } cases[] = {
        {"ca.pem", "127.0.0.1"},   // the IP address in the certificate
        {"ca.pem", "localhost"},   // the DNS name in the certificate
        {"", "127.0.0.1"},         // no CA: encrypted, unchecked
        {"", "wrong.example"},     // no CA: the name is not checked either
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.CA) + " " + c.Host);
        std::unique_ptr<TCRVio> vio;
        ASSERT_NO_THROW(vio = StartTls(Tcp(server.Port()), Settings(c.CA, c.Host)));
        EXPECT_EQ(Exchange(*vio, "encrypted hello"), "olleh detpyrcne\n");
        EXPECT_FALSE(TlsCipherName(*vio).empty());
        vio->Close();
    }
}

TEST_F(TlsTransport, RefusesAServerTheCADidNotSignOrThatNamesAnotherHost) {
    TOpenSslServer server({"-rev"});
    ASSERT_TRUE(server.Started()) << server.Complaint();
    struct Case {
        const char* CA;
        const char* Host;
        bool SystemStore;  // no CA file: the system's store, which lacks the test CA
        const char* Reason;
    } cases[] = {
        {"other-ca.pem", "127.0.0.1", false, "unknown CA"},
        {"ca.pem", "127.0.0.2", false, "name mismatch"},
        {"ca.pem", "db.wrong.example", false, "name mismatch"},
        {"other-ca.pem", "db.wrong.example", false, "unknown CA"},
        {"", "127.0.0.1", true, "unknown CA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.CA) + " " + c.Host);
        TTlsSettings settings = Settings(c.CA, c.Host);
        settings.VerifyServerCert = c.SystemStore;
        std::string failure = TlsFailure(server.Port(), settings);
        EXPECT_NE(failure.find(c.Reason), std::string::npos) << failure;
        EXPECT_NE(failure.find("certificate verify failed"), std::string::npos) << failure;
    }
}

TEST_F(TlsTransport, AMissingCAFileIsARefusalWithTheFileName) {
    TOpenSslServer server({"-rev"});
    ASSERT_TRUE(server.Started()) << server.Complaint();
    TTlsSettings s = Settings("");
    s.CACert = TestCertificates().File("no-such-ca.pem");
    std::string failure = TlsFailure(server.Port(), s);
    EXPECT_NE(failure.find("no-such-ca.pem"), std::string::npos) << failure;
}

TEST_F(TlsTransport, TheCipherListChoosesTheCipher) {
    TOpenSslServer server({"-rev"});
    ASSERT_TRUE(server.Started()) << server.Complaint();
    struct Case {
        const char* List;
        const char* Negotiated;
    } cases[] = {
        {"ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
        {"ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
        {"AES128-SHA256:ECDHE-RSA-AES256-GCM-SHA384", nullptr},  // either, both offered
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.List);
        TTlsSettings s = Settings("ca.pem");
        s.CipherList = c.List;
        // Wine's SChannel ignores the algorithms a client limits it to and
        // always takes ECDHE-RSA-AES256-GCM-SHA384; Windows honours them.
        // Under Wine a list without that suite must then be refused, never
        // silently ignored.
        if (test::RunningUnderWine() && std::string(c.List).find("ECDHE-RSA-AES256-GCM-SHA384") == std::string::npos) {
            std::string failure = TlsFailure(server.Port(), s);
            EXPECT_NE(failure.find("which the cipher list '" + std::string(c.List) + "' does not name"),
                      std::string::npos)
                << failure;
            continue;
        }
        std::unique_ptr<TCRVio> vio;
        ASSERT_NO_THROW(vio = StartTls(Tcp(server.Port()), s));
        std::string cipher = TlsCipherName(*vio);
        if (c.Negotiated)
            EXPECT_EQ(cipher, c.Negotiated);
        else
            EXPECT_NE(std::string(c.List).find(cipher), std::string::npos) << cipher;
        EXPECT_EQ(Exchange(*vio, "abc"), "cba\n");
    }
}

// Names of TLS 1.3 suites choose among those; SChannel is asked for TLS 1.2
// only (what every Windows since 7 offers), so there they are refused.
TEST_F(TlsTransport, ATls13SuiteNameChoosesTls13) {
    TOpenSslServer server({"-rev"});
    ASSERT_TRUE(server.Started()) << server.Complaint();
    TTlsSettings s = Settings("ca.pem");
    s.CipherList = "TLS_AES_128_GCM_SHA256";
    if (test::kWindowsBuild) {
        std::string failure = TlsFailure(server.Port(), s);
        EXPECT_NE(failure.find("names only TLS 1.3 suites"), std::string::npos) << failure;
        return;
    }
    std::unique_ptr<TCRVio> vio;
    ASSERT_NO_THROW(vio = StartTls(Tcp(server.Port()), s));
    EXPECT_EQ(TlsCipherName(*vio), "TLS_AES_128_GCM_SHA256");
    EXPECT_EQ(dynamic_cast<TCRVioTls&>(*vio).ProtocolName(), "TLSv1.3");
    EXPECT_EQ(Exchange(*vio, "thirteen"), "neetriht\n");
}

TEST_F(TlsTransport, NoCommonCipherIsAHandshakeFailureWithAReason) {
    TOpenSslServer server({"-rev", "-no_tls1_3", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384"});
    ASSERT_TRUE(server.Started()) << server.Complaint();
    TTlsSettings s = Settings("ca.pem");
    s.CipherList = "ECDHE-RSA-AES128-GCM-SHA256";
    std::string failure = TlsFailure(server.Port(), s);
    EXPECT_NE(failure.find("handshake failure: "), std::string::npos) << failure;
    EXPECT_GT(failure.size(), std::string("ETlsError: handshake failure: ").size()) << failure;
}

TEST_F(TlsTransport, AnUnknownCipherNameIsRefusedBeforeConnecting) {
    TOpenSslServer server({"-rev"});
    ASSERT_TRUE(server.Started()) << server.Complaint();
    TTlsSettings s = Settings("ca.pem");
    s.CipherList = "NO-SUCH-CIPHER";
    std::string failure = TlsFailure(server.Port(), s);
    EXPECT_NE(failure.find("NO-SUCH-CIPHER"), std::string::npos) << failure;
}

TEST_F(TlsTransport, AServerThatDemandsAClientCertificateTakesOurs) {
    // TLS 1.2 here: in 1.3 the server's refusal of a missing certificate
    // arrives only after the client's handshake has ended.
    TOpenSslServer server({"-rev", "-Verify", "1", "-verify_return_error", "-no_tls1_3", "-CAfile",
                           TestCertificates().ShellFile("ca.pem")});
    ASSERT_TRUE(server.Started()) << server.Complaint();
    struct Case {
        const char* Key;
    } keys[] = {{"client-key.pem"}, {"client-key-rsa.pem"}};
    for (const Case& c : keys) {
        SCOPED_TRACE(c.Key);
        TTlsSettings s = Settings("ca.pem");
        s.Cert = TestCertificates().File("client.pem");
        s.Key = TestCertificates().File(c.Key);
        std::unique_ptr<TCRVio> vio;
        ASSERT_NO_THROW(vio = StartTls(Tcp(server.Port()), s));
        EXPECT_EQ(Exchange(*vio, "with certificate"), "etacifitrec htiw\n");
    }
    EXPECT_NE(server.Log().find("orvane-test-client"), std::string::npos) << server.Log();
    std::string failure = TlsFailure(server.Port(), Settings("ca.pem"));
    EXPECT_NE(failure.find("handshake failure: "), std::string::npos) << failure;
}

// A peer that accepts the connection and then says nothing: the receive
// time-out of the TCP transport ends the handshake, in its own words.
TEST_F(TlsTransport, ASilentPeerEndsTheHandshakeAtTheReceiveTimeout) {
    int port = 0;
    int listener = test::ListenLoopback(port, 4);
    ASSERT_GE(listener, 0);
    auto started = std::chrono::steady_clock::now();
    std::string reason;
    try {
        StartTls(Tcp(port, 1), Settings("ca.pem"));
    } catch (const ETlsError& e) {
        reason = e.what();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    test::CloseSocket(listener);
    EXPECT_NE(reason.find("handshake failure"), std::string::npos) << reason;
    EXPECT_NE(reason.find("Socket Error Code: 10060"), std::string::npos) << reason;
    EXPECT_LT(seconds, 5.0);
    EXPECT_GE(seconds, 0.9);
}

// After the handshake the peer stops answering: a read waits for the
// receive time-out and fails with the TCP transport's text.
TEST_F(TlsTransport, ASilentPeerAfterTheHandshakeEndsAReadAtTheReceiveTimeout) {
    TOpenSslServer server({"-rev"});
    ASSERT_TRUE(server.Started()) << server.Complaint();
    std::unique_ptr<TCRVio> vio = StartTls(Tcp(server.Port()), Settings("ca.pem"));
    vio->SetTimeout(1);
    EXPECT_EQ(vio->GetTimeout(), 1);
    // One exchange first: what the server sends after its handshake (TLS
    // 1.3 session tickets) makes the socket readable without data.
    EXPECT_EQ(Exchange(*vio, "first"), "tsrif\n");
    // No line end: -rev answers nothing until one comes.
    std::string partial = "no line end";
    ASSERT_EQ(vio->Write(reinterpret_cast<const uint8_t*>(partial.data()), 0, int(partial.size())),
              int(partial.size()));
    EXPECT_FALSE(vio->WaitReadable(1));
    uint8_t byte = 0;
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(vio->Read(&byte, 0, 1), 0);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_NE(vio->LastError().find("Error on data reading from the connection"), std::string::npos)
        << vio->LastError();
    EXPECT_NE(vio->LastError().find("10060"), std::string::npos) << vio->LastError();
    EXPECT_LT(seconds, 5.0);
    EXPECT_GE(seconds, 0.9);
}

// The server process ends without a closing alert: a read ends as over TCP
// when the peer closes, with nothing read and no error text.
TEST_F(TlsTransport, APeerThatGoesAwayEndsAReadAsAClosedTcpPeerDoes) {
    auto server = std::make_unique<TOpenSslServer>(std::vector<std::string>{"-rev"});
    ASSERT_TRUE(server->Started()) << server->Complaint();
    std::unique_ptr<TCRVio> vio = StartTls(Tcp(server->Port()), Settings("ca.pem"));
    EXPECT_EQ(Exchange(*vio, "before"), "erofeb\n");
    server.reset();
    uint8_t byte = 0;
    EXPECT_EQ(vio->Read(&byte, 0, 1), 0);
    EXPECT_EQ(vio->LastError(), "");
}

TEST_F(TlsTransport, LargeWritesAndReadsCrossIntact) {
    TOpenSslServer server({"-rev"});
    ASSERT_TRUE(server.Started()) << server.Complaint();
    std::unique_ptr<TCRVio> vio = StartTls(Tcp(server.Port()), Settings("ca.pem"));
    // Several records each way; reads past the read-ahead size go straight
    // into the caller's memory.
    std::string line;
    for (int i = 0; i < 12000; ++i) line += char('a' + i % 26);
    std::string reversed(line.rbegin(), line.rend());
    EXPECT_EQ(Exchange(*vio, line), reversed + "\n");
}

TEST_F(TlsTransport, APlainTransportHasNoCipher) {
    int port = 0;
    int listener = test::ListenLoopback(port, 4);
    ASSERT_GE(listener, 0);
    auto tcp = Tcp(port);
    EXPECT_EQ(TlsCipherName(*tcp), "");
    test::CloseSocket(listener);
}

}  // namespace
}  // namespace orvane
