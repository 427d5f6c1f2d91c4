// The control channel of a service process on Linux: the socket over which
// our manager (linux-scm/) starts and controls the services of the process,
// in the messages of linux-scm/protocol/ScmChannel.h.
#pragma once

namespace orvane {

// Gives the dispatcher its control channel. The process start takes it from
// the environment (and removes the variable, so that programs the service
// starts do not believe they are services); tests hand one in directly.
// The dispatcher owns the descriptor from then on: it closes it when its run
// ends, or when another channel (or -1) is adopted before a run used it.
void AdoptServiceChannel(int fd);

}  // namespace orvane
