// The login and the command answers against a scripted server: exact bytes
// out, edge cases in.
#include "data/mysql/MySqlSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "data/common/SHA1Managed.h"
#include "data/mysql/MyErrors.h"
#include "data/mysql/MySqlApiDirect.h"
#include "tests/support/ScriptedPeer.h"

namespace orvane {
namespace {

using test::Bytes;
using test::Hex;
using test::Join;
using test::MySqlPacket;
using test::TBytes;
using test::TScriptedPeer;

constexpr uint16_t Caps41 = 0xA20F;  // long password, found rows, long flag, with db, 4.1, transactions, secure
constexpr uint32_t RoadFlags = CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS;
const std::string Password = "quillfernbastion";

TMySQLAPIDirect& Api() { return *MyAPIDirect(); }

// Deterministic 20-byte scramble where byte i is 0x21 + 3·i, so it runs 0x21, 0x24, … up to 0x21 +
// 57 = 0x5A. No byte is zero, so the NUL that ends the scramble in Greeting cannot be confused
// with scramble data.
TBytes TestScramble() {
    TBytes s(20);
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(0x21 + i * 3);
    return s;
}

// A protocol-10 greeting. full: with the 12 further scramble bytes;
// capsAtAll: false ends the packet right after the 8 scramble bytes and the
// filler.
TBytes Greeting(uint8_t protocol = 10, uint16_t caps = Caps41, bool full = true, bool capsAtAll = true,
                uint16_t status = 2) {
    // The thread id 0x2A (42) and the version string written here are what
    // ResponsePacketHasTheExactBytes reads back as ThreadId and ServerVersion. Only the first 8
    // scramble bytes go before the filler; the other 12 follow the capability block.
    TBytes s = TestScramble();
    TBytes g = Join({{protocol}, Bytes("5.5.5-10.11.99-Scripted"), {0}, {0x2A, 0, 0, 0}, TBytes(s.begin(), s.begin() + 8), {0}});
    // With capsAtAll false, the greeting stops after the filler byte, so the client sees no
    // capability bytes and ServerCapabilities stays 0, as
    // GreetingWithoutCapabilitiesGetsTheOldResponse expects.
    if (!capsAtAll) return g;
    // Capabilities and status are written little-endian, low byte first. The 33 here is the byte
    // the tests read back as ServerLanguage.
    g.insert(g.end(), {uint8_t(caps), uint8_t(caps >> 8), 33, uint8_t(status), uint8_t(status >> 8), 0, 0, 21});
    g.insert(g.end(), 10, 0);
    // With full false, the 12 trailing scramble bytes are left out, so the client knows only 8
    // bytes of scramble. EarlyFourOneTwoStepExchange relies on that to force the placeholder
    // response.
    if (full) {
        g.insert(g.end(), s.begin() + 8, s.end());
        g.push_back(0);
    }
    return g;
}

// A minimal OK packet: marker 0, affected rows 0, insert id 0, status 2 little-endian, and two
// zero warning bytes, seven bytes in all.
const TBytes Ok = {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};

// Writes a one-byte length prefix, so it is only right for strings shorter than 251 bytes. Every
// string passed to it in this file is that short.
TBytes LenEnc(const std::string& s) { return Join({{uint8_t(s.size())}, Bytes(s)}); }

// Builds a 4.1 column definition: six length-prefixed strings, then a block announced as 0x0C
// bytes long. The block holds charset 33 as two bytes, the length as four little-endian bytes, the
// type, two flag bytes, and three zero bytes.
TBytes ColumnDef(const std::string& name, uint8_t type, uint32_t length, uint16_t flags = 0) {
    return Join({LenEnc("def"), LenEnc("db"), LenEnc("t"), LenEnc("t"), LenEnc(name), LenEnc(name),
                 {0x0C, 33, 0, uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24), type,
                  uint8_t(flags), uint8_t(flags >> 8), 0, 0, 0}});
}

// The status is written last and little-endian. For example, Eof(0x0022) produces FE 00 00 22 00,
// and OneByteEofEndsTheRowsWithoutTouchingTheStatus reads that status back as ServerStatus 0x22.
TBytes Eof(uint16_t status = 2) { return {0xFE, 0, 0, uint8_t(status), uint8_t(status >> 8)}; }

// The 4.1 token the client should send, computed by the library's own ScramblePassword41 over the
// given scramble. It is copied into TBytes so it can be compared byte for byte.
TBytes Token(const std::string& password, const TBytes& scramble) {
    auto t = ScramblePassword41(password, scramble.data());
    return TBytes(t.begin(), t.end());
}

// The 3.23 answer, computed by ScramblePassword323 over the given scramble, for the old-password
// paths.
TBytes Old(const std::string& password, const TBytes& scramble) {
    auto t = ScramblePassword323(password, scramble.data());
    return TBytes(t.begin(), t.end());
}

// Session owns the handle. Connected is whatever mysql_real_connect returned, and null means the
// login failed. Error and Text dereference Session, so they must be called before the session is
// moved into mysql_close.
struct TClient {
    std::unique_ptr<MYSQL> Session;
    MYSQL* Connected = nullptr;
    int Error() const { return int(Session->ErrorNumber); }
    std::string Text() const { return Session->ErrorText; }
};

// Connect and read time-outs are set to 5 seconds, which bounds every login in this file. The
// charset option is set only when a name is given, which is how the empty-charset case leaves the
// client on its default. The client connects to loopback at the peer's port with database
// vavurozovudu and RoadFlags.
TClient Connect(const TScriptedPeer& peer, const std::string& charset = "utf8", const std::string& password = Password,
                const std::string& user = "root") {
    TClient c;
    c.Session = Api().mysql_init();
    Api().mysql_options(c.Session.get(), MYSQL_OPT_CONNECT_TIMEOUT, 5);
    Api().mysql_options(c.Session.get(), MYSQL_OPT_READ_TIMEOUT, 5);
    if (!charset.empty()) Api().mysql_options(c.Session.get(), MYSQL_SET_CHARSET_NAME, charset);
    c.Connected = Api().mysql_real_connect(c.Session.get(), "127.0.0.1", user, password, "vavurozovudu",
                                           unsigned(peer.Port()), "", RoadFlags);
    return c;
}

// The expected 4.1 response. It has the four flag bytes and four max-packet bytes fixed here, then
// the charset byte, 23 zero bytes, the user root with its NUL, the caller's password part, and the
// database with its NUL.
TBytes Response41(uint8_t charsetByte, const TBytes& passwordPart) {
    return Join({{0x8F, 0xA2, 0x03, 0x00}, {0x00, 0x00, 0x00, 0x40}, {charsetByte}, TBytes(23, 0), Bytes("root"), {0},
                 passwordPart, Bytes("vavurozovudu"), {0}});
}

// The charset byte follows the requested name case-sensitively: "utf8" gives 33, while "UTF8",
// "latin5" and no charset all give 8. An empty password sends a single zero length byte instead of
// the length 20 followed by the 20-byte token.
TEST(MySqlSession, ResponsePacketHasTheExactBytes) {
    struct Case {
        std::string Charset;
        std::string Password;
        TBytes Expected;
    } cases[] = {
        {"utf8", Password, Response41(33, Join({{20}, Token(Password, TestScramble())}))},
        {"UTF8", Password, Response41(8, Join({{20}, Token(Password, TestScramble())}))},
        {"latin5", Password, Response41(8, Join({{20}, Token(Password, TestScramble())}))},
        {"", Password, Response41(8, Join({{20}, Token(Password, TestScramble())}))},
        {"utf8", "", Response41(33, {0})},
    };
    for (const auto& c : cases) {
        TScriptedPeer peer;
        // The script sends the greeting as packet 0, reads the client's response, and answers with
        // OK as packet 2.
        peer.SendPacket(0, Greeting()).ReceivePacket().SendPacket(2, Ok);
        peer.Start();
        TClient client = Connect(peer, c.Charset, c.Password);
        ASSERT_TRUE(client.Connected) << client.Text();
        EXPECT_EQ(client.Session->ServerVersion, "5.5.5-10.11.99-Scripted");
        EXPECT_EQ(client.Session->ThreadId, 42u);
        EXPECT_EQ(client.Session->ServerLanguage, 33);
        Api().mysql_close(std::move(client.Session));
        // The peer is waited for only after mysql_close, because its capture must include the
        // COM_QUIT checked below.
        ASSERT_TRUE(peer.Wait()) << peer.Error();
        auto packets = peer.Packets();
        ASSERT_EQ(packets.size(), 1u);
        // The response answers greeting 0, so it carries sequence 1.
        EXPECT_EQ(packets[0].SequenceId, 1);
        EXPECT_EQ(Hex(packets[0].Payload), Hex(c.Expected)) << "charset '" << c.Charset << "'";
        // The session ends with COM_QUIT, sent without waiting for an answer.
        TBytes all = peer.Received();
        // COM_QUIT is framed as a 3-byte payload length of 1, sequence 0, then the command byte 1.
        EXPECT_EQ(TBytes(all.end() - 5, all.end()), (TBytes{1, 0, 0, 0, 1}));
    }
}

// Protocol 9 in the greeting stops the client before it sends anything. The script therefore has
// no further steps, and the error text names both versions.
TEST(MySqlSession, ProtocolOtherThan10IsAMismatch) {
    TScriptedPeer peer;
    peer.SendPacket(0, Greeting(9));
    peer.Start();
    TClient client = Connect(peer);
    EXPECT_EQ(client.Connected, nullptr);
    EXPECT_EQ(client.Error(), 2007);
    EXPECT_EQ(client.Text(), "Protocol mismatch. Server Version = 9 Client Version = 10");
}

TEST(MySqlSession, GreetingWithoutCapabilitiesGetsTheOldResponse) {
    TScriptedPeer peer;
    // The greeting ends right after the filler. The final OK is only three bytes long: marker,
    // affected rows and insert id, with no status or warning fields.
    peer.SendPacket(0, Greeting(10, 0, false, false)).ReceivePacket().SendPacket(2, {0x00, 0x00, 0x00});
    peer.Start();
    TClient client = Connect(peer);
    ASSERT_TRUE(client.Connected) << client.Text();
    // No capability bytes arrived, so 4.1 is off and the client falls back to the old response
    // form checked below.
    EXPECT_EQ(client.Session->ServerCapabilities, 0u);
    EXPECT_FALSE(client.Session->Is41());
    Api().mysql_close(std::move(client.Session));
    ASSERT_TRUE(peer.Wait()) << peer.Error();
    // 2 bytes of flags (4.1 dropped), 3 bytes of max packet (its low 16
    // bits: 0), user, the 3.23 scramble and NUL; no database.
    TBytes expected = Join({{0x8F, 0xA0}, {0, 0, 0}, Bytes("root"), {0}, Old(Password, TestScramble()), {0}});
    EXPECT_EQ(Hex(peer.Packets()[0].Payload), Hex(expected));
}

// A lone 0xFE after the response asks for the old password. The client answers with the
// NUL-terminated 3.23 scramble over the greeting's scramble as packet 3, and the server's OK is
// packet 4.
TEST(MySqlSession, OldPasswordRequestIsAnsweredWithThe323ScrambleAsPacket3) {
    TScriptedPeer peer;
    peer.SendPacket(0, Greeting()).ReceivePacket().SendPacket(2, {0xFE}).ReceivePacket().SendPacket(4, Ok);
    peer.Start();
    TClient client = Connect(peer);
    ASSERT_TRUE(client.Connected) << client.Text();
    Api().mysql_close(std::move(client.Session));
    ASSERT_TRUE(peer.Wait()) << peer.Error();
    auto packets = peer.Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].SequenceId, 3);
    EXPECT_EQ(Hex(packets[1].Payload), Hex(Join({Old(Password, TestScramble()), {0}})));
}

// The password contains a space and a tab, but s1 hashes it with both removed. The SHA-1 case
// therefore expects that whitespace is dropped before hashing. The greeting carries only 8
// scramble bytes, so both cases need a second exchange.
TEST(MySqlSession, EarlyFourOneTwoStepExchange) {
    const std::string password = "quill fern\tbastion";
    TBytes salt = {'A', 'b', 'c', 'd'};
    TBytes fresh(20);
    for (size_t i = 0; i < 20; ++i) fresh[i] = uint8_t(0x40 + i);
    TSHA1Managed sha;
    auto s1 = sha.HashBytes("quillfernbastion");
    sha.Initialize();
    sha.Update(salt.data(), 4);
    sha.Update(s1.data(), 20);
    auto t = sha.Final();
    TBytes sha1Reply(20);
    // Reply byte i is fresh[i] XOR SHA1(salt + SHA1(password))[i] XOR SHA1(password)[i], with no
    // trailing NUL. The fresh scramble comes after the 4-byte salt, in the server's answer.
    for (size_t i = 0; i < 20; ++i) sha1Reply[i] = uint8_t(fresh[i] ^ t[i] ^ s1[i]);
    struct Case {
        const char* Name;
        TBytes Answer;
        TBytes Reply;
    } cases[] = {
        {"'*': new scramble, 3.23 answer", Join({{'*', 1, 2, 3}, fresh}), Join({Old(password, fresh), {0}})},
        {"SHA-1 two-step", Join({salt, fresh}), sha1Reply},
    };
    for (const auto& c : cases) {
        TScriptedPeer peer;
        // The server's second answer goes out as packet 2 and its final OK as packet 4. The
        // client's follow-up in between must carry sequence 3.
        peer.SendPacket(0, Greeting(10, Caps41, false)).ReceivePacket().SendPacket(2, c.Answer).ReceivePacket().SendPacket(4, Ok);
        peer.Start();
        TClient client = Connect(peer, "utf8", password);
        ASSERT_TRUE(client.Connected) << c.Name << client.Text();
        Api().mysql_close(std::move(client.Session));
        ASSERT_TRUE(peer.Wait()) << peer.Error();
        auto packets = peer.Packets();
        ASSERT_EQ(packets.size(), 2u) << c.Name;
        // Only 8 scramble bytes known: the first response carries a placeholder.
        EXPECT_EQ(Hex(packets[0].Payload), Hex(Response41(33, Join({TBytes(8, 'x'), {0}})))) << c.Name;
        EXPECT_EQ(packets[1].SequenceId, 3) << c.Name;
        EXPECT_EQ(Hex(packets[1].Payload), Hex(c.Reply)) << c.Name;
    }
}

// The server may ask to switch the authentication method. The native one
// is answered with the token over the request's own scramble; anything else
// fails the login instead of passing for success.
TEST(MySqlSession, AuthenticationSwitchIsAnsweredOrRefused) {
    // This scramble differs from TestScramble. A token computed over it proves the client used the
    // switch request's own scramble, not the greeting's.
    TBytes other(20, 0x55);
    {
        TScriptedPeer peer;
        peer.SendPacket(0, Greeting())
            .ReceivePacket()
            .SendPacket(2, Join({{0xFE}, Bytes("mysql_native_password"), {0}, other, {0}}))
            .ReceivePacket()
            .SendPacket(4, Ok);
        peer.Start();
        TClient client = Connect(peer);
        ASSERT_TRUE(client.Connected) << client.Text();
        Api().mysql_close(std::move(client.Session));
        ASSERT_TRUE(peer.Wait()) << peer.Error();
        auto packets = peer.Packets();
        ASSERT_EQ(packets.size(), 2u);
        EXPECT_EQ(packets[1].SequenceId, 3);
        EXPECT_EQ(Hex(packets[1].Payload), Hex(Token(Password, other)));
    }
    // For each unsupported plugin, the script ends after the switch request. The client must stop
    // there with 2012 and a text that names the plugin.
    for (std::string plugin : {"caching_sha2_password", "mysql_old_password", "client_ed25519"}) {
        TScriptedPeer peer;
        peer.SendPacket(0, Greeting()).ReceivePacket().SendPacket(2, Join({{0xFE}, Bytes(plugin), {0}, other, {0}}));
        peer.Start();
        TClient client = Connect(peer);
        EXPECT_EQ(client.Connected, nullptr) << plugin;
        EXPECT_EQ(client.Error(), 2012) << plugin;
        EXPECT_EQ(client.Text(), "Error in server handshake\r\nThe server asks for the authentication method '" + plugin +
                                     "', which this client does not support");
    }
}

// A logged-in client against a peer whose script continues with `then`.
TClient LoggedIn(TScriptedPeer& peer, const std::function<void(TScriptedPeer&)>& then) {
    peer.SendPacket(0, Greeting()).ReceivePacket().SendPacket(2, Ok);
    then(peer);
    peer.Start();
    return Connect(peer);
}

// Returns mysql_real_query's result unchanged: 0 on success, otherwise the error number the tests
// compare against.
int Query(TClient& c, const std::string& sql) {
    return Api().mysql_real_query(c.Session.get(), sql.data(), (unsigned long)sql.size());
}

TEST(MySqlSession, LocalInfileRequestIsRefusedWithoutSendingTheFile) {
    TScriptedPeer peer;
    // The server requests a file with 0xFB and a path as packet 1. The client must answer with an
    // empty packet 2. The server's OK as packet 3 then closes the statement, and the last step
    // answers the ping.
    TClient client = LoggedIn(peer, [](TScriptedPeer& p) {
        p.ReceivePacket()
            .SendPacket(1, Join({{0xFB}, Bytes("/etc/passwd")}))
            .ReceivePacket()
            .SendPacket(3, Ok)
            .ReceivePacket()
            .SendPacket(1, Ok);
    });
    ASSERT_TRUE(client.Connected) << client.Text();
    // The statement still reports 2000 even though the server sent OK. The refusal is what makes
    // it fail.
    EXPECT_EQ(Query(client, "LOAD DATA LOCAL INFILE 'x' INTO TABLE t"), 2000);
    EXPECT_EQ(client.Text(), "Unknown MySQL error\r\nThe server asked for the local file '/etc/passwd'; "
                             "this client does not send local files");
    EXPECT_EQ(client.Session->Status, MYSQL_STATUS_READY);
    // The ping only succeeds if the refusal left the exchange in step. Its packet is the fourth
    // one the peer captures.
    EXPECT_EQ(Api().mysql_ping(client.Session.get()), 0);
    Api().mysql_close(std::move(client.Session));
    ASSERT_TRUE(peer.Wait()) << peer.Error();
    auto packets = peer.Packets();
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[2].SequenceId, 2);
    EXPECT_TRUE(packets[2].Payload.empty()) << "the file went out: " << Hex(packets[2].Payload);
    EXPECT_EQ(packets[3].Payload, TBytes{COM_PING});
}

TEST(MySqlSession, OneByteEofEndsTheRowsWithoutTouchingTheStatus) {
    TScriptedPeer peer;
    TClient client = LoggedIn(peer, [](TScriptedPeer& p) {
        // After the column definitions, the EOF carries status 0x22. The row ends with a bare
        // one-byte 0xFE, which has no status field to overwrite it.
        p.ReceivePacket()
            .SendPacket(1, {0x01})
            .SendPacket(2, ColumnDef("A40", MYSQL_TYPE_VAR_STRING, 40))
            .SendPacket(3, Eof(0x0022))
            .SendPacket(4, {0x01, '7'})
            .SendPacket(5, {0xFE});
    });
    ASSERT_TRUE(client.Connected) << client.Text();
    ASSERT_EQ(Query(client, "SELECT A40 FROM t"), 0);
    EXPECT_EQ(client.Session->ServerStatus, 0x22);
    // Unread rows keep the session in MYSQL_STATUS_GET_RESULT. It returns to READY only when the
    // fetch loop reaches the end marker.
    EXPECT_EQ(client.Session->Status, MYSQL_STATUS_GET_RESULT);
    auto result = Api().mysql_use_result(client.Session.get());
    ASSERT_TRUE(result);
    MYSQL_ROW row = Api().mysql_fetch_row(result.get());
    ASSERT_TRUE(row);
    EXPECT_EQ(Api().ValueAsString(row, 0), "7");
    EXPECT_EQ(Api().mysql_fetch_row(result.get()), nullptr);
    EXPECT_EQ(client.Error(), 0);
    EXPECT_EQ(client.Session->ServerStatus, 0x22);
    EXPECT_EQ(client.Session->Status, MYSQL_STATUS_READY);
    Api().mysql_free_result(std::move(result));
    Api().mysql_close(std::move(client.Session));
}

// The expected lengths and NUM_FLAG answers come from FetchField. The first EOF ends the
// definitions, and the second ends an empty row set, so the single fetch returns null.
TEST(MySqlSession, ColumnDefinitionsFlagsAndLengths) {
    TScriptedPeer peer;
    TClient client = LoggedIn(peer, [](TScriptedPeer& p) {
        p.ReceivePacket()
            .SendPacket(1, {0x05})
            .SendPacket(2, ColumnDef("ts19", MYSQL_TYPE_TIMESTAMP, 19))
            .SendPacket(3, ColumnDef("ts14", MYSQL_TYPE_TIMESTAMP, 14))
            .SendPacket(4, ColumnDef("y", MYSQL_TYPE_YEAR, 4))
            .SendPacket(5, ColumnDef("big", MYSQL_TYPE_BLOB, 4294967295u))
            .SendPacket(6, ColumnDef("d", MYSQL_TYPE_NEWDECIMAL, 14))
            .SendPacket(7, Eof())
            .SendPacket(8, Eof());
    });
    ASSERT_TRUE(client.Connected) << client.Text();
    ASSERT_EQ(Query(client, "SELECT 1"), 0);
    auto result = Api().mysql_use_result(client.Session.get());
    ASSERT_TRUE(result);
    struct Expect {
        const char* Name;
        bool Num;
        int Length;
    } expect[] = {{"ts19", false, 19}, {"ts14", true, 14}, {"y", true, 4}, {"big", false, 65535}, {"d", false, 14}};
    for (unsigned i = 0; i < 5; ++i) {
        TMYSQL_FIELD f;
        Api().FetchField(result.get(), i, f, false);
        EXPECT_EQ(f.Name, expect[i].Name);
        EXPECT_EQ((f.Flags & NUM_FLAG) != 0, expect[i].Num) << f.Name;
        EXPECT_EQ(f.Length, expect[i].Length) << f.Name;
    }
    EXPECT_EQ(result->FieldInfos()[3].Length, 4294967295u);
    EXPECT_EQ(Api().mysql_fetch_row(result.get()), nullptr);
    Api().mysql_free_result(std::move(result));
    Api().mysql_close(std::move(client.Session));
}

// With rows still unread after mysql_use_result, the query, ping and next_result calls each fail
// locally with 2014. Only mysql_free_result reads the pending row and EOF.
TEST(MySqlSession, CommandWhileRowsAreUnreadSendsNothing) {
    TScriptedPeer peer;
    TClient client = LoggedIn(peer, [](TScriptedPeer& p) {
        p.ReceivePacket()
            .SendPacket(1, {0x01})
            .SendPacket(2, ColumnDef("a", MYSQL_TYPE_LONG, 11))
            .SendPacket(3, Eof())
            .SendPacket(4, {0x01, '1'})
            .SendPacket(5, Eof());
    });
    ASSERT_TRUE(client.Connected) << client.Text();
    ASSERT_EQ(Query(client, "SELECT a FROM t"), 0);
    auto result = Api().mysql_use_result(client.Session.get());
    ASSERT_TRUE(result);
    EXPECT_EQ(Query(client, "SELECT 2"), 2014);
    EXPECT_EQ(Api().mysql_ping(client.Session.get()), 2014);
    EXPECT_EQ(Api().mysql_next_result(client.Session.get()), 2014);
    EXPECT_EQ(client.Text(), "Commands out of sync;  You can't run this command now\r\nmysql.status = 2");
    Api().mysql_free_result(std::move(result));  // drains the row and the EOF
    EXPECT_EQ(client.Session->Status, MYSQL_STATUS_READY);
    Api().mysql_close(std::move(client.Session));
    ASSERT_TRUE(peer.Wait()) << peer.Error();
    // After the query only COM_QUIT left the client.
    TBytes all = peer.Received();
    TBytes query = MySqlPacket(0, Join({{COM_QUERY}, Bytes("SELECT a FROM t")}));
    // The last query.size() + 5 bytes the client sent must be exactly the query packet followed by
    // COM_QUIT. This proves none of the refused commands reached the wire.
    TBytes tail(all.end() - long(query.size() + 5), all.end());
    EXPECT_EQ(Hex(tail), Hex(Join({query, {1, 0, 0, 0, 1}})));
}

TEST(MySqlSession, NextResultWithoutMoreResultsReadsNothing) {
    TScriptedPeer peer;
    TClient client = LoggedIn(peer, [](TScriptedPeer& p) {
        // The first OK reports 3 affected rows, insert id 0, status 2 and 1 warning. The second OK
        // answers the ping.
        p.ReceivePacket().SendPacket(1, {0x00, 0x03, 0x00, 0x02, 0x00, 0x01, 0x00}).ReceivePacket().SendPacket(1, Ok);
    });
    ASSERT_TRUE(client.Connected) << client.Text();
    ASSERT_EQ(Query(client, "UPDATE t SET a = 1"), 0);
    EXPECT_EQ(Api().mysql_affected_rows(client.Session.get()), 3);
    EXPECT_EQ(client.Session->WarningCount, 1);
    // The status has no more-results bit, so next_result returns -1 without reading. It also
    // resets affected rows to -1. If it had read, the ping that follows would consume the wrong
    // packet.
    EXPECT_EQ(Api().mysql_next_result(client.Session.get()), -1);
    EXPECT_EQ(Api().mysql_affected_rows(client.Session.get()), -1);
    EXPECT_EQ(Api().mysql_ping(client.Session.get()), 0);
    Api().mysql_close(std::move(client.Session));
    ASSERT_TRUE(peer.Wait()) << peer.Error();
}

// Unread rows are skipped in 64 KB pieces; the bytes that continue a
// full-size packet are never taken for an EOF marker.
TEST(MySqlSession, FreeingAResultDrainsLargeAndContinuedRows) {
    TBytes big(100000, 'b');
    big[0] = 0xFD;  // a 3-byte length prefix, then the value
    big[1] = uint8_t((100000 - 4) & 0xFF);
    big[2] = uint8_t((100000 - 4) >> 8);
    big[3] = uint8_t((100000 - 4) >> 16);
    // A payload of exactly 0xFFFFFF bytes means the row continues in the next packet. The short
    // packet that follows it starts with 0xFE but is part of the row, not an end marker.
    TBytes full(0xFFFFFF, 'f');
    TScriptedPeer peer;
    TClient client = LoggedIn(peer, [&](TScriptedPeer& p) {
        p.ReceivePacket()
            .SendPacket(1, {0x01})
            .SendPacket(2, ColumnDef("a", MYSQL_TYPE_BLOB, 16777215))
            .SendPacket(3, Eof())
            .SendPacket(4, {0x01, 'x'})
            .SendPacket(5, big)
            .SendPacket(6, full)
            .SendPacket(7, {0xFE, 0, 0})  // continues the full packet
            .SendPacket(8, Eof(0x0002))
            .ReceivePacket()
            .SendPacket(1, Ok);
    });
    ASSERT_TRUE(client.Connected) << client.Text();
    ASSERT_EQ(Query(client, "SELECT a FROM t"), 0);
    auto result = Api().mysql_use_result(client.Session.get());
    ASSERT_TRUE(result);
    ASSERT_TRUE(Api().mysql_fetch_row(result.get()));
    Api().mysql_free_result(std::move(result));
    EXPECT_EQ(client.Error(), 0);
    EXPECT_EQ(client.Session->Status, MYSQL_STATUS_READY);
    EXPECT_EQ(Api().mysql_ping(client.Session.get()), 0) << client.Text();
    Api().mysql_close(std::move(client.Session));
    ASSERT_TRUE(peer.Wait()) << peer.Error();
}

// A server without the 4.1 protocol: 5-part column definitions, OK packets
// without warning count.
TEST(MySqlSession, PreFourOneColumnDefinitionsAndOkPackets) {
    // CLIENT_LONG_FLAG decides whether the flags take two bytes or one. The count byte in front
    // covers the flags and the one decimals byte together, so it is 3 or 2.
    for (bool longFlag : {true, false}) {
        uint16_t caps = uint16_t(CLIENT_TRANSACTIONS | CLIENT_CONNECT_WITH_DB | (longFlag ? uint32_t(CLIENT_LONG_FLAG) : 0u));
        TBytes flagsAndDecimals = longFlag ? TBytes{0x03, 0x00, 0x02} : TBytes{0x03, 0x02};
        // Pre-4.1 definitions hold five length-prefixed parts: table, name, a 3-byte length of 40,
        // a 1-byte type, and the flags with decimals. Table and name stand in for their
        // original-name fields as well.
        TBytes def = Join({LenEnc("AYAR"), LenEnc("A40"), {3, 40, 0, 0}, {1, MYSQL_TYPE_VAR_STRING},
                           {uint8_t(flagsAndDecimals.size())}, flagsAndDecimals});
        TScriptedPeer peer;
        peer.SendPacket(0, Greeting(10, caps, true))
            .ReceivePacket()
            .SendPacket(2, {0x00, 0x00, 0x00, 0x02, 0x00})
            .ReceivePacket()
            .SendPacket(1, {0x01})
            .SendPacket(2, def)
            .SendPacket(3, {0xFE})
            .SendPacket(4, {0x01, '1'})
            .SendPacket(5, {0xFE})
            .ReceivePacket()
            .SendPacket(1, Join({{0x00, 0x01, 0x00, 0x02, 0x00}, {0x05}, Bytes("hello")}));
        peer.Start();
        TClient client = Connect(peer);
        ASSERT_TRUE(client.Connected) << client.Text();
        EXPECT_FALSE(client.Session->Is41());
        ASSERT_EQ(Query(client, "SELECT A40 FROM AYAR"), 0) << client.Text();
        auto result = Api().mysql_use_result(client.Session.get());
        ASSERT_TRUE(result);
        TMYSQL_FIELD f;
        Api().FetchField(result.get(), 0, f, true);
        EXPECT_EQ(f.Name, "A40");
        EXPECT_EQ(f.OrgName, "A40");
        EXPECT_EQ(f.Table, "AYAR");
        EXPECT_EQ(f.OrgTable, "AYAR");
        EXPECT_EQ(f.Type, MYSQL_TYPE_VAR_STRING);
        EXPECT_EQ(f.Length, 120);  // unicode on a pre-4.1 session: 3 bytes per character
        // Flags 3 and scale 2 must come out the same whether the flags were sent in one byte or
        // two.
        EXPECT_EQ(f.Flags, 3);
        EXPECT_EQ(f.Scale, 2);
        MYSQL_ROW row = Api().mysql_fetch_row(result.get());
        ASSERT_TRUE(row);
        EXPECT_EQ(Api().ValueAsString(row, 0), "1");
        EXPECT_EQ(Api().mysql_fetch_row(result.get()), nullptr);
        Api().mysql_free_result(std::move(result));
        ASSERT_EQ(Query(client, "UPDATE AYAR SET A40 = '1'"), 0) << client.Text();
        EXPECT_EQ(Api().mysql_affected_rows(client.Session.get()), 1);
        EXPECT_EQ(Api().mysql_info(client.Session.get()), "hello");
        Api().mysql_close(std::move(client.Session));
        ASSERT_TRUE(peer.Wait()) << peer.Error();
        // The old response: 2 bytes of flags, then 3 bytes of max packet.
        EXPECT_EQ(peer.Packets()[0].Payload[2], 0);
    }
}

TEST(MySqlSession, MalformedRowsAndAnswersAreRejected) {
    struct Case {
        const char* Name;
        TBytes Row;
        int Code;
    } cases[] = {
        {"length past the end", {0x05, 'a', 'b'}, 2027},
        {"0xFC length cut", {0xFC, 0x01}, 2027},
        {"empty packet", {}, 2027},
        {"second column missing", {0x01, 'a'}, 2027},
    };
    for (const auto& c : cases) {
        TScriptedPeer peer;
        TClient client = LoggedIn(peer, [&](TScriptedPeer& p) {
            p.ReceivePacket()
                .SendPacket(1, {0x02})
                .SendPacket(2, ColumnDef("a", MYSQL_TYPE_VAR_STRING, 10))
                .SendPacket(3, ColumnDef("b", MYSQL_TYPE_VAR_STRING, 10))
                .SendPacket(4, Eof())
                .SendPacket(5, c.Row);
        });
        ASSERT_TRUE(client.Connected) << client.Text();
        ASSERT_EQ(Query(client, "SELECT a, b FROM t"), 0);
        auto result = Api().mysql_use_result(client.Session.get());
        ASSERT_TRUE(result);
        EXPECT_EQ(Api().mysql_fetch_row(result.get()), nullptr) << c.Name;
        EXPECT_EQ(client.Error(), c.Code) << c.Name;
        EXPECT_EQ(client.Session->Status, MYSQL_STATUS_READY) << c.Name;
        Api().mysql_free_result(std::move(result));
        Api().mysql_close(std::move(client.Session));
    }
    // A header announcing more columns than are defined.
    TScriptedPeer peer;
    // The header announces 3 columns but only one definition arrives before the EOF. The query
    // itself fails with 2027, before any result exists.
    TClient client = LoggedIn(peer, [](TScriptedPeer& p) {
        p.ReceivePacket().SendPacket(1, {0x03}).SendPacket(2, ColumnDef("a", MYSQL_TYPE_LONG, 11)).SendPacket(3, Eof());
    });
    ASSERT_TRUE(client.Connected);
    EXPECT_EQ(Query(client, "SELECT 1"), 2027);
}

// A server that sends garbage where rows or their definitions belong. Every
// run ends with a clear error (a code and a text) within the read time-out
// the caller set, and the session is then ready or closed: the next
// statement fails at once instead of hanging or reading the rest of the
// broken answer.
struct THostileCase {
    // Used in failure messages to say which case broke.
    std::string Name;
    // Runs after the peer has read the query, so the first packet it sends should carry sequence
    // 1.
    std::function<void(TScriptedPeer&)> Answer;  // after the query is read
};

// Logs in, then lowers the read time-out to 1 second, so the login still had 5 seconds. It then
// runs the query and drains every row. The whole attempt must end with a non-zero error and a text
// within 2.5 seconds, and afterwards the next statement must fail in under 0.5 seconds.
void ExpectClearErrorWithinTheReadTimeOut(const THostileCase& c) {
    constexpr int ReadTimeOut = 1;  // seconds
    TScriptedPeer peer;
    TClient client = LoggedIn(peer, [&](TScriptedPeer& p) {
        p.ReceivePacket();
        c.Answer(p);
        // After its script the peer keeps the connection open, reading,
        // until the client closes it.
    });
    ASSERT_TRUE(client.Connected) << c.Name << ": " << client.Text();
    MYSQL* mysql = client.Session.get();
    Api().mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, ReadTimeOut);
    auto started = std::chrono::steady_clock::now();
    int error = Query(client, "SELECT a, b FROM t");
    if (error == 0) {
        auto result = Api().mysql_use_result(mysql);
        if (result) {
            // The rows are drained until the fetch returns null, because a hostile answer may pass
            // the query step and only fail part-way through the rows.
            while (Api().mysql_fetch_row(result.get())) {
            }
            error = client.Error();
            Api().mysql_free_result(std::move(result));
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_NE(error, 0) << c.Name << ": the garbage was taken for an answer";
    EXPECT_FALSE(client.Text().empty()) << c.Name << ": error " << error << " without a text";
    // The 1.5 seconds on top of the time-out leave room for the time the client spends around the
    // one read that can wait.
    EXPECT_LT(seconds, ReadTimeOut + 1.5) << c.Name << ": " << client.Text();
    // Never stuck: ready, and the next statement fails at once (the broken
    // connection was closed) rather than reading what is left.
    EXPECT_EQ(mysql->Status, MYSQL_STATUS_READY) << c.Name;
    started = std::chrono::steady_clock::now();
    // The peer is still connected and reading at this point. This statement could only fail at
    // once if the client had closed or refused the broken connection on its side.
    EXPECT_NE(Query(client, "SELECT 1"), 0) << c.Name;
    EXPECT_FALSE(client.Text().empty()) << c.Name;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 0.5) << c.Name;
    Api().mysql_close(std::move(client.Session));
}

// Two VARCHAR columns, then the given row packets.
std::function<void(TScriptedPeer&)> RowsAfterTwoColumns(std::vector<TBytes> rows) {
    return [rows](TScriptedPeer& p) {
        p.SendPacket(1, {0x02})
            .SendPacket(2, ColumnDef("a", MYSQL_TYPE_VAR_STRING, 10))
            .SendPacket(3, ColumnDef("b", MYSQL_TYPE_VAR_STRING, 10))
            .SendPacket(4, Eof());
        uint8_t id = 5;
        for (const auto& row : rows) p.SendPacket(id++, row);
    };
}

TEST(MySqlSession, GarbageRowsEndWithAClearErrorWithinTheReadTimeOut) {
    std::vector<THostileCase> cases = {
        {"0xFF starting the second value", RowsAfterTwoColumns({{0x01, 'a', 0xFF, 0x00}})},
        {"0xFF alone where a row belongs", RowsAfterTwoColumns({{0x01, 'a', 0x01, 'b'}, {0xFF}})},
        {"0xFF and one byte where a row belongs", RowsAfterTwoColumns({{0xFF, 0x01}})},
        {"length past the end", RowsAfterTwoColumns({{0x05, 'a', 0x01, 'b'}})},
        {"2-byte length past the end", RowsAfterTwoColumns({{0x01, 'a', 0xFC, 0xFF, 0xFF, 'b'}})},
        {"8-byte length past the end", RowsAfterTwoColumns({{0x01, 'a', 0xFE, 1, 0, 0, 0, 1, 0, 0, 0, 'b'}})},
        {"more values than columns", RowsAfterTwoColumns({{0x01, 'a', 0x01, 'b', 0x01, 'c'}})},
        {"fewer values than columns", RowsAfterTwoColumns({{0x01, 'a'}})},
        {"cut EOF after the rows", RowsAfterTwoColumns({{0x01, 'a', 0x01, 'b'}, {0xFE, 0x00, 0x00}})},
        {"column count above the definitions",
         [](TScriptedPeer& p) {
             p.SendPacket(1, {0x03})
                 .SendPacket(2, ColumnDef("a", MYSQL_TYPE_VAR_STRING, 10))
                 .SendPacket(3, ColumnDef("b", MYSQL_TYPE_VAR_STRING, 10))
                 .SendPacket(4, Eof());
         }},
        {"column count below the definitions",
         [](TScriptedPeer& p) {
             p.SendPacket(1, {0x01})
                 .SendPacket(2, ColumnDef("a", MYSQL_TYPE_VAR_STRING, 10))
                 .SendPacket(3, ColumnDef("b", MYSQL_TYPE_VAR_STRING, 10))
                 .SendPacket(4, Eof());
         }},
        {"column count of 2^40", [](TScriptedPeer& p) { p.SendPacket(1, {0xFE, 0, 0, 0, 0, 1, 0, 0, 0}); }},
        {"cut column definition",
         [](TScriptedPeer& p) {
             TBytes def = ColumnDef("a", MYSQL_TYPE_VAR_STRING, 10);
             p.SendPacket(1, {0x01}).SendPacket(2, TBytes(def.begin(), def.end() - 3));
         }},
        {"header announcing more bytes than come",
         [](TScriptedPeer& p) { p.Send({0x40, 0x00, 0x00, 0x01, 0x01}); }},
    };
    // Random bytes, not even framed, right after the column definitions.
    for (unsigned seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        TBytes noise(48);
        for (auto& b : noise) b = uint8_t(random());
        cases.push_back({"random bytes after the definitions, seed " + std::to_string(seed), [noise](TScriptedPeer& p) {
                             p.SendPacket(1, {0x02})
                                 .SendPacket(2, ColumnDef("a", MYSQL_TYPE_VAR_STRING, 10))
                                 .SendPacket(3, ColumnDef("b", MYSQL_TYPE_VAR_STRING, 10))
                                 .Send(noise);
                         }});
        cases.push_back({"random packet where the EOF belongs, seed " + std::to_string(seed), [noise, seed](TScriptedPeer& p) {
                             p.SendPacket(1, {0x02})
                                 .SendPacket(2, ColumnDef("a", MYSQL_TYPE_VAR_STRING, 10))
                                 .SendPacket(3, ColumnDef("b", MYSQL_TYPE_VAR_STRING, 10))
                                 .SendPacket(4, TBytes(noise.begin(), noise.begin() + seed * 5));
                         }});
        cases.push_back({"random row after the EOF, seed " + std::to_string(seed),
                         RowsAfterTwoColumns({TBytes(noise.begin(), noise.begin() + 1 + seed * 7)})});
    }
    for (const auto& c : cases) ExpectClearErrorWithinTheReadTimeOut(c);
}

// A hostile server in the login of the current methods: whatever it
// answers (cut, looping, oversized or escape-laden data, switches it cannot
// back), the connect ends soon with an error that has a text, and the
// password never leaves in clear.
TEST(MySqlSession, HostileLoginAnswersEndTheConnectWithAClearError) {
    // This greeting sets CLIENT_PLUGIN_AUTH in the upper capability bytes, carries the full
    // scramble, and names caching_sha2_password as the server's method.
    TBytes scramble = TestScramble();
    // The upper 16 bits of the capability word, written into the greeting's second capability
    // field.
    uint16_t high = CLIENT_PLUGIN_AUTH >> 16;
    TBytes greeting = Join({{10}, Bytes("8.4.3-hostile"), {0}, {7, 0, 0, 0}, TBytes(scramble.begin(), scramble.begin() + 8),
                            {0}, {uint8_t(Caps41), uint8_t(Caps41 >> 8), 33, 2, 0, uint8_t(high), uint8_t(high >> 8), 21},
                            TBytes(10, 0), TBytes(scramble.begin() + 8, scramble.end()), {0},
                            Bytes("caching_sha2_password"), {0}});
    struct Case {
        std::string Name;
        // Each answer is sent after the client's latest packet has been read. A fast-path
        // announcement is the exception: it is sent without waiting.
        std::vector<TBytes> Answers;  // each read by the client after its next packet
    } cases[] = {
        {"more data that is empty", {{0x01}}},
        {"fast path announced again and again", {{0x01, 0x03}, {0x01, 0x03}, {0x01, 0x03}, {0x01, 0x03}, {0x01, 0x03},
                                                  {0x01, 0x03}, {0x01, 0x03}, {0x01, 0x03}}},
        {"a key with escape sequences", {{0x01, 0x04}, Join({{0x01}, Bytes("-----BEGIN \x1b[2J-----END ")})}},
        {"a key larger than any", {{0x01, 0x04}, Join({{0x01}, Bytes("-----BEGIN PUBLIC KEY-----\n"), TBytes(20000, 'A'),
                                                    Bytes("\n-----END PUBLIC KEY-----\n")})}},
        {"armoured garbage as the key", {{0x01, 0x04}, Join({{0x01}, Bytes("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n")})}},
        {"a switch to clear text over TCP", {Join({{0xFE}, Bytes("mysql_clear_password"), {0}})}},
        {"a switch to a method of its own", {Join({{0xFE}, Bytes("hostile_plugin"), {0}, scramble, {0}})}},
        {"a switch without a name's end", {Join({{0xFE}, Bytes("caching_sha2_password")})}},
        {"switches back and forth", {Join({{0xFE}, Bytes("mysql_native_password"), {0}, scramble, {0}}),
                                     Join({{0xFE}, Bytes("caching_sha2_password"), {0}, scramble, {0}})}},
        {"an ERR without its code", {{0xFF, 0x15}}},
        {"an OK cut after its marker", {{0x00}}},
    };
    for (const auto& c : cases) {
        TScriptedPeer peer;
        peer.SendPacket(0, greeting);
        // The greeting is 0 and the client's response 1, so the server's first answer is 2. Each
        // later answer skips one id for the client's reply. After a fast-path announcement with id
        // n, the next answer gets n + 1.
        uint8_t seq = 2;
        peer.ReceivePacket();
        for (const TBytes& answer : c.Answers) {
            peer.SendPacket(seq, answer);
            seq = uint8_t(seq + 2);
            // A fast-path announcement is followed by the server's next
            // packet without an answer of the client's.
            if (answer == TBytes{0x01, 0x03}) {
                seq = uint8_t(seq - 1);
                continue;
            }
            peer.ReceivePacket();
        }
        peer.SetStepTimeout(2000);
        peer.Start();
        auto started = std::chrono::steady_clock::now();
        TClient client = Connect(peer);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(client.Connected, nullptr) << c.Name;
        EXPECT_NE(client.Error(), 0) << c.Name;
        EXPECT_FALSE(client.Text().empty()) << c.Name;
        // Connect's 5-second time-outs bound each wait. The 6-second limit leaves about one second
        // for everything else.
        EXPECT_LT(seconds, 6.0) << c.Name;
        client.Session.reset();
        peer.Wait(3000);
        TBytes all = peer.Received();
        // Everything the client sent is searched for the plain password. Unsupported switches,
        // including the one to clear text, must fail without sending it.
        EXPECT_EQ(std::search(all.begin(), all.end(), Password.begin(), Password.end()), all.end())
            << c.Name << ": the password crossed in clear";
    }
}

// Sessions on different threads share nothing: while one is stuck sending
// a large statement to a server that does not read, another completes its
// statement at once.
TEST(MySqlSession, ASessionBlockedInSendDoesNotHoldUpOthers) {
    TScriptedPeer stalled, healthy;
    // The stalled peer logs in, then reads nothing for 1.5 seconds. A 16 MiB statement sent to it
    // blocks in send once the socket buffers fill.
    TClient a = LoggedIn(stalled, [](TScriptedPeer& p) { p.Pause(1500); });  // reads nothing for 1.5 s
    TClient b = LoggedIn(healthy, [](TScriptedPeer& p) { p.ReceivePacket().SendPacket(1, Ok); });
    ASSERT_TRUE(a.Connected) << a.Text();
    ASSERT_TRUE(b.Connected) << b.Text();
    Api().mysql_options(a.Session.get(), MYSQL_OPT_READ_TIMEOUT, 1);
    // 16 << 20 is 16,777,216 bytes. Only the first seven are replaced, so the statement starts
    // with "SELECT ".
    std::string big(16 << 20, 'x');  // far more than the socket buffers hold
    big.replace(0, 7, "SELECT ");
    // The thread captures a and big by reference. It is joined before a is closed and before big
    // goes out of scope.
    std::thread sender([&] { Query(a, big); });
    // The 200 ms pause gives the sender time to fill the buffers and block before the healthy
    // session is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Query(b, "UPDATE t SET v = 1"), 0) << b.Text();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    sender.join();
    // 0.8 seconds is well under the stalled peer's 1.5-second pause. Meeting it shows the healthy
    // session never waited on the blocked one.
    EXPECT_LT(seconds, 0.8) << "the second session waited for the first";
    Api().mysql_close(std::move(a.Session));
    Api().mysql_close(std::move(b.Session));
}

}  // namespace
}  // namespace orvane
