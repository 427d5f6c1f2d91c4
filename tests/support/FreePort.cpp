#include "tests/support/FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::test {

namespace {

// The socket is closed on every path out.
class TSocketHandle {
public:
    TSocketHandle() : FFd(::socket(AF_INET, SOCK_STREAM, 0)) {}
    ~TSocketHandle() {
        if (FFd >= 0) ::close(FFd);
    }
    TSocketHandle(const TSocketHandle&) = delete;
    TSocketHandle& operator=(const TSocketHandle&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

}  // namespace

int FreeLoopbackPort() {
    TSocketHandle s;
    if (s.Get() < 0) return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    if (::bind(s.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return 0;
    socklen_t len = sizeof sa;
    if (::getsockname(s.Get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

}  // namespace orvane::test
