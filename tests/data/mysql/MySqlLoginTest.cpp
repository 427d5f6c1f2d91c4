// The login conversation from byte vectors alone: each case feeds the
// server's packets to the state machine and checks every step it answers.
#include "data/mysql/MySqlLogin.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestRsaKey.h"

namespace orvane {
namespace {

using test::Bytes;
using test::Hex;
using test::Join;
using test::TBytes;

// All expected scrambles and cipher texts are computed from this password. It is 16 characters, or
// 17 bytes with the NUL that the clear and RSA forms append.
const std::string Password = "quillfernbastion";
constexpr uint32_t RoadFlags = CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS;
// The capability bits a 4.1 server offers in the greeting's lower two bytes. CapsSsl adds
// CLIENT_SSL, so the same greeting then also offers TLS.
constexpr uint16_t Caps41 = 0xA20F;
constexpr uint16_t CapsSsl = Caps41 | CLIENT_SSL;
// The upper half of CLIENT_PLUGIN_AUTH, which the greeting carries in its second capability field.
constexpr uint16_t HighPluginAuth = CLIENT_PLUGIN_AUTH >> 16;

// A fixed 20-byte scramble (0x21, 0x24, … 0x5A), the nonce the precomputed hex strings below were
// made with.
TBytes Nonce() {
    TBytes s(20);
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(0x21 + i * 3);
    return s;
}

// A second scramble with a different value, so a test can tell which nonce a reply was computed
// over.
TBytes OtherNonce() { return TBytes(20, 0x55); }

// A greeting of a 4.1 server with the full scramble; plugin empty: none named.
TBytes Greeting(const std::string& plugin, uint16_t caps = Caps41) {
    // Layout: protocol 10, version text with NUL, a 4-byte thread id of 7, the first 8 scramble
    // bytes and a filler 0, the low capability bytes, character set 33, status 2, the high
    // capability bytes, 21 as the scramble length, 10 reserved zeros, then the remaining 12
    // scramble bytes and a NUL.
    TBytes s = Nonce();
    // The high capability bytes carry CLIENT_PLUGIN_AUTH only when a method is named, so
    // Greeting("") looks like a server without plugin authentication.
    uint16_t high = plugin.empty() ? 0 : HighPluginAuth;
    TBytes g = Join({{10}, Bytes("8.4.3-scripted"), {0}, {7, 0, 0, 0}, TBytes(s.begin(), s.begin() + 8), {0},
                     {uint8_t(caps), uint8_t(caps >> 8), 33, 2, 0, uint8_t(high), uint8_t(high >> 8), 21},
                     TBytes(10, 0), TBytes(s.begin() + 8, s.end()), {0}});
    if (!plugin.empty()) g = Join({g, Bytes(plugin), {0}});
    return g;
}

// An OK packet: header 0, no affected rows, insert id 0, status bytes 2 and 0, and no warnings.
const TBytes Ok = {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
// An ERR packet: 0xFF, the code in little-endian order, then the text. The tests expect the login
// to put "\r\n" in front of that text.
TBytes Err(uint16_t code, const std::string& text) {
    return Join({{0xFF, uint8_t(code), uint8_t(code >> 8)}, Bytes(text)});
}
// A switch of method: 0xFE, the method name with its NUL, the method's data, and a closing NUL.
TBytes Switch(const std::string& plugin, const TBytes& data) { return Join({{0xFE}, Bytes(plugin), {0}, data, {0}}); }

TBytes Token(const TBytes& nonce) {
    auto t = ScramblePassword41(Password, nonce.data());
    return TBytes(t.begin(), t.end());
}

// The caching_sha2_password scramble of Password over Nonce(), computed
// outside the code with python3:
//   s1 = hashlib.sha256(b"quillfernbastion").digest()
//   s3 = hashlib.sha256(hashlib.sha256(s1).digest() + nonce).digest()
//   bytes(a ^ b for a, b in zip(s1, s3)).hex()
// with nonce = bytes(0x21 + 3 * i for i in range(20)).
const char* const Sha2ScrambleHex = "7286dd3159c987ebbbf7e646c9a545652f04ff5074677d1103c5d36defb6e6cb";
// The password with its NUL, XORed with the nonce repeated (python3:
// bytes(c ^ nonce[i % 20] for i, c in enumerate(b"quillfernbastion\0"))).
const char* const XoredPasswordHex = "50514e4641565644575e5e313121242051";

// Hex separates bytes with spaces; removing them gives the same form as the precomputed constants.
std::string HexOf(const TBytes& b) {
    std::string s = Hex(b);
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// Reads two characters per byte; a trailing odd character is ignored.
TBytes FromHex(const std::string& hex) {
    TBytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The classic login request of a 4.1 server (flags 0x0003A28F).
TBytes Classic(const TBytes& auth, uint32_t flags = 0x0003A28F) {
    // The first 32 bytes are 4 bytes of flags, 4 bytes of maximum packet size (0x40000000 in
    // little-endian order), the character set byte and 23 zeros. The user, the caller's
    // length-prefixed auth data and the database follow. That 32-byte prefix is what the TLS tests
    // expect as the SSL request.
    return Join({{uint8_t(flags), uint8_t(flags >> 8), uint8_t(flags >> 16), uint8_t(flags >> 24)},
                 {0x00, 0x00, 0x00, 0x40}, {33}, TBytes(23, 0), Bytes("root"), {0}, auth, Bytes("vavurozovudu"), {0}});
}

// The request that names its method (CLIENT_PLUGIN_AUTH added).
TBytes Named(const TBytes& data, const std::string& plugin, uint32_t flags = 0x000BA28F) {
    // data gets a one-byte length, so it must be shorter than 256 bytes. The default flags are
    // Classic's plus 0x00080000.
    return Join({Classic(Join({{uint8_t(data.size())}, data}), flags), Bytes(plugin), {0}});
}

TMySqlLoginSettings Settings() {
    TMySqlLoginSettings s;
    s.User = "root";
    s.Password = Password;
    s.Database = "vavurozovudu";
    s.CharsetName = "utf8";
    // Only RoadFlags are requested, yet the tests expect the login to send 0x0003A28F, so the
    // login adds its own capability bits to these.
    s.ClientFlags = RoadFlags;
    return s;
}

// Comparing hex texts makes a failure show the differing bytes; the step's error, if it has one,
// is printed when the kind is wrong.
void ExpectWrite(const TLoginStep& step, const TBytes& expected, const char* what) {
    ASSERT_EQ(int(step.Kind), int(TLoginStepKind::Write)) << what << (step.Error ? ": " + step.Error->Message() : "");
    EXPECT_EQ(Hex(step.Payload), Hex(expected)) << what;
}

void ExpectKind(const TLoginStep& step, TLoginStepKind kind, const char* what) {
    ASSERT_EQ(int(step.Kind), int(kind)) << what << (step.Error ? ": " + step.Error->Message() : "");
}

void ExpectFailure(const TLoginStep& step, int code, const std::string& message, const char* what) {
    ASSERT_EQ(int(step.Kind), int(TLoginStepKind::Failed)) << what;
    ASSERT_TRUE(step.Error) << what;
    EXPECT_EQ(step.Error->ErrorCode(), code) << what;
    EXPECT_EQ(step.Error->Message(), message) << what;
}

// A server naming the native method, or none, gets exactly the classic
// login, whether or not it offers TLS.
TEST(MySqlLogin, NativeOrNoMethodGivesTheClassicBytes) {
    struct Case {
        const char* Name;
        std::string Plugin;
        uint16_t Caps;
    } cases[] = {
        {"native named", "mysql_native_password", Caps41},
        {"none named", "", Caps41},
        {"native named, TLS offered", "mysql_native_password", CapsSsl},
    };
    for (const auto& c : cases) {
        TMySqlLogin login(Settings());
        // The order of the state machine: Start gives the request to write, Written moves to Read,
        // and Received(Ok) ends in Done.
        ExpectWrite(login.Start(Greeting(c.Plugin, c.Caps)), Classic(Join({{20}, Token(Nonce())})), c.Name);
        ExpectKind(login.Written(), TLoginStepKind::Read, c.Name);
        ExpectKind(login.Received(Ok), TLoginStepKind::Done, c.Name);
        // The third case shows that a native login does not switch to TLS just because the server
        // offers it, when TLS was not required.
        EXPECT_EQ(login.ClientFlags(), 0x0003A28Fu) << c.Name;
        EXPECT_FALSE(login.UsesTls()) << c.Name;
    }
}

TEST(MySqlLogin, CachingSha2FastPathSendsTheScrambleAndTakesTheOk) {
    TMySqlLogin login(Settings());
    TLoginStep first = login.Start(Greeting("caching_sha2_password"));
    // With caching_sha2_password the first request already carries the SHA-256 scramble over the
    // greeting's nonce and names the method.
    ExpectWrite(first, Named(FromHex(Sha2ScrambleHex), "caching_sha2_password"), "login request");
    ExpectKind(login.Written(), TLoginStepKind::Read, "after the request");
    // 0x01 followed by 0x03 is more data reporting that the fast path succeeded: the login writes
    // nothing and keeps reading for the OK.
    ExpectKind(login.Received(TBytes{0x01, 0x03}), TLoginStepKind::Read, "fast path: the OK follows");
    ExpectKind(login.Received(Ok), TLoginStepKind::Done, "OK");
    EXPECT_EQ(login.Plugin(), "caching_sha2_password");
}

TEST(MySqlLogin, EmptyPasswordSendsNoScramble) {
    TMySqlLoginSettings s = Settings();
    s.Password.clear();
    for (std::string plugin : {"caching_sha2_password", "mysql_native_password"}) {
        TMySqlLogin login(s);
        // An empty password gives zero-length auth data. Named({}) still names
        // caching_sha2_password, while the native case is the classic request with a single length
        // byte of 0.
        TBytes expected = plugin == "caching_sha2_password" ? Named({}, plugin) : Classic({0});
        ExpectWrite(login.Start(Greeting(plugin)), expected, plugin.c_str());
    }
}

// Over TLS the full path sends the password itself: the SSL request (the
// request's first 32 bytes, CLIENT_SSL set) goes alone, TLS starts, then
// the whole request follows.
TEST(MySqlLogin, CachingSha2OverTlsSwitchesFirstAndSendsThePasswordInside) {
    TMySqlLogin login(Settings());
    // 0x000BAA8F is Named's default flags with CLIENT_SSL added.
    TBytes request = Named(FromHex(Sha2ScrambleHex), "caching_sha2_password", 0x000BAA8F);
    // Settings() does not require TLS, yet with caching_sha2 and a server that offers TLS, the
    // login still chooses it.
    ExpectWrite(login.Start(Greeting("caching_sha2_password", CapsSsl)), TBytes(request.begin(), request.begin() + 32),
                "SSL request");
    ExpectKind(login.Written(), TLoginStepKind::StartTls, "switch");
    ExpectWrite(login.TlsStarted(), request, "login request over TLS");
    ExpectKind(login.Written(), TLoginStepKind::Read, "answer");
    // 0x04 asks for full authentication. Inside TLS the answer is the password and a NUL, with no
    // encryption of its own.
    ExpectWrite(login.Received(TBytes{0x01, 0x04}), Join({Bytes(Password), {0}}), "full path over TLS");
    ExpectKind(login.Written(), TLoginStepKind::Read, "answer");
    ExpectKind(login.Received(Ok), TLoginStepKind::Done, "OK");
    EXPECT_TRUE(login.UsesTls());
}

// The TLS protocol chosen: a classic server that offers TLS gets the SSL
// request and then its classic login inside; one that does not is refused.
TEST(MySqlLogin, ChosenTlsIsUsedOrTheLoginFails) {
    TMySqlLoginSettings s = Settings();
    s.RequireTls = true;
    {
        TMySqlLogin login(s);
        // With TLS required, the native request carries 0x0003AA8F (the classic flags plus
        // CLIENT_SSL), and again its first 32 bytes go first as the SSL request.
        TBytes request = Classic(Join({{20}, Token(Nonce())}), 0x0003AA8F);
        ExpectWrite(login.Start(Greeting("mysql_native_password", CapsSsl)),
                    TBytes(request.begin(), request.begin() + 32), "SSL request");
        ExpectKind(login.Written(), TLoginStepKind::StartTls, "switch");
        ExpectWrite(login.TlsStarted(), request, "login over TLS");
    }
    // Without CLIENT_SSL in the greeting, every method, and no method at all, fails at Start with
    // 2026 before anything is written.
    for (std::string plugin : {"mysql_native_password", "caching_sha2_password", ""}) {
        TMySqlLogin login(s);
        ExpectFailure(login.Start(Greeting(plugin, Caps41)), 2026,
                      "SSL connection error\r\nThe server does not offer TLS connections", plugin.c_str());
    }
}

// Over a plain connection the password goes RSA-encrypted: with the key
// file's key at once, else with the key asked from the server (0x02), and
// never when asking is forbidden. What is sent decrypts (openssl pkeyutl)
// to the password XOR the nonce.
TEST(MySqlLogin, CachingSha2FullPathOverPlainTcpUsesRsa) {
    // The test key comes from support code; if it cannot be made, the test is skipped rather than
    // failed.
    test::TTestRsaKey key;
    if (!key.Ok()) GTEST_SKIP() << key.Why();
    // The server's key answer: more data (0x01) followed by the PEM text.
    TBytes keyAnswer = Join({{0x01}, Bytes(key.PublicPem())});
    // Checks that the step is a 256-byte write that decrypts, with the private key, to
    // XoredPasswordHex: the password's 17 bytes XORed with the nonce.
    auto checkCipher = [&](const TLoginStep& step, const char* what) {
        ASSERT_EQ(int(step.Kind), int(TLoginStepKind::Write)) << what << (step.Error ? step.Error->Message() : "");
        EXPECT_EQ(step.Payload.size(), 256u) << what;
        TBytes plain;
        ASSERT_TRUE(key.Decrypt(step.Payload, plain)) << what;
        EXPECT_EQ(HexOf(plain), XoredPasswordHex) << what;
    };
    {
        TMySqlLogin login(Settings());
        login.Start(Greeting("caching_sha2_password"));
        login.Written();
        // With no key at hand, the full-path request is answered with 0x02 to ask the server for
        // its key, and the key packet is then read.
        ExpectWrite(login.Received(TBytes{0x01, 0x04}), {0x02}, "asks for the key");
        ExpectKind(login.Written(), TLoginStepKind::Read, "key due");
        checkCipher(login.Received(keyAnswer), "encrypted with the server's key");
        ExpectKind(login.Written(), TLoginStepKind::Read, "answer");
        ExpectKind(login.Received(Ok), TLoginStepKind::Done, "OK");
    }
    {
        TMySqlLoginSettings s = Settings();
        // A key given in the settings, here in PKCS#1 form, is used at once even though asking the
        // server is forbidden, so no 0x02 is sent.
        s.ServerPublicKey = key.PublicPkcs1Pem();
        s.GetServerPublicKey = false;
        TMySqlLogin login(s);
        login.Start(Greeting("caching_sha2_password"));
        login.Written();
        checkCipher(login.Received(TBytes{0x01, 0x04}), "encrypted with the key file's key");
    }
}

TEST(MySqlLogin, ForbiddenKeyRequestFailsInsteadOfSendingThePassword) {
    TMySqlLoginSettings s = Settings();
    s.GetServerPublicKey = false;
    TMySqlLogin login(s);
    login.Start(Greeting("caching_sha2_password"));
    login.Written();
    // With no key and asking forbidden, 0x04 ends the login with 2061 instead of a write.
    ExpectFailure(login.Received(TBytes{0x01, 0x04}), 2061,
                  "Authentication plugin 'caching_sha2_password' reported error: Authentication requires secure "
                  "connection.",
                  "forbidden");
}

TEST(MySqlLogin, Sha256PasswordClearOverTlsRsaOverTcp) {
    test::TTestRsaKey key;
    if (!key.Ok()) GTEST_SKIP() << key.Why();
    {
        TMySqlLogin login(Settings());
        // For sha256_password over plain TCP, the first request's data is 0x01, which asks for the
        // key; the next answer is the RSA-encrypted password.
        ExpectWrite(login.Start(Greeting("sha256_password")), Named({0x01}, "sha256_password"), "asks for the key");
        ExpectKind(login.Written(), TLoginStepKind::Read, "key due");
        TLoginStep step = login.Received(Join({{0x01}, Bytes(key.PublicPem())}));
        ASSERT_EQ(int(step.Kind), int(TLoginStepKind::Write)) << (step.Error ? step.Error->Message() : "");
        TBytes plain;
        ASSERT_TRUE(key.Decrypt(step.Payload, plain));
        EXPECT_EQ(HexOf(plain), XoredPasswordHex);
    }
    {
        TMySqlLogin login(Settings());
        // With TLS offered, Written gives StartTls (ignored here). After TlsStarted, the full
        // request carries the password and NUL in clear inside the tunnel.
        login.Start(Greeting("sha256_password", CapsSsl));
        login.Written();
        ExpectWrite(login.TlsStarted(), Named(Join({Bytes(Password), {0}}), "sha256_password", 0x000BAA8F),
                    "password inside TLS");
    }
    {
        TMySqlLoginSettings s = Settings();
        s.GetServerPublicKey = false;
        TMySqlLogin login(s);
        // sha256_password with asking forbidden and no TLS fails already at Start, before any
        // request is written.
        ExpectFailure(login.Start(Greeting("sha256_password")), 2061,
                      "Authentication plugin 'sha256_password' reported error: Authentication requires secure "
                      "connection.",
                      "forbidden");
    }
}

// The server's method switch is followed for every method this client
// knows; the clear-text one only inside TLS; others end with 2059.
TEST(MySqlLogin, SwitchOfMethodIsFollowedOrRefused) {
    // Each case is a switch sent in answer to the caching_sha2 request. If Ok is set, the reply
    // must equal Reply; otherwise the login must fail with Code and Message. The caching_sha2 case
    // switches to Nonce() so the precomputed scramble applies, and {1, 2} is too short to be a
    // scramble.
    struct Case {
        const char* Name;
        uint16_t Caps;
        TBytes Request;
        bool Ok;
        TBytes Reply;
        int Code;
        std::string Message;
    } cases[] = {
        {"to native", Caps41, Switch("mysql_native_password", OtherNonce()), true, Token(OtherNonce()), 0, ""},
        {"to caching_sha2", Caps41, Switch("caching_sha2_password", Nonce()), true, FromHex(Sha2ScrambleHex), 0, ""},
        {"to clear text over TLS", CapsSsl, Switch("mysql_clear_password", {}), true, Join({Bytes(Password), {0}}), 0,
         ""},
        {"to clear text over TCP", Caps41, Switch("mysql_clear_password", {}), false, {}, 2061,
         "Authentication plugin 'mysql_clear_password' reported error: the password would cross an unencrypted "
         "connection in clear"},
        {"to an unknown method", Caps41, Switch("client_ed25519", OtherNonce()), false, {}, 2059,
         "Authentication plugin 'client_ed25519' cannot be loaded: not available in this client"},
        {"without a scramble", Caps41, Switch("mysql_native_password", {1, 2}), false, {}, 2012,
         "Error in server handshake\r\nThe server's authentication switch request carries no scramble"},
    };
    for (const auto& c : cases) {
        TMySqlLogin login(Settings());
        TLoginStep step = login.Start(Greeting("caching_sha2_password", c.Caps));
        // A TLS greeting adds the StartTls and TlsStarted steps, so the following Written still
        // reaches Read, as it does on plain TCP.
        if (c.Caps & CLIENT_SSL) {
            login.Written();
            login.TlsStarted();
        }
        ExpectKind(login.Written(), TLoginStepKind::Read, c.Name);
        TLoginStep answer = login.Received(c.Request);
        if (c.Ok) {
            ExpectWrite(answer, c.Reply, c.Name);
            ExpectKind(login.Written(), TLoginStepKind::Read, c.Name);
            ExpectKind(login.Received(Ok), TLoginStepKind::Done, c.Name);
        } else {
            ExpectFailure(answer, c.Code, c.Message, c.Name);
        }
    }
}

// Whatever a server answers, the login ends in a step: its own error, the
// protocol error, or a refusal; never a password in clear over TCP.
TEST(MySqlLogin, ServerErrorsAndMalformedAnswersEndTheLogin) {
    // Answers are fed in order, and the login must end Failed with Code, and with Message when one
    // is given. "armoured garbage" leaves Message empty, so only its code and a non-empty text are
    // checked.
    struct Case {
        const char* Name;
        std::vector<TBytes> Answers;
        int Code;
        std::string Message;
    } cases[] = {
        {"wrong password", {Err(1045, "#28000Access denied for user 'root'@'localhost' (using password: YES)")}, 1045,
         "\r\n#28000Access denied for user 'root'@'localhost' (using password: YES)"},
        {"plugin auth needed", {Err(1251, "#08004Client does not support authentication protocol")}, 1251,
         "\r\n#08004Client does not support authentication protocol"},
        {"secure transport required", {Err(3159, "#HY000Connections using insecure transport are prohibited")}, 3159,
         "\r\n#HY000Connections using insecure transport are prohibited"},
        {"unknown more data", {{0x01, 0x09}}, 2027,
         "Malformed packet\r\nauthentication data: data the method in use does not expect"},
        {"neither OK nor request", {{0x07}}, 2027,
         "Malformed packet\r\nlogin answer: neither OK, ERR, a switch of method nor more data"},
        {"empty answer", {{}}, 2027, "Malformed packet\r\nlogin answer: the packet is empty"},
        {"key that is no PEM", {{0x01, 0x04}, Join({{0x01}, Bytes("hello\x1b[31m")})}, 2027,
         "Malformed packet\r\npublic key: the key is not PEM text"},
        {"key without armour", {{0x01, 0x04}, Join({{0x01}, Bytes("MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA")})},
         2027, "Malformed packet\r\npublic key: the key has no PEM armour"},
        {"armoured garbage", {{0x01, 0x04}, Join({{0x01}, Bytes("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n")})},
         2061, ""},
        {"two switches", {Switch("mysql_native_password", OtherNonce()), Switch("mysql_native_password", OtherNonce())},
         2012, "Error in server handshake\r\nThe server asked to switch the authentication method twice"},
    };
    for (const auto& c : cases) {
        TMySqlLogin login(Settings());
        login.Start(Greeting("caching_sha2_password"));
        TLoginStep step = login.Written();
        // Each answer is fed only while the login waits to read. A write in between is checked not
        // to contain the password in clear, then acknowledged with Written.
        for (const TBytes& answer : c.Answers) {
            ASSERT_EQ(int(step.Kind), int(TLoginStepKind::Read)) << c.Name;
            step = login.Received(answer);
            if (step.Kind == TLoginStepKind::Write) {
                EXPECT_EQ(std::search(step.Payload.begin(), step.Payload.end(), Password.begin(), Password.end()),
                          step.Payload.end())
                    << c.Name << ": the password in clear";
                step = login.Written();
            }
        }
        ASSERT_EQ(int(step.Kind), int(TLoginStepKind::Failed)) << c.Name;
        EXPECT_EQ(step.Error->ErrorCode(), c.Code) << c.Name;
        if (!c.Message.empty()) {
            EXPECT_EQ(step.Error->Message(), c.Message) << c.Name;
        }
        // Every failure, whatever its code, must carry some message.
        EXPECT_FALSE(step.Error->Message().empty()) << c.Name;
    }
}

TEST(MySqlLogin, GreetingErrorAndMismatchFailAtTheStart) {
    {
        TMySqlLogin login(Settings());
        // An ERR in place of the greeting keeps the server's code, with "\r\n" put before its
        // text.
        ExpectFailure(login.Start(Err(1040, "Too many connections")), 1040, "\r\nToo many connections", "ERR");
    }
    {
        TBytes g = Greeting("");
        // Only the protocol version byte is changed, to 9; the login refuses it with 2007 and
        // names both versions.
        g[0] = 9;
        TMySqlLogin login(Settings());
        ExpectFailure(login.Start(g), 2007, "Protocol mismatch. Server Version = 9 Client Version = 10", "version");
    }
}

// The classic requests of older servers, as the session answered them
// before: the 3.23 answer to 0xFE, a second request refused.
TEST(MySqlLogin, ClassicOldPasswordRequestAndNoSecondStep) {
    TMySqlLogin login(Settings());
    // Greeting("") names no method, so the request is classic; a bare 0xFE is then answered with
    // the 3.23 scramble and a NUL.
    login.Start(Greeting(""));
    login.Written();
    auto old = ScramblePassword323(Password, Nonce().data());
    ExpectWrite(login.Received(TBytes{0xFE}), Join({TBytes(old.begin(), old.end()), {0}}), "3.23 answer");
    login.Written();
    // A second 0xFE after that is refused with 2012 rather than answered again.
    ExpectFailure(login.Received(TBytes{0xFE}), 2012,
                  "Error in server handshake\r\nThe server asked for a second authentication step", "second step");
}

// A step asked out of turn (a write before the greeting, TLS never asked
// for) fails the login.
TEST(MySqlLogin, StepsOutOfTurnFail) {
    TMySqlLogin login(Settings());
    // Written before Start has no request to acknowledge, so it fails.
    EXPECT_EQ(int(login.Written().Kind), int(TLoginStepKind::Failed));
    TMySqlLogin other(Settings());
    other.Start(Greeting("caching_sha2_password"));
    // After a plain greeting, Start gave a write and not StartTls, so TlsStarted is out of turn.
    EXPECT_EQ(int(other.TlsStarted().Kind), int(TLoginStepKind::Failed));
}

}  // namespace
}  // namespace orvane
