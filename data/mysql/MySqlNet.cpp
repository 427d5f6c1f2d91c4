#include "data/mysql/MySqlNet.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "data/mysql/MyErrors.h"
#include "runtime/SysUtils.h"

namespace orvane {

namespace {

inline void PutInt24(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
}

inline uint32_t GetInt24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }

}  // namespace

TMySqlNet::TMySqlNet() : FBuffer(PacketBufferSize), FCompressBuffer(100) { ResetWrite(); }

TMySqlNet::~TMySqlNet() {
    try {
        Close();
    } catch (...) {
    }
}

void TMySqlNet::AttachTransport(std::unique_ptr<TCRVio> transport) {
    if (FTransport) {
        try {
            FTransport->Close();
        } catch (...) {
        }
    }
    FTransport = std::move(transport);
}

void TMySqlNet::Close() {
    FBuffer.Clear();
    FData = nullptr;
    FLength = 0;
    FCompressBuffer.Clear();
    std::unique_ptr<TCRVio> transport = std::move(FTransport);
    if (transport) transport->Close();
}

std::unique_ptr<TCRVio> TMySqlNet::DetachTransport() { return std::move(FTransport); }

// ---------------------------------------------------------------- writing

void TMySqlNet::ResetPacketNumbers() {
    FPacketNumber = 0;
    FCompPacketNumber = 0;
    ResetWrite();
}

void TMySqlNet::ResetWrite() {
    if (FBuffer.Capacity() < size_t(HeaderSize)) FBuffer.SetLength(PacketBufferSize);
    FBuffer.SetLength(HeaderSize);
    FBuffer.SetPosition(HeaderSize);
}

void TMySqlNet::WriteWord(uint16_t v) {
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    FBuffer.Write(b, 2);
}

void TMySqlNet::WriteInt24(uint32_t v) {
    uint8_t b[3];
    PutInt24(b, v);
    FBuffer.Write(b, 3);
}

void TMySqlNet::WriteInt32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    FBuffer.Write(b, 4);
}

void TMySqlNet::WriteInt64(uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
    FBuffer.Write(b, 8);
}

void TMySqlNet::WriteFill(uint8_t b, int n) {
    for (int i = 0; i < n; ++i) FBuffer.WriteByte(b);
}

void TMySqlNet::WriteString(const std::string& s) {
    size_t n = std::strlen(s.c_str());  // up to the first NUL
    FBuffer.Write(s.data(), n);
    FBuffer.WriteByte(0);
}

void TMySqlNet::WriteFieldLength(uint64_t v) {
    if (v <= 250) {
        WriteByte(uint8_t(v));
    } else if (v <= 0xFFFF) {
        WriteByte(252);
        WriteWord(uint16_t(v));
    } else if (v > 0xFFFFFF) {
        WriteByte(254);
        WriteInt64(v);
    } else {
        WriteByte(253);
        WriteInt24(uint32_t(v));
    }
}

void TMySqlNet::WriteHeader(int length) {
    uint8_t* p = FBuffer.Data();
    PutInt24(p, uint32_t(length));
    p[3] = FPacketNumber++;
}

// Buffers what fits into the 8192-byte packet buffer. When the argument does
// not fit, the buffered part leaves under a header declaring the whole packet
// length, and the rest is written from the caller's memory without a copy.
void TMySqlNet::WriteChunk(const uint8_t* bytes, int& offset, int count, int packetLength) {
    int length = int(FBuffer.Length());
    if (length < PacketBufferSize) {
        int n = std::min(PacketBufferSize - length, count);
        FBuffer.SetPosition(size_t(length));
        FBuffer.Write(bytes + offset, size_t(n));
        offset += n;
        count -= n;
    }
    if (count == 0) return;
    WriteHeader(packetLength);
    WriteToTransport(FBuffer.Data(), 0, int(FBuffer.Length()));
    ResetWrite();
    WriteToTransport(bytes, offset, count);
    offset += count;
}

void TMySqlNet::WriteSplit(const uint8_t* bytes, int offset, int count) {
    int already = int(FBuffer.Length()) - HeaderSize;
    int64_t total = int64_t(already) + count;
    if (total < MaxPacketSize) {
        WriteChunk(bytes, offset, count, int(total));
        return;
    }
    do {
        WriteChunk(bytes, offset, MaxPacketSize - already, MaxPacketSize);
        total -= MaxPacketSize;
        already = 0;
    } while (total >= MaxPacketSize);
    if (total == 0) {
        // A payload that is an exact multiple of 16 MB - 1 ends with an empty
        // packet, or the server would wait for more.
        SendEmptyPacket();
        return;
    }
    WriteChunk(bytes, offset, int(total), int(total));
}

void TMySqlNet::SendPacket() {
    int payload = int(FBuffer.Length()) - HeaderSize;
    if (payload > 0) {
        if (payload < MaxPacketSize) {
            WriteHeader(payload);
            WriteToTransport(FBuffer.Data(), 0, int(FBuffer.Length()));
        } else {
            // Only WriteSplit is meant to carry large arguments; a packet
            // built otherwise past 16 MB - 1 is still framed correctly.
            WriteHeader(MaxPacketSize);
            WriteToTransport(FBuffer.Data(), 0, HeaderSize + MaxPacketSize);
            int at = HeaderSize + MaxPacketSize;
            int left = payload - MaxPacketSize;
            for (;;) {
                int n = std::min(left, MaxPacketSize);
                uint8_t header[HeaderSize];
                PutInt24(header, uint32_t(n));
                header[3] = FPacketNumber++;
                WriteToTransport(header, 0, HeaderSize);
                WriteToTransport(FBuffer.Data(), at, n);
                at += n;
                left -= n;
                if (n < MaxPacketSize) break;
            }
        }
    }
    ResetWrite();
    if (FCompress) FPacketNumber = FCompPacketNumber;
}

void TMySqlNet::SendEmptyPacket() {
    Assert(FBuffer.Length() == size_t(HeaderSize), "TMySqlNet.SendEmptyPacket: buffer not empty");
    WriteHeader(0);
    WriteToTransport(FBuffer.Data(), 0, HeaderSize);
    ResetWrite();
    if (FCompress) FPacketNumber = FCompPacketNumber;
}

// ---------------------------------------------------------------- receiving

void TMySqlNet::RaiseOutOfOrder(uint8_t received, const char* where) {
    throw EMySqlException(ER_NET_PACKETS_OUT_OF_ORDER, Format("%s: Net packets out of order: received[%d], expected[%d]",
                                                              {Arg(where), Arg(int(received)), Arg(int(FPacketNumber))}));
}

int TMySqlNet::ReceiveHeader() {
    ReadFromTransport(FHeader, 0, HeaderSize);
    // Inside compressed packets only the outer header's id is checked.
    if (!FCompress) CheckSequence(FHeader[3], "ReceiveHeader");
    return int(GetInt24(FHeader));
}

void TMySqlNet::ReceiveCompHeader(int& compressedLength, int& uncompressedLength) {
    ReadRaw(FCompHeader, 0, CompHeaderSize);
    CheckSequence(FCompHeader[3], "ReceiveCompHeader");
    compressedLength = int(GetInt24(FCompHeader));
    uncompressedLength = int(GetInt24(FCompHeader + 4));
}

void TMySqlNet::ReceivePacket() {
    // The common case: the whole packet is already in the transport's
    // read-ahead buffer. It is parsed where it lies.
    if (!FCompress && FTransport) {
        int available;
        const uint8_t* p = FTransport->Peek(available);
        if (available >= HeaderSize) {
            int n = int(GetInt24(p));
            if (n < MaxPacketSize && available - HeaderSize >= n) {
                CheckSequence(p[3], "ReceiveHeader");
                FTransport->Skip(HeaderSize + n);
                FData = p + HeaderSize;
                FLength = n;
                return;
            }
        }
    }
    FData = nullptr;
    FLength = 0;
    int64_t total = 0;
    int n;
    do {
        n = ReceiveHeader();
        if (total + n > MaxJoinedPacket) throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
        FBuffer.SetLength(size_t(total + n));
        ReadFromTransport(FBuffer.Data(), int(total), n);
        total += n;
    } while (n == MaxPacketSize);
    ViewBuffer();
}

void TMySqlNet::ReceiveBuffer(std::vector<uint8_t>& bytes) {
    int n = ReceiveHeader();
    // A packet this size cannot be kept whole here; it travels the one error
    // path like every other failure of the connection.
    if (n == MaxPacketSize) throw EMySqlException(CR_NET_PACKET_TOO_LARGE, "Cannot retrieve huge data in FetchAll mode");
    // A conforming server never sends an empty packet here; from anyone else
    // it is a malformed answer, not an internal fault.
    if (n == 0) RaiseMalformedPacket("received packet", "an empty packet where data belongs");
    bytes.resize(size_t(n));
    ReadFromTransport(bytes.data(), 0, n);
}

int TMySqlNet::SkipPacket(std::vector<uint8_t>& bytes, int chunk, bool keepFirst) {
    int n = ReceiveHeader();
    int left = n;
    bool first = true;
    uint8_t firstByte = 0;
    while (left > 0) {
        int piece = std::min(left, chunk);
        bytes.resize(size_t(piece));
        ReadFromTransport(bytes.data(), 0, piece);
        if (first) {
            firstByte = bytes[0];
            first = false;
        }
        left -= piece;
    }
    if (bytes.empty()) bytes.resize(1);
    bytes[0] = keepFirst ? firstByte : 0;
    return n;
}

void TMySqlNet::SetPacket(const uint8_t* bytes, int count) {
    FBuffer.SetLength(size_t(count));
    if (count) std::memcpy(FBuffer.Data(), bytes, size_t(count));
    ViewBuffer();
}

void TMySqlNet::ReadRaw(uint8_t* bytes, int offset, int count) {
    if (!FTransport) throw EMySqlException(CR_SERVER_LOST);
    if (FTransport->Read(bytes, offset, count) < count) throw EMySqlException(CR_SERVER_LOST, FTransport->LastError());
}

void TMySqlNet::WriteRaw(const uint8_t* bytes, int offset, int count) {
    if (!FTransport) throw EMySqlException(CR_SERVER_LOST);
    if (FTransport->Write(bytes, offset, count) < count) throw EMySqlException(CR_SERVER_LOST, FTransport->LastError());
}

void TMySqlNet::ReadFromTransport(uint8_t* bytes, int offset, int count) {
    if (FCompress)
        ReadCompressed(bytes, offset, count);
    else
        ReadRaw(bytes, offset, count);
}

void TMySqlNet::WriteToTransport(const uint8_t* bytes, int offset, int count) {
    if (FCompress)
        WriteCompressed(bytes, offset, count);
    else
        WriteRaw(bytes, offset, count);
}

// Serves the inner stream from decompressed bytes, refilling from the next
// compressed packet when they run out. Each packet inflates to exactly the
// length its header declares (at most 16 MB - 1), so the memory a server
// can make us take is bounded by what we would take for a plain packet.
void TMySqlNet::ReadCompressed(uint8_t* bytes, int offset, int count) {
    while (count > 0) {
        size_t got = FCompressBuffer.Read(bytes + offset, size_t(count));
        offset += int(got);
        count -= int(got);
        if (count == 0) break;
        int compressedLength, uncompressedLength;
        ReceiveCompHeader(compressedLength, uncompressedLength);
        if (uncompressedLength == 0) {
            FCompressBuffer.SetLength(size_t(compressedLength));
            ReadRaw(FCompressBuffer.Data(), 0, compressedLength);
        } else {
            FCompressScratch.resize(size_t(compressedLength));
            ReadRaw(FCompressScratch.data(), 0, compressedLength);
            FCompressBuffer.SetLength(size_t(uncompressedLength));
            uLongf produced = uLongf(uncompressedLength);
            int rc = ::uncompress(FCompressBuffer.Data(), &produced, FCompressScratch.data(), uLong(compressedLength));
            if (rc != Z_OK || produced != uLongf(uncompressedLength)) {
                FCompressBuffer.SetLength(0);
                FCompressBuffer.SetPosition(0);
                throw EMySqlException(ER_NET_UNCOMPRESS_ERROR);
            }
        }
        FCompressBuffer.SetPosition(0);
    }
}

// Every write becomes one compressed packet (or several past 16 MB - 1):
// 3 bytes compressed length, the compressed packet number, 3 bytes original
// length (0 when sent as is), then the data.
void TMySqlNet::WriteCompressed(const uint8_t* bytes, int offset, int count) {
    do {
        int n = std::min(count, MaxPacketSize);
        const uint8_t* data = bytes + offset;
        FCompressScratch.resize(size_t(CompHeaderSize) + compressBound(uLong(n)));
        uint8_t* out = FCompressScratch.data();
        uLongf packed = compressBound(uLong(n));
        int payload = n;
        uint32_t original = 0;
        if (n > MinCompressLength && ::compress(out + CompHeaderSize, &packed, data, uLong(n)) == Z_OK &&
            packed <= uLongf(MaxPacketSize)) {
            payload = int(packed);
            original = uint32_t(n);
        } else {
            std::memcpy(out + CompHeaderSize, data, size_t(n));
        }
        PutInt24(out, uint32_t(payload));
        out[3] = FCompPacketNumber++;
        PutInt24(out + 4, original);
        WriteRaw(out, 0, CompHeaderSize + payload);
        offset += n;
        count -= n;
    } while (count > 0);
}

}  // namespace orvane
