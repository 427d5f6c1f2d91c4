#include "platform/WinSock.h"

#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSystem.h"

namespace orvane {
namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A loopback port with nobody listening on it.
int UnusedPort() {
    int port = 0;
    test::CloseSocket(test::ListenLoopback(port));
    return port;
}

TSocket Connected(int port, int timeoutMs) {
    WSAData d;
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), d), 0);
    TSocket s = socket();
    TInAddr a;
    inet_addr("127.0.0.1", a);
    EXPECT_EQ(connect(s, a, uint16_t(port), timeoutMs), 0) << WSAGetLastError();
    return s;
}

TEST(WinSock, ErrnoValuesMapToWindowsSocketsNumbers) {
#ifdef _WIN32
    GTEST_SKIP() << "on Windows the socket calls report the Windows Sockets numbers themselves";
#endif
    struct Case {
        int Errno;
        int Expected;
    } cases[] = {
        {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060}, {ECONNRESET, 10054}, {EPIPE, 10054},
        {ENETUNREACH, 10051},  {EHOSTUNREACH, 10065}, {EWOULDBLOCK, 10035}, {EINPROGRESS, 10036},
        {EADDRINUSE, 10048},   {ENOTCONN, 10057},  {ECONNABORTED, 10053}, {EINTR, 10004},
    };
    for (const auto& c : cases) EXPECT_EQ(WSAErrorFromErrno(c.Errno), c.Expected) << "errno " << c.Errno;
}

TEST(WinSock, TextsComeFromTheSystemAndTheResolverTable) {
#ifdef _WIN32
    // The system's message table: Wine words these as the C library does,
    // Windows at length.
    EXPECT_TRUE(WSAErrorText(WSAECONNREFUSED) == "Connection refused" ||
                WSAErrorText(WSAECONNREFUSED) ==
                    "No connection could be made because the target machine actively refused it")
        << WSAErrorText(WSAECONNREFUSED);
    EXPECT_FALSE(WSAErrorText(WSAETIMEDOUT).empty());
    EXPECT_FALSE(WSAErrorText(WSAHOST_NOT_FOUND).empty());
    EXPECT_EQ(WSAErrorText(WSAECONNREFUSED).back() == '.', false);  // no full stop: the callers add one
#else
    EXPECT_EQ(WSAErrorText(WSAECONNREFUSED), "Connection refused");
    EXPECT_EQ(WSAErrorText(WSAETIMEDOUT), "Connection timed out");
    EXPECT_EQ(WSAErrorText(WSAHOST_NOT_FOUND), "No such host is known");
#endif
}

TEST(WinSock, StartupIsOnceAndReportsTheVersion) {
    WSAData a, b;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), a), 0);
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), b), 0);
    EXPECT_EQ(a.wVersion, MAKEWORD(2, 2));
    EXPECT_EQ(b.wVersion, a.wVersion);
    EXPECT_TRUE(WSAStarted());
    EXPECT_EQ(WSAStartup(MAKEWORD(1, 0), a), WSAVERNOTSUPPORTED);
}

TEST(WinSock, DottedAddressesParseAndNamesDoNot) {
    TInAddr a;
    ASSERT_TRUE(inet_addr("127.0.0.1", a));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&a.Addr);  // network byte order
    EXPECT_EQ(bytes[0], 127);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 0);
    EXPECT_EQ(bytes[3], 1);
    EXPECT_FALSE(inet_addr("localhost", a));
    EXPECT_FALSE(inet_addr("", a));
}

TEST(WinSock, WritingToAClosedPeerReportsAnErrorInsteadOfKillingTheProcess) {
    test::TScriptedPeer peer;
    peer.Close();
    peer.Start();
    TSocket s = Connected(peer.Port(), 2000);
    ASSERT_TRUE(peer.Wait());
    char buf[1024] = {};
    int result = 0, error = 0;
    for (int i = 0; i < 50 && result != SOCKET_ERROR; ++i) {
        result = send(s, buf, sizeof buf);
        // Read at once: on Windows the socket error is the thread's last
        // error, which the pause below may overwrite.
        error = WSAGetLastError();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(result, SOCKET_ERROR);
#ifdef _WIN32
    // Windows reports an aborted or a reset connection, as the peer's close
    // arrived.
    EXPECT_TRUE(error == WSAECONNRESET || error == WSAECONNABORTED) << error;
#else
    EXPECT_EQ(error, WSAECONNRESET);
#endif
    closesocket(s);
}

// A refused connection is reported at once with 10061, whether the connect
// blocks or waits with a time-out.
TEST(WinSock, RefusedConnectionGives10061AtOnce) {
    WSAData d;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), d), 0);
    int port = UnusedPort();
    TInAddr a;
    inet_addr("127.0.0.1", a);
    for (int timeoutMs : {0, 5000}) {
        TSocket s = socket();
        ASSERT_NE(s, INVALID_SOCKET);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(connect(s, a, uint16_t(port), timeoutMs), SOCKET_ERROR) << timeoutMs;
        EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED) << timeoutMs;
        EXPECT_LT(SecondsSince(start), 2.0) << timeoutMs;
        closesocket(s);
    }
}

// The receive time-out ends a receive that gets nothing with 10060 once the
// time is up, not before; the options read back as set.
TEST(WinSock, ReceiveTimeoutEndsAQuietReceiveWith10060) {
    test::TScriptedPeer peer;
    peer.Pause(3000);
    peer.Start();
    TSocket s = Connected(peer.Port(), 2000);
    ASSERT_EQ(SetReceiveTimeout(s, 700), 0);
    ASSERT_EQ(SetSendTimeout(s, 900), 0);
    int64_t rcv = 0, snd = 0;
    ASSERT_EQ(GetReceiveTimeout(s, rcv), 0);
    ASSERT_EQ(GetSendTimeout(s, snd), 0);
    EXPECT_EQ(rcv, 700);
    EXPECT_EQ(snd, 900);
    char buf[16];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(recv(s, buf, sizeof buf), SOCKET_ERROR);
    double seconds = SecondsSince(start);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    EXPECT_GE(seconds, 0.6);
    EXPECT_LT(seconds, 2.0);
    closesocket(s);
}

// A connect that cannot complete (the listener's queue is full, SYNs are
// dropped) gives up at its time-out with 10060.
TEST(WinSock, ConnectGivesUpAtItsTimeoutWith10060) {
    int port = 0;
    int listener = test::ListenLoopback(port, 0);
    ASSERT_GE(listener, 0);
    std::vector<int> fillers;
    bool full = false;
    for (int i = 0; i < 8 && !full; ++i) {
        bool connected = false;
        fillers.push_back(test::ConnectPending(port, 300, connected));
        full = !connected;
    }
    if (!full) GTEST_SKIP() << "the system accepted every connection; no queue to fill";
    WSAData d;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), d), 0);
    TSocket s = socket();
    TInAddr a;
    inet_addr("127.0.0.1", a);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connect(s, a, uint16_t(port), 1000), SOCKET_ERROR);
    double seconds = SecondsSince(start);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 1.8);
    closesocket(s);
    for (int f : fillers) test::CloseSocket(f);
    test::CloseSocket(listener);
}

// TCP_NODELAY and the keep-alive values read back as set.
TEST(WinSock, NoDelayAndKeepAliveReadBackAsSet) {
    test::TScriptedPeer peer;
    peer.Start();
    TSocket s = Connected(peer.Port(), 2000);
    ASSERT_EQ(SetNoDelay(s, true), 0);
    ASSERT_EQ(WSAIoctlKeepAlive(s, true, 15000, 1000), 0);
    bool noDelay = false, keepAlive = false;
    int idle = 0, interval = 0;
    ASSERT_EQ(GetNoDelay(s, noDelay), 0);
    ASSERT_EQ(GetKeepAlive(s, keepAlive, idle, interval), 0);
    EXPECT_TRUE(noDelay);
    EXPECT_TRUE(keepAlive);
    EXPECT_EQ(idle, 15000);
    EXPECT_EQ(interval, 1000);
    closesocket(s);
}

}  // namespace
}  // namespace orvane
