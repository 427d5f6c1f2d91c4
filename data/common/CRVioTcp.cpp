#include "data/common/CRVioTcp.h"

#include <chrono>

#include "data/common/DAErrors.h"
#include "runtime/SysUtils.h"

namespace orvane {

namespace {

// "%s.\r\nSocket Error Code: %d($%X)" with the system text of the code.
std::string SocketErrorText(const char* prefix, int code) {
    return Format("%s:\r\n%s.\r\nSocket Error Code: %d($%X)", {Arg(prefix), Arg(WSAErrorText(code)), Arg(code), Arg(code)});
}

[[noreturn]] void RaiseOSError(int code) {
    throw EOSError(code, Format("System Error.  Code: %d.\r\n%s", {Arg(code), Arg(WSAErrorText(code))}));
}

}  // namespace

TCRVioTcp::TCRVioTcp(std::string host, int port) : FHost(std::move(host)), FPort(port) {}

TCRVioTcp::~TCRVioTcp() { Close(); }

void TCRVioTcp::SetHost(const std::string& host) {
    if (FSocket != INVALID_SOCKET) throw SocketException("Cannot change host for the active connection");
    FHost = host;
}

void TCRVioTcp::SetPort(int port) {
    if (FSocket != INVALID_SOCKET) throw SocketException("Cannot change port for the active connection");
    FPort = port;
}

void TCRVioTcp::SetTimeout(int seconds) {
    SetReceiveTimeout(seconds);
    FConnectionTimeout = seconds;
}

void TCRVioTcp::SetReceiveTimeout(int seconds) {
    if (seconds == FReceiveTimeout) return;
    FReceiveTimeout = seconds;
    if (FSocket != INVALID_SOCKET) ApplyReceiveTimeout();
}

void TCRVioTcp::SetSendTimeout(int seconds) {
    if (seconds == FSendTimeout) return;
    FSendTimeout = seconds;
    if (FSocket != INVALID_SOCKET && seconds >= 1) ApplySendTimeout();
}

void TCRVioTcp::ApplyReceiveTimeout() {
    // 0 is applied too: receiving then waits without limit.
    if (orvane::SetReceiveTimeout(FSocket, int64_t(FReceiveTimeout) * 1000) != 0) RaiseOSError(WSAGetLastError());
}

void TCRVioTcp::ApplySendTimeout() {
    if (orvane::SetSendTimeout(FSocket, int64_t(FSendTimeout) * 1000) != 0) RaiseOSError(WSAGetLastError());
}

void TCRVioTcp::Connect() {
    Assert(FSocket == INVALID_SOCKET, "TCRVioTcp.Connect: already connected");
    TCRVio::Connect();
    FAnswerBytes = 0;
    WSAData data;
    int rc = WSAStartup(MAKEWORD(2, 2), data);
    if (rc != 0) {
        FLastError = Format("WSAStartup failed\r\nSocket Error Code: %d", {Arg(rc)});
        throw SocketException(FLastError);
    }
    if (FHost.empty()) FHost = "localhost";
    FSocket = socket();
    if (FSocket == INVALID_SOCKET) {
        FLastError = SocketErrorText("Cannot create TCP/IP socket", WSAGetLastError());
        throw SocketException(FLastError);
    }
    try {
        FLastError.clear();
        ResolveAndConnect(FConnectionTimeout < 1 ? 0 : FConnectionTimeout * 1000);
        if (!FLastError.empty()) throw SocketException(FLastError);
        SetSocketOptions();
        // Both time-outs of a new connection are the receive time-out in
        // effect before the connect.
        ApplyReceiveTimeout();
        FSendTimeout = FReceiveTimeout;
        if (FSendTimeout >= 1) ApplySendTimeout();
    } catch (...) {
        closesocket(FSocket);
        FSocket = INVALID_SOCKET;
        throw;
    }
}

// Resolution and connect share one deadline. Neither blocks past it: the
// lookup runs on a worker that is abandoned (not killed) when time is up,
// and the connect is non-blocking with a bounded wait. With no time-out
// both block on the calling thread.
void TCRVioTcp::ResolveAndConnect(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto timedOut = [&] {
        FLastError = Format("Cannot connect to server on host '%s': Connection timed out", {Arg(FHost)});
    };
    TInAddr address;
    if (!inet_addr(FHost, address)) {
        int rc = gethostbyname(FHost, address, timeoutMs);
        if (rc == WSAETIMEDOUT && timeoutMs > 0) return timedOut();
        if (rc != 0) {
            FLastError = Format("Unknown host '%s'\r\nSocket Error Code: %d($%X)", {Arg(FHost), Arg(rc), Arg(rc)});
            return;
        }
    }
    int left = 0;
    if (timeoutMs > 0) {
        left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0) return timedOut();
    }
    if (connect(FSocket, address, uint16_t(FPort), left) == 0) return;
    int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return;
    if (code == WSAETIMEDOUT && timeoutMs > 0) return timedOut();
    FLastError = Format("Cannot connect to server on host '%s':\r\n%s.\r\nSocket Error Code: %d($%X)",
                        {Arg(FHost), Arg(WSAErrorText(code)), Arg(code), Arg(code)});
}

void TCRVioTcp::SetSocketOptions() {
    // The protocol's requests are small and each waits for its answer:
    // Nagle's delay would only add latency. Failures here are ignored.
    SetNoDelay(FSocket, true);
    WSAIoctlKeepAlive(FSocket, true, 15000, 1000);
}

void TCRVioTcp::Close() {
    if (FSocket == INVALID_SOCKET) return;
    shutdown(FSocket, SD_BOTH);
    closesocket(FSocket);
    FSocket = INVALID_SOCKET;
}

int TCRVioTcp::ReceiveOnce(uint8_t* buffer, int offset, int count) {
    FLastError.clear();
    // Where the system cannot pause that briefly (Windows), a receive
    // simply waits.
    static const bool canPause = ShortPause(0);
    int n = 0;
    if (canPause && FAnswerBytes >= StreamingBytes) {
        n = recvQueued(FSocket, buffer + offset, count);
        if (n == 0) ShortPause(StreamingPauseMicroseconds);
    }
    if (n == 0) n = recv(FSocket, buffer + offset, count);
    if (n == SOCKET_ERROR) {
        FLastError = SocketErrorText("Error on data reading from the connection", WSAGetLastError());
        return 0;
    }
    FAnswerBytes += n;
    return n;
}

int TCRVioTcp::SendOnce(const uint8_t* buffer, int offset, int count) {
    FLastError.clear();
    FAnswerBytes = 0;  // a request: what comes next is a new answer
    int n = send(FSocket, buffer + offset, count);
    if (n == SOCKET_ERROR) {
        FLastError = SocketErrorText("Error on data writing to the connection", WSAGetLastError());
        return 0;
    }
    return n;
}

int TCRVioTcp::Write(const uint8_t* buffer, int offset, int count) {
    if (FSocket == INVALID_SOCKET) {
        FLastError = "Error on data writing to the connection: Invalid socket";
        return 0;
    }
    return TCRVio::Write(buffer, offset, count);
}

bool TCRVioTcp::WaitReadable(int seconds) {
    FLastError.clear();
    int n = select(FSocket, seconds < 0 ? -1 : seconds * 1000);
    if (n == SOCKET_ERROR) {
        FLastError = SocketErrorText("Error on data waiting from the connection", WSAGetLastError());
        throw SocketException(FLastError);
    }
    return n == 1;
}

}  // namespace orvane
