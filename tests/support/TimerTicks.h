// Waiting for the ticks of a window timer the way each system's timers run.
// On Linux the stand-in's timers fire by the tick clock: a manual clock
// stands for the time, and a tick due in 15 s is shown due at 15000 ms and
// not at 14999 without waiting. On Windows the timers are the system's and
// keep real time (a manual clock changes GetTickCount64 only): the wait is
// real, and the tick must come neither clearly early nor clearly late.
#pragma once

#include <memory>
#include <string>

#include "platform/Messages.h"

namespace orvane::test {

class TTimerTicks {
public:
    TTimerTicks();   // on Linux installs the manual clock
    ~TTimerTicks();  // and removes it
    TTimerTicks(const TTimerTicks&) = delete;
    TTimerTicks& operator=(const TTimerTicks&) = delete;

    // Drops the messages waiting now.
    void Drain();
    // The next message, which must arrive ms after now and not earlier; ""
    // when it did, otherwise what went wrong.
    std::string Next(TMsg& msg, int ms);
    // Lets ms of timer time pass without taking a message (Linux: the
    // clock moves; Windows: real time passes).
    void Pass(int ms);

private:
    std::unique_ptr<TManualTickClock> FClock;  // none on Windows
};

}  // namespace orvane::test
