#include "platform/WinSock.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/ScriptedPeer.h"

namespace orvane {
namespace {

TEST(WinSock, ErrnoValuesMapToWindowsSocketsNumbers) {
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
    EXPECT_EQ(WSAErrorText(WSAECONNREFUSED), "Connection refused");
    EXPECT_EQ(WSAErrorText(WSAETIMEDOUT), "Connection timed out");
    EXPECT_EQ(WSAErrorText(WSAHOST_NOT_FOUND), "No such host is known");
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
    EXPECT_EQ(a.Addr, htonl(INADDR_LOOPBACK));
    EXPECT_FALSE(inet_addr("localhost", a));
    EXPECT_FALSE(inet_addr("", a));
}

TEST(WinSock, WritingToAClosedPeerReportsAnErrorInsteadOfKillingTheProcess) {
    WSAData d;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), d), 0);
    test::TScriptedPeer peer;
    peer.Close();
    peer.Start();
    TSocket s = socket();
    TInAddr a;
    inet_addr("127.0.0.1", a);
    ASSERT_EQ(connect(s, a, uint16_t(peer.Port()), 2000), 0);
    ASSERT_TRUE(peer.Wait());
    char buf[1024] = {};
    int result = 0;
    for (int i = 0; i < 50 && result != SOCKET_ERROR; ++i) {
        result = send(s, buf, sizeof buf);
        usleep(10000);
    }
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    closesocket(s);
}

}  // namespace
}  // namespace orvane
