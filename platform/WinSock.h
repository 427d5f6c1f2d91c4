// Sockets with the Windows Sockets surface: handles, calls and error numbers
// as the transport's texts expect them ("Socket Error Code: 10061($274D)"),
// implemented over BSD sockets. Only IPv4 TCP is offered; that is all the
// MySQL transport uses.
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

using TSocket = int;
inline constexpr TSocket INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

// shutdown() directions.
inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

// Windows Sockets error numbers. WSAGetLastError() reports these, never errno.
enum : int {
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEDESTADDRREQ = 10039,
    WSAEMSGSIZE = 10040,
    WSAEPROTOTYPE = 10041,
    WSAENOPROTOOPT = 10042,
    WSAEPROTONOSUPPORT = 10043,
    WSAESOCKTNOSUPPORT = 10044,
    WSAEOPNOTSUPP = 10045,
    WSAEPFNOSUPPORT = 10046,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAENETRESET = 10052,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAELOOP = 10062,
    WSAENAMETOOLONG = 10063,
    WSAEHOSTDOWN = 10064,
    WSAEHOSTUNREACH = 10065,
    WSASYSNOTREADY = 10091,
    WSAVERNOTSUPPORTED = 10092,
    WSANOTINITIALISED = 10093,
    WSAHOST_NOT_FOUND = 11001,
    WSATRY_AGAIN = 11002,
    WSANO_RECOVERY = 11003,
    WSANO_DATA = 11004,
};

// What WSAStartup reports: the version in use (low byte major, high byte
// minor, as MAKEWORD builds it) and the highest one offered.
struct WSAData {
    uint16_t wVersion = 0;
    uint16_t wHighVersion = 0;
};

inline constexpr uint16_t MAKEWORD(uint8_t low, uint8_t high) { return uint16_t(low | (high << 8)); }

// Starts the socket library for the process. The first call does the
// one-time set-up under a process-wide lock: a peer that closes while we
// write must never kill the process, so SIGPIPE is ignored there (sends also
// pass MSG_NOSIGNAL). Returns 0, or WSAVERNOTSUPPORTED for a version below 1.1.
int WSAStartup(uint16_t versionRequested, WSAData& data);
// Ends the use started by WSAStartup, under the same lock. Always 0.
int WSACleanup();
// True once WSAStartup has succeeded and WSACleanup has not run since.
bool WSAStarted();

// The error of the last failing socket call on this thread.
int WSAGetLastError();
void WSASetLastError(int code);
// The Windows Sockets number of an errno value (one table); unknown values
// pass through unchanged.
int WSAErrorFromErrno(int err);
// The operating system's text for a Windows Sockets error number.
std::string WSAErrorText(int code);

// An IPv4 address in network byte order.
struct TInAddr {
    uint32_t Addr = 0;
};

// The address of a dotted IPv4 text ("127.0.0.1"); false when the text is
// not one.
bool inet_addr(const std::string& text, TInAddr& address);

// Resolves a host name to its first IPv4 address. With a positive time-out
// the lookup runs on a worker thread that the caller stops waiting for when
// the time is up (WSAETIMEDOUT): the worker finishes on its own and drops
// its answer, so no thread is killed and no lock stays held. With 0 or less
// the lookup runs on the calling thread without limit. Returns 0 or an error
// number (also left in WSAGetLastError).
int gethostbyname(const std::string& host, TInAddr& address, int timeoutMs);
// The lookup itself, on the calling thread without limit: 0 and the first
// IPv4 address, or a Windows Sockets error number. Each system's source
// provides it; gethostbyname adds the deadline.
int ResolveHost(const std::string& host, TInAddr& address);

// An IPv4 TCP socket, or INVALID_SOCKET.
TSocket socket();
// Connects to address:port (port in host byte order). With a positive
// time-out the connect is non-blocking and waited for at most that long
// (WSAETIMEDOUT when it is not done by then); with 0 or less it blocks.
// The socket is blocking again afterwards. Returns 0 or SOCKET_ERROR.
int connect(TSocket s, const TInAddr& address, uint16_t port, int timeoutMs);
int shutdown(TSocket s, int how);
int closesocket(TSocket s);
// One receive / send call. Return the byte count or SOCKET_ERROR; a receive
// of 0 bytes means the peer has closed.
int recv(TSocket s, void* buffer, int length);
int send(TSocket s, const void* buffer, int length);
// A receive that takes only what is already queued: the byte count, 0 when
// nothing is queued (or the peer has closed: the next recv tells which), or
// SOCKET_ERROR.
int recvQueued(TSocket s, void* buffer, int length);
// Sleeps about that many microseconds and returns true where the system can
// sleep that briefly (Linux). Returns false at once where it cannot: a
// Windows sleep lasts whole timer ticks of 1 to 16 ms. ShortPause(0) asks.
bool ShortPause(int microseconds);
// Waits until the socket is readable: 1 ready, 0 time-out, SOCKET_ERROR.
// A negative time-out waits without limit.
int select(TSocket s, int timeoutMs);

// The socket options the transport sets; each returns 0 or SOCKET_ERROR.
int SetReceiveTimeout(TSocket s, int64_t milliseconds);  // SO_RCVTIMEO, 0 = none
int SetSendTimeout(TSocket s, int64_t milliseconds);     // SO_SNDTIMEO, 0 = none
int GetReceiveTimeout(TSocket s, int64_t& milliseconds);
int GetSendTimeout(TSocket s, int64_t& milliseconds);
int SetNoDelay(TSocket s, bool on);                      // TCP_NODELAY
// TCP keep-alive, as the SIO_KEEPALIVE_VALS control sets it: on/off, idle
// time before the first probe and the interval between probes.
int WSAIoctlKeepAlive(TSocket s, bool on, int timeMs, int intervalMs);
int GetNoDelay(TSocket s, bool& on);
int GetKeepAlive(TSocket s, bool& on, int& timeMs, int& intervalMs);

}  // namespace orvane
