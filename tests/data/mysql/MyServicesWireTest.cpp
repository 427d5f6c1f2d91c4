// What the server receives when a dataset posts: a scripted MySQL server
// logs the client in, answers the session statement and the query with the
// columns and rows a test chooses, and records every COM_QUERY packet byte
// for byte. It also decides the affected-row count and the insert id of the
// OK answer, which a real server cannot be made to lie about.
#include "data/mysql/MyServices.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "data/common/DBAccessDataSet.h"
#include "data/components/Uni.h"
#include "data/components/UniQuery.h"
#include "data/mysql/MySQLUniProvider.h"
#include "tests/support/Capture.h"
#include "tests/support/ScriptedPeer.h"

namespace orvane {
namespace {

using test::MessageOf;

using test::Join;
using test::MySqlPacket;
using test::TBytes;
using test::TPeerConnection;
using test::TPeerPacket;
using test::TScriptedPeer;
using test::Bytes;

// The only two command bytes Serve accepts. Any other first payload byte ends Serve with false.
constexpr uint8_t COM_QUIT_ = 0x01;
constexpr uint8_t COM_QUERY_ = 0x03;
constexpr uint16_t Caps41 = 0xA20F;  // long password, found rows, long flag, with db, 4.1, transactions, secure
// Column flag bits, written into the two flag bytes of ColumnDef. Road marks ROWNO with NOT_NULL |
// PRI_KEY, and ROWNO is the column that the generated WHERE clauses name.
constexpr uint16_t NOT_NULL = 1, PRI_KEY = 2, AUTO_INCREMENT = 512;
constexpr uint8_t TYPE_LONG = 3, TYPE_VAR_STRING = 253;

// Builds a protocol-10 handshake in this order: the version byte, the NUL-terminated server
// version, connection id 0x2A, the first 8 scramble bytes and a NUL, the low capability word, the
// character set, status 0x0002, a zero upper capability word, auth-data length 21, ten reserved
// zeros, then the last 12 scramble bytes and a NUL.
TBytes Greeting() {
    TBytes s(20);
    // The scramble runs 0x21, 0x24, … up to 0x21 + 19*3 = 0x5A. No byte is zero, so neither
    // NUL-terminated half is cut short.
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t(0x21 + i * 3);
    TBytes g = Join({{10}, Bytes("5.5.5-10.11.99-Scripted"), {0}, {0x2A, 0, 0, 0}, TBytes(s.begin(), s.begin() + 8), {0}});
    g.insert(g.end(), {uint8_t(Caps41), uint8_t(Caps41 >> 8), 33, 2, 0, 0, 0, 21});
    g.insert(g.end(), 10, 0);
    g.insert(g.end(), s.begin() + 8, s.end());
    g.push_back(0);
    return g;
}

// Writes the length as a single byte, which the length-encoded format only allows below 251. Every
// name and value used here is shorter than that.
TBytes LenEnc(const std::string& s) { return Join({{uint8_t(s.size())}, Bytes(s)}); }

// Builds an OK packet: header 0x00, affected rows and insert id as one-byte length-encoded
// integers, status 0x0002 and zero warnings. Ok(1, 57) gives {0x00, 1, 57, 0x02, 0, 0, 0}, so both
// counts must stay below 251.
TBytes Ok(uint64_t affected = 0, uint64_t insertId = 0) {
    return {0x00, uint8_t(affected), uint8_t(insertId), 0x02, 0x00, 0x00, 0x00};
}

// Builds an EOF packet: 0xFE, zero warnings, status 0x0002. It closes both the column list and the
// row list of a result set.
TBytes Eof() { return {0xFE, 0, 0, 2, 0}; }

struct TWireColumn {
    std::string Name;
    uint8_t Type = TYPE_VAR_STRING;
    uint32_t Length = 30;  // VARCHAR(10) in utf8
    uint16_t Flags = 0;
};

// Column definition layout: catalog "def", the schema the client selects, table and original
// table, name and original name. Then comes 0x0C and the fixed block: character set, four-byte
// little-endian Length, type, two flag bytes, zero decimals and two zero filler bytes.
TBytes ColumnDef(const TWireColumn& c) {
    return Join({LenEnc("def"), LenEnc("vavurozovudu"), LenEnc("AYAR"), LenEnc("AYAR"), LenEnc(c.Name), LenEnc(c.Name),
                 {0x0C, 33, 0, uint8_t(c.Length), uint8_t(c.Length >> 8), uint8_t(c.Length >> 16),
                  uint8_t(c.Length >> 24), c.Type, uint8_t(c.Flags), uint8_t(c.Flags >> 8), 0, 0, 0}});
}

// A server for one session: OK for the login and for SET statements, the
// result set for a SELECT, and the given OK answers, in turn, for every
// other statement. Records the text of every COM_QUERY.
class TWireServer {
public:
    TWireServer(std::vector<TWireColumn> columns, std::vector<std::vector<const char*>> rows,
                std::vector<TBytes> answers = {Ok(1)})
        : FColumns(std::move(columns)), FRows(std::move(rows)), FAnswers(std::move(answers)) {
        // The login is scripted before Serve runs. The greeting goes out at sequence 0, and the
        // client's login packet is read whatever it holds. OK goes back at sequence 2, so any
        // password is accepted.
        FPeer.SendPacket(0, Greeting()).ReceivePacket().SendPacket(2, Ok());
        FPeer.Do([this](TPeerConnection& c) { return Serve(c); });
        FPeer.Start();
    }

    int Port() const { return FPeer.Port(); }
    bool Wait() { return FPeer.Wait(); }
    std::string Error() const { return FPeer.Error(); }
    // Every COM_QUERY payload after the command byte, and whether the
    // session ended with COM_QUIT.
    std::vector<std::string> Queries() const {
        // Copied under FLock, which Serve also takes to append. The caller gets a snapshot, not a
        // vector that is still growing.
        std::lock_guard<std::mutex> lock(FLock);
        return FQueries;
    }
    // The statements after the session set-up and the SELECT.
    std::vector<std::string> Changes() const {
        std::vector<std::string> r;
        // rfind(prefix, 0) == 0 is a case-sensitive starts-with test. It drops the client's "SET
        // NAMES utf8" and the test's "Select ...". It keeps an UPDATE, whose SET only follows a
        // line break.
        for (const std::string& q : Queries())
            if (q.rfind("SET ", 0) != 0 && q.rfind("Select ", 0) != 0) r.push_back(q);
        return r;
    }
    bool Quit() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FQuit;
    }

private:
    // Handles one command per loop until the client leaves. Returns true on a disconnect or
    // COM_QUIT. Returns false on an empty payload, a command other than COM_QUERY, or a failed
    // send.
    bool Serve(TPeerConnection& c) {
        // Counts the statements that are neither SET nor SELECT, so each one takes the next entry
        // of FAnswers.
        size_t answer = 0;
        for (;;) {
            TPeerPacket p;
            if (!c.ReceivePacket(p)) return true;  // the client went away
            if (p.Payload.empty()) return false;
            if (p.Payload[0] == COM_QUIT_) {
                std::lock_guard<std::mutex> lock(FLock);
                FQuit = true;
                return true;
            }
            if (p.Payload[0] != COM_QUERY_) return false;
            // The bytes after the command byte are kept raw, so UTF-8 from the client survives for
            // the byte-for-byte comparisons.
            std::string text(p.Payload.begin() + 1, p.Payload.end());
            {
                std::lock_guard<std::mutex> lock(FLock);
                FQueries.push_back(text);
            }
            if (text.rfind("SET ", 0) == 0) {
                // Each answer starts at sequence 1, because the query itself was packet 0 of the
                // command.
                if (!c.Send(MySqlPacket(1, Ok()))) return false;
            } else if (text.rfind("Select ", 0) == 0) {
                uint8_t seq = 1;
                // Sends the column count as one byte. Then come one definition per column, EOF,
                // one packet per row and a closing EOF, each with the next sequence number.
                if (!c.Send(MySqlPacket(seq++, {uint8_t(FColumns.size())}))) return false;
                for (const TWireColumn& col : FColumns)
                    if (!c.Send(MySqlPacket(seq++, ColumnDef(col)))) return false;
                if (!c.Send(MySqlPacket(seq++, Eof()))) return false;
                for (const auto& row : FRows) {
                    TBytes r;
                    // Appends each value length-encoded, and a null pointer becomes the NULL
                    // marker 0xFB. For example, the row {"0", "0"} becomes {1, '0', 1, '0'}.
                    for (const char* v : row) r = v ? Join({r, LenEnc(v)}) : Join({r, {0xFB}});
                    if (!c.Send(MySqlPacket(seq++, r))) return false;
                }
                if (!c.Send(MySqlPacket(seq++, Eof()))) return false;
            } else {
                // When the list runs out, the last answer repeats. With {Ok(1, 57), Ok(1)}, the
                // first change gets insert id 57 and every later change gets Ok(1).
                const TBytes& ok = FAnswers[std::min(answer++, FAnswers.size() - 1)];
                if (!c.Send(MySqlPacket(1, ok))) return false;
            }
        }
    }

    TScriptedPeer FPeer;
    std::vector<TWireColumn> FColumns;
    std::vector<std::vector<const char*>> FRows;
    std::vector<TBytes> FAnswers;
    mutable std::mutex FLock;  // guards FQueries and FQuit
    std::vector<std::string> FQueries;
    bool FQuit = false;
};

// The service's connection and query, pointed at the scripted server.
struct TClient {
    // The default SELECT starts with "Select ", the prefix that Serve answers with a result set.
    explicit TClient(int port, const std::string& select = "Select ROWNO, A40 From AYAR Where ROWNO = '0'") {
        C.SetName("C");
        C.SetProviderName("MySQL");
        C.SetLoginPrompt(false);
        C.SetServer("127.0.0.1");
        C.SetPort(port);
        C.SetUsername("root");
        C.SetPassword("quillfernbastion");
        C.SetDatabase("vavurozovudu");
        // With UseUnicode set, the session opens with "SET NAMES utf8" despite the latin5 charset,
        // as the update test's expected queries show.
        C.SpecificOptions().Add("MySQL.Charset=latin5");
        C.SpecificOptions().Add("MySQL.UseUnicode=True");
        T.SetName("T");
        T.SetConnection(&C);
        T.SetSQLText(select);
    }
    // Closes the query before the connection. The tests' Quit checks show that closing the
    // connection sends COM_QUIT.
    void Close() {
        T.Close();
        C.Close();
    }

    // Members are destroyed in reverse order: T, which holds a pointer to C, goes before C, and
    // Provider goes last.
    TMySQLUniProvider Provider;
    TUniConnection C;
    TUniQuery T;
};

// ROWNO is the primary key, so updates locate a row by ROWNO alone. A40 keeps the string defaults.
const std::vector<TWireColumn> Road = {{"ROWNO", TYPE_VAR_STRING, 30, NOT_NULL | PRI_KEY}, {"A40"}};

TEST(MyUpdaterWire, TheServerReceivesTheRoadsUpdateByteForByte) {
    // One row with both columns "0". Only A40 changes, so A40 is the only column in the SET list.
    TWireServer server(Road, {{"0", "0"}});
    TClient client(server.Port());
    client.T.Open();
    client.T.Edit();
    client.T.FieldNamed(u"A40")->SetAsString("1");
    client.T.Post();
    client.Close();
    ASSERT_TRUE(server.Wait()) << server.Error();
    EXPECT_EQ(server.Queries(), (std::vector<std::string>{"SET NAMES utf8", "Select ROWNO, A40 From AYAR Where ROWNO = '0'",
                                                          "UPDATE AYAR\r\nSET\r\n  A40 = '1'\r\nWHERE\r\n  ROWNO = '0'"}));
    EXPECT_TRUE(server.Quit());
}

TEST(MyUpdaterWire, TheServerReceivesTheRoadsInsertByteForByte) {
    // With no rows, Edit on the empty dataset posts as an INSERT that names both columns.
    TWireServer server(Road, {});
    TClient client(server.Port());
    client.T.Open();
    client.T.Edit();  // no row: an insert
    client.T.FieldNamed(u"ROWNO")->SetAsString("0");
    client.T.FieldNamed(u"A40")->SetAsString("1");
    client.T.Post();
    client.Close();
    ASSERT_TRUE(server.Wait()) << server.Error();
    EXPECT_EQ(server.Changes(), (std::vector<std::string>{"INSERT INTO AYAR\r\n  (ROWNO, A40)\r\nVALUES\r\n  ('0', '1')"}));
}

TEST(MyUpdaterWire, NonAsciiTextGoesOutAsUtf8) {
    TWireServer server(Road, {{"0", "0"}});
    TClient client(server.Port());
    client.T.Open();
    client.T.Edit();
    // U+015E and U+0131 go out as the UTF-8 pairs C5 9E and C4 B1, following the session's SET
    // NAMES utf8, not as latin5 single bytes.
    client.T.FieldNamed(u"A40")->SetAsWideString(u"\u015E\u0131");
    client.T.Post();
    client.Close();
    ASSERT_TRUE(server.Wait()) << server.Error();
    EXPECT_EQ(server.Changes(),
              (std::vector<std::string>{"UPDATE AYAR\r\nSET\r\n  A40 = '\xC5\x9E\xC4\xB1'\r\nWHERE\r\n  ROWNO = '0'"}));
}

TEST(MyUpdaterWire, APostThatChangesNothingSendsNothing) {
    // The row already holds "0" and "1". Setting the same values leaves no statement to send, yet
    // Post still returns the dataset to browse state.
    TWireServer server(Road, {{"0", "1"}});
    TClient client(server.Port());
    client.T.Open();
    client.T.Edit();
    client.T.FieldNamed(u"ROWNO")->SetAsString("0");
    client.T.FieldNamed(u"A40")->SetAsString("1");
    client.T.Post();
    EXPECT_EQ(client.T.State(), dsBrowse);
    client.Close();
    ASSERT_TRUE(server.Wait()) << server.Error();
    EXPECT_TRUE(server.Changes().empty()) << server.Changes()[0];
    EXPECT_TRUE(server.Quit());
}

TEST(MyUpdaterWire, StrictUpdateChecksTheCountTheServerReports) {
    struct Case {
        uint64_t Affected;
        bool Strict;
        std::string Error;
    } cases[] = {
        {0, true, "Update failed. Found 0 records"},
        {2, true, "Update failed. Found 2 records"},
        {1, true, "(no error)"},
        {0, false, "(no error)"},
        {3, false, "(no error)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Affected) + (c.Strict ? " strict" : " lenient"));
        // Each case gets its own server, whose OK reports Affected rows. In strict mode the post
        // fails unless the count is exactly 1, and the dataset stays in dsEdit. Lenient mode
        // accepts any count. RowsAffected shows the server's count either way.
        TWireServer server(Road, {{"0", "0"}}, {Ok(c.Affected)});
        TClient client(server.Port());
        client.T.Options().StrictUpdate = c.Strict;
        client.T.Open();
        client.T.Edit();
        client.T.FieldNamed(u"A40")->SetAsString("1");
        EXPECT_EQ(MessageOf([&] { client.T.Post(); }), c.Error);
        EXPECT_EQ(client.T.RowsAffected(), int(c.Affected));
        EXPECT_EQ(client.T.State(), c.Error == "(no error)" ? dsBrowse : dsEdit);
        client.Close();
        ASSERT_TRUE(server.Wait()) << server.Error();
        // Even a failed strict check sent its UPDATE exactly once.
        EXPECT_EQ(server.Changes().size(), 1u);
    }
}

TEST(MyUpdaterWire, InsertIdOfTheOkAnswerFillsTheAutoIncrementField) {
    // ID is an auto-increment integer key and there are no rows. The first change is answered with
    // insert id 57, and every later one with Ok(1).
    TWireServer server({{"ID", TYPE_LONG, 11, NOT_NULL | PRI_KEY | AUTO_INCREMENT}, {"A40"}}, {}, {Ok(1, 57), Ok(1)});
    TClient client(server.Port(), "Select ID, A40 From AYAR");
    client.T.Open();
    client.T.Append();
    client.T.FieldByName("A40")->SetAsString("x");
    client.T.Post();
    // The INSERT names only A40, so ID can only come from the insert id in the OK packet.
    EXPECT_EQ(client.T.FieldByName("ID")->AsInteger(), 57);
    client.T.Edit();
    client.T.FieldByName("A40")->SetAsString("y");
    client.T.Post();
    client.Close();
    ASSERT_TRUE(server.Wait()) << server.Error();
    // The UPDATE locates the appended row by the id taken from that OK answer, unquoted because
    // the column is an integer.
    EXPECT_EQ(server.Changes(), (std::vector<std::string>{"INSERT INTO AYAR\r\n  (A40)\r\nVALUES\r\n  ('x')",
                                                           "UPDATE AYAR\r\nSET\r\n  A40 = 'y'\r\nWHERE\r\n  ID = 57"}));
}

}  // namespace
}  // namespace orvane
