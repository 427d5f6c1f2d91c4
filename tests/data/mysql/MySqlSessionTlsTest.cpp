// The switch to TLS at login against a scripted server: what is sent in
// clear before the handshake, a server that offers no TLS, and servers that
// go silent or answer in clear where the handshake should be.
#include "data/mysql/MySqlSession.h"

#include <gtest/gtest.h>

#include <chrono>

#include "data/mysql/MyErrors.h"
#include "data/mysql/MySqlApiDirect.h"
#include "tests/support/ScriptedPeer.h"

namespace orvane {
namespace {

using test::Bytes;
using test::Hex;
using test::Join;
using test::TBytes;
using test::TScriptedPeer;

constexpr uint16_t Caps41 = 0xA20F;  // long password, found rows, long flag, with db, 4.1, transactions, secure
constexpr uint16_t CapsSsl = Caps41 | CLIENT_SSL;

TMySQLAPIDirect& Api() { return *MyAPIDirect(); }

TBytes Greeting(uint16_t caps) {
    TBytes s(20);
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(0x21 + i * 3);
    TBytes g = Join({{10}, Bytes("5.5.5-10.11.99-Scripted"), {0}, {0x2A, 0, 0, 0}, TBytes(s.begin(), s.begin() + 8), {0}});
    g.insert(g.end(), {uint8_t(caps), uint8_t(caps >> 8), 33, 2, 0, 0, 0, 21});
    g.insert(g.end(), 10, 0);
    g.insert(g.end(), s.begin() + 8, s.end());
    g.push_back(0);
    return g;
}

struct TAttempt {
    unsigned Error = 0;
    std::string Text;
    double Seconds = 0;
};

TAttempt ConnectSsl(TScriptedPeer& peer, int timeout) {
    auto mysql = Api().mysql_init();
    Api().mysql_options(mysql.get(), MYSQL_OPT_CONNECT_TIMEOUT, timeout);
    Api().mysql_ssl_set(mysql.get(), "", "", "", "", "");
    auto started = std::chrono::steady_clock::now();
    MYSQL* r = Api().mysql_real_connect(mysql.get(), "127.0.0.1", "root", "secret", "", unsigned(peer.Port()), "",
                                        CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS);
    TAttempt a;
    a.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    a.Error = r ? 0 : Api().mysql_errno(mysql.get());
    a.Text = Api().mysql_error(mysql.get());
    Api().mysql_close(std::move(mysql));
    return a;
}

TEST(MySqlSessionTls, AServerWithoutTlsIsRefusedAndNothingIsSentInClear) {
    TScriptedPeer peer;
    peer.SendPacket(0, Greeting(Caps41));
    peer.Start();
    TAttempt a = ConnectSsl(peer, 5);
    EXPECT_EQ(a.Error, 2026u);
    EXPECT_EQ(a.Text, "SSL connection error\r\nThe server does not offer TLS connections");
    ASSERT_TRUE(peer.Wait()) << peer.Error();
    // Not even the login request's fixed part: the session ended at the
    // greeting (closing it sends only COM_QUIT, packet 0).
    std::string received = Hex(peer.Received());
    EXPECT_TRUE(received.empty() || received == "01 00 00 00 01") << received;
}

// The SSLRequest is the login request's first 32 bytes as packet 1, and the
// handshake that follows is bounded by the connect time-out.
TEST(MySqlSessionTls, TheSslRequestGoesFirstAndASilentServerEndsTheHandshakeInTime) {
    TScriptedPeer peer;
    peer.SendPacket(0, Greeting(CapsSsl)).ReceivePacket().Pause(2500);
    peer.Start();
    TAttempt a = ConnectSsl(peer, 1);
    EXPECT_EQ(a.Error, 2026u);
    EXPECT_EQ(a.Text.rfind("SSL connection error\r\nhandshake failure", 0), 0u) << a.Text;
    EXPECT_NE(a.Text.find("10060"), std::string::npos) << a.Text;
    EXPECT_LT(a.Seconds, 3.5);
    EXPECT_GE(a.Seconds, 0.9);
    peer.Wait();
    auto packets = peer.Packets();
    ASSERT_GE(packets.size(), 1u);
    EXPECT_EQ(packets[0].SequenceId, 1);
    const TBytes& request = packets[0].Payload;
    ASSERT_EQ(request.size(), 32u) << Hex(request);
    uint32_t flags = uint32_t(request[0]) | uint32_t(request[1]) << 8 | uint32_t(request[2]) << 16 |
                     uint32_t(request[3]) << 24;
    EXPECT_TRUE(flags & CLIENT_SSL);
    EXPECT_TRUE(flags & CLIENT_PROTOCOL_41);
    // Maximum packet size, character set, 23 zero bytes: no user name yet.
    EXPECT_EQ(Hex(TBytes(request.begin() + 4, request.end())),
              Hex(Join({{0, 0, 0, 0x40}, {8}, TBytes(23, 0)})));
}

TEST(MySqlSessionTls, AServerThatAnswersInClearFailsTheHandshakeWithAReason) {
    TScriptedPeer peer;
    peer.SendPacket(0, Greeting(CapsSsl)).ReceivePacket().SendPacket(2, {0xFF, 0x15, 0x04, '#', '2', '8', '0', '0',
                                                                         '0', 'n', 'o'}).Close();
    peer.Start();
    TAttempt a = ConnectSsl(peer, 5);
    EXPECT_EQ(a.Error, 2026u);
    EXPECT_EQ(a.Text.rfind("SSL connection error\r\nhandshake failure: ", 0), 0u) << a.Text;
    EXPECT_GT(a.Text.size(), std::string("SSL connection error\r\nhandshake failure: ").size()) << a.Text;
    peer.Wait();
}

}  // namespace
}  // namespace orvane
