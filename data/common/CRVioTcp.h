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
};

}  // namespace orvane
