// The few operating-system calls that the test fixtures make themselves,
// the same on Linux and Windows: loopback sockets (the scripted peer and the
// tests that play a server), the process number, the environment. A socket
// is an int; -1 means none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::test {

// A listening TCP socket on 127.0.0.1 (or the given IPv4 address in host
// byte order) and a free port; -1 on failure.
int ListenLoopback(int& port, int backlog = 1, uint32_t address = 0x7F000001);
// Accepts one connection; -1 on failure.
int AcceptConnection(int listener);
// A TCP socket connected to address:port (host byte order); -1 on failure.
int ConnectLoopback(int port, uint32_t address = 0x7F000001);
// Starts a non-blocking connect to 127.0.0.1:port and waits at most
// timeoutMs for it; connected tells whether it was done by then. The socket
// (-1 on failure) stays open either way.
int ConnectPending(int port, int timeoutMs, bool& connected);
// Waits until the socket is readable: 1 ready, 0 time-out, -1 error.
int WaitReadable(int s, int timeoutMs);
// One send / receive call: the byte count, or -1 on error.
long SendSome(int s, const void* data, size_t count);
long ReceiveSome(int s, void* data, size_t count);
// Sends everything; false when the peer has gone.
bool SendAll(int s, const void* data, size_t count);
void ShutdownSocket(int s);
void CloseSocket(int s);
// The system's text for an error number where a test expects the words
// Windows uses: those words on Linux (our table holds them), the system's
// own on Windows (Wine words many of them more briefly: "Access denied").
std::string SystemText(uint32_t code, const std::string& windowsWords);
// True under Wine, whose message tables and sorting differ from Windows.
bool RunningUnderWine();
// The current process's number (for names unique among parallel tests).
int ProcessId();
// Sets or removes an environment variable of this process.
void SetEnv(const char* name, const char* value);
void UnsetEnv(const char* name);

}  // namespace orvane::test
