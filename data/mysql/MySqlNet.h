// Framing of the MySQL client/server protocol: packets with a 3-byte length
// and a sequence id, split at 16 MB - 1, optionally compressed; typed
// writers over one reusable packet buffer. Received payloads are handed
// out as they are; the protocol core parses and classifies them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data/common/CLRClasses.h"
#include "data/mysql/MySqlProtocol.h"
#include "data/common/CRVio.h"

namespace orvane {

class TMySqlNet {
public:
    static constexpr int HeaderSize = 4;
    static constexpr int CompHeaderSize = 7;
    static constexpr int MaxPacketSize = 0xFFFFFF;
    static constexpr int PacketBufferSize = 8192;
    // The largest logical packet accepted: the maximum packet size this
    // client announces at login. A peer that sends more is not believed.
    static constexpr int64_t MaxJoinedPacket = 1073741824;
    // Bytes of a compressed write below which the data is sent as is.
    static constexpr int MinCompressLength = 50;

    TMySqlNet();
    ~TMySqlNet();
    TMySqlNet(const TMySqlNet&) = delete;
    TMySqlNet& operator=(const TMySqlNet&) = delete;

    // Closes and frees a transport already held, then owns the new one.
    void AttachTransport(std::unique_ptr<TCRVio> transport);
    TCRVio* Transport() const { return FTransport.get(); }
    // Gives up the transport without closing it (TLS goes over it).
    std::unique_ptr<TCRVio> DetachTransport();
    // Clears both buffers, then closes and frees the transport.
    void Close();

    bool Compress() const { return FCompress; }
    void SetCompress(bool value) { FCompress = value; }
    uint8_t PacketNumber() const { return FPacketNumber; }
    uint8_t CompPacketNumber() const { return FCompPacketNumber; }

    // --- building and sending ---
    void ResetPacketNumbers();
    void ResetWrite();
    void WriteByte(uint8_t b) { FBuffer.WriteByte(b); }
    void WriteWord(uint16_t v);
    void WriteInt24(uint32_t v);
    void WriteInt32(uint32_t v);
    void WriteInt64(uint64_t v);
    void WriteBytes(const uint8_t* bytes, int offset, int count) { FBuffer.Write(bytes + offset, size_t(count)); }
    void WriteFill(uint8_t b, int n);
    // The bytes up to the first NUL, then one NUL.
    void WriteString(const std::string& s);
    void WriteFieldLength(uint64_t v);
    // Appends a large argument: up to 8192 bytes of packet are buffered, the
    // rest goes to the transport straight from the caller's memory.
    void WriteSplit(const uint8_t* bytes, int offset, int count);
    void SendPacket();
    void SendEmptyPacket();
    // Writes the length and the packet number into bytes 0..3 without moving
    // the position; the packet number advances.
    void WriteHeader(int length);

    // --- receiving ---
    int ReceiveHeader();
    void ReceiveCompHeader(int& compressedLength, int& uncompressedLength);
    // One logical packet (continuations joined); its payload is Packet().
    // What the payload is (OK, ERR, EOF, a row, a request) is not looked at
    // here: the protocol core classifies it.
    void ReceivePacket();
    // Exactly one packet into its own array.
    void ReceiveBuffer(std::vector<uint8_t>& bytes);
    // Reads one packet in pieces of at most chunk bytes and drops it; bytes
    // holds the last piece, with the packet's first byte at 0 when keepFirst
    // (for the caller's end and error checks), else 0 there. Returns the
    // packet's length.
    int SkipPacket(std::vector<uint8_t>& bytes, int chunk, bool keepFirst);
    void ReadFromTransport(uint8_t* bytes, int offset, int count);
    void WriteToTransport(const uint8_t* bytes, int offset, int count);

    // The received packet's payload, from 0, and the read position in it.
    // It lies in the packet buffer, or, when the whole packet had already
    // arrived, in the transport's read-ahead buffer (no copy is made). Either
    // way it is valid until the next read on the connection.
    const uint8_t* Data() const { return FData; }
    TByteSpan Packet() const { return TByteSpan(FData, size_t(FLength)); }
    int Length() const { return FLength; }
    // Copies bytes into the packet buffer and makes them the received packet
    // (a packet read elsewhere that is to be parsed here, and tests).
    void SetPacket(const uint8_t* bytes, int count);
    // The packet being built: header room at 0..3, payload from 4.
    const uint8_t* WriteData() const { return FBuffer.Data(); }
    int WriteLength() const { return int(FBuffer.Length()); }

private:
    void WriteChunk(const uint8_t* bytes, int& offset, int count, int packetLength);
    void ReadCompressed(uint8_t* bytes, int offset, int count);
    void ReadRaw(uint8_t* bytes, int offset, int count);
    void WriteRaw(const uint8_t* bytes, int offset, int count);
    void WriteCompressed(const uint8_t* bytes, int offset, int count);
    void ViewBuffer() {
        FData = FBuffer.Data();
        FLength = int(FBuffer.Length());
    }
    void CheckSequence(uint8_t received, const char* where) {
        if (received != FPacketNumber) RaiseOutOfOrder(received, where);
        ++FPacketNumber;
        FCompPacketNumber = FPacketNumber;
    }
    [[noreturn]] void RaiseOutOfOrder(uint8_t received, const char* where);

    std::unique_ptr<TCRVio> FTransport;
    // The packet being built (header room at 0..3), or a received payload
    // that had to be assembled here.
    MemoryStream FBuffer;
    // The received packet (see Data()).
    const uint8_t* FData = nullptr;
    int FLength = 0;
    // Decompressed bytes not yet consumed, and the next one to read.
    MemoryStream FCompressBuffer;
    std::vector<uint8_t> FCompressScratch;
    uint8_t FPacketNumber = 0;
    uint8_t FCompPacketNumber = 0;
    uint8_t FHeader[HeaderSize] = {};
    uint8_t FCompHeader[CompHeaderSize] = {};
    bool FCompress = false;
};

}  // namespace orvane
