// The messages between the service manager, its clients (the WinSvc calls)
// and the service processes it runs (their dispatcher).
//
// All three talk over Unix sockets of type SOCK_SEQPACKET, so each message
// is one packet and needs no framing of its own. A message is a list of text
// fields, each written as its decimal length, a colon and its bytes (so a
// field may hold any byte). The first field names the message.
//
// Client requests on "<service folder>/scm.sock" (one per connection):
//   start NAME ARG...        -> ok | error CODE
//   control NAME CODE        -> ok STATUS... | error CODE STATUS...
//   query NAME               -> ok STATUS...
//   delete NAME              -> ok | error CODE
// where STATUS is type, state, controls accepted, Win32 exit code, service
// exit code, check point, wait hint and process id.
//
// On a service process's control channel:
//   process -> manager: hello PID | started NAME CODE | done SEQ CODE |
//                       status NAME TYPE STATE CONTROLS WIN32 SPECIFIC CHECKPOINT WAITHINT
//   manager -> process: start NAME ARG... | control NAME CODE SEQ
#pragma once

#include <string>
#include <vector>

#include "platform/WinSvc.h"
#include "platform/posix/FileDescriptor.h"

namespace orvane {

using TScmMessage = std::vector<std::string>;

// The environment variable that tells a service process which inherited
// descriptor is its control channel.
inline constexpr char kScmChannelVariable[] = "ORVANE_SCM_CHANNEL";
inline constexpr size_t kScmMaxMessage = 65536;

std::string EncodeScmMessage(const TScmMessage& message);
bool DecodeScmMessage(const std::string& packet, TScmMessage& message);

// Sends one message; false with the last error set.
bool ScmSend(int fd, const TScmMessage& message);

enum class TScmReceive { Message, Closed, Timeout, Failed };
// Receives one message, waiting at most timeoutMs (-1: without limit).
TScmReceive ScmReceive(int fd, TScmMessage& message, int timeoutMs = -1);

// Connects to the manager's socket; no descriptor, with the last error set,
// on failure (RPC_S_SERVER_UNAVAILABLE when no manager listens there).
TFileDescriptor ScmConnect(const std::string& socketPath);

// Status fields in messages.
void AppendStatus(TScmMessage& message, const SERVICE_STATUS& status);
bool ReadStatus(const TScmMessage& message, size_t first, SERVICE_STATUS& status);
DWORD FieldToDword(const std::string& field);

}  // namespace orvane
