/*
 * Maps the platform's socket calls onto Windows Sockets. A TSocket is the system handle narrowed
 * to an int, and a failure returns SOCKET_ERROR while the reason stays in the thread's Windows
 * Sockets error. The library is started once under SocketLibraryLock and remembered in
 * StartupData. Keep-alive times are kept per socket in a locked table that GetKeepAlive reads and
 * closesocket clears. A timed connect goes non-blocking, waits in select and restores blocking
 * mode.
 */
#include "platform/WinSock.h"

#include <memory>
#include <mutex>
#include <vector>

#include "runtime/SysUtils.h"
#include "platform/windows/WindowsSdk.h"

namespace orvane {

namespace {

// Our socket numbers are the system's handles: Windows keeps the
// significant part of a kernel handle in 32 bits, also in 64-bit processes.
SOCKET Handle(TSocket s) { return s == -1 ? ~SOCKET(0) : SOCKET(unsigned(s)); }

// Guards the one-time start-up and the clean-up of the socket library.
std::mutex SocketLibraryLock;
// A zero wVersion means the library is not started; otherwise it holds the versions the system
// agreed to at the first start-up.
WSAData StartupData;

// At process end the library is cleaned up if it was started.
struct TSocketLibraryShutdown {
    ~TSocketLibraryShutdown() { WSACleanup(); }
} SocketLibraryShutdown;

// Leaves the error code alone, so the reason the system set stays readable through
// WSAGetLastError.
int Fail() { return SOCKET_ERROR; }


int SetTimeoutOption(TSocket s, int option, int64_t milliseconds) {
    // The option is a DWORD of milliseconds: longer waits are the longest
    // the system can express.
    if (milliseconds < 0) milliseconds = 0;
    // Example: 5000000000 ms is above MAXDWORD and becomes 4294967295, while a negative value was
    // already raised to 0, which the system takes as no timeout.
    DWORD value = milliseconds > int64_t(MAXDWORD) ? MAXDWORD : DWORD(milliseconds);
    if (::setsockopt(Handle(s), SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value) != 0)
        return Fail();
    return 0;
}

int GetTimeoutOption(TSocket s, int option, int64_t& milliseconds) {
    DWORD value = 0;
    int len = sizeof value;
    if (::getsockopt(Handle(s), SOL_SOCKET, option, reinterpret_cast<char*>(&value), &len) != 0) return Fail();
    milliseconds = value;
    return 0;
}

int SetIntOption(TSocket s, int level, int option, int value) {
    if (::setsockopt(Handle(s), level, option, reinterpret_cast<const char*>(&value), sizeof value) != 0)
        return Fail();
    return 0;
}

int GetIntOption(TSocket s, int level, int option, int& value) {
    // Some options answer with fewer bytes (TCP_NODELAY with one): start
    // from zero so the rest of the value is not garbage.
    value = 0;
    int len = sizeof value;
    if (::getsockopt(Handle(s), level, option, reinterpret_cast<char*>(&value), &len) != 0) return Fail();
    return 0;
}

// What SIO_KEEPALIVE_VALS set last on each socket: the system offers no
// way to read those values back.
std::mutex KeepAliveLock;
// There is at most one entry per socket, because WSAIoctlKeepAlive forgets the old entry before
// adding one.
struct TKeepAlive {
    TSocket Socket;
    int TimeMs;
    int IntervalMs;
};
std::vector<TKeepAlive> KeepAliveValues;

// Also called on close, so a later socket given the same handle number does not report the closed
// one's values.
void ForgetKeepAlive(TSocket s) {
    std::lock_guard<std::mutex> guard(KeepAliveLock);
    std::erase_if(KeepAliveValues, [s](const TKeepAlive& k) { return k.Socket == s; });
}

}  // namespace

// The major number is in the low byte and the minor in the high byte: 0x0202 asks for 2.2, while
// 0x0001 is 1.0 and is refused. Only the first successful call reaches the system; later callers
// get the stored copy.
int WSAStartup(uint16_t versionRequested, WSAData& data) {
    uint8_t major = uint8_t(versionRequested & 0xFF);
    uint8_t minor = uint8_t(versionRequested >> 8);
    if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
    std::lock_guard<std::mutex> guard(SocketLibraryLock);
    if (StartupData.wVersion == 0) {
        ::WSADATA system{};
        int rc = ::WSAStartup(versionRequested, &system);
        // A failed start leaves StartupData zero, so the next call tries the system again.
        if (rc != 0) return rc;
        StartupData.wVersion = system.wVersion;
        StartupData.wHighVersion = system.wHighVersion;
    }
    data = StartupData;
    return 0;
}

// Start-ups are not counted: one call ends the library for every caller and always reports 0.
int WSACleanup() {
    std::lock_guard<std::mutex> guard(SocketLibraryLock);
    if (StartupData.wVersion != 0) ::WSACleanup();
    StartupData = WSAData{};
    return 0;
}

bool WSAStarted() {
    std::lock_guard<std::mutex> guard(SocketLibraryLock);
    return StartupData.wVersion != 0;
}

int WSAGetLastError() { return ::WSAGetLastError(); }

void WSASetLastError(int code) { ::WSASetLastError(code); }

// Windows Sockets numbers are the system's own here.
int WSAErrorFromErrno(int err) { return err; }

// Trailing spaces, line ends and full stops are cut, so "No such host is known.\r\n" becomes "No
// such host is known"; a code without system text gives "Unknown error" and the number.
std::string WSAErrorText(int code) {
    char buffer[512];
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(code), 0,
                               buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) text.pop_back();
    if (text.empty()) return Format("Unknown error %d", {Arg(static_cast<long long>(code))});
    return text;
}

// Accepts only a dotted IPv4 literal, never a host name; Addr is stored in network byte order.
bool inet_addr(const std::string& text, TInAddr& address) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    address.Addr = a.s_addr;
    return true;
}

// Failure comes back as the error number itself, not SOCKET_ERROR; address changes only when 0 is
// returned.
int ResolveHost(const std::string& host, TInAddr& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &answer);
    if (rc != 0) return rc;  // getaddrinfo answers with a Windows Sockets number
    // This stays WSAHOST_NOT_FOUND when the answer holds no IPv4 entry; otherwise the first IPv4
    // address wins.
    int result = WSAHOST_NOT_FOUND;
    for (addrinfo* a = answer; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            address.Addr = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
            result = 0;
            break;
        }
    }
    ::freeaddrinfo(answer);
    return result;
}

TSocket socket() {
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == ~SOCKET(0)) return INVALID_SOCKET;
    return TSocket(s);
}

// A timeout of 0 or less connects without limit; otherwise the wait is bounded, e.g. 2500 ms gives
// a timeval of 2 s and 500000 us.
int connect(TSocket s, const TInAddr& address, uint16_t port, int timeoutMs) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = ::htons(port);
    sa.sin_addr.s_addr = address.Addr;
    SOCKET h = Handle(s);
    if (timeoutMs <= 0)
        return ::connect(h, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : Fail();
    u_long nonBlocking = 1;
    if (::ioctlsocket(h, FIONBIO, &nonBlocking) != 0) return Fail();
    int result = 0;
    if (::connect(h, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) {
            result = Fail();
        } else {
            // Done when writable (connected) or in the except set (failed,
            // SO_ERROR tells why).
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(h, &writable);
            FD_SET(h, &failed);
            timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
            // Windows select ignores the first argument. A count above 0 with h not in the except
            // set means writable, so the connect succeeded and result stays 0.
            int n = ::select(0, nullptr, &writable, &failed, &tv);
            if (n < 0) {
                result = Fail();
            } else if (n == 0) {
                ::WSASetLastError(WSAETIMEDOUT);
                result = Fail();
            } else if (FD_ISSET(h, &failed)) {
                // A zero SO_ERROR is reported as WSAECONNREFUSED, so a failed connect never leaves
                // error 0.
                int err = 0;
                int len = sizeof err;
                ::getsockopt(h, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
                ::WSASetLastError(err != 0 ? err : WSAECONNREFUSED);
                result = Fail();
            }
        }
    }
    // Saved because ioctlsocket may change the error. If restoring blocking mode fails after a
    // successful connect, that failure and its own error are returned instead.
    int saved = ::WSAGetLastError();
    u_long blocking = 0;
    if (::ioctlsocket(h, FIONBIO, &blocking) != 0 && result == 0) return Fail();
    ::WSASetLastError(saved);
    return result;
}

int shutdown(TSocket s, int how) {
    // Our directions have the system's numbers.
    return ::shutdown(Handle(s), how) == 0 ? 0 : Fail();
}

int closesocket(TSocket s) {
    ForgetKeepAlive(s);
    return ::closesocket(Handle(s)) == 0 ? 0 : Fail();
}

int recv(TSocket s, void* buffer, int length) {
    int n = ::recv(Handle(s), static_cast<char*>(buffer), length, 0);
    return n >= 0 ? n : Fail();
}

// Never waits: with nothing queued it returns 0 without reading, so 0 here does not mean the peer
// closed. Example: with 40 bytes queued and length 100, it reads up to 40.
int recvQueued(TSocket s, void* buffer, int length) {
    u_long queued = 0;
    if (::ioctlsocket(Handle(s), FIONREAD, &queued) != 0) return Fail();
    if (queued == 0) return 0;
    return recv(s, buffer, queued < u_long(length) ? int(queued) : length);
}

bool ShortPause(int) { return false; }

int send(TSocket s, const void* buffer, int length) {
    int n = ::send(Handle(s), static_cast<const char*>(buffer), length, 0);
    return n >= 0 ? n : Fail();
}

// Returns 1 when s is readable and 0 when time runs out. A negative timeout waits without limit;
// 1500 ms gives 1 s and 500000 us.
int select(TSocket s, int timeoutMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Handle(s), &readable);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    int n = ::select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &tv);
    return n < 0 ? Fail() : n;
}

int SetReceiveTimeout(TSocket s, int64_t milliseconds) { return SetTimeoutOption(s, SO_RCVTIMEO, milliseconds); }

int SetSendTimeout(TSocket s, int64_t milliseconds) { return SetTimeoutOption(s, SO_SNDTIMEO, milliseconds); }

int GetReceiveTimeout(TSocket s, int64_t& milliseconds) { return GetTimeoutOption(s, SO_RCVTIMEO, milliseconds); }

int GetSendTimeout(TSocket s, int64_t& milliseconds) { return GetTimeoutOption(s, SO_SNDTIMEO, milliseconds); }

int SetNoDelay(TSocket s, bool on) { return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

// Switch, idle time and probe interval are set in one call. The record is replaced only after that
// call succeeds, with both times stored as 0 when keep-alive is switched off.
int WSAIoctlKeepAlive(TSocket s, bool on, int timeMs, int intervalMs) {
    tcp_keepalive values{};
    values.onoff = on ? 1 : 0;
    values.keepalivetime = ULONG(timeMs);
    values.keepaliveinterval = ULONG(intervalMs);
    ::DWORD returned = 0;
    if (::WSAIoctl(Handle(s), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr) != 0)
        return Fail();
    ForgetKeepAlive(s);
    std::lock_guard<std::mutex> guard(KeepAliveLock);
    KeepAliveValues.push_back({s, on ? timeMs : 0, on ? intervalMs : 0});
    return 0;
}

int GetNoDelay(TSocket s, bool& on) {
    int v = 0;
    if (GetIntOption(s, IPPROTO_TCP, TCP_NODELAY, v) != 0) return SOCKET_ERROR;
    // Only the low byte counts, since the system may store a single byte here: 0x00000001 reads as
    // true.
    on = (v & 0xFF) != 0;
    return 0;
}

// The switch comes from the system. The two times come from the record and are 0 when they were
// never set through WSAIoctlKeepAlive.
int GetKeepAlive(TSocket s, bool& on, int& timeMs, int& intervalMs) {
    int v = 0;
    if (GetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, v) != 0) return SOCKET_ERROR;
    on = v != 0;
    timeMs = intervalMs = 0;
    std::lock_guard<std::mutex> guard(KeepAliveLock);
    for (const TKeepAlive& k : KeepAliveValues)
        if (k.Socket == s) {
            timeMs = k.TimeMs;
            intervalMs = k.IntervalMs;
        }
    return 0;
}

}  // namespace orvane
