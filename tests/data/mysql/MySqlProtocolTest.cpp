// The protocol core over exact bytes: every parser accepts its packet as a
// server sends it, and fails with the one protocol error (2027 with a text
// that says what was wrong) on every cut, every length past the end and
// every marker byte where it may not stand. The scrambles are checked
// against vectors computed outside this code.
#include "data/mysql/MySqlProtocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "data/mysql/MyErrors.h"
#include "tests/support/ScriptedPeer.h"

namespace orvane {
namespace {

using test::Bytes;
using test::Hex;
using test::Join;
using test::TBytes;

// Runs f; the code and message of the EMySqlException it raises, {0, ""}
// when it raises none. Any other exception fails the test.
std::pair<int, std::string> ProtocolError(const std::function<void()>& f) {
    try {
        f();
    } catch (const EMySqlException& e) {
        return {e.ErrorCode(), e.Message()};
    }
    return {0, ""};
}

// ------------------------------------------------------------ scrambles

// Vectors computed with Python 3 outside this code:
//
//   import hashlib, math
//   def token41(pw, scramble):
//       s1 = hashlib.sha1(pw).digest(); s2 = hashlib.sha1(s1).digest()
//       return bytes(a ^ b for a, b in zip(s1, hashlib.sha1(scramble + s2).digest()))
//   def hash323(bs):
//       nr, add, nr2 = 1345345333, 7, 0x12345671
//       for c in bs:
//           if c in (32, 9): continue
//           nr = (nr ^ ((((nr & 63) + add) * c + (nr << 8)) & 0xFFFFFFFF)) & 0xFFFFFFFF
//           nr2 = (nr2 + ((nr2 << 8) ^ nr)) & 0xFFFFFFFF
//           add = (add + c) & 0xFFFFFFFF
//       return nr & 0x7FFFFFFF, nr2 & 0x7FFFFFFF
//   def scramble323(pw, s8):
//       hp, hm = hash323(pw), hash323(s8); mx = 0x3FFFFFFF
//       s1, s2 = (hp[0] ^ hm[0]) % mx, (hp[1] ^ hm[1]) % mx
//       def rnd():
//           nonlocal s1, s2
//           s1 = (s1 * 3 + s2) % mx; s2 = (s1 + s2 + 33) % mx
//           return s1 / float(mx)
//       out = [int(math.floor(rnd() * 31)) + 64 for _ in range(8)]
//       extra = int(math.floor(rnd() * 31))
//       return bytes(b ^ extra for b in out)
//
// hash323(b"password") gives 5d2e1939 3cc5ef67 and SHA1(SHA1(b"password"))
// 2470c0c06dee42fd1618bb99005adca2ec9d1e19, the well-known stored forms of
// that password, which checks the Python itself.
const TBytes ScrambleA = {0x21, 0x24, 0x27, 0x2a, 0x2d, 0x30, 0x33, 0x36, 0x39, 0x3c,
                          0x3f, 0x42, 0x45, 0x48, 0x4b, 0x4e, 0x51, 0x54, 0x57, 0x5a};  // bytes(range(0x21, 0x5d, 3))
const TBytes ScrambleB = {0x3a, 0x21, 0x7e, 0x55, 0x01, 0x7f, 0x20, 0x61, 0x62, 0x63,
                          0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x6b, 0x6c, 0x6d};

TEST(MySqlProtocol, The41TokenMatchesVectorsComputedOutside) {
    struct Case {
        std::string Password;
        const TBytes* Scramble;
        TBytes Token;
    } cases[] = {
        {"quillfernbastion", &ScrambleA, {0x4c, 0x30, 0x87, 0x22, 0x7a, 0x1c, 0x2f, 0x29, 0x12, 0x1a,
                                          0xc7, 0xb4, 0x69, 0x81, 0x91, 0x9d, 0x64, 0x1a, 0xec, 0xb8}},
        {"a", &ScrambleA, {0xd2, 0xe0, 0xee, 0xd6, 0x85, 0x54, 0x8d, 0xce, 0xef, 0x6b,
                           0x7b, 0xc5, 0xec, 0xcd, 0x5b, 0x72, 0x2f, 0x39, 0xd6, 0x13}},
        // Blanks count in the 4.1 token.
        {"pass word\tx", &ScrambleA, {0x77, 0xb4, 0x69, 0x75, 0x8a, 0xf9, 0x4f, 0x13, 0x1f, 0x7e,
                                      0x9e, 0xbf, 0x65, 0xe5, 0x39, 0x1d, 0xdb, 0xda, 0x50, 0xa7}},
        // The UTF-8 bytes of "şifre".
        {"\xc5\x9f" "ifre", &ScrambleA, {0x7f, 0xb1, 0x5e, 0x8f, 0xd6, 0x5f, 0x71, 0x1e, 0xf9, 0x78,
                                         0xa0, 0x80, 0xf5, 0xd9, 0x46, 0x57, 0x4d, 0xa4, 0x30, 0xba}},
        {"quillfernbastion", &ScrambleB, {0x4f, 0xf8, 0x2f, 0xcc, 0x07, 0xce, 0xdb, 0x11, 0x32, 0x48,
                                          0x3a, 0xe0, 0xd2, 0x99, 0x26, 0xab, 0x61, 0xf2, 0x1a, 0xa7}},
    };
    for (const auto& c : cases) {
        TScramble token = ScramblePassword41(c.Password, c.Scramble->data());
        EXPECT_EQ(Hex(TBytes(token.begin(), token.end())), Hex(c.Token)) << c.Password;
    }
}

TEST(MySqlProtocol, The323ScrambleMatchesVectorsComputedOutside) {
    struct Case {
        std::string Password;
        const TBytes* Scramble;
        TBytes Answer;
    } cases[] = {
        {"quillfernbastion", &ScrambleA, {0x46, 0x4a, 0x54, 0x47, 0x44, 0x5e, 0x44, 0x54}},
        {"a", &ScrambleA, {0x52, 0x52, 0x4a, 0x47, 0x42, 0x51, 0x5e, 0x40}},
        // Blanks do not count in the 3.23 hash.
        {"pass word\tx", &ScrambleA, {0x5e, 0x5a, 0x54, 0x51, 0x4a, 0x4d, 0x44, 0x5f}},
        {"\xc5\x9f" "ifre", &ScrambleA, {0x52, 0x41, 0x41, 0x52, 0x46, 0x59, 0x5b, 0x4d}},
        {"quillfernbastion", &ScrambleB, {0x59, 0x49, 0x53, 0x4f, 0x47, 0x44, 0x4e, 0x4b}},
    };
    for (const auto& c : cases) {
        auto answer = ScramblePassword323(c.Password, c.Scramble->data());
        EXPECT_EQ(Hex(TBytes(answer.begin(), answer.end())), Hex(c.Answer)) << c.Password;
    }
}

// ------------------------------------------------------ packets as sent

// Captured from the test MariaDB 10.11 (fuzz/seeds/capture-mariadb.py).
const TBytes MariaDbGreeting = {
    0x0a, 0x35, 0x2e, 0x35, 0x2e, 0x35, 0x2d, 0x31, 0x30, 0x2e, 0x31, 0x31, 0x2e, 0x31, 0x39, 0x2d, 0x4d, 0x61, 0x72,
    0x69, 0x61, 0x44, 0x42, 0x2d, 0x30, 0x2b, 0x64, 0x65, 0x62, 0x31, 0x32, 0x75, 0x31, 0x00, 0x1c, 0x00, 0x00, 0x00,
    0x7a, 0x2f, 0x75, 0x26, 0x56, 0x5f, 0x5a, 0x26, 0x00, 0xfe, 0xf7, 0x2d, 0x02, 0x00, 0xff, 0x81, 0x15, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x1d, 0x00, 0x00, 0x00, 0x4c, 0x2e, 0x40, 0x35, 0x2b, 0x75, 0x30, 0x2c, 0x2c, 0x35, 0x68,
    0x2c, 0x00, 0x6d, 0x79, 0x73, 0x71, 0x6c, 0x5f, 0x6e, 0x61, 0x74, 0x69, 0x76, 0x65, 0x5f, 0x70, 0x61, 0x73, 0x73,
    0x77, 0x6f, 0x72, 0x64, 0x00};
// Column v VARCHAR(40) of table cap, utf8.
const TBytes MariaDbColumn = {0x03, 0x64, 0x65, 0x66, 0x0c, 0x76, 0x61, 0x76, 0x75, 0x72, 0x6f, 0x7a, 0x6f, 0x76,
                              0x75, 0x64, 0x75, 0x03, 0x63, 0x61, 0x70, 0x03, 0x63, 0x61, 0x70, 0x01, 0x76, 0x01,
                              0x76, 0x0c, 0x21, 0x00, 0x78, 0x00, 0x00, 0x00, 0xfd, 0x00, 0x00, 0x00, 0x00, 0x00};
// A row of four columns: 1, "şifre", NULL, 300 times "z".
const TBytes MariaDbRow = Join({{0x01, 0x31, 0x06, 0xc5, 0x9f, 0x69, 0x66, 0x72, 0x65, 0xfb, 0xfc, 0x2c, 0x01},
                                TBytes(300, 'z')});
// The OK packet of a multi-row INSERT.
const TBytes MariaDbInsertOk = Join({{0x00, 0x02, 0x01, 0x02, 0x00, 0x00, 0x00, 0x26},
                                     Bytes("Records: 2  Duplicates: 0  Warnings: 0")});
const TBytes MariaDbErr = Join({{0xff, 0x7a, 0x04}, Bytes("#42S02Table 'vavurozovudu.no_such_table' doesn't exist")});
const TBytes MariaDbEof = {0xfe, 0x00, 0x00, 0x22, 0x00};
const TBytes MariaDbInfile = Join({{0xfb}, Bytes("/tmp/wt14cap/infile.txt")});
const TBytes MariaDbSwitch = Join({{0xfe}, Bytes("mysql_native_password"), {0},
                                   Bytes("J_}zk))1YN\\db>LDO@3|"), {0}});
// What this client sends to log in to it (flags 0x3A28F, charset 33).
const TBytes LoginRequest = Join({{0x8f, 0xa2, 0x03, 0x00, 0x00, 0x00, 0x00, 0x40, 33}, TBytes(23, 0), Bytes("root"), {0},
                                  {20}, TBytes(20, 0xAB), Bytes("vavurozovudu"), {0}});
const TBytes OldAnswer = {0x46, 0x4a, 0x54, 0x47, 0x44, 0x5e, 0x44, 0x54, 0x00};

TMySqlBind RowBinds[4];

struct TParserCase {
    const char* Name;
    std::function<void(TByteSpan)> Parse;
    const TBytes* Packet;
    // Lengths shorter than the packet at which it still is a whole packet
    // of an older or shorter form.
    std::set<size_t> ShorterForms;
};

std::vector<TParserCase> ParserCases() {
    std::set<size_t> errWithShorterText, infileNames, switchData, greetingForms = {46, 47, 49, 65};
    for (size_t n = 3; n < MariaDbErr.size(); ++n) errWithShorterText.insert(n);
    for (size_t n = 1; n < MariaDbInfile.size(); ++n) infileNames.insert(n);
    for (size_t n = 23; n < MariaDbSwitch.size(); ++n) switchData.insert(n);
    // The terminator and the method name after the full scramble are not read.
    for (size_t n = 77; n < MariaDbGreeting.size(); ++n) greetingForms.insert(n);
    return {
        {"greeting", [](TByteSpan s) { ParseGreeting(s); }, &MariaDbGreeting, greetingForms},
        {"login request", [](TByteSpan s) { ParseLoginRequest(s, CLIENT_SECURE_CONNECTION | CLIENT_CONNECT_WITH_DB); },
         &LoginRequest, {}},
        {"old password answer", [](TByteSpan s) { ParseOldPasswordAnswer(s); }, &OldAnswer, {}},
        {"auth switch request", [](TByteSpan s) { ParseAuthSwitchRequest(s); }, &MariaDbSwitch, switchData},
        {"OK", [](TByteSpan s) { ParseOk(s, true, true); }, &MariaDbInsertOk, {7}},
        {"ERR", [](TByteSpan s) { ParseErr(s); }, &MariaDbErr, errWithShorterText},
        {"EOF", [](TByteSpan s) { ParseEof(s); }, &MariaDbEof, {1}},
        {"column definition", [](TByteSpan s) { ParseColumnDefinition(s, true, true); }, &MariaDbColumn, {}},
        {"text row", [](TByteSpan s) { SplitTextRow(s, RowBinds, 4); }, &MariaDbRow, {}},
        {"LOCAL INFILE request", [](TByteSpan s) { ParseLocalInfileRequest(s); }, &MariaDbInfile, infileNames},
    };
}

TEST(MySqlProtocol, EveryParserTakesItsPacketAndRejectsEveryCut) {
    for (const auto& c : ParserCases()) {
        const TBytes& packet = *c.Packet;
        auto [code, message] = ProtocolError([&] { c.Parse(packet); });
        EXPECT_EQ(code, 0) << c.Name << ": " << message;
        for (size_t n = 0; n < packet.size(); ++n) {
            TBytes cut(packet.begin(), packet.begin() + std::ptrdiff_t(n));
            auto [cutCode, cutMessage] = ProtocolError([&] { c.Parse(cut); });
            if (c.ShorterForms.count(n)) {
                EXPECT_EQ(cutCode, 0) << c.Name << " cut to " << n << ": " << cutMessage;
                continue;
            }
            EXPECT_EQ(cutCode, CR_MALFORMED_PACKET) << c.Name << " cut to " << n << " bytes";
            EXPECT_EQ(cutMessage.rfind("Malformed packet\r\n", 0), 0u) << c.Name << " cut to " << n << ": " << cutMessage;
            EXPECT_GT(cutMessage.size(), 20u) << c.Name << " cut to " << n;
        }
    }
}

TEST(MySqlProtocol, PacketsAsTheServerSendsThemGiveTheirFields) {
    TMySqlGreeting g = ParseGreeting(MariaDbGreeting);
    EXPECT_EQ(g.ServerVersion, "5.5.5-10.11.19-MariaDB-0+deb12u1");
    EXPECT_EQ(g.ThreadId, 28u);
    EXPECT_EQ(g.Capabilities, 0xF7FEu);
    EXPECT_EQ(g.Language, 0x2D);
    EXPECT_EQ(g.Status, 2);
    EXPECT_TRUE(g.FullScramble);
    EXPECT_EQ(std::string(g.Scramble.begin(), g.Scramble.end()), "z/u&V_Z&L.@5+u0,,5h,");

    TMySqlFieldInfo f = ParseColumnDefinition(MariaDbColumn, true, true);
    EXPECT_EQ(f.Database, "vavurozovudu");
    EXPECT_EQ(f.Table, "cap");
    EXPECT_EQ(f.Name, "v");
    EXPECT_EQ(f.CharsetNr, 33u);
    EXPECT_EQ(f.Length, 120u);
    EXPECT_EQ(f.MyType, MYSQL_TYPE_VAR_STRING);

    TMySqlBind binds[4];
    SplitTextRow(MariaDbRow, binds, 4);
    EXPECT_EQ(binds[1].Offset, 3);
    EXPECT_EQ(binds[1].Length, 6);
    EXPECT_TRUE(binds[2].IsNull);
    EXPECT_EQ(binds[3].Offset, 13);
    EXPECT_EQ(binds[3].Length, 300);

    TMySqlOkPacket ok = ParseOk(MariaDbInsertOk, true, true);
    EXPECT_EQ(ok.AffectedRows, 2u);
    EXPECT_EQ(ok.InsertId, 1u);
    EXPECT_EQ(ok.Status, 2);
    EXPECT_EQ(ok.Info, "Records: 2  Duplicates: 0  Warnings: 0");

    TMySqlErrPacket e = ParseErr(MariaDbErr);
    EXPECT_EQ(e.Code, 1146);
    EXPECT_EQ(e.Message, "#42S02Table 'vavurozovudu.no_such_table' doesn't exist");

    TMySqlEofPacket eof = ParseEof(MariaDbEof);
    EXPECT_TRUE(eof.HasStatus);
    EXPECT_EQ(eof.Status, 0x22);
    EXPECT_FALSE(ParseEof(TBytes{0xFE}).HasStatus);

    EXPECT_EQ(ParseLocalInfileRequest(MariaDbInfile).FileName, "/tmp/wt14cap/infile.txt");
    TMySqlAuthSwitchRequest sw = ParseAuthSwitchRequest(MariaDbSwitch);
    EXPECT_EQ(sw.Plugin, "mysql_native_password");
    EXPECT_EQ(sw.Data.size(), 20u);

    TMySqlLoginRequest q = ParseLoginRequest(LoginRequest, CLIENT_SECURE_CONNECTION | CLIENT_CONNECT_WITH_DB);
    EXPECT_EQ(q.ClientFlags, 0x3A28Fu);
    EXPECT_EQ(q.User, "root");
    EXPECT_EQ(q.Database, "vavurozovudu");
    std::vector<uint8_t> again;
    WriteLoginRequest(q, again);
    EXPECT_EQ(Hex(again), Hex(LoginRequest));
}

// Lengths that reach past the end of the packet, each in its own field.
TEST(MySqlProtocol, EveryLengthPastTheEndIsMalformed) {
    struct Case {
        const char* Name;
        std::function<void(TByteSpan)> Parse;
        TBytes Packet;
        std::string Context;
    } cases[] = {
        {"row value one byte long", [](TByteSpan s) { TMySqlBind b[1]; SplitTextRow(s, b, 1); }, {0x03, 'a', 'b'},
         "row: a value runs past the end of the packet"},
        {"row 2-byte length", [](TByteSpan s) { TMySqlBind b[1]; SplitTextRow(s, b, 1); }, {0xFC, 0x03, 0x00, 'a'},
         "row: a value runs past the end of the packet"},
        {"row 3-byte length", [](TByteSpan s) { TMySqlBind b[1]; SplitTextRow(s, b, 1); }, {0xFD, 0x00, 0x00, 0x01, 'a'},
         "row: a value runs past the end of the packet"},
        {"row 8-byte length, high bytes set", [](TByteSpan s) { TMySqlBind b[1]; SplitTextRow(s, b, 1); },
         {0xFE, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 'a'}, "row: a value runs past the end of the packet"},
        {"row 8-byte length cut", [](TByteSpan s) { TMySqlBind b[1]; SplitTextRow(s, b, 1); }, {0xFE, 0x01, 0, 0},
         "row: a value's length runs past the end of the packet"},
        {"column name", [](TByteSpan s) { ParseColumnDefinition(s, true, true); },
         Join({{0x03}, Bytes("def"), {0x00, 0x00, 0x00, 0x09}, Bytes("v")}), "column definition: name runs past the end of the packet"},
        {"fixed block", [](TByteSpan s) { ParseColumnDefinition(s, true, true); },
         Join({{0x03}, Bytes("def"), {0, 0, 0, 1, 'v', 0, 0x0D}, TBytes(12, 0)}),
         "column definition: fixed block runs past the end of the packet"},
        {"fixed block too short", [](TByteSpan s) { ParseColumnDefinition(s, true, true); },
         Join({{0x03}, Bytes("def"), {0, 0, 0, 1, 'v', 0, 0x0A}, TBytes(10, 0)}), "column definition: fixed block is too short"},
        {"old definition length part", [](TByteSpan s) { ParseColumnDefinition(s, false, true); },
         {0x01, 't', 0x01, 'v', 0x05, 1, 2, 3}, "column definition: length runs past the end of the packet"},
        {"OK message", [](TByteSpan s) { ParseOk(s, true, true); }, {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 'a'},
         "OK packet: message runs past the end of the packet"},
        {"OK affected rows", [](TByteSpan s) { ParseOk(s, true, true); }, {0x00, 0xFD, 0x01}, "OK packet: affected rows runs past the end of the packet"},
        {"column count", [](TByteSpan s) { ParseColumnCount(s); }, {0xFC, 0x01}, "result set header: column count runs past the end of the packet"},
        {"extra info", [](TByteSpan s) { ParseColumnCount(s); }, {0x02, 0xFC, 0x01}, "result set header: extra info runs past the end of the packet"},
        {"greeting version without NUL", [](TByteSpan s) { ParseGreeting(s); }, Join({{0x0A}, Bytes("5.5.5")}),
         "greeting: server version has no terminating NUL"},
    };
    for (const auto& c : cases) {
        auto [code, message] = ProtocolError([&] { c.Parse(c.Packet); });
        EXPECT_EQ(code, CR_MALFORMED_PACKET) << c.Name;
        EXPECT_EQ(message, "Malformed packet\r\n" + c.Context) << c.Name;
    }
}

// 0xFB is NULL in a row and the LOCAL INFILE request as an answer, and
// nothing anywhere else; 0xFF is the ERR packet as a whole answer and never
// starts a value; 0xFE ends rows only in a short packet.
TEST(MySqlProtocol, MarkerBytesOnlyWhereTheyMayStand) {
    struct Case {
        const char* Name;
        std::function<void(TByteSpan)> Parse;
        TBytes Packet;
        bool Valid;
    } cases[] = {
        {"0xFB in a row: NULL", [](TByteSpan s) { TMySqlBind b[2]; SplitTextRow(s, b, 2); EXPECT_TRUE(b[0].IsNull); },
         {0xFB, 0x00}, true},
        {"0xFF starting a row value", [](TByteSpan s) { TMySqlBind b[2]; SplitTextRow(s, b, 2); }, {0x00, 0xFF, 0x00}, false},
        {"0xFF first in a row", [](TByteSpan s) { TMySqlBind b[1]; SplitTextRow(s, b, 1); }, {0xFF, 0x01, 0x00}, false},
        {"0xFB for a column name", [](TByteSpan s) { ParseColumnDefinition(s, true, true); },
         Join({{0x03}, Bytes("def"), {0, 0, 0, 0xFB, 0, 0x0C}, TBytes(12, 0)}), false},
        {"0xFF for a column name", [](TByteSpan s) { ParseColumnDefinition(s, true, true); },
         Join({{0x03}, Bytes("def"), {0, 0, 0, 0xFF, 0, 0x0C}, TBytes(12, 0)}), false},
        {"0xFB as the column count", [](TByteSpan s) { ParseColumnCount(s); }, {0xFB}, false},
        {"0xFF as the column count", [](TByteSpan s) { ParseColumnCount(s); }, {0xFF, 0x01, 0x00}, false},
        {"0xFE as the column count", [](TByteSpan s) { ParseColumnCount(s); }, {0xFE, 1, 0, 0, 0, 0, 0, 0, 1}, false},
        {"column count 0", [](TByteSpan s) { ParseColumnCount(s); }, {0x00}, false},
        {"0xFB as affected rows", [](TByteSpan s) { ParseOk(s, true, true); }, {0x00, 0xFB, 0x00, 0x02, 0x00, 0x00, 0x00}, false},
        {"0xFF as insert id", [](TByteSpan s) { ParseOk(s, true, true); }, {0x00, 0x00, 0xFF, 0x02, 0x00, 0x00, 0x00}, false},
        {"0xFE EOF of 3 bytes", [](TByteSpan s) { ParseEof(s); }, {0xFE, 0x00, 0x00}, false},
        {"0xFE packet of 9 bytes is no EOF", [](TByteSpan s) { ParseEof(s); }, {0xFE, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"0xFE row value of 8-byte length", [](TByteSpan s) { TMySqlBind b[1]; SplitTextRow(s, b, 1); },
         {0xFE, 0x01, 0, 0, 0, 0, 0, 0, 0, 'x'}, true},
        {"row with more values than columns", [](TByteSpan s) { TMySqlBind b[1]; SplitTextRow(s, b, 1); }, {0x00, 0x00}, false},
        {"ERR packet without code", [](TByteSpan s) { ParseErr(s); }, {0xFF, 0x7A}, false},
        {"login answer starting with 0x05", [](TByteSpan s) { ClassifyLoginAnswer(s, CLIENT_SECURE_CONNECTION); }, {0x05}, false},
        {"empty answer", [](TByteSpan s) { ClassifyAnswer(s); }, {}, false},
    };
    for (const auto& c : cases) {
        auto [code, message] = ProtocolError([&] { c.Parse(c.Packet); });
        if (c.Valid) {
            EXPECT_EQ(code, 0) << c.Name << ": " << message;
        } else {
            EXPECT_EQ(code, CR_MALFORMED_PACKET) << c.Name;
            EXPECT_GT(message.size(), std::string("Malformed packet\r\n").size()) << c.Name;
        }
    }
    EXPECT_EQ(ClassifyAnswer(TBytes{0xFB}), TAnswerKind::LocalInfile);
    EXPECT_EQ(ClassifyAnswer(TBytes{0xFF, 0x01, 0x00}), TAnswerKind::Error);
    EXPECT_TRUE(IsEndOfRows(TBytes{0xFE}));
    EXPECT_TRUE(IsEndOfRows(TBytes{0xFE, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(IsEndOfRows(TBytes{0xFE, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(IsEndOfRows(TBytes{}));
}

TEST(MySqlProtocol, ServerErrorsAlwaysCarryAText) {
    auto [code, message] = ProtocolError([] { RaiseServerError(TBytes{0xFF, 0x15, 0x04}); });
    EXPECT_EQ(code, 1045);
    EXPECT_EQ(message, "\r\nThe server reported error 1045 without a message");
    auto [code2, message2] = ProtocolError([] { RaiseServerError(MariaDbErr); });
    EXPECT_EQ(code2, 1146);
    EXPECT_EQ(message2, "\r\n#42S02Table 'vavurozovudu.no_such_table' doesn't exist");
}

TEST(MySqlProtocol, WritersProduceTheExactBytes) {
    std::vector<uint8_t> out;
    WriteOldPasswordAnswer({{0x46, 0x4a, 0x54, 0x47, 0x44, 0x5e, 0x44, 0x54}}, out);
    EXPECT_EQ(Hex(out), Hex(OldAnswer));
    out.clear();
    WriteTextRow({std::string("1"), std::nullopt, std::string(300, 'z')}, out);
    EXPECT_EQ(Hex(TBytes(out.begin(), out.begin() + 6)), "01 31 fb fc 2c 01");
    out.clear();
    TMySqlLoginRequest old;
    old.ClientFlags = 0x3A08F;  // without 4.1: 2 bytes of flags, 3 of packet size
    old.User = "root";
    old.AuthResponse = {0};
    WriteLoginRequest(old, out);
    EXPECT_EQ(Hex(out), Hex(Join({{0x8F, 0xA0, 0x00, 0x00, 0x00}, Bytes("root"), {0}, {0}})));
    EXPECT_EQ(MySqlBaseCapabilities | CLIENT_FOUND_ROWS | CLIENT_CONNECT_WITH_DB, 0x3A28Fu);
}

}  // namespace
}  // namespace orvane
