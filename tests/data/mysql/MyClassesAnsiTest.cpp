// TMySQLConnection with an 8-bit ANSI code page (Turkish, CP1254): in UTF-8
// mode the user name and password are sent as UTF-8 and server error texts
// come back in the ANSI code page; otherwise the bytes pass unchanged.
#include "data/mysql/MyClasses.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "data/mysql/MySqlSession.h"
#include "platform/CodePage.h"
#include "tests/support/ScriptedPeer.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// The code page is read once per process, before any test runs.
const bool kAcpSet = [] { return ::setenv("ORVANE_ACP", "CP1254", 1) == 0; }();

const uint8_t kScramble[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

TBytes Greeting() {
    return Join({TBytes{10}, test::Bytes("5.7.40"), TBytes{0}, TBytes{7, 0, 0, 0}, TBytes(kScramble, kScramble + 8),
                 TBytes{0}, TBytes{0xFF, 0xF7}, TBytes{8}, TBytes{2, 0}, TBytes(13, 0),
                 TBytes(kScramble + 8, kScramble + 20), TBytes{0}});
}

const std::string kUserAnsi = "\xDEule";      // Şule in CP1254
const std::string kPasswordAnsi = "\xFEifre";  // şifre in CP1254

TEST(MySQLConnectionAnsi, UserAndPasswordAreSentAsUtf8OnlyInUtf8Mode) {
    // The conversion only shows if the process code page was set and is not UTF-8; otherwise the
    // ANSI and UTF-8 forms of the names would be the same bytes.
    ASSERT_TRUE(kAcpSet);
    ASSERT_FALSE(AnsiCodePageIsUtf8());
    struct Case {
        const char* Charset;
        bool UseUnicode;
        bool Utf8;
    };
    // UTF-8 mode follows from either UseUnicode or the utf8 charset, so only latin5 without
    // UseUnicode expects the raw ANSI bytes.
    const Case cases[] = {{"latin5", true, true}, {"utf8", false, true}, {"latin5", false, false}};
    for (const Case& k : cases) {
        TScriptedPeer peer;
        // The peer replays a fixed exchange: greeting, then a reply after each received packet, so
        // Connect and Disconnect must send exactly the packets scripted here.
        peer.SendPacket(0, Greeting()).ReceivePacket().SendPacket(2, {0, 0, 0, 2, 0, 0, 0});
        peer.ReceivePacket().SendPacket(1, {0, 0, 0, 2, 0, 0, 0}).ReceivePacket();
        peer.Start();
        TMySQLConnection c;
        c.SetNumberedValue(TMySQLConnection::prCharset, std::string(k.Charset));
        c.SetNumberedValue(TMySQLConnection::prUseUnicode, k.UseUnicode);
        c.SetNumberedValue(TCRConnection::prPort, peer.Port());
        c.SetServer("127.0.0.1");
        c.SetUsername(kUserAnsi);
        c.SetPassword(kPasswordAnsi);
        c.Connect("");
        c.Disconnect();
        ASSERT_TRUE(peer.Wait()) << peer.Error();
        // The first packet the peer received is the login answer to the greeting.
        const TBytes login = peer.Packets()[0].Payload;
        std::string user = k.Utf8 ? AnsiToUtf8(kUserAnsi) : kUserAnsi;
        std::string password = k.Utf8 ? AnsiToUtf8(kPasswordAnsi) : kPasswordAnsi;
        if (k.Utf8) {
            EXPECT_EQ(user, "\xC5\x9Eule");
        }
        // The expected token is built from the same form of the password the connection should
        // send, so a wrong encoding also changes the token bytes.
        TScramble token = ScramblePassword41(password, kScramble);
        TBytes expected = Join({test::Bytes(user), TBytes{0}, TBytes{20}, TBytes(token.begin(), token.end())});
        // Past the first 32 bytes the login holds the user name, a zero terminator, the token
        // length 20 and the token itself.
        ASSERT_GE(login.size(), 32 + expected.size());
        EXPECT_EQ(Hex(TBytes(login.begin() + 32, login.begin() + 32 + std::ptrdiff_t(expected.size()))),
                  Hex(expected))
            << k.Charset << " " << k.UseUnicode;
    }
}

TEST(MySQLConnectionAnsi, ServerErrorTextsAreDecodedFromUtf8WithUseUnicode) {
    for (bool useUnicode : {true, false}) {
        TScriptedPeer peer;
        // The error code bytes 0x15, 0x04 are read low byte first as 0x0415, which is 1045 as
        // checked below.
        TBytes err = Join({TBytes{0xFF, 0x15, 0x04}, test::Bytes("#28000"), test::Bytes("Eri\xC5\x9Fim reddedildi")});
        peer.SendPacket(0, Greeting()).ReceivePacket().SendPacket(2, err);
        peer.Start();
        TMySQLConnection c;
        c.SetNumberedValue(TMySQLConnection::prUseUnicode, useUnicode);
        c.SetNumberedValue(TCRConnection::prPort, peer.Port());
        c.SetServer("127.0.0.1");
        c.SetUsername("root");
        try {
            c.Connect("");
            FAIL() << "connected";
        } catch (const EMyError& e) {
            EXPECT_EQ(e.ErrorCode(), 1045);
            // With UseUnicode the two UTF-8 bytes of the text become one byte of the ANSI code
            // page; without it the server bytes pass unchanged after the line break and the SQL
            // state.
            EXPECT_EQ(e.Message(), useUnicode ? std::string("\r\n#28000Eri\xFEim reddedildi")
                                              : std::string("\r\n#28000Eri\xC5\x9Fim reddedildi"));
        }
        EXPECT_FALSE(c.GetConnected());
        peer.Wait();
    }
}

}  // namespace
