// Message queues, hidden windows and timers over the system's own calls:
// what the monitor's timer and the service host's loops rely on.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ExtCtrls.h"
#include "platform/Messages.h"
#include "platform/windows/WindowsSdk.h"

// Inside our namespace, our names come before the system's of the same name.
namespace orvane {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds on the steady clock, truncated toward zero, so a change of the wall clock
// cannot bend the interval checks below.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Takes and dispatches the thread's messages until done() holds or the time
// is up; false when the time ran out.
template <class Done>
bool PumpUntil(Done done, int timeoutMs) {
    // The deadline is checked only after done() has failed, so a round that makes done() true
    // still counts as success even if it ran past the time.
    auto start = Clock::now();
    while (!done()) {
        if (MillisecondsSince(start) > timeoutMs) return false;
        // Each round empties the queue, then waits at most 10 ms for new input, waking early when
        // a message arrives, so the loop neither spins nor lets a tick wait long.
        TMsg msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// The handler records each WM_TIMER's arrival time, its id and the running thread; pumping stops
// at five ticks or fails after 5 s.
TEST(WindowsMessages, AWindowTimerTicksAtItsIntervalOnTheWindowsMethod) {
    constexpr UINT kInterval = 100;
    std::vector<long long> ticks;
    std::vector<WPARAM> ids;
    DWORD thread = 0;
    auto start = Clock::now();
    HWND window = AllocateHWnd([&](TMessage& m) {
        if (m.Msg != WM_TIMER) return;
        ticks.push_back(MillisecondsSince(start));
        ids.push_back(m.WParam);
        thread = GetCurrentThreadId();
    });
    ASSERT_NE(window, 0u);
    // SetTimer returns 0 on failure; id 7 lets the later check tell this timer's ticks from any
    // other.
    ASSERT_NE(SetTimer(window, 7, kInterval, nullptr), 0u);
    ASSERT_TRUE(PumpUntil([&] { return ticks.size() >= 5; }, 5000));
    KillTimer(window, 7);
    DeallocateHWnd(window);

    // Dispatch runs the handler on the pumping thread, which is the thread that made the window.
    EXPECT_EQ(thread, GetCurrentThreadId());
    for (WPARAM id : ids) EXPECT_EQ(id, 7u);
    // No tick comes before its interval (the system clock's granularity,
    // about 16 ms, allowed for); five ticks do not take many intervals each.
    EXPECT_GE(ticks[0], long(kInterval) - 20);
    for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], long(kInterval) - 20) << i;
    // The bound is 5 × 100 × 4 = 2000 ms: five ticks should take about 500 ms, and up to four
    // times that is tolerated.
    EXPECT_LT(ticks.back(), 5 * long(kInterval) * 4);
}

TEST(WindowsMessages, AKilledTimerDeliversNothingFurther) {
    int ticks = 0;
    HWND window = AllocateHWnd([&](TMessage& m) {
        if (m.Msg == WM_TIMER) ++ticks;
    });
    ASSERT_NE(SetTimer(window, 1, 20, nullptr), 0u);
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 1; }, 2000));
    EXPECT_TRUE(KillTimer(window, 1));
    int after = ticks;
    // A condition that never holds makes this pump for the full 200 ms, about ten intervals,
    // giving any late tick the chance to show up.
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(ticks, after);
    // The same id a second time fails, since the timer no longer exists.
    EXPECT_FALSE(KillTimer(window, 1));
    DeallocateHWnd(window);
    EXPECT_FALSE(IsWindow(window));
}

// Global and atomic because a timer procedure gets only the window, message, id and time, with no
// way to reach a local counter.
std::atomic<int> gProcTicks{0};
void CountingTimerProc(HWND, UINT message, UINT_PTR, DWORD) {
    if (message == WM_TIMER) ++gProcTicks;
}

TEST(WindowsMessages, AThreadTimerWithAProcedureRunsItFromDispatch) {
    gProcTicks = 0;
    // With no window the id argument is ignored and SetTimer hands back a fresh id, which is the
    // one KillTimer needs.
    UINT_PTR id = SetTimer(0, 0, 20, CountingTimerProc);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(PumpUntil([] { return gProcTicks >= 2; }, 2000));
    EXPECT_TRUE(KillTimer(0, id));
}

TEST(WindowsMessages, TTimerRunsOnTimerEveryIntervalAndStopsWhenDisabled) {
    TTimer timer;
    int ticks = 0;
    auto start = Clock::now();
    long long first = -1;
    timer.SetInterval(100);
    timer.SetOnTimer([&](TObject*) {
        if (first < 0) first = MillisecondsSince(start);
        // The cycle's pattern: off while working, on again after.
        timer.SetEnabled(false);
        ++ticks;
        timer.SetEnabled(true);
    });
    ASSERT_TRUE(PumpUntil([&] { return ticks >= 3; }, 3000));
    // 20 ms of slack below the 100 ms interval, as in the window-timer test.
    EXPECT_GE(first, 80);
    timer.SetEnabled(false);
    int after = ticks;
    // 300 ms of pumping, three intervals, after disabling must bring no tick.
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(ticks, after);
}

TEST(WindowsMessages, ThreadMessagesNeedAQueueAndQuitEndsTheLoop) {
    std::atomic<DWORD> id{0};
    std::atomic<bool> ready{false};
    std::vector<UINT> received;
    // -2 is neither of GetMessage's own results (0 on WM_QUIT, -1 on error), so it shows whether
    // the loop ever ended.
    int quitResult = -2;
    std::thread worker([&] {
        id = GetCurrentThreadId();
        // Without a queue, nothing can be posted to this thread yet.
        while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        TMsg msg;
        // Peeking makes the system create this thread's queue; clearing ready next tells the main
        // thread that posting can now work.
        PeekMessage(&msg, 0, WM_USER, WM_USER, PM_NOREMOVE);
        ready = false;
        int r;
        while ((r = GetMessage(&msg, 0, 0, 0)) > 0) received.push_back(msg.message);
        quitResult = r;
    });
    while (id == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Posting to a thread that has no queue yet fails with ERROR_INVALID_THREAD_ID.
    EXPECT_FALSE(PostThreadMessage(id, WM_USER + 1, 1, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    ready = true;
    while (ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(PostThreadMessage(id, WM_USER + 1, 1, 0));
    EXPECT_TRUE(PostThreadMessage(id, WM_USER + 2, 2, 0));
    // WM_QUIT goes last, so the loop sees both user messages in posting order before GetMessage
    // returns 0.
    EXPECT_TRUE(PostThreadMessage(id, WM_QUIT, 0, 0));
    worker.join();
    EXPECT_EQ(received, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
    EXPECT_EQ(quitResult, 0);
}

TEST(WindowsMessages, AnExceptionFromAWindowMethodComesOutOfDispatch) {
    HWND window = AllocateHWnd([](TMessage& m) {
        if (m.Msg == WM_USER + 5) throw std::runtime_error("from the method");
    });
    ASSERT_TRUE(PostMessage(window, WM_USER + 5, 0, 0));
    TMsg msg;
    // A window filter and a one-message range take exactly the posted message, so its dispatch
    // happens here and the exception can be caught around it.
    ASSERT_TRUE(PeekMessage(&msg, window, WM_USER + 5, WM_USER + 5, PM_REMOVE));
    EXPECT_THROW(DispatchMessage(&msg), std::runtime_error);
    DeallocateHWnd(window);
}

TEST(WindowsMessages, AWindowGivenUpByAnotherThreadGetsNoMoreMessages) {
    int calls = 0;
    HWND window = AllocateHWnd([&](TMessage& m) {
        if (m.Msg == WM_USER + 6) ++calls;
    });
    ASSERT_TRUE(PostMessage(window, WM_USER + 6, 0, 0));
    // The window is freed on another thread while the posted message is still waiting in this
    // thread's queue.
    std::thread([window] { DeallocateHWnd(window); }).join();
    PumpUntil([&] { return !IsWindow(window); }, 2000);
    // The queued message never reaches the handler once the window is gone.
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(IsWindow(window));
}

TEST(WindowsMessages, TheWindowsThreadIsItsOwner) {
    HWND window = AllocateHWnd([](TMessage&) {});
    EXPECT_EQ(GetWindowThreadProcessId(window), GetCurrentThreadId());
    DeallocateHWnd(window);
}

}  // namespace
}  // namespace orvane
