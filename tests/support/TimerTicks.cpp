/*
 * Lets timer tests step through time. On Linux it installs a manual tick clock for its lifetime
 * and moves it by hand; on Windows it sleeps and polls the real message queue. Next returns an
 * empty string when a message came on time, and otherwise a description of the problem.
 */
#include "tests/support/TimerTicks.h"

#include <chrono>
#include <thread>

namespace orvane::test {

namespace {

#ifdef _WIN32
// Real timers under a loaded machine (and Wine's timer thread): a tick is
// early when it comes more than this before its time, late after it.
constexpr int kEarlyMs = 500;
constexpr int kLateMs = 3000;
#endif

}  // namespace

TTimerTicks::TTimerTicks() {
#ifndef _WIN32
    FClock = std::make_unique<TManualTickClock>();
    SetTickClock(FClock.get());
#endif
}

TTimerTicks::~TTimerTicks() {
    // Only the Linux build installed a clock, so only it clears it.
    if (FClock) SetTickClock(nullptr);
}

void TTimerTicks::Drain() {
    TMsg msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
    }
}

void TTimerTicks::Pass(int ms) {
    if (FClock)
        FClock->Advance(uint64_t(ms));
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string TTimerTicks::Next(TMsg& msg, int ms) {
    if (FClock) {
        // Stopping 1 ms short shows that the message is not early: with ms 100 it advances 99,
        // expects nothing, then advances 1 more and expects the message.
        FClock->Advance(uint64_t(ms - 1));
        if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) return "a message came 1 ms early";
        FClock->Advance(1);
        return PeekMessage(&msg, 0, 0, 0, PM_REMOVE) ? "" : "no message when it was due";
    }
#ifdef _WIN32
    auto started = std::chrono::steady_clock::now();
    for (;;) {
        int waited = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                             .count());
        if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE))
            return waited < ms - kEarlyMs ? "a message came after " + std::to_string(waited) + " ms" : "";
        if (waited > ms + kLateMs) return "no message after " + std::to_string(waited) + " ms";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
#else
    return "no clock";
#endif
}

}  // namespace orvane::test
