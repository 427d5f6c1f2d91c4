/*
 * Opens a loopback listener on a kernel-chosen port, closes it, and returns that port, or 0.
 */
#include "tests/support/FreePort.h"

#include "tests/support/TestSystem.h"

namespace orvane::test {

int FreeLoopbackPort() {
    int port = 0;
    int s = ListenLoopback(port);
    if (s < 0) return 0;
    CloseSocket(s);
    return port;
}

}  // namespace orvane::test
