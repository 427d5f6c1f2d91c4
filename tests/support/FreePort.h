// A loopback TCP port that nothing listens on, for tests that start a
// server of their own: the kernel picks it, so parallel runs and other
// programs on the machine do not collide on a fixed number.
#pragma once

namespace orvane::test {

// Binds 127.0.0.1 port 0, reads the port the kernel chose and closes the
// socket again. The port stays free until someone else asks for one; a
// server started right afterwards takes it. 0 when no socket could be bound.
int FreeLoopbackPort();

}  // namespace orvane::test
