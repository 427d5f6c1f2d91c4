/*
 * Tests the packet layer, TMySqlNet, over a memory transport or a scripted peer on a loopback
 * socket. A test that sends first calls ResetPacketNumbers, then WriteByte and WriteSplit, then
 * SendPacket, and only then ReceivePacket, so that the answer's sequence id is checked against the
 * one the send left behind. Received payloads are handed to the protocol core's TPacketReader,
 * IsErrPacket and RaiseServerError. Every failure arrives as an EMySqlException, whose code and
 * text MySqlError captures. Cases cover length prefixes, splitting at 0xFFFFFF, joining
 * continuations, write buffering and compressed frames.
 */
#include "data/mysql/MySqlNet.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "data/common/CRVioTcp.h"
#include "data/mysql/MyErrors.h"
#include "tests/support/MemoryVio.h"
#include "tests/support/ScriptedPeer.h"

namespace orvane {
namespace {

using test::Bytes;
using test::Hex;
using test::Join;
using test::MySqlPacket;
using test::TBytes;
using test::TMemoryVio;
using test::TScriptedPeer;

// A packet layer over a memory transport; returns the transport.
TMemoryVio* Attach(TMySqlNet& net, TBytes input = {}) {
    // The raw pointer is taken before the move, because afterwards vio is empty and only net holds
    // the transport; the tests use it to read back what was written.
    auto vio = std::make_unique<TMemoryVio>(std::move(input));
    TMemoryVio* raw = vio.get();
    net.AttachTransport(std::move(vio));
    return raw;
}

// A packet layer connected to a scripted peer.
void Connect(TMySqlNet& net, const TScriptedPeer& peer) {
    // The socket is connected before it is attached, so the peer's listening port must already be
    // open, which is why every caller starts the peer first.
    auto vio = std::make_unique<TCRVioTcp>("127.0.0.1", peer.Port());
    vio->SetTimeout(5);
    vio->Connect();
    net.AttachTransport(std::move(vio));
}

// Only EMySqlException is caught, so any other exception escapes and fails the test. A call that
// raises nothing gives {0, "(no error)"}, which makes a missing error visible in the failure
// output.
template <class F>
std::pair<int, std::string> MySqlError(F f) {
    try {
        f();
    } catch (const EMySqlException& e) {
        return {e.ErrorCode(), e.Message()};
    }
    return {0, "(no error)"};
}

// The packet layer hands out payloads; the protocol core's reader decodes
// them.
TEST(MySqlNet, FieldLengthOfAReceivedPayloadDecodesEveryPrefix) {
    // Each prefix is traced through FieldLength. For example, FC 10 00 is 0x0010 = 16 in
    // little-endian order and consumes 3 bytes, while FB is NULL, so the empty optional is mapped
    // to -1. In FE 00 00 00 00 01 00 00 00 the fifth byte after the marker is the 2^32 place.
    struct Case {
        TBytes Payload;
        int64_t Expected;
        int Consumed;
    } cases[] = {
        {{0x00}, 0, 1},
        {{0xFA}, 250, 1},
        {{0xFB}, -1, 1},
        {{0xFC, 0x10, 0x00}, 16, 3},
        {{0xFC, 0xFB, 0x00}, 251, 3},
        {{0xFD, 0x00, 0x00, 0x01}, 65536, 4},
        {{0xFE, 1, 0, 0, 0, 0, 0, 0, 0}, 1, 9},
        {{0xFE, 0, 0, 0, 0, 1, 0, 0, 0}, int64_t(1) << 32, 9},
    };
    for (const auto& c : cases) {
        TMySqlNet net;
        // SetPacket installs a payload directly, so these cases need no transport at all.
        net.SetPacket(c.Payload.data(), int(c.Payload.size()));
        TPacketReader r(net.Packet(), "received packet");
        std::optional<uint64_t> n = r.FieldLength("length");
        EXPECT_EQ(n ? int64_t(*n) : -1, c.Expected) << Hex(c.Payload);
        EXPECT_EQ(int(r.Position()), c.Consumed) << Hex(c.Payload);
    }
}

// The values 251 through 255 cannot stand alone because FB to FF are markers. 251 therefore
// becomes FC FB 00, 0x10000 needs the 3-byte FD form, and 0x1000000 needs FE followed by 8 bytes.
TEST(MySqlNet, WriteFieldLengthChoosesTheShortestForm) {
    struct Case {
        uint64_t Value;
        TBytes Expected;
    } cases[] = {
        {0, {0x00}},
        {250, {0xFA}},
        {251, {0xFC, 0xFB, 0x00}},
        {0xFFFF, {0xFC, 0xFF, 0xFF}},
        {0x10000, {0xFD, 0x00, 0x00, 0x01}},
        {0xFFFFFF, {0xFD, 0xFF, 0xFF, 0xFF}},
        {0x1000000, {0xFE, 0, 0, 0, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        TMySqlNet net;
        net.ResetWrite();
        net.WriteFieldLength(c.Value);
        // The first 4 bytes of the write buffer are the reserved packet header, so only what
        // follows them is compared.
        TBytes written(net.WriteData() + 4, net.WriteData() + net.WriteLength());
        EXPECT_EQ(written, c.Expected) << c.Value;
    }
}

// StringToNulOrEnd consumes the NUL it stops at, so the second call starts just past it. With no
// NUL the first call takes everything, and an empty payload gives two empty strings.
TEST(MySqlNet, StringOfAReceivedPayloadStopsAtNulOrAtTheEnd) {
    struct Case {
        std::string Payload;
        std::string First, Second;
    } cases[] = {
        {std::string("abc\0def", 7), "abc", "def"},
        {"no terminator", "no terminator", ""},
        {std::string("\0x", 2), "", "x"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        TMySqlNet net;
        net.SetPacket(reinterpret_cast<const uint8_t*>(c.Payload.data()), int(c.Payload.size()));
        TPacketReader r(net.Packet(), "received packet");
        EXPECT_EQ(r.StringToNulOrEnd(), c.First);
        EXPECT_EQ(r.StringToNulOrEnd(), c.Second);
        EXPECT_EQ(r.Remaining(), 0u);
    }
}

// Each reader is given one byte fewer than it needs, for example Int24 on 2 bytes. Each must raise
// 2027 with context text after the fixed prefix, rather than read past the span.
TEST(MySqlNet, ReadersOfAReceivedPayloadNeverPassItsEnd) {
    struct Case {
        const char* Name;
        TBytes Payload;
        std::function<void(TPacketReader&, TByteSpan)> Read;
    } cases[] = {
        {"Byte on empty", {}, [](TPacketReader& r, TByteSpan) { r.Byte("b"); }},
        {"Word on 1 byte", {1}, [](TPacketReader& r, TByteSpan) { r.Word("w"); }},
        {"Int24 on 2 bytes", {1, 2}, [](TPacketReader& r, TByteSpan) { r.Int24("i"); }},
        {"Int32 on 3 bytes", {1, 2, 3}, [](TPacketReader& r, TByteSpan) { r.Int32("i"); }},
        {"Bytes past the end", {1, 2, 3}, [](TPacketReader& r, TByteSpan) { r.Bytes(4, "b"); }},
        {"field length 0xFC cut", {0xFC, 1}, [](TPacketReader& r, TByteSpan) { r.FieldLength("l"); }},
        {"field length 0xFD cut", {0xFD, 1, 2}, [](TPacketReader& r, TByteSpan) { r.FieldLength("l"); }},
        {"ERR without code", {0xFF, 0x01}, [](TPacketReader&, TByteSpan p) { RaiseServerError(p); }},
    };
    for (const auto& c : cases) {
        TMySqlNet net;
        net.SetPacket(c.Payload.data(), int(c.Payload.size()));
        TPacketReader r(net.Packet(), "received packet");
        auto [code, message] = MySqlError([&] { c.Read(r, net.Packet()); });
        EXPECT_EQ(code, CR_MALFORMED_PACKET) << c.Name;
        // The client's text, then what was wrong where.
        EXPECT_EQ(message.rfind("Malformed packet\r\n", 0), 0u) << c.Name << ": " << message;
        EXPECT_GT(message.size(), std::string("Malformed packet\r\n").size()) << c.Name;
    }
}

// Malformed lengths travel the one error path (2027 with its context), and
// so does a definition too large to be kept whole.
TEST(MySqlNet, MalformedLengthsAndHugeDefinitionsAreProtocolErrors) {
    struct Case {
        TBytes Payload;
        std::string Context;
    } cases[] = {
        {{0xFE, 1, 2, 3}, "length runs past the end of the packet"},
        {{0xFF}, "length starts with 0xFF"},
    };
    // FE announces 8 more bytes but only 3 follow, and FF is not a length prefix at all. Both must
    // give the same error and the reader's context name.
    for (const auto& c : cases) {
        TMySqlNet net;
        net.SetPacket(c.Payload.data(), int(c.Payload.size()));
        TPacketReader r(net.Packet(), "received packet");
        auto [code, message] = MySqlError([&] { r.FieldLength("length"); });
        EXPECT_EQ(code, CR_MALFORMED_PACKET) << Hex(c.Payload);
        EXPECT_EQ(message, "Malformed packet\r\nreceived packet: " + c.Context);
    }
    TMySqlNet net;
    // The header declares a full 0xFFFFFF-byte payload, which means a continuation would follow.
    // Only 16 bytes follow, yet the expected error is "too large" and not "lost connection", so
    // ReceiveBuffer refuses on the declared length before it reads the payload.
    Attach(net, Join({{0xFF, 0xFF, 0xFF, 0x00}, TBytes(16, 0)}));
    std::vector<uint8_t> bytes;
    auto [code, message] = MySqlError([&] { net.ReceiveBuffer(bytes); });
    EXPECT_EQ(code, CR_NET_PACKET_TOO_LARGE);
    EXPECT_EQ(message, "Got packet bigger than 'max_allowed_packet'\r\nCannot retrieve huge data in FetchAll mode");
}

TEST(MySqlNet, ServerAnswersAreCheckedAndJoined) {
    struct Case {
        const char* Name;
        TBytes Input;
        int Code;
        std::string Message;
    } cases[] = {
        {"sequence id 2 where 1 is expected", MySqlPacket(2, {0x00, 0x00, 0x00}), 1156,
         "\r\nReceiveHeader: Net packets out of order: received[2], expected[1]"},
        {"ERR 1146 keeps the SQL state", MySqlPacket(1, Join({{0xFF, 0x7A, 0x04}, Bytes("#42S02Table 'x.y' doesn't exist")})),
         1146, "\r\n#42S02Table 'x.y' doesn't exist"},
        {"packet cut by the peer", {0x10, 0, 0, 1, 1, 2, 3}, 2013, "Lost connection to MySQL server during query"},
        {"header cut by the peer", {0x10, 0}, 2013, "Lost connection to MySQL server during query"},
    };
    for (const auto& c : cases) {
        TMySqlNet net;
        Attach(net, c.Input);
        net.ResetPacketNumbers();
        net.WriteByte(3);
        net.SendPacket();
        // The packet layer returns an ERR payload as it is; the core's one
        // test classifies it and raises the server's error.
        auto [code, message] = MySqlError([&] {
            net.ReceivePacket();
            if (IsErrPacket(net.Packet())) RaiseServerError(net.Packet());
        });
        EXPECT_EQ(code, c.Code) << c.Name;
        EXPECT_EQ(message, c.Message) << c.Name;
    }
}

TEST(MySqlNet, ContinuationPacketsAreJoined) {
    // A payload of exactly 0xFFFFFF bytes with id 1 says that another packet follows. The id 2
    // "tail" is appended, so Length is 0xFFFFFF + 4, and PacketNumber then stands at 3.
    TBytes big(0xFFFFFF, 'a');
    TBytes input = Join({MySqlPacket(1, big), MySqlPacket(2, Bytes("tail"))});
    TMySqlNet net;
    Attach(net, input);
    net.ResetPacketNumbers();
    net.WriteByte(3);
    net.SendPacket();
    net.ReceivePacket();
    ASSERT_EQ(net.Length(), 0xFFFFFF + 4);
    EXPECT_EQ(net.Data()[0], 'a');
    EXPECT_EQ(std::string(net.Data() + 0xFFFFFF, net.Data() + net.Length()), "tail");
    EXPECT_EQ(net.PacketNumber(), 3);
}

// Counts transport writes: a query that fits the 8192-byte buffer leaves in
// one write; a longer one as the full buffer plus the rest sent directly.
TEST(MySqlNet, QueriesLeaveInOneWriteUpToTheBufferSize) {
    // The sizes include the 4-byte header and the command byte. Ten bytes of SQL give 10 + 1 + 4 =
    // 15. With 8187 bytes the total is exactly 8192, and with 8188 it is 8193, so the full buffer
    // goes first and then 1 byte. With 20000 bytes the total is 20005, so 8192 goes first and then
    // 11813 = 20000 - 8187.
    struct Case {
        int SqlLength;
        std::vector<size_t> WriteSizes;
    } cases[] = {
        {10, {15}},
        {8187, {8192}},
        {8188, {8192, 1}},
        {20000, {8192, 20000 - 8187}},
    };
    for (const auto& c : cases) {
        TMySqlNet net;
        TMemoryVio* vio = Attach(net);
        TBytes sql(size_t(c.SqlLength), 'x');
        net.ResetPacketNumbers();
        net.WriteByte(3);
        net.WriteSplit(sql.data(), 0, int(sql.size()));
        net.SendPacket();
        std::vector<size_t> sizes;
        for (const auto& w : vio->Writes) sizes.push_back(w.size());
        EXPECT_EQ(sizes, c.WriteSizes) << c.SqlLength;
        TBytes all = vio->Written();
        // The length field is little-endian and counts the command byte as well as the SQL. The
        // sequence id is 0 and the command is 3.
        uint32_t declared = all[0] | all[1] << 8 | all[2] << 16;
        EXPECT_EQ(declared, uint32_t(c.SqlLength + 1)) << c.SqlLength;
        EXPECT_EQ(all[3], 0);
        EXPECT_EQ(all[4], 3);
        EXPECT_EQ(all.size(), size_t(c.SqlLength + 5));
    }
}

TEST(MySqlNet, PayloadOfExactly16MBMinus1EndsWithAnEmptyPacket) {
    TMySqlNet net;
    TMemoryVio* vio = Attach(net);
    // 0xFFFFFE bytes plus the command byte fill exactly one maximal packet. An empty packet with
    // id 1 must then follow, or the peer would wait for a continuation.
    TBytes sql(0xFFFFFE, 'q');
    net.ResetPacketNumbers();
    net.WriteByte(3);
    net.WriteSplit(sql.data(), 0, int(sql.size()));
    net.SendPacket();
    TBytes all = vio->Written();
    ASSERT_EQ(all.size(), size_t(4 + 0xFFFFFF + 4));
    EXPECT_EQ(TBytes(all.begin(), all.begin() + 5), (TBytes{0xFF, 0xFF, 0xFF, 0x00, 0x03}));
    EXPECT_EQ(TBytes(all.end() - 4, all.end()), (TBytes{0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(all[all.size() - 5], 'q');
}

TEST(MySqlNet, LongPayloadsAreSplitIntoFullPacketsAndARest) {
    TMySqlNet net;
    TMemoryVio* vio = Attach(net);
    // 0xFFFFFF + 10 bytes plus the command byte are 0xFFFFFF + 11, so one full packet is sent,
    // then one with length 11 and id 1.
    TBytes sql(0xFFFFFF + 10, 'r');
    net.ResetPacketNumbers();
    net.WriteByte(3);
    net.WriteSplit(sql.data(), 0, int(sql.size()));
    net.SendPacket();
    TBytes all = vio->Written();
    ASSERT_EQ(all.size(), size_t(4 + 0xFFFFFF + 4 + 11));
    EXPECT_EQ(TBytes(all.begin(), all.begin() + 4), (TBytes{0xFF, 0xFF, 0xFF, 0x00}));
    size_t second = 4 + 0xFFFFFF;
    EXPECT_EQ(TBytes(all.begin() + second, all.begin() + second + 4), (TBytes{11, 0, 0, 1}));
}

TEST(MySqlNet, ReceiveBufferAndSkipPacket) {
    TMySqlNet net;
    TBytes row(100000, 'z');
    row[0] = 5;
    Attach(net, Join({MySqlPacket(1, Bytes("def")), MySqlPacket(2, row), MySqlPacket(3, {}),
                      MySqlPacket(4, Join({{0xFF, 0x15, 0x04}, Bytes("#28000denied")}))}));
    net.ResetPacketNumbers();
    net.WriteByte(3);
    net.SendPacket();
    std::vector<uint8_t> bytes;
    // ReceiveBuffer copies the first payload, "def", into bytes.
    net.ReceiveBuffer(bytes);
    EXPECT_EQ(bytes, Bytes("def"));
    // SkipPacket returns the packet's whole length, 100000. It leaves bytes sized 100000 - 65536 =
    // 34464, with the packet's first byte at index 0.
    EXPECT_EQ(net.SkipPacket(bytes, 65536, true), 100000);
    EXPECT_EQ(bytes.size(), size_t(100000 - 65536));
    EXPECT_EQ(bytes[0], 5);  // the packet's first byte, for the EOF check
    EXPECT_EQ(net.SkipPacket(bytes, 65536, false), 0);
    EXPECT_EQ(bytes[0], 0);
    // An ERR packet is skipped like any other; its bytes are there for the
    // core to classify.
    EXPECT_EQ(net.SkipPacket(bytes, 65536, true), 15);
    EXPECT_TRUE(IsErrPacket(TByteSpan(bytes.data(), 15)));
    auto [code, message] = MySqlError([&] { RaiseServerError(TByteSpan(bytes.data(), 15)); });
    EXPECT_EQ(code, 1045);
    EXPECT_EQ(message, "\r\n#28000denied");
}

TEST(MySqlNet, EmptyPacketWhereAColumnDefinitionBelongsIsMalformed) {
    TMySqlNet net;
    // A packet with sequence id 0 and an empty payload must be rejected as malformed, not returned
    // as an empty buffer.
    Attach(net, MySqlPacket(0, {}));
    std::vector<uint8_t> bytes;
    EXPECT_EQ(MySqlError([&] { net.ReceiveBuffer(bytes); }).first, CR_MALFORMED_PACKET);
}

// --------------------------------------------------------------- loopback

TEST(MySqlNet, ScriptedPeerAnswersAndErrors) {
    TScriptedPeer peer;
    // The peer's script is: read the command, answer with a 7-byte OK at id 1, read again, then
    // answer at id 2. Because the client resets its numbers before the second command, it expects
    // id 1 there.
    peer.ReceivePacket()
        .SendPacket(1, {0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00})
        .ReceivePacket()
        .SendPacket(2, {0x00});  // out of order: 1 expected
    peer.Start();
    TMySqlNet net;
    Connect(net, peer);
    net.ResetPacketNumbers();
    net.WriteByte(14);
    net.SendPacket();
    net.ReceivePacket();
    EXPECT_EQ(net.Length(), 7);
    EXPECT_EQ(net.Packet()[0], 0);
    net.ResetPacketNumbers();
    net.WriteByte(14);
    net.SendPacket();
    auto [code, message] = MySqlError([&] { net.ReceivePacket(); });
    EXPECT_EQ(code, 1156);
    EXPECT_EQ(message, "\r\nReceiveHeader: Net packets out of order: received[2], expected[1]");
    net.Close();
    // Close comes first so that the peer's script can finish. Wait then reports whether the peer
    // saw what it was scripted to see, and the first packet it recorded must be the bare command
    // 14 at id 0.
    ASSERT_TRUE(peer.Wait()) << peer.Error();
    auto packets = peer.Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].Payload, TBytes{14});
    EXPECT_EQ(packets[0].SequenceId, 0);
}

TEST(MySqlNet, PeerClosingMidRowRaisesTheBareLostConnectionText) {
    TScriptedPeer peer;
    TBytes row = MySqlPacket(1, Join({{0x03}, Bytes("abc"), {0x03}, Bytes("def")}));
    // Dropping the last 3 bytes keeps the header's full declared length. The peer then closes
    // mid-payload, which must give 2013 with its text alone, without the "\r\n" prefix that server
    // errors carry.
    row.resize(row.size() - 3);
    peer.ReceivePacket().Send(row).Close();
    peer.Start();
    TMySqlNet net;
    Connect(net, peer);
    net.ResetPacketNumbers();
    net.WriteByte(3);
    net.SendPacket();
    auto [code, message] = MySqlError([&] { net.ReceivePacket(); });
    EXPECT_EQ(code, 2013);
    EXPECT_EQ(message, "Lost connection to MySQL server during query");
}

// ------------------------------------------------------------ compression

TBytes Compressed(uint8_t sequenceId, const TBytes& data, bool deflate) {
    // Builds a compressed-protocol frame: 3 bytes of frame length, the compressed sequence id,
    // then 3 bytes of the uncompressed length. That last field is 0 when the payload is sent as
    // is, and deflated frames carry the original size there.
    TBytes payload = data;
    uint32_t original = 0;
    if (deflate) {
        uLongf n = compressBound(uLong(data.size()));
        payload.resize(n);
        compress(payload.data(), &n, data.data(), uLong(data.size()));
        payload.resize(n);
        original = uint32_t(data.size());
    }
    TBytes out(7 + payload.size());
    out[0] = uint8_t(payload.size());
    out[1] = uint8_t(payload.size() >> 8);
    out[2] = uint8_t(payload.size() >> 16);
    out[3] = sequenceId;
    out[4] = uint8_t(original);
    out[5] = uint8_t(original >> 8);
    out[6] = uint8_t(original >> 16);
    std::copy(payload.begin(), payload.end(), out.begin() + 7);
    return out;
}

TBytes Inflate(const TBytes& packet) {
    // Reads the 3-byte uncompressed length back. Zero means the payload was stored as is, and
    // otherwise it sizes the output buffer for uncompress.
    size_t original = packet[4] | packet[5] << 8 | packet[6] << 16;
    TBytes payload(packet.begin() + 7, packet.end());
    if (original == 0) return payload;
    TBytes out(original);
    uLongf n = original;
    EXPECT_EQ(uncompress(out.data(), &n, payload.data(), uLong(payload.size())), Z_OK);
    return out;
}

TEST(MySqlNet, CompressedRoundTripOverAScriptedPeer) {
    std::string sql = "SELECT ROWNO, A40 FROM AYAR WHERE ROWNO = '0' AND A40 IS NOT NULL ORDER BY ROWNO";
    TBytes row = Join({{0x01}, Bytes("0"), {0x01}, Bytes("1")});
    TBytes bigRow = Join({{0xFC, 0x00, 0x02}, TBytes(512, 'k')});
    // Answer: one compressed packet holding two inner packets, then a small
    // one sent as is.
    TBytes inner = Join({MySqlPacket(1, row), MySqlPacket(2, bigRow)});
    TScriptedPeer peer;
    peer.ReceiveCompressedPacket()
        .Send(Compressed(1, inner, true))
        .Send(Compressed(2, MySqlPacket(3, {0xFE, 0, 0, 2, 0}), false));
    peer.Start();
    TMySqlNet net;
    Connect(net, peer);
    // Compression is switched on after connecting and before the first send, so the query itself
    // leaves as a compressed frame.
    net.SetCompress(true);
    net.ResetPacketNumbers();
    net.WriteByte(3);
    net.WriteSplit(reinterpret_cast<const uint8_t*>(sql.data()), 0, int(sql.size()));
    net.SendPacket();
    net.ReceivePacket();
    EXPECT_EQ(TBytes(net.Data(), net.Data() + net.Length()), row);
    net.ReceivePacket();
    EXPECT_EQ(TBytes(net.Data(), net.Data() + net.Length()), bigRow);
    net.ReceivePacket();
    EXPECT_EQ(TBytes(net.Data(), net.Data() + net.Length()), (TBytes{0xFE, 0, 0, 2, 0}));
    net.Close();
    ASSERT_TRUE(peer.Wait()) << peer.Error();
    auto sent = peer.CompressedPackets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][3], 0);  // compressed sequence id
    EXPECT_NE(sent[0][4] | sent[0][5] | sent[0][6], 0) << "a query over 50 bytes goes deflated";
    // The query goes out as a single inner packet with id 0 inside compressed frame 0, and
    // inflating the frame must give back that packet byte for byte.
    EXPECT_EQ(Inflate(sent[0]), Join({MySqlPacket(0, Join({{0x03}, Bytes(sql)}))}));
}

TEST(MySqlNet, CompressedPayloadThatInflatesToAnotherLengthIsRejected) {
    TBytes data(1000, 'w');
    TBytes bomb = Compressed(1, data, true);
    // 100 = 0x64 is declared while the data inflates to 1000. shortLiar declares D0 07 = 0x07D0 =
    // 2000.
    TBytes liar = bomb;  // declares 100 bytes, inflates to 1000
    liar[4] = 100;
    liar[5] = 0;
    TBytes shortLiar = bomb;  // declares 2000 bytes, inflates to 1000
    shortLiar[4] = 0xD0;
    shortLiar[5] = 0x07;
    TBytes garbage = Compressed(1, TBytes(60, 'g'), false);
    // The 60 plain bytes are marked as deflated, so inflating them must fail.
    garbage[4] = 60;  // claims to be deflated but is not
    TBytes outOfOrder = Compressed(5, data, true);
    struct Case {
        const char* Name;
        TBytes Input;
        int Code;
    } cases[] = {
        {"inflates past the declared length", liar, 1157},
        {"inflates short of the declared length", shortLiar, 1157},
        {"not deflate data", garbage, 1157},
        {"compressed id out of order", outOfOrder, 1156},
    };
    for (const auto& c : cases) {
        TMySqlNet net;
        Attach(net, c.Input);
        net.SetCompress(true);
        net.ResetPacketNumbers();
        net.WriteByte(14);
        net.SendPacket();
        auto [code, message] = MySqlError([&] { net.ReceivePacket(); });
        EXPECT_EQ(code, c.Code) << c.Name;
        // For 1157 the message is expected to be empty. Only the code is checked for the
        // out-of-order case.
        if (c.Code == 1157) {
            EXPECT_EQ(message, "") << c.Name;
        }
    }
}

}  // namespace
}  // namespace orvane
