/*
 * Gives the test fixtures one set of socket, environment and process calls, built on Winsock on
 * Windows and on POSIX calls elsewhere, with every socket passed around as an int and -1 for none.
 * The anonymous helpers convert between that int and the native handle, start Winsock before the
 * first socket is made, and tell whether a failed call was cut short by a signal so that the
 * wrappers can repeat it. TOpenWatch counts opens of one name through inotify on Linux and is a
 * stub whose count stays zero on Windows.
 */
#include "tests/support/TestSystem.h"

#include <cstdlib>

#include "platform/Windows.h"

#include "tests/support/TestWindowsSdk.h"

#ifdef _WIN32
#include <process.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace orvane::test {

namespace {

#ifdef _WIN32
using TNative = SOCKET;
using TLength = int;
constexpr int kSendFlags = 0;
constexpr int kStreamType = SOCK_STREAM;
// Socket handles keep their significant part in 32 bits.
TNative Native(int s) { return s < 0 ? INVALID_SOCKET : TNative(unsigned(s)); }
int FromNative(TNative s) { return s == INVALID_SOCKET ? -1 : int(s); }
// The test process starts Winsock once for itself.
struct TWinsock {
    TWinsock() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~TWinsock() { WSACleanup(); }
};
// The function-local static runs WSAStartup on the first socket call and WSACleanup at program
// exit.
void EnsureStarted() { static TWinsock started; }
// Windows socket calls are never repeated, so no error counts as an interruption.
bool Interrupted() { return false; }
#else
using TNative = int;
using TLength = socklen_t;
// Child processes that tests start must not inherit the fixtures' sockets.
constexpr int kStreamType = SOCK_STREAM | SOCK_CLOEXEC;
// A send to a peer that has closed returns an error instead of raising SIGPIPE and ending the test
// process.
constexpr int kSendFlags = MSG_NOSIGNAL;
TNative Native(int s) { return s; }
int FromNative(TNative s) { return s; }
void EnsureStarted() {}
bool Interrupted() { return errno == EINTR; }
#endif

}  // namespace

int ListenLoopback(int& port, int backlog, uint32_t address) {
    EnsureStarted();
    TNative s = ::socket(AF_INET, kStreamType, IPPROTO_TCP);
    int fd = FromNative(s);
    if (fd < 0) return -1;
#ifndef _WIN32
    // SO_REUSEADDR lets a fixed port be bound again while an earlier connection on it is still in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    // Port 0 asks the system for a free port, which getsockname reads back into port below.
    sa.sin_port = htons(uint16_t(port));
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, backlog) != 0) {
        CloseSocket(fd);
        return -1;
    }
    TLength len = sizeof sa;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    return fd;
}

int AcceptConnection(int listener) {
#ifdef _WIN32
    return FromNative(::accept(Native(listener), nullptr, nullptr));
#else
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

int ConnectLoopback(int port, uint32_t address) {
    EnsureStarted();
    int fd = FromNative(::socket(AF_INET, kStreamType, IPPROTO_TCP));
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(uint16_t(port));
    if (::connect(Native(fd), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        CloseSocket(fd);
        return -1;
    }
    return fd;
}

int ConnectPending(int port, int timeoutMs, bool& connected) {
    EnsureStarted();
    connected = false;
    int fd = FromNative(::socket(AF_INET, kStreamType, IPPROTO_TCP));
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(0x7F000001);
    sa.sin_port = htons(uint16_t(port));
#ifdef _WIN32
    u_long on = 1;
    ::ioctlsocket(Native(fd), FIONBIO, &on);
    ::connect(Native(fd), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(Native(fd), &writable);
    // The milliseconds are split into seconds and microseconds: 1500 becomes {1, 500000}.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    connected = ::select(0, nullptr, &writable, nullptr, &tv) > 0;
#else
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // The connect result is ignored; only the socket becoming writable within the time-out counts
    // as connected.
    pollfd p{fd, POLLOUT, 0};
    connected = ::poll(&p, 1, timeoutMs) > 0;
#endif
    return fd;
}

int WaitReadable(int s, int timeoutMs) {
    for (;;) {
#ifdef _WIN32
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(Native(s), &readable);
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        // A negative time-out passes no timeval and waits without limit, as poll does with a
        // negative value.
        int r = ::select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &tv);
#else
        pollfd p{s, POLLIN, 0};
        int r = ::poll(&p, 1, timeoutMs);
#endif
        // A wait cut short by a signal starts again with the full time-out.
        if (r < 0 && Interrupted()) continue;
        return r < 0 ? -1 : r;
    }
}

long SendSome(int s, const void* data, size_t count) {
    for (;;) {
        long n = ::send(Native(s), static_cast<const char*>(data), int(count), kSendFlags);
        if (n < 0 && Interrupted()) continue;
        return n;
    }
}

long ReceiveSome(int s, void* data, size_t count) {
    for (;;) {
        long n = ::recv(Native(s), static_cast<char*>(data), int(count), 0);
        if (n < 0 && Interrupted()) continue;
        return n;
    }
}

bool SendAll(int s, const void* data, size_t count) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < count) {
        long n = SendSome(s, p + done, count - done);
        // Zero bytes sent counts as a failure too, so the loop cannot spin without progress.
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

void ShutdownSocket(int s) {
#ifdef _WIN32
    ::shutdown(Native(s), SD_BOTH);
#else
    ::shutdown(s, SHUT_RDWR);
#endif
}

void CloseSocket(int s) {
#ifdef _WIN32
    ::closesocket(Native(s));
#else
    ::close(s);
#endif
}

std::string SystemText(uint32_t code, const std::string& windowsWords) {
#ifdef _WIN32
    (void)windowsWords;
    return orvane::SysErrorMessage(code);
#else
    (void)code;
    return windowsWords;
#endif
}

bool RunningUnderWine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // Only Wine's ntdll exports wine_get_version, so finding it tells Wine from Windows.
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

int ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return int(::getpid());
#endif
}

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

void UnsetEnv(const char* name) {
#ifdef _WIN32
    // An empty value makes _putenv_s remove the variable.
    _putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

#ifdef _WIN32
TOpenWatch::TOpenWatch(const std::string&, std::string name) : FName(std::move(name)) {}
TOpenWatch::~TOpenWatch() {}
// Windows sends no open notifications, so the count never rises above zero.
bool TOpenWatch::Supported() { return false; }
int TOpenWatch::Opens() { return FCount; }
#else
TOpenWatch::TOpenWatch(const std::string& folder, std::string name) : FName(std::move(name)) {
    FFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Non-blocking, so that Opens can read until the queue is empty instead of waiting for the
    // next event.
    if (FFd >= 0) inotify_add_watch(FFd, folder.c_str(), IN_OPEN);
}

TOpenWatch::~TOpenWatch() {
    if (FFd >= 0) ::close(FFd);
}

bool TOpenWatch::Supported() { return true; }

int TOpenWatch::Opens() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
        // Once no events are waiting, the non-blocking read returns -1, which ends the loop.
        ssize_t n = ::read(FFd, buf, sizeof buf);
        if (n <= 0) break;
        for (char* p = buf; p < buf + n;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            // Each record is the fixed header followed by e->len bytes of padded name, so len 16
            // advances sizeof(inotify_event) + 16; events on the folder itself carry no name and
            // are skipped.
            if (e->len > 0 && FName == e->name) ++FCount;
            p += sizeof(inotify_event) + e->len;
        }
    }
    return FCount;
}
#endif

}  // namespace orvane::test
