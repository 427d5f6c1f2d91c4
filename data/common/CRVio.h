// The byte pipe under the MySQL client: buffered reading and retrying
// writing over two primitive calls that a concrete transport supplies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace orvane {

class TCRVio {
public:
    // Reads of fewer bytes than this are served from the read-ahead buffer;
    // larger ones go straight into the caller's memory.
    static constexpr int ReadAheadBypass = 2048;
    static constexpr int ReadAheadSize = 16384;

    TCRVio() = default;
    TCRVio(const TCRVio&) = delete;
    TCRVio& operator=(const TCRVio&) = delete;
    virtual ~TCRVio() = default;

    // The receive time-out in seconds.
    virtual int GetTimeout() = 0;
    // The time-outs used from now on, in seconds.
    virtual void SetTimeout(int seconds) = 0;
    // The base part empties the read-ahead buffer; subclasses call it first.
    virtual void Connect();
    // Never fails; calling it again is harmless.
    virtual void Close() = 0;
    // One receive call into buffer[offset..]: the count received, 0 on
    // failure (LastError says why) or when the peer has closed (LastError
    // empty). Never raises.
    virtual int ReceiveOnce(uint8_t* buffer, int offset, int count) = 0;
    // One send call: the count sent, 0 on failure. Never raises.
    virtual int SendOnce(const uint8_t* buffer, int offset, int count) = 0;
    // Buffered read: returns the bytes delivered; fewer than count means
    // failure and LastError tells why (empty when the peer closed).
    virtual int Read(uint8_t* buffer, int offset, int count);
    // Retrying write: returns the bytes sent; at most three empty sends.
    virtual int Write(const uint8_t* buffer, int offset, int count);
    // Waits for the transport to become readable; not offered by the base.
    virtual bool WaitReadable(int seconds);

    const std::string& LastError() const { return FLastError; }
    // Bytes received but not yet read.
    int Buffered() const { return FFill - FPosition; }
    // The bytes received but not yet read, where they lie in the read-ahead
    // buffer; valid until the next read. Skip consumes them like a Read.
    const uint8_t* Peek(int& available) const {
        available = FFill - FPosition;
        return FReadAhead.get() + FPosition;
    }
    void Skip(int count) {
        FPosition += count;
        if (FPosition >= FFill) FFill = FPosition = 0;
    }

protected:
    std::string FLastError;

private:
    std::unique_ptr<uint8_t[]> FReadAhead;
    int FFill = 0;
    int FPosition = 0;
};

}  // namespace orvane
