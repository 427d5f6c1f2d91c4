/*
 * Maps the Windows Sockets calls the program uses onto POSIX sockets for IPv4 TCP. Every failing
 * call stores a Windows Sockets error number in a per-thread slot through Fail or FailErrno and
 * returns SOCKET_ERROR, and WSAGetLastError reads that slot back. errno is translated through one
 * table, which WSAErrorText also walks backwards to find a text. WSAStartup and WSACleanup only
 * keep a shared WSAData under a mutex, and the first start-up also ignores SIGPIPE. Time-outs are
 * carried by SO_RCVTIMEO and SO_SNDTIMEO, so recv and send report their expiry as WSAETIMEDOUT.
 */
#include "platform/WinSock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace orvane {

namespace {

// Guards the one-time start-up and the clean-up of the socket library.
std::mutex SocketLibraryLock;
// A wVersion of 0 means not started; WSAStarted and the first-start branch of WSAStartup both test
// it.
WSAData StartupData;

// At process end the library is cleaned up if it was started.
struct TSocketLibraryShutdown {
    // Declared after SocketLibraryLock in this file, so the lock is still alive when this
    // destructor runs at static destruction and WSACleanup locks it.
    ~TSocketLibraryShutdown() { WSACleanup(); }
} SocketLibraryShutdown;

// One slot per thread, so an error stored by one thread's call is never seen by WSAGetLastError on
// another.
thread_local int LastSocketError = 0;

// The table is searched in order in both directions, so when two errno values share a Windows
// number the first row decides the way back: WSAEACCES turns into EACCES, never EPERM, and
// WSAECONNRESET into ECONNRESET.
struct TErrnoMapping {
    int Errno;
    int WSAError;
};

// errno values and the Windows Sockets numbers the texts are written for.
const TErrnoMapping ErrnoMappings[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {ELOOP, WSAELOOP},
    {ENAMETOOLONG, WSAENAMETOOLONG},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

struct TTextMapping {
    int WSAError;
    const char* Text;
};

// Texts for the numbers that have no errno counterpart.
const TTextMapping ResolverTexts[] = {
    {WSAHOST_NOT_FOUND, "No such host is known"},
    {WSATRY_AGAIN, "The name could not be resolved at this time; try again later"},
    {WSANO_RECOVERY, "A non-recoverable error occurred during a database lookup"},
    {WSANO_DATA, "The requested name is valid, but no data of the requested type was found"},
    {WSANOTINITIALISED, "Socket library not initialised (WSAStartup has not run)"},
    {WSAVERNOTSUPPORTED, "The requested Windows Sockets version is not supported"},
    {WSASYSNOTREADY, "The network subsystem is unavailable"},
};

// Stores the Windows number for this thread and yields SOCKET_ERROR, so callers can return its
// result directly.
int Fail(int code) {
    LastSocketError = code;
    return SOCKET_ERROR;
}

// Reads errno, so it must run before anything else that could change errno after the failing call.
int FailErrno() { return Fail(WSAErrorFromErrno(errno)); }

// Gives 0 when the number has no row; WSAErrorText then treats the number itself as an errno.
int ErrnoFromWSA(int code) {
    for (const auto& m : ErrnoMappings)
        if (m.WSAError == code) return m.Errno;
    return 0;
}

// Turns a getaddrinfo result into a Windows number. EAI_SYSTEM carries its cause in errno, which
// is why the caller hands over errno saved right after the call. EAI_NODATA is only used where the
// C library defines it, and any other result, such as EAI_FAIL, becomes WSANO_RECOVERY.
int ResolverError(int gaiError, int savedErrno) {
    switch (gaiError) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
    case EAI_ADDRFAMILY:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_MEMORY:
        return WSAENOBUFS;
    case EAI_SYSTEM:
        return WSAErrorFromErrno(savedErrno);
    default:
        return WSANO_RECOVERY;
    }
}


// Negative values are clamped to 0, and a zero timeval means no time-out for these options on
// Linux. Example: 1500 ms becomes tv_sec 1 and tv_usec 500000.
int SetTimeoutOption(TSocket s, int option, int64_t milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    timeval tv{};
    tv.tv_sec = time_t(milliseconds / 1000);
    tv.tv_usec = suseconds_t((milliseconds % 1000) * 1000);
    if (::setsockopt(s, SOL_SOCKET, option, &tv, sizeof tv) != 0) return FailErrno();
    return 0;
}

int GetTimeoutOption(TSocket s, int option, int64_t& milliseconds) {
    timeval tv{};
    socklen_t len = sizeof tv;
    if (::getsockopt(s, SOL_SOCKET, option, &tv, &len) != 0) return FailErrno();
    // Microseconds are truncated to whole milliseconds: tv_sec 1 and tv_usec 500999 read back as
    // 1500 ms.
    milliseconds = int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    return 0;
}

int SetIntOption(TSocket s, int level, int option, int value) {
    if (::setsockopt(s, level, option, &value, sizeof value) != 0) return FailErrno();
    return 0;
}

int GetIntOption(TSocket s, int level, int option, int& value) {
    socklen_t len = sizeof value;
    if (::getsockopt(s, level, option, &value, &len) != 0) return FailErrno();
    return 0;
}

}  // namespace

// The low byte of the request is the major version and the high byte the minor, as MAKEWORD builds
// them, so 0x0202 is 2.2. Anything below 1.1 is refused with WSAVERNOTSUPPORTED as the return
// value, not through WSAGetLastError. Only the first start-up after a clean-up sets the data;
// later calls copy it unchanged, whatever version they ask for.
int WSAStartup(uint16_t versionRequested, WSAData& data) {
    uint8_t major = uint8_t(versionRequested & 0xFF);
    uint8_t minor = uint8_t(versionRequested >> 8);
    if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
    std::lock_guard<std::mutex> guard(SocketLibraryLock);
    if (StartupData.wVersion == 0) {
        // A write to a connection the peer has closed raises SIGPIPE, whose
        // default action ends the process; the transport wants the error.
        std::signal(SIGPIPE, SIG_IGN);
        StartupData.wHighVersion = MAKEWORD(2, 2);
        // A request above 2.2, such as 3.0 (0x0003), is granted as 2.2; versions from 1.1 to 2.2
        // are granted as asked.
        StartupData.wVersion = major > 2 || (major == 2 && minor > 2) ? MAKEWORD(2, 2) : versionRequested;
    }
    data = StartupData;
    return 0;
}

// Clears the data in one step, so a single call ends the library however many WSAStartup calls
// came before; SIGPIPE stays ignored.
int WSACleanup() {
    std::lock_guard<std::mutex> guard(SocketLibraryLock);
    StartupData = WSAData{};
    return 0;
}

bool WSAStarted() {
    std::lock_guard<std::mutex> guard(SocketLibraryLock);
    return StartupData.wVersion != 0;
}

int WSAGetLastError() { return LastSocketError; }

void WSASetLastError(int code) { LastSocketError = code; }

// Unknown errno values pass through unchanged, so the result may be a plain errno number rather
// than a WSAE one.
int WSAErrorFromErrno(int err) {
    for (const auto& m : ErrnoMappings)
        if (m.Errno == err) return m.WSAError;
    return err;
}

// Resolver and start-up numbers take their text from ResolverTexts. Other numbers are turned back
// into errno through the table, or used as errno when not found there, and then described by
// strerror_r.
std::string WSAErrorText(int code) {
    for (const auto& t : ResolverTexts)
        if (t.WSAError == code) return t.Text;
    int err = ErrnoFromWSA(code);
    if (err == 0) err = code;
    char buf[256];
    // The GNU strerror_r returns the text, possibly not in buf.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return text ? text : "Unknown error";
}

// Accepts only the dotted IPv4 form that inet_pton reads; the stored value stays in network byte
// order.
bool inet_addr(const std::string& text, TInAddr& address) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    address.Addr = a.s_addr;
    return true;
}

// Returns a Windows number directly, 0 on success, rather than SOCKET_ERROR, and leaves the
// per-thread error alone. The first IPv4 address in the answer wins; the hints already ask for
// AF_INET, so the family check only guards the cast.
int ResolveHost(const std::string& host, TInAddr& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &answer);
    // Saved at once, because freeaddrinfo or any later call could overwrite the errno that
    // EAI_SYSTEM points to.
    int saved = errno;
    if (rc != 0) return ResolverError(rc, saved);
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
    // SOCK_CLOEXEC keeps the socket out of programs started through exec.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) {
        FailErrno();
        return INVALID_SOCKET;
    }
    return s;
}

// A timeout of 0 or less makes a plain blocking connect, retried after signals. Otherwise the
// socket is made non-blocking for the attempt, poll waits for it to become writable until a
// steady-clock deadline, and SO_ERROR gives the outcome. Example: with 5000 ms and no answer, poll
// returns 0 after about 5 s, the loop recomputes the time left as 0 or less and fails with
// WSAETIMEDOUT.
int connect(TSocket s, const TInAddr& address, uint16_t port, int timeoutMs) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address.Addr;
    if (timeoutMs <= 0) {
        int rc;
        do rc = ::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        while (rc != 0 && errno == EINTR);
        return rc == 0 ? 0 : FailErrno();
    }
    int flags = ::fcntl(s, F_GETFL);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) return FailErrno();
    int result = 0;
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        // EINTR is treated like EINPROGRESS: the attempt goes on in the background and the wait
        // below picks up its result.
        if (errno != EINPROGRESS && errno != EINTR) {
            result = FailErrno();
        } else {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            for (;;) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                deadline - std::chrono::steady_clock::now()).count();
                if (left <= 0) {
                    result = Fail(WSAETIMEDOUT);
                    break;
                }
                pollfd p{s, POLLOUT, 0};
                int n = ::poll(&p, 1, int(left));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    result = FailErrno();
                    break;
                }
                if (n == 0) continue;  // the deadline check above ends the wait
                int err = 0;
                socklen_t len = sizeof err;
                // Once the socket is writable, SO_ERROR holds the connect's own result; 0 means
                // connected.
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                if (err != 0) result = Fail(WSAErrorFromErrno(err));
                break;
            }
        }
    }
    // The original flags are restored on every path; a failure here is only reported when the
    // connect itself succeeded, so an earlier error is not overwritten.
    if (::fcntl(s, F_SETFL, flags) < 0 && result == 0) result = FailErrno();
    return result;
}

int shutdown(TSocket s, int how) {
    // Any value other than SD_RECEIVE and SD_SEND shuts both directions.
    int h = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : SHUT_RDWR;
    return ::shutdown(s, h) == 0 ? 0 : FailErrno();
}

int closesocket(TSocket s) { return ::close(s) == 0 ? 0 : FailErrno(); }

int recv(TSocket s, void* buffer, int length) {
    for (;;) {
        ssize_t n = ::recv(s, buffer, size_t(length), 0);
        // A result of 0 means the peer closed the connection in order.
        if (n >= 0) return int(n);
        if (errno == EINTR) continue;
        // SO_RCVTIMEO expiry shows as EAGAIN; Windows reports a time-out.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Fail(WSAETIMEDOUT);
        return FailErrno();
    }
}

// Takes only what is already queued, without waiting and without the receive time-out; 0 comes
// back both when nothing is queued and when the peer has closed.
int recvQueued(TSocket s, void* buffer, int length) {
    for (;;) {
        ssize_t n = ::recv(s, buffer, size_t(length), MSG_DONTWAIT);
        if (n >= 0) return int(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return FailErrno();
    }
}

// Always reports true. Example: 1500000 µs becomes 1 s and 500000000 ns.
bool ShortPause(int microseconds) {
    timespec pause{microseconds / 1000000, long(microseconds % 1000000) * 1000};
    ::nanosleep(&pause, nullptr);  // an interruption only shortens the pause
    return true;
}

// MSG_NOSIGNAL keeps a write to a closed connection from raising SIGPIPE even when WSAStartup has
// not run. The result may be shorter than length, and EAGAIN here means the send time-out expired.
int send(TSocket s, const void* buffer, int length) {
    for (;;) {
        ssize_t n = ::send(s, buffer, size_t(length), MSG_NOSIGNAL);
        if (n >= 0) return int(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Fail(WSAETIMEDOUT);
        return FailErrno();
    }
}

// Waits until s has data to read, and a negative timeoutMs waits forever. Returns 1 when ready and
// 0 on time-out; a hang-up or error on the socket also counts as ready, since poll always reports
// those.
int select(TSocket s, int timeoutMs) {
    pollfd p{s, POLLIN, 0};
    for (;;) {
        int n = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FailErrno();
        return n;
    }
}

int SetReceiveTimeout(TSocket s, int64_t milliseconds) { return SetTimeoutOption(s, SO_RCVTIMEO, milliseconds); }

int SetSendTimeout(TSocket s, int64_t milliseconds) { return SetTimeoutOption(s, SO_SNDTIMEO, milliseconds); }

int GetReceiveTimeout(TSocket s, int64_t& milliseconds) { return GetTimeoutOption(s, SO_RCVTIMEO, milliseconds); }

int GetSendTimeout(TSocket s, int64_t& milliseconds) { return GetTimeoutOption(s, SO_SNDTIMEO, milliseconds); }

int SetNoDelay(TSocket s, bool on) { return SetIntOption(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

// Times are in milliseconds and are rounded up to whole seconds, at least 1: 1500 ms becomes 2 s
// and 0 becomes 1 s. Turning keep-alive off leaves the idle and interval settings as they were.
int WSAIoctlKeepAlive(TSocket s, bool on, int timeMs, int intervalMs) {
    if (SetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0) != 0) return SOCKET_ERROR;
    if (!on) return 0;
    // The kernel counts in whole seconds; round up so a probe never comes
    // earlier than asked.
    int idle = (timeMs + 999) / 1000;
    int interval = (intervalMs + 999) / 1000;
    if (SetIntOption(s, IPPROTO_TCP, TCP_KEEPIDLE, idle < 1 ? 1 : idle) != 0) return SOCKET_ERROR;
    if (SetIntOption(s, IPPROTO_TCP, TCP_KEEPINTVL, interval < 1 ? 1 : interval) != 0) return SOCKET_ERROR;
    return 0;
}

int GetNoDelay(TSocket s, bool& on) {
    int v = 0;
    if (GetIntOption(s, IPPROTO_TCP, TCP_NODELAY, v) != 0) return SOCKET_ERROR;
    on = v != 0;
    return 0;
}

// Reports the kernel's whole seconds times 1000, so a keep-alive set with 1500 ms reads back as
// 2000.
int GetKeepAlive(TSocket s, bool& on, int& timeMs, int& intervalMs) {
    int v = 0, idle = 0, interval = 0;
    if (GetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, v) != 0 || GetIntOption(s, IPPROTO_TCP, TCP_KEEPIDLE, idle) != 0 ||
        GetIntOption(s, IPPROTO_TCP, TCP_KEEPINTVL, interval) != 0)
        return SOCKET_ERROR;
    on = v != 0;
    timeMs = idle * 1000;
    intervalMs = interval * 1000;
    return 0;
}

}  // namespace orvane
