/*
 * Tests TTimer against the platform's message queue with a manual tick clock. SetTickClock
 * installs the fixture's TManualTickClock, so GetTickCount64 and timer deadlines move only when
 * Clock.Advance is called, which makes expiry exact. A timer with a nonzero interval, Enabled set
 * and a handler posts WM_TIMER to the queue of the thread that created it once the clock reaches
 * its deadline. The handler runs only when that message is passed to DispatchMessage. SetUp and
 * TearDown drain the queue and remove the clock and the application exception handler, so no
 * message or hook carries over between tests.
 */
#include "platform/ExtCtrls.h"

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace orvane;

namespace {

class TimerComponent : public ::testing::Test {
protected:
    void SetUp() override {
        SetTickClock(&Clock);
        Drain();
    }
    void TearDown() override {
        Drain();
        SetApplicationHandleException(nullptr);
        SetTickClock(nullptr);
    }
    // Drain discards queued messages without dispatching them, so no handler from an earlier test
    // runs.
    static void Drain() {
        TMsg msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        }
    }
    // Dispatches everything that can be taken now; returns the count.
    static int Pump() {
        int n = 0;
        TMsg msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
            DispatchMessage(&msg);
            ++n;
        }
        return n;
    }
    TManualTickClock Clock;
};

}  // namespace

TEST_F(TimerComponent, ArmedWith15000MsTicksOnTheOwningThreadsLoop15SecondsLater) {
    // The module's own setup order: interval first, then the handler, with
    // Enabled at its default.
    TComponent owner;
    // The timer is created through its owner, and its defaults are Enabled true and Interval 1000.
    TTimer* timer = owner.Create<TTimer>();
    EXPECT_TRUE(timer->Enabled());
    EXPECT_EQ(timer->Interval(), 1000u);
    timer->SetInterval(15000);
    std::vector<std::pair<uint64_t, DWORD>> ticks;
    uint64_t armedAt = GetTickCount64();
    timer->SetOnTimer([&](TObject* sender) {
        EXPECT_EQ(sender, timer);
        ticks.push_back({GetTickCount64(), GetCurrentThreadId()});
    });

    TMsg msg;
    // At 14999 ms the queue is still empty, and one more millisecond makes the tick due. The
    // message time is the arming tick plus 15000, cut to a DWORD.
    Clock.Advance(14999);
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE)) << "not before 15 s";
    Clock.Advance(1);
    ASSERT_EQ(GetMessage(&msg, 0, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.hwnd, timer->Handle());
    EXPECT_EQ(msg.time, static_cast<DWORD>(armedAt + 15000));
    EXPECT_TRUE(ticks.empty()) << "the handler runs only when the loop dispatches";
    DispatchMessage(&msg);
    ASSERT_EQ(ticks.size(), 1u);
    EXPECT_EQ(ticks[0].first, armedAt + 15000);
    EXPECT_EQ(ticks[0].second, GetCurrentThreadId());
}

// Each case builds a new timer. Advancing 500 ms is exactly one period for the 500 ms cases, so
// only the case with all three conditions may tick, and it ticks once.
TEST_F(TimerComponent, ArmedOnlyWithIntervalEnabledAndHandler) {
    int ticks = 0;
    struct Case {
        const char* Name;
        UINT Interval;
        bool Enabled;
        bool Handler;
        int Expected;
    } cases[] = {
        {"all three", 500, true, true, 1},
        {"no handler", 500, true, false, 0},
        {"disabled", 500, false, true, 0},
        {"interval 0", 0, true, true, 0},
    };
    for (const Case& c : cases) {
        ticks = 0;
        TTimer timer;
        timer.SetEnabled(c.Enabled);
        timer.SetInterval(c.Interval);
        if (c.Handler) timer.SetOnTimer([&](TObject*) { ++ticks; });
        Clock.Advance(500);
        Pump();
        EXPECT_EQ(ticks, c.Expected) << c.Name;
    }
}

TEST_F(TimerComponent, DisablingInsideTheHandlerStartsAFreshPeriodWhenEnabledAgain) {
    // The monitor's pattern: switch off, work for a while, switch on.
    TTimer timer;
    // Switching the timer off and on inside the handler restarts the full period from that moment.
    // A timer that kept its first schedule would tick again at t0 + 30000, which the empty pump at
    // 14999 ms rules out.
    timer.SetInterval(15000);
    std::vector<uint64_t> starts;
    timer.SetOnTimer([&](TObject*) {
        starts.push_back(GetTickCount64());
        timer.SetEnabled(false);
        Clock.Advance(4000);  // the cycle's work
        TMsg msg;
        EXPECT_FALSE(PeekMessage(&msg, 0, WM_TIMER, WM_TIMER, PM_NOREMOVE)) << "no tick while off";
        timer.SetEnabled(true);
    });
    uint64_t t0 = GetTickCount64();
    Clock.Advance(15000);
    EXPECT_EQ(Pump(), 1);
    // Next tick 15 s after the end of the work (t0 + 15000 + 4000 + 15000);
    // the clock stands at the end of the work now.
    EXPECT_EQ(GetTickCount64(), t0 + 19000);
    Clock.Advance(14999);
    EXPECT_EQ(Pump(), 0);
    Clock.Advance(1);
    EXPECT_EQ(Pump(), 1);
    EXPECT_EQ(starts, (std::vector<uint64_t>{t0 + 15000, t0 + 34000}));
}

TEST_F(TimerComponent, TicksGoToTheThreadThatCreatedTheTimer) {
    std::promise<DWORD> ready;
    std::vector<DWORD> tickThreads;
    // The timer lives on another thread, which reports its id and then loops until the handler
    // posts a quit message. GetMessage then returns 0, ending that thread's loop.
    std::thread mainLoop([&] {
        TTimer timer;
        timer.SetInterval(15000);
        timer.SetOnTimer([&](TObject*) {
            tickThreads.push_back(GetCurrentThreadId());
            PostQuitMessage(0);
        });
        ready.set_value(GetCurrentThreadId());
        TMsg msg;
        while (GetMessage(&msg, 0, 0, 0) > 0) DispatchMessage(&msg);
    });
    DWORD loopId = ready.get_future().get();
    // This thread runs a loop of its own meanwhile and must see no tick.
    for (int i = 0; i < 3; ++i) {
        // The short sleeps let the loop thread wait in GetMessage. Three steps of 5000 ms together
        // reach the 15000 ms deadline on the shared clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Clock.Advance(5000);
    }
    mainLoop.join();
    EXPECT_EQ(Pump(), 0);
    EXPECT_EQ(tickThreads, std::vector<DWORD>{loopId});
}

TEST_F(TimerComponent, HandlerExceptionsGoToTheApplicationHandlerWhenInstalled) {
    TTimer timer;
    timer.SetInterval(100);
    timer.SetOnTimer([](TObject*) { throw std::runtime_error("cycle failed"); });

    // Without a handler the exception leaves DispatchMessage.
    Clock.Advance(100);
    // With no application handler installed, the exception raised by the handler propagates out of
    // DispatchMessage.
    TMsg msg;
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_THROW(DispatchMessage(&msg), std::runtime_error);

    std::vector<std::pair<TObject*, std::string>> handled;
    // The bare "throw;" rethrows the exception being handled, so the hook can read its message.
    // The sender passed to the hook is the timer.
    SetApplicationHandleException([&](TObject* sender) {
        try {
            throw;
        } catch (const std::exception& e) {
            handled.push_back({sender, e.what()});
        }
    });
    Clock.Advance(100);
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_NO_THROW(DispatchMessage(&msg));
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].first, &timer);
    EXPECT_EQ(handled[0].second, "cycle failed");
}

TEST_F(TimerComponent, NotEnoughTimersAvailableWhenNoneCanBeArmed) {
    TTimer timer;
    timer.SetInterval(15000);
    timer.SetOnTimer([](TObject*) {});
    timer.SetEnabled(false);

    // Use up the process's timers.
    std::vector<UINT_PTR> taken;
    // The timer is switched off first, so it holds no system timer while the loop uses them all.
    // MaxTimers bounds the loop in case SetTimer never fails.
    for (;;) {
        UINT_PTR id = SetTimer(0, 0, 60000, nullptr);
        if (id == 0) break;
        taken.push_back(id);
        ASSERT_LE(taken.size(), MaxTimers);
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_SYSTEM_RESOURCES);
    try {
        timer.SetEnabled(true);
        ADD_FAILURE() << "armed without a free timer";
    } catch (const EOutOfResources& e) {
        EXPECT_STREQ(e.what(), "Not enough timers available");
    }
    for (UINT_PTR id : taken) KillTimer(0, id);

    // With timers free again the next switch-on works.
    timer.SetEnabled(false);
    // Switching off and on again asks for a timer anew now that some are free, and the tick then
    // arrives after the full 15000 ms.
    EXPECT_NO_THROW(timer.SetEnabled(true));
    Clock.Advance(15000);
    TMsg msg;
    EXPECT_TRUE(PeekMessage(&msg, timer.Handle(), WM_TIMER, WM_TIMER, PM_REMOVE));
}

TEST_F(TimerComponent, DestroyingTheTimerEndsItsTicks) {
    int ticks = 0;
    // The window handle is kept past the timer's scope so the test can check afterwards that it
    // was destroyed.
    HWND window;
    {
        TTimer timer;
        timer.SetInterval(100);
        timer.SetOnTimer([&](TObject*) { ++ticks; });
        window = timer.Handle();
        Clock.Advance(100);
        TMsg msg;
        ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
    }
    EXPECT_FALSE(IsWindow(window));
    Clock.Advance(1000);
    // Pump counts every message it removes, so 0 means the tick already queued before destruction
    // is gone from the queue too, not merely ignored.
    EXPECT_EQ(Pump(), 0);
    EXPECT_EQ(ticks, 0);
}
