// TMySQLConnection: what it sends when it connects (against a scripted
// server that records the exact bytes) and how it behaves against the
// harness's MariaDB.
#include "data/mysql/MyClasses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestDb.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// A server greeting: protocol 10, the version, thread id 7, a 20-byte
// scramble and the capabilities. Without CLIENT_PROTOCOL_41 (a 4.0 server)
// the greeting ends after the reserved bytes, so only 8 scramble bytes are
// known, as with servers of that age.
TBytes Greeting(const std::string& version, bool protocol41 = true) {
    // Capability flags for the greeting; they are sent low byte first, one set with protocol 4.1
    // and one without.
    uint16_t caps = protocol41 ? 0xF7FF : 0x202C;
    // In order: protocol byte 10, the version ended by 0, thread id 7 as four little-endian bytes,
    // the first 8 scramble bytes, a 0 filler, the low two capability bytes, character set byte 8,
    // status bytes 2 and 0, then 13 zero bytes.
    TBytes g = Join({TBytes{10}, test::Bytes(version), TBytes{0}, TBytes{7, 0, 0, 0},
                     TBytes{1, 2, 3, 4, 5, 6, 7, 8}, TBytes{0}, TBytes{uint8_t(caps), uint8_t(caps >> 8)},
                     TBytes{8}, TBytes{2, 0}, TBytes(13, 0)});
    // Protocol 4.1 appends the other 12 scramble bytes and a closing 0, making the 20-byte
    // scramble 1 to 20.
    if (protocol41) g = Join({g, TBytes{9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, TBytes{0}});
    return g;
}

// An OK payload as a 4.1 server sends it: the leading 0 marks OK, followed by two single-byte zero
// counts and two 2-byte fields.
const TBytes kOk = {0, 0, 0, 2, 0, 0, 0};

// Returns the bytes from position from to the end as text. It is used to read a COM_QUERY
// statement after its one-byte command code.
std::string Text(const TBytes& b, size_t from = 0) { return std::string(b.begin() + std::ptrdiff_t(from), b.end()); }

// A connection configured as the provider configures it, aimed at a port.
std::unique_ptr<TMySQLConnection> MakeConnection(int port, const std::string& charset, bool useUnicode,
                                                 const std::string& user = "root",
                                                 const std::string& password = "pw") {
    auto c = std::make_unique<TMySQLConnection>();
    // The database name set here is the one the Db tests later find in the server's process list.
    c->SetNumberedValue(TMySQLConnection::prDecimalMapping, true);
    c->SetNumberedValue(TMySQLConnection::prCharset, charset);
    c->SetNumberedValue(TMySQLConnection::prUseUnicode, useUnicode);
    c->SetNumberedValue(TCRConnection::prPort, port);
    c->SetNumberedValue(TCRConnection::prDatabase, std::string("vavurozovudu"));
    c->SetServer("127.0.0.1");
    c->SetUsername(user);
    c->SetPassword(password);
    return c;
}

TEST(MySQLConnectionScripted, CharacterSetByteAndSetNamesFollowCharsetAndUseUnicode) {
    struct Case {
        const char* Charset;
        bool UseUnicode;
        uint8_t Byte;
        const char* Statement;  // nullptr: none
    };
    // With UseUnicode on, or with Charset naming utf8 in any case, the login carries 33, and SET
    // NAMES uses utf8 or the Charset as written. Otherwise the byte is 8, and SET NAMES follows
    // only when a charset is given.
    const Case cases[] = {
        {"latin5", true, 33, "SET NAMES utf8"},
        {"latin5", false, 8, "SET NAMES latin5"},
        {"UTF8", false, 33, "SET NAMES UTF8"},
        {"utf8", false, 33, "SET NAMES utf8"},
        {"", false, 8, nullptr},
        {"", true, 33, "SET NAMES utf8"},
    };
    for (const Case& k : cases) {
        TScriptedPeer peer;
        // Script: the greeting with sequence 0, then the login is read and answered by OK with
        // sequence 2. When a statement is expected, it is read and answered with sequence 1, since
        // a new command restarts numbering. COM_QUIT is read last.
        peer.SendPacket(0, Greeting("5.7.40-log")).ReceivePacket().SendPacket(2, kOk);
        if (k.Statement) peer.ReceivePacket().SendPacket(1, kOk);
        peer.ReceivePacket();  // COM_QUIT
        peer.Start();
        auto c = MakeConnection(peer.Port(), k.Charset, k.UseUnicode);
        c->Connect("");
        EXPECT_TRUE(c->GetConnected());
        c->Disconnect();
        ASSERT_TRUE(peer.Wait()) << peer.Error();
        auto packets = peer.Packets();
        // Packets holds only what the client sent: the login, the optional SET NAMES, and
        // COM_QUIT.
        ASSERT_EQ(packets.size(), k.Statement ? 3u : 2u) << k.Charset;
        const TBytes& login = packets[0].Payload;
        ASSERT_GT(login.size(), 9u);
        // Client flags 0x0003A28F: found rows and multi statements on top of the base set.
        EXPECT_EQ(Hex(TBytes(login.begin(), login.begin() + 4)), "8f a2 03 00") << k.Charset;
        // In the 4.1 login, byte 8 comes after 4 bytes of client flags and 4 bytes of maximum
        // packet size, and is the character set byte.
        EXPECT_EQ(login[8], k.Byte) << k.Charset << " " << k.UseUnicode;
        if (k.Statement) {
            // SET NAMES is a new command after the login, so its sequence id starts again at 0.
            EXPECT_EQ(packets[1].SequenceId, 0);
            EXPECT_EQ(packets[1].Payload[0], 3);  // COM_QUERY
            EXPECT_EQ(Text(packets[1].Payload, 1), k.Statement);
        }
        EXPECT_EQ(packets.back().Payload, TBytes{1});  // COM_QUIT
    }
}

// A 4.0 server is sent no SET NAMES. The connection turns UseUnicode off and the property reads
// back false as well.
TEST(MySQLConnectionScripted, AServerBefore41KeepsItsCharacterSetAndLosesUseUnicode) {
    TScriptedPeer peer;
    // A pre-4.1 OK has no warning count, so this payload is two bytes shorter than kOk.
    peer.SendPacket(0, Greeting("4.0.27-standard", false)).ReceivePacket().SendPacket(2, {0, 0, 0, 2, 0});
    peer.ReceivePacket();
    peer.Start();
    auto c = MakeConnection(peer.Port(), "latin5", true);
    c->Connect("");
    EXPECT_TRUE(c->GetConnected());
    EXPECT_FALSE(c->UseUnicode());
    EXPECT_EQ(c->GetNumberedValue(TMySQLConnection::prUseUnicode), Variant(false));
    // ServerVersionLong keeps only major.minor.release, so "-standard" is dropped.
    EXPECT_EQ(c->ServerVersionLong(), "4.0.27");
    EXPECT_FALSE(c->ServerHas41Protocol());
    c->Disconnect();
    ASSERT_TRUE(peer.Wait()) << peer.Error();
    auto packets = peer.Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].Payload, TBytes{1});  // no SET NAMES, only COM_QUIT
}

TEST(MySQLConnectionScripted, VersionIsParsedIntoMajorMinorRelease) {
    struct Case {
        const char* Version;
        int Major, Minor, Release;
    };
    // The first three dot-separated numbers are taken, so "5.5.5-10.11.19-MariaDB-1" reads as
    // 5.5.5 even though the suffix holds another version. ServerVersionShort is the greeting text
    // unchanged.
    const Case cases[] = {
        {"5.7.40-log", 5, 7, 40},
        {"10.11.19-MariaDB", 10, 11, 19},
        {"5.5.5-10.11.19-MariaDB-1", 5, 5, 5},
        {"8.0.36", 8, 0, 36},
    };
    for (const Case& k : cases) {
        TScriptedPeer peer;
        peer.SendPacket(0, Greeting(k.Version)).ReceivePacket().SendPacket(2, kOk).ReceivePacket();
        peer.Start();
        auto c = MakeConnection(peer.Port(), "", false);
        // ClientVersionText is empty until a connect fills it.
        EXPECT_EQ(c->ClientVersionText(), "");
        c->Connect("");
        EXPECT_EQ(c->ServerMajor(), k.Major) << k.Version;
        EXPECT_EQ(c->ServerMinor(), k.Minor) << k.Version;
        EXPECT_EQ(c->ServerRelease(), k.Release) << k.Version;
        EXPECT_EQ(c->ServerVersionShort(), k.Version);
        EXPECT_EQ(c->ServerVersionLong(),
                  std::to_string(k.Major) + "." + std::to_string(k.Minor) + "." + std::to_string(k.Release));
        EXPECT_EQ(c->ClientVersionText(), "7.0.0 Direct");
        c->Disconnect();
        ASSERT_TRUE(peer.Wait()) << peer.Error();
    }
}

// "5.1" has no third number, so converting the empty release text fails after the login has
// already succeeded. Connect raises that conversion error and keeps no handle.
TEST(MySQLConnectionScripted, ATwoPartVersionFailsTheConnect) {
    TScriptedPeer peer;
    peer.SendPacket(0, Greeting("5.1")).ReceivePacket().SendPacket(2, kOk).ReceivePacket();
    peer.Start();
    auto c = MakeConnection(peer.Port(), "", false);
    try {
        c->Connect("");
        FAIL() << "connected";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "'' is not a valid integer value");
    }
    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(c->GetMySQL(), nullptr);
    ASSERT_TRUE(peer.Wait()) << peer.Error();
    EXPECT_EQ(peer.Packets().back().Payload, TBytes{1});  // the half-open session was closed
}

// Only the part before the comma is used as the host here.
TEST(MySQLConnectionScripted, TheHostIsTheServerUpToItsFirstComma) {
    TScriptedPeer peer;
    peer.SendPacket(0, Greeting("5.7.40")).ReceivePacket().SendPacket(2, kOk).ReceivePacket();
    peer.Start();
    auto c = MakeConnection(peer.Port(), "", false);
    c->SetServer("127.0.0.1,MYSQL_SHARED_MEMORY");
    c->Connect("");
    EXPECT_TRUE(c->GetConnected());
    c->Connect("");  // already connected: nothing is sent
    c->Disconnect();
    ASSERT_TRUE(peer.Wait()) << peer.Error();
    // Two packets, the login and COM_QUIT, show that the second Connect sent no new login.
    EXPECT_EQ(peer.Packets().size(), 2u);
}

TEST(MySQLConnectionScripted, ChoosingAnInterfaceOrTransportThatIsNotCarriedFailsClearly) {
    struct Case {
        int Prop;
        Variant Value;
        const char* Message;
    };
    // Each setting is refused at Connect with an EDatabaseError whose text names what to change.
    // No listener runs on port 1, so only the refusal's own message can pass.
    const Case cases[] = {
        {TMySQLConnection::prEmbedded, true, "The embedded MySQL server is not supported: set the option Embedded to False"},
        {TMySQLConnection::prDirect, false, "The MySQL client library is not supported: set the option Direct to True"},
        {TMySQLConnection::prProtocol, int(mpHttp), "HTTP tunnel connections are not supported"},
    };
    for (const Case& k : cases) {
        auto c = MakeConnection(1, "", false);
        c->SetNumberedValue(k.Prop, k.Value);
        try {
            c->Connect("");
            ADD_FAILURE() << k.Message;
        } catch (const EDatabaseError& e) {
            EXPECT_STREQ(e.what(), k.Message);
        }
        EXPECT_FALSE(c->GetConnected());
    }
}

// Numbers outside the known set raise EAssertionFailed with the number as its text. Some
// properties work one way only: prProtocol can be set but not read, and prBackslashEscapes can be
// read but not set.
TEST(MySQLConnection, UnknownPropertyNumbersAreInternalErrors) {
    TMySQLConnection c;
    try {
        c.SetNumberedValue(4711, 1);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "4711");
    }
    EXPECT_THROW(c.GetNumberedValue(4712), EAssertionFailed);
    EXPECT_THROW(c.GetNumberedValue(TMySQLConnection::prProtocol), EAssertionFailed);  // set-only
    EXPECT_THROW(c.SetNumberedValue(TMySQLConnection::prBackslashEscapes, false), EAssertionFailed);  // get-only
    // Stored by the base class.
    c.SetNumberedValue(TCRConnection::prDisconnectedMode, true);
    c.SetNumberedValue(TCRConnection::prEnableBCD, true);
    c.SetNumberedValue(TCRConnection::prProxyPort, 8080);
    EXPECT_TRUE(c.DisconnectedMode());
    EXPECT_TRUE(c.EnableBCD());
    EXPECT_EQ(c.HttpOptions().ProxyPort, 8080);
    // Defaults before any connect: backslash escapes on and a connection timeout of 15.
    EXPECT_EQ(c.GetNumberedValue(TMySQLConnection::prBackslashEscapes), Variant(true));
    EXPECT_EQ(c.GetNumberedValue(TMySQLConnection::prConnectionTimeout), Variant(15));
}

// Assign copies the address, login, options and error hook, while the copy stays unconnected with
// no handle.
TEST(MySQLConnection, AssignCopiesTheSettingsButNotTheSession) {
    auto source = MakeConnection(3307, "latin5", true, "user", "secret");
    source->SetNumberedValue(TMySQLConnection::prConnectionTimeout, 30);
    source->SetNumberedValue(TMySQLConnection::prInteractive, true);
    bool hooked = false;
    source->SetErrorHook([&](EDAError&, bool&, bool&, bool&, int, TConnLostCause&) { hooked = true; });
    TMySQLConnection copy;
    copy.Assign(*source);
    EXPECT_EQ(copy.Server(), "127.0.0.1");
    EXPECT_EQ(copy.Username(), "user");
    EXPECT_EQ(copy.Password(), "secret");
    EXPECT_EQ(copy.Port(), 3307);
    EXPECT_EQ(copy.Database(), "vavurozovudu");
    EXPECT_EQ(copy.Charset(), "latin5");
    EXPECT_TRUE(copy.UseUnicode());
    EXPECT_TRUE(copy.DecimalMapping());
    EXPECT_EQ(copy.ConnectionTimeout(), 30);
    EXPECT_EQ(copy.GetNumberedValue(TMySQLConnection::prInteractive), Variant(true));
    ASSERT_TRUE(bool(copy.ErrorHook()));
    EDAError e(1, "x");
    bool fail = true, reconnect = false, reexecute = false;
    TConnLostCause cause = clUnknown;
    // Calling the copy's hook sets the flag captured by the source's lambda, so the same callable
    // was carried across.
    copy.ErrorHook()(e, fail, reconnect, reexecute, 0, cause);
    EXPECT_TRUE(hooked);
    EXPECT_FALSE(copy.GetConnected());
    EXPECT_EQ(copy.GetMySQL(), nullptr);
}

// ---------------------------------------------------------------------------
// Against the harness's MariaDB

std::unique_ptr<TMySQLConnection> MakeDbConnection(const std::string& password = "") {
    // An empty password argument means the harness's own password; a non-empty one replaces it, as
    // the wrong-password test needs.
    const TestDbConfig& db = *TestDb();
    auto c = MakeConnection(db.Port, "latin5", true, db.User, password.empty() ? db.Password : password);
    c->SetServer(db.Host);
    return c;
}

// The server's id for this session, the same ID that PROCESSLIST shows.
uint32_t ThreadId(const TMySQLConnection& c) { return c.MySQLAPI().mysql_thread_id(c.GetMySQL()); }

// Reads the session's current database through the admin connection. The result ends with a
// newline, and a NULL database reads as "NULL".
std::string ProcessDb(uint32_t id) {
    return AdminSql("SELECT IFNULL(DB, 'NULL') FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(id));
}

TEST(MySQLConnectionDb, ConnectsAndReportsTheServer) {
    ORVANE_REQUIRE_DB();
    auto c = MakeDbConnection();
    c->Connect("");
    ASSERT_TRUE(c->GetConnected());
    EXPECT_TRUE(c->OwnsHandle());
    EXPECT_GT(c->ConnectionTime(), 0u);
    // MariaDB puts "5.5.5-" in front of its version in the greeting.
    std::string version = Trim(AdminSql("SELECT VERSION()"));
    EXPECT_NE(c->ServerVersionShort().find(version), std::string::npos)
        << version << " vs " << c->ServerVersionShort();
    EXPECT_TRUE(c->ServerHas41Protocol());
    // Connect selected the configured database for this session.
    EXPECT_EQ(ProcessDb(ThreadId(*c)), "vavurozovudu\n");
    EXPECT_TRUE(c->ProbeSession());
    EXPECT_TRUE(c->IsValid());
    c->Disconnect();
    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(c->GetMySQL(), nullptr);
    // After Disconnect, the probe returns false instead of throwing.
    EXPECT_FALSE(c->ProbeSession());
}

TEST(MySQLConnectionDb, AWrongPasswordFailsWith1045AndLeavesNoSession) {
    ORVANE_REQUIRE_DB();
    auto c = MakeDbConnection("not the password");
    try {
        c->Connect("");
        FAIL() << "connected";
    } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), 1045);
        // The message must begin with CR LF, '#' and SQLSTATE 28000; rfind anchored at position 0
        // tests a prefix.
        EXPECT_EQ(e.Message().rfind("\r\n#28000", 0), 0u) << e.Message();
        EXPECT_FALSE(e.MeansConnectionLost());
    }
    EXPECT_FALSE(c->GetConnected());
    EXPECT_EQ(c->GetMySQL(), nullptr);
}

// Setting prDatabase while connected switches the same session, with the same thread id, to the
// new database.
TEST(MySQLConnectionDb, ChangingTheDatabaseWhileConnectedSelectsIt) {
    ORVANE_REQUIRE_DB();
    AdminSql("CREATE DATABASE IF NOT EXISTS orvane_conn_other");
    auto c = MakeDbConnection();
    c->Connect("");
    uint32_t id = ThreadId(*c);
    c->SetNumberedValue(TCRConnection::prDatabase, std::string("orvane_conn_other"));
    EXPECT_EQ(ThreadId(*c), id);
    EXPECT_EQ(ProcessDb(id), "orvane_conn_other\n");
    EXPECT_EQ(c->GetNumberedValue(TCRConnection::prDatabase), Variant("orvane_conn_other"));
    // An empty name is only stored.
    c->SetNumberedValue(TCRConnection::prDatabase, std::string());
    EXPECT_EQ(ProcessDb(id), "orvane_conn_other\n");
    // A database that does not exist is the server's error 1049.
    try {
        // SetDatabase raises the server's error for an unknown database and leaves the session
        // connected.
        c->SetDatabase("orvane_no_such_db");
        FAIL();
    } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), 1049);
    }
    EXPECT_TRUE(c->GetConnected());
}

// prBackslashEscapes comes from sql_mode only while prReadSqlMode is on. Turning it off brings
// back the default true, and a new connect reads the server's default mode again.
TEST(MySQLConnectionDb, SessionStatementsAndTheSqlModeFlag) {
    ORVANE_REQUIRE_DB();
    auto c = MakeDbConnection();
    c->Connect("");
    EXPECT_EQ(c->GetNumberedValue(TMySQLConnection::prBackslashEscapes), Variant(true));
    c->RunSessionStatement("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    c->SetNumberedValue(TMySQLConnection::prReadSqlMode, true);
    EXPECT_EQ(c->GetNumberedValue(TMySQLConnection::prBackslashEscapes), Variant(false));
    // A failing statement raises the server's error and keeps the session.
    try {
        c->RunSessionStatement("SET NAMES no_such_charset");
        FAIL();
    } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), 1115);
    }
    EXPECT_TRUE(c->GetConnected());
    // A multi-statement text is read to its end.
    c->RunSessionStatement("SELECT 1; SELECT 2, 3; SET @x = 1");
    EXPECT_TRUE(c->ProbeSession());
    // A reconnect reads the flag again with the server's default mode.
    c->RunSessionStatement("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    c->SetNumberedValue(TMySQLConnection::prReadSqlMode, false);
    EXPECT_EQ(c->GetNumberedValue(TMySQLConnection::prBackslashEscapes), Variant(true));
    c->SetNumberedValue(TMySQLConnection::prReadSqlMode, true);
    EXPECT_EQ(c->GetNumberedValue(TMySQLConnection::prBackslashEscapes), Variant(false));
    c->Disconnect();
    c->Connect("");
    EXPECT_EQ(c->GetNumberedValue(TMySQLConnection::prBackslashEscapes), Variant(true));
}

// BorrowSession shares the owner's handle and settings without owning the handle, so the
// borrower's Disconnect leaves the owner's session working.
TEST(MySQLConnectionDb, ABorrowedSessionIsNotClosedByTheBorrower) {
    ORVANE_REQUIRE_DB();
    auto owner = MakeDbConnection();
    owner->Connect("");
    TMySQLConnection borrower;
    borrower.BorrowSession(*owner);
    EXPECT_TRUE(borrower.GetConnected());
    EXPECT_FALSE(borrower.OwnsHandle());
    EXPECT_EQ(borrower.GetMySQL(), owner->GetMySQL());
    EXPECT_EQ(borrower.Charset(), "latin5");
    borrower.Disconnect();
    EXPECT_TRUE(owner->ProbeSession());
}

}  // namespace
