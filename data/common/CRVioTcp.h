// The TCP transport: resolves the host, connects with a bounded wait, sets
// the socket options and moves bytes with time-outs.
#pragma once

#include <string>

#include "data/common/CRVio.h"
#include "platform/WinSock.h"

namespace orvane {

class TCRVioTcp : public TCRVio {
public:
    TCRVioTcp(std::string host, int port);
    ~TCRVioTcp() override;

    const std::string& Host() const { return FHost; }
    int Port() const { return FPort; }
    // Only while closed; on an open transport they raise SocketException.
    void SetHost(const std::string& host);
    void SetPort(int port);

    int GetTimeout() override { return FReceiveTimeout; }
    // Receive time-out and connection time-out; the send time-out stays.
    void SetTimeout(int seconds) override;
    void SetReceiveTimeout(int seconds);
    void SetSendTimeout(int seconds);
    int ConnectionTimeout() const { return FConnectionTimeout; }
    int SendTimeout() const { return FSendTimeout; }

    void Connect() override;
    void Close() override;
    int ReceiveOnce(uint8_t* buffer, int offset, int count) override;
    int SendOnce(const uint8_t* buffer, int offset, int count) override;
    int Write(const uint8_t* buffer, int offset, int count) override;
    bool WaitReadable(int seconds) override;
    virtual TSocket GetSocket() { return FSocket; }

    // A large answer (a result set) streams in the server's writes of about
    // 16 KB. A reader faster than the server would sleep after each read and
    // be woken once per write, and on a busy or virtual machine the wake-ups
    // cost more than the reading. Once an answer has brought StreamingBytes,
    // a receive that finds the socket empty first pauses for
    // StreamingPauseMicroseconds, so that several writes gather and are
    // taken without waking again. Answers below StreamingBytes never pause,
    // and a large one ends at most one pause later; the receive time-out
    // still counts from the receive that waits.
    static constexpr int64_t StreamingBytes = 256 * 1024;
    static constexpr int StreamingPauseMicroseconds = 500;

private:
    void ResolveAndConnect(int timeoutMs);
    void SetSocketOptions();
    void ApplyReceiveTimeout();
    void ApplySendTimeout();

    std::string FHost;
    int FPort;
    int FConnectionTimeout = 0;
    int FSendTimeout = 0;
    int FReceiveTimeout = 30;
    TSocket FSocket = INVALID_SOCKET;
    int64_t FAnswerBytes = 0;  // received since the last send
};

}  // namespace orvane
