#include "data/common/CRVioTcp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <chrono>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "data/common/DAErrors.h"
#include "tests/support/MemoryVio.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestSystem.h"

namespace orvane {
namespace {

using test::Bytes;
using test::TBytes;
using test::TScriptedPeer;

// Counts the receive calls that reach the socket.
class TCountingVioTcp : public TCRVioTcp {
public:
    using TCRVioTcp::TCRVioTcp;
    int ReceiveOnce(uint8_t* buffer, int offset, int count) override {
        ++ReceiveCalls;
        return TCRVioTcp::ReceiveOnce(buffer, offset, count);
    }
    int ReceiveCalls = 0;
};

// A loopback port with nobody listening on it.
int UnusedPort() {
    int port = 0;
    test::CloseSocket(test::ListenLoopback(port));
    return port;
}

// The system's words for a refused connection and a time-out, as its error
// texts give them: the C library's on Linux, the system message table on
// Windows (Wine's table words them as Linux does; Windows itself at length).
bool IsSystemText(int code, const std::string& text) {
    struct TText {
        int Code;
        const char* Text;
    };
    static const TText texts[] = {
        {10061, "Connection refused"},
        {10060, "Connection timed out"},
#ifdef _WIN32
        // Wine's message table has no text for 10060: the number stands alone.
        {10060, "Unknown error 10060"},
        {10061, "No connection could be made because the target machine actively refused it"},
        {10060, "A connection attempt failed because the connected party did not properly respond after a period "
                "of time, or established connection failed because connected host has failed to respond"},
#endif
    };
    for (const TText& t : texts)
        if (t.Code == code && text == t.Text) return true;
    return false;
}

// Splits "<head>\r\n<system text>.\r\nSocket Error Code: <tail>" and checks
// the head, the tail and that the middle is the system's text for code.
void ExpectSocketText(const std::string& message, const std::string& head, int code, const std::string& tail) {
    size_t first = message.find("\r\n");
    size_t last = message.rfind(".\r\nSocket Error Code: ");
    ASSERT_TRUE(first != std::string::npos && last != std::string::npos && last > first) << message;
    EXPECT_EQ(message.substr(0, first), head) << message;
    EXPECT_TRUE(IsSystemText(code, message.substr(first + 2, last - first - 2))) << message;
    EXPECT_EQ(message.substr(last + 3), "Socket Error Code: " + tail) << message;
}

std::string ConnectError(TCRVioTcp& vio) {
    try {
        vio.Connect();
    } catch (const SocketException& e) {
        return e.Message();
    }
    return "(connected)";
}

TEST(CRVioTcp, RefusedConnectionRaisesSocketExceptionWithWindowsSocketsNumber) {
    int port = UnusedPort();
    TCRVioTcp vio("127.0.0.1", port);
    vio.SetTimeout(5);
    ExpectSocketText(ConnectError(vio), "Cannot connect to server on host '127.0.0.1':", 10061, "10061($274D)");
    EXPECT_EQ(vio.GetSocket(), INVALID_SOCKET);

    TCRVioTcp blocking("127.0.0.1", port);  // time-out 0: plain blocking connect
    ExpectSocketText(ConnectError(blocking), "Cannot connect to server on host '127.0.0.1':", 10061, "10061($274D)");
}

// A listener with backlog 0 whose queue is filled by connections it never
// accepts: further SYNs are dropped, so a connect can only time out.
TEST(CRVioTcp, ConnectToAFullAcceptQueueTimesOutWithinTheConnectionTimeout) {
    int port = 0;
    int listener = test::ListenLoopback(port, 0);
    ASSERT_GE(listener, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        bool connected = false;
        fillers.push_back(test::ConnectPending(port, 300, connected));
        if (!connected) break;  // this one hangs: the queue is full
    }
    TCRVioTcp vio("127.0.0.1", port);
    vio.SetTimeout(2);
    auto start = std::chrono::steady_clock::now();
    std::string error = ConnectError(vio);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(error, "Cannot connect to server on host '127.0.0.1': Connection timed out");
    EXPECT_GE(seconds, 1.9);
    EXPECT_LT(seconds, 2.5);
    EXPECT_EQ(vio.GetSocket(), INVALID_SOCKET);
    for (int f : fillers) test::CloseSocket(f);
    test::CloseSocket(listener);
}

// Runs f in a child inside a network namespace of its own and returns the
// text it reports; "SKIP: ..." when the namespace cannot be made.
std::string InOwnNetwork(const std::function<std::string()>& f) {
#ifdef _WIN32
    (void)f;
    return "SKIP: network namespaces are Linux's; without one the lookup would reach a real name server";
#else
    int fds[2];
    if (::pipe(fds) != 0) return "SKIP: pipe";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string message = ::unshare(CLONE_NEWNET) != 0 ? "SKIP: cannot create a network namespace" : f();
        (void)!::write(fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string message;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) message.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return message;
#endif
}

// A name server that never answers, inside the child's own network: the
// name lookup hangs, and the connect must still give up at its time-out.
TEST(CRVioTcp, HangingNameLookupIsAbandonedAtTheConnectionTimeout) {
    std::string message = InOwnNetwork([] {
        std::string server = "127.0.0.53";
        if (FILE* f = std::fopen("/etc/resolv.conf", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                char address[64];
                if (std::sscanf(line, "nameserver %63s", address) == 1) {
                    server = address;
                    break;
                }
            }
            std::fclose(f);
        }
        if (server.find(':') != std::string::npos) return std::string("SKIP: IPv6 name server");
#ifdef _WIN32
        return std::string();
#else
        std::string setup = "ip link set lo up && ip addr add " + server + "/32 dev lo 2>/dev/null; true";
        if (std::system(setup.c_str()) != 0) return std::string("SKIP: cannot configure loopback");
        int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(53);
        ::inet_pton(AF_INET, server.c_str(), &sa.sin_addr);
        if (::bind(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
            return std::string("SKIP: cannot bind the silent name server");
        TCRVioTcp vio("orvane-slow-lookup.test", 3306);
        vio.SetTimeout(1);
        auto start = std::chrono::steady_clock::now();
        std::string error = ConnectError(vio);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return error + Format(" after %f s", {Arg(seconds)});
#endif
    });
    if (message.rfind("SKIP:", 0) == 0) GTEST_SKIP() << message;
    EXPECT_EQ(message.rfind("Cannot connect to server on host 'orvane-slow-lookup.test': Connection timed out after ", 0), 0u)
        << message;
    double seconds = std::atof(message.substr(message.rfind("after ") + 6).c_str());
    EXPECT_GE(seconds, 0.9) << message;
    EXPECT_LT(seconds, 1.5) << message;
}

// The name lookup runs in a child inside a network namespace of its own, so
// the test sends nothing to a real name server.
TEST(CRVioTcp, UnknownHostRaisesTheUnknownHostText) {
    std::string message = InOwnNetwork([] {
        TCRVioTcp vio("orvane-no-such-host.invalid", 3306);
        vio.SetTimeout(5);
        return ConnectError(vio);
    });
    if (message.rfind("SKIP:", 0) == 0) GTEST_SKIP() << message;
    EXPECT_EQ(message.rfind("Unknown host 'orvane-no-such-host.invalid'\r\nSocket Error Code: 1100", 0), 0u) << message;
}

TEST(CRVioTcp, EmptyHostConnectsToLocalhost) {
    TScriptedPeer peer;
    peer.Send(Bytes("hello"));
    peer.Start();
    TCRVioTcp vio("", peer.Port());
    vio.SetTimeout(5);
    vio.Connect();
    EXPECT_EQ(vio.Host(), "localhost");
    uint8_t buf[5];
    EXPECT_EQ(vio.Read(buf, 0, 5), 5);
    EXPECT_EQ(std::string(buf, buf + 5), "hello");
    vio.Close();
    EXPECT_TRUE(peer.Wait());
}

TEST(CRVioTcp, ConnectAppliesTimeoutsNoDelayAndKeepAlive) {
    TScriptedPeer peer;
    peer.Start();
    TCRVioTcp vio("127.0.0.1", peer.Port());
    vio.SetTimeout(15);
    vio.Connect();
    int64_t rcv = 0, snd = 0;
    ASSERT_EQ(GetReceiveTimeout(vio.GetSocket(), rcv), 0);
    ASSERT_EQ(GetSendTimeout(vio.GetSocket(), snd), 0);
    EXPECT_EQ(rcv, 15000);
    EXPECT_EQ(snd, 15000);
    EXPECT_EQ(vio.SendTimeout(), 15);
    bool noDelay = false, keepAlive = false;
    int idle = 0, interval = 0;
    ASSERT_EQ(GetNoDelay(vio.GetSocket(), noDelay), 0);
    ASSERT_EQ(GetKeepAlive(vio.GetSocket(), keepAlive, idle, interval), 0);
    EXPECT_TRUE(noDelay);
    EXPECT_TRUE(keepAlive);
    EXPECT_EQ(idle, 15000);
    EXPECT_EQ(interval, 1000);

    vio.SetTimeout(31536000);  // later: the receive time-out only
    ASSERT_EQ(GetReceiveTimeout(vio.GetSocket(), rcv), 0);
    ASSERT_EQ(GetSendTimeout(vio.GetSocket(), snd), 0);
#ifdef _WIN32
    // The Windows option holds a DWORD of milliseconds: a year is more than
    // it can express, so the socket waits as long as the system allows.
    EXPECT_EQ(rcv, int64_t(0xFFFFFFFF));
#else
    EXPECT_EQ(rcv, int64_t(31536000) * 1000);
#endif
    EXPECT_EQ(snd, 15000);
    vio.Close();
    vio.Close();  // harmless
    EXPECT_EQ(vio.GetSocket(), INVALID_SOCKET);
}

TEST(CRVioTcp, SmallReadFillsTheReadAheadBufferOnce) {
    TBytes data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    TScriptedPeer peer;
    peer.Send(data);
    peer.Start();
    TCountingVioTcp vio("127.0.0.1", peer.Port());
    vio.SetTimeout(5);
    vio.Connect();
    ASSERT_TRUE(peer.WaitForSteps(1));
    ASSERT_TRUE(vio.WaitReadable(5));
    // Let the 300 bytes arrive completely before the first read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint8_t buf[300];
    EXPECT_EQ(vio.Read(buf, 0, 4), 4);
    EXPECT_EQ(vio.ReceiveCalls, 1);
    EXPECT_EQ(vio.Read(buf, 4, 296), 296);
    EXPECT_EQ(vio.ReceiveCalls, 1);
    EXPECT_EQ(TBytes(buf, buf + 300), data);
}

TEST(CRVioTcp, PeerClosingMidReadReturnsShortWithoutError) {
    TScriptedPeer peer;
    peer.Send(TBytes(100, 7)).Close();
    peer.Start();
    TCRVioTcp vio("127.0.0.1", peer.Port());
    vio.SetTimeout(5);
    vio.Connect();
    ASSERT_TRUE(peer.Wait());
    uint8_t buf[4096];
    EXPECT_EQ(vio.Read(buf, 0, 4096), 100);  // direct read: ends at the first empty receive
    EXPECT_EQ(vio.LastError(), "");
    TCRVioTcp vio2("127.0.0.1", 1);
    EXPECT_EQ(vio2.Write(buf, 0, 1), 0);
    EXPECT_EQ(vio2.LastError(), "Error on data writing to the connection: Invalid socket");
}

TEST(CRVioTcp, ReceiveTimeoutLeavesTheReadingText) {
    TScriptedPeer peer;
    peer.Pause(3000);
    peer.Start();
    TCRVioTcp vio("127.0.0.1", peer.Port());
    vio.SetTimeout(1);
    vio.Connect();
    uint8_t buf[4];
    EXPECT_EQ(vio.Read(buf, 0, 4), 0);
    ExpectSocketText(vio.LastError(), "Error on data reading from the connection:", 10060, "10060($274C)");
}

// A large answer, past the size where a receive that finds the socket empty
// pauses for the server's next writes: every byte still arrives in order,
// a server that closes ends the read short without an error, and one that
// stops sending fails the read with the receive time-out.
TEST(CRVioTcp, ALargeAnswerArrivesWholeAndKeepsItsEndAndItsTimeout) {
    const size_t piece = 16384;
    const size_t large = 4 * size_t(TCRVioTcp::StreamingBytes);
    TBytes data(large);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 251);
    auto bytes = [&](size_t from, size_t to) { return TBytes(data.begin() + long(from), data.begin() + long(to)); };

    enum TEnd { Stays, Closes, FallsSilent };
    struct TCase {
        const char* Name;
        size_t Sent;  // bytes the server sends
        TEnd End;
    };
    const TCase cases[] = {
        {"whole answer read in mixed sizes", large, Stays},
        {"server closes after the streaming size", size_t(TCRVioTcp::StreamingBytes) + 5000, Closes},
        {"server falls silent after the streaming size", size_t(TCRVioTcp::StreamingBytes) + 5000, FallsSilent},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptedPeer peer;
        // The server's writes come in pieces with short gaps, as a server
        // producing rows sends them.
        for (size_t at = 0, k = 0; at < c.Sent; at += piece, ++k) {
            peer.Send(bytes(at, std::min(at + piece, c.Sent)));
            if (k % 8 == 7) peer.Pause(1);
        }
        if (c.End == Closes) peer.Close();
        if (c.End == FallsSilent) peer.Pause(3000);
        peer.Start();
        TCRVioTcp vio("127.0.0.1", peer.Port());
        vio.SetTimeout(c.End == FallsSilent ? 1 : 5);
        vio.Connect();
        TBytes got(large);
        size_t at = 0;
        // Small reads go through the read-ahead buffer, large ones straight
        // to the socket: both paths cross the streaming size.
        const int sizes[] = {4, 100, 5000, 1, 70000};
        for (int k = 0; at < large; ++k) {
            int want = int(std::min(size_t(sizes[k % 5]), large - at));
            int n = vio.Read(got.data(), int(at), want);
            at += size_t(n);
            if (n < want) break;
        }
        got.resize(at);
        EXPECT_EQ(at, c.Sent);
        if (c.End == FallsSilent)
            ExpectSocketText(vio.LastError(), "Error on data reading from the connection:", 10060, "10060($274C)");
        else
            EXPECT_EQ(vio.LastError(), "");
        EXPECT_TRUE(got == bytes(0, got.size())) << "the bytes differ from what the server sent";
        vio.Close();
    }
}

TEST(CRVioTcp, ChangingHostOrPortOfAnOpenTransportFailsAndTheConnectionStaysUsable) {
    TScriptedPeer peer;
    peer.Receive(3).Send(Bytes("abc"));
    peer.Start();
    TCRVioTcp vio("127.0.0.1", peer.Port());
    vio.SetTimeout(5);
    vio.Connect();
    try {
        vio.SetHost("example");
        FAIL() << "SetHost did not raise";
    } catch (const SocketException& e) {
        EXPECT_EQ(e.Message(), "Cannot change host for the active connection");
    }
    try {
        vio.SetPort(1);
        FAIL() << "SetPort did not raise";
    } catch (const SocketException& e) {
        EXPECT_EQ(e.Message(), "Cannot change port for the active connection");
    }
    EXPECT_EQ(vio.Host(), "127.0.0.1");
    const uint8_t out[3] = {'x', 'y', 'z'};
    EXPECT_EQ(vio.Write(out, 0, 3), 3);
    uint8_t in[3];
    EXPECT_EQ(vio.Read(in, 0, 3), 3);
    EXPECT_EQ(std::string(in, in + 3), "abc");
    vio.Close();
    ASSERT_TRUE(peer.Wait());
    EXPECT_EQ(peer.Received(), Bytes("xyz"));
    vio.SetHost("localhost");  // closed: allowed
    EXPECT_EQ(vio.Host(), "localhost");
}

TEST(CRVio, WriteGivesUpAfterThreeEmptySends) {
    test::TMemoryVio vio;
    vio.FailSends = true;
    uint8_t b[10] = {};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vio.Write(b, 0, 10), 0);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(vio.FailedSends, 3);
    EXPECT_GE(ms, 19.0);  // two pauses of 10 ms
}

TEST(CRVio, LargeReadsBypassTheReadAheadBuffer) {
    TBytes data(5000, 1);
    test::TMemoryVio vio(data);
    uint8_t buf[5000];
    EXPECT_EQ(vio.Read(buf, 0, 2047), 2047);  // below the bypass: buffered
    EXPECT_EQ(vio.ReceiveCalls, 1);
    EXPECT_EQ(vio.Buffered(), 5000 - 2047);
    EXPECT_EQ(vio.Read(buf, 0, 2953), 2953);
    EXPECT_EQ(vio.ReceiveCalls, 1);

    test::TMemoryVio direct(data);
    direct.MaxReceive = 1000;
    EXPECT_EQ(direct.Read(buf, 0, 2048), 2048);  // bypass: straight into buf
    EXPECT_EQ(direct.Buffered(), 0);
    EXPECT_EQ(direct.ReceiveCalls, 3);
}

}  // namespace
}  // namespace orvane
