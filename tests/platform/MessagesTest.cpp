#include "platform/Messages.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace orvane;

namespace {

// Every test runs on a manual clock and starts and ends with an empty queue
// on the test thread.
class MessageQueue : public ::testing::Test {
protected:
    void SetUp() override {
        SetTickClock(&Clock);
        Drain();
    }
    void TearDown() override {
        Drain();
        SetTickClock(nullptr);
    }
    static void Drain() {
        TMsg msg;
        while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
        }
    }
    TManualTickClock Clock;
};

std::vector<UINT> TakeAll() {
    std::vector<UINT> got;
    TMsg msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) got.push_back(msg.message);
    return got;
}

}  // namespace

TEST_F(MessageQueue, ThreadIdsAreDistinctAndStable) {
    DWORD mine = GetCurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(GetCurrentThreadId(), mine);
    DWORD other = std::async(std::launch::async, [] { return GetCurrentThreadId(); }).get();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
}

TEST_F(MessageQueue, PostingNeedsTheTargetThreadsQueue) {
    std::promise<DWORD> idPromise;
    std::promise<void> queueCreated, posted;
    std::vector<TMsg> received;
    std::thread worker([&] {
        idPromise.set_value(GetCurrentThreadId());
        queueCreated.get_future().wait();  // told to create its queue now
        TMsg msg;
        PeekMessage(&msg, 0, WM_USER, WM_USER, PM_NOREMOVE);
        posted.set_value();
        while (GetMessage(&msg, 0, 0, 0) > 0) received.push_back(msg);
        received.push_back(msg);  // the WM_QUIT
    });
    DWORD id = idPromise.get_future().get();

    SetLastError(0);
    EXPECT_FALSE(PostThreadMessage(id, WM_USER + 1, 1, 0)) << "no queue yet";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);

    // The queue is created by the thread's own first queue call (there is a
    // window between that call and the promise; posting waits for both).
    std::future<void> postedFuture = posted.get_future();
    queueCreated.set_value();
    postedFuture.wait();
    EXPECT_TRUE(PostThreadMessage(id, WM_USER + 1, 1, 10));
    EXPECT_TRUE(PostThreadMessage(id, WM_USER + 1, 5, 20));
    EXPECT_TRUE(PostThreadMessage(id, WM_QUIT, 7, 0));
    worker.join();

    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].wParam, 1u);
    EXPECT_EQ(received[0].lParam, 10);
    EXPECT_EQ(received[0].hwnd, 0u);
    EXPECT_EQ(received[1].wParam, 5u);
    EXPECT_EQ(received[2].message, WM_QUIT);
    EXPECT_EQ(received[2].wParam, 7u);

    // The ended thread's queue is gone with it.
    EXPECT_FALSE(PostThreadMessage(id, WM_USER + 1, 1, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

TEST_F(MessageQueue, PostedMessagesComeBeforeQuitAndQuitBeforeTimers) {
    UINT_PTR timer = SetTimer(0, 0, 100, nullptr);
    ASSERT_NE(timer, 0u);
    Clock.Advance(100);
    PostQuitMessage(3);
    ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER + 2, 0, 0));

    TMsg msg;
    std::vector<UINT> order;
    int result;
    while ((result = GetMessage(&msg, 0, 0, 0)) != 0) order.push_back(msg.message);
    EXPECT_EQ(msg.wParam, 3u) << "the exit code";
    order.push_back(msg.message);
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    order.push_back(msg.message);
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_QUIT, WM_TIMER}));
    EXPECT_TRUE(KillTimer(0, timer));
}

TEST_F(MessageQueue, FiltersSelectByRangeAndWindow) {
    std::vector<UINT> seen;
    HWND window = AllocateHWnd([&](TMessage& m) { seen.push_back(m.Msg); });
    DWORD self = GetCurrentThreadId();
    PostThreadMessage(self, WM_USER + 1, 0, 0);
    PostMessage(window, WM_USER + 2, 0, 0);
    PostThreadMessage(self, WM_USER + 3, 0, 0);

    TMsg msg;
    struct Case {
        HWND Filter;
        UINT Min, Max;
        bool Found;
        UINT Message;
    } cases[] = {
        {0, WM_USER + 3, WM_USER + 3, true, WM_USER + 3},     // a range skips earlier messages
        {window, 0, 0, true, WM_USER + 2},                    // only the window's messages
        {HWND_THREAD_MESSAGES, 0, 0, true, WM_USER + 1},      // only thread messages
        {0, WM_TIMER, WM_TIMER, false, 0},                    // nothing in range
    };
    for (const Case& c : cases) {
        bool found = PeekMessage(&msg, c.Filter, c.Min, c.Max, PM_REMOVE);
        EXPECT_EQ(found, c.Found) << c.Message;
        if (found) {
            EXPECT_EQ(msg.message, c.Message);
        }
    }
    EXPECT_TRUE(TakeAll().empty());

    // A filter naming a window that is not there is an error, not a wait.
    DeallocateHWnd(window);
    SetLastError(0);
    EXPECT_EQ(GetMessage(&msg, window, 0, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_TRUE(seen.empty());
}

TEST_F(MessageQueue, PeekWithoutRemovingLeavesTheMessage) {
    PostThreadMessage(GetCurrentThreadId(), WM_USER + 9, 0, 0);
    TMsg msg;
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(TakeAll(), std::vector<UINT>{WM_USER + 9});

    UINT_PTR timer = SetTimer(0, 0, 50, nullptr);
    Clock.Advance(50);
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) << "a peeked timer stays due";
    EXPECT_EQ(msg.wParam, timer);
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    KillTimer(0, timer);
}

TEST_F(MessageQueue, TimerTicksComeDueOnTheClockAndNeverPileUp) {
    uint64_t armed = GetTickCount64();
    UINT_PTR timer = SetTimer(0, 0, 1000, nullptr);
    ASSERT_NE(timer, 0u);
    TMsg msg;

    Clock.Advance(999);
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    Clock.Advance(1);
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.hwnd, 0u);
    EXPECT_EQ(msg.wParam, timer);
    EXPECT_EQ(msg.time, static_cast<DWORD>(armed + 1000));

    // Five periods unattended give one tick, then the next period boundary.
    Clock.Advance(5500);
    EXPECT_EQ(TakeAll(), std::vector<UINT>{WM_TIMER});
    Clock.Advance(499);
    EXPECT_FALSE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    Clock.Advance(1);
    EXPECT_EQ(TakeAll(), std::vector<UINT>{WM_TIMER});

    // Re-arming with the same id starts a new period; killing ends it.
    Clock.Advance(300);
    EXPECT_EQ(SetTimer(0, timer, 1000, nullptr), timer);
    Clock.Advance(999);
    EXPECT_TRUE(TakeAll().empty());
    EXPECT_TRUE(KillTimer(0, timer));
    Clock.Advance(5000);
    EXPECT_TRUE(TakeAll().empty());
    SetLastError(0);
    EXPECT_FALSE(KillTimer(0, timer));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(MessageQueue, ABlockedLoopWakesForPostsAndForTimersComingDue) {
    std::promise<DWORD> ready;
    std::atomic<uint64_t> armedAt{0};
    std::vector<TMsg> received;
    std::vector<DWORD> dispatchedOn;
    auto realStart = std::chrono::steady_clock::now();
    std::thread loop([&] {
        HWND window = AllocateHWnd([&](TMessage&) { dispatchedOn.push_back(GetCurrentThreadId()); });
        armedAt = GetTickCount64();
        SetTimer(window, 1, 15000, nullptr);
        ready.set_value(GetCurrentThreadId());
        TMsg msg;
        while (GetMessage(&msg, 0, 0, 0) > 0) {
            received.push_back(msg);
            DispatchMessage(&msg);
            if (msg.message == WM_TIMER) {
                KillTimer(window, 1);
                PostQuitMessage(0);
            }
        }
        DeallocateHWnd(window);
    });
    DWORD loopId = ready.get_future().get();

    // The loop blocks; a post wakes it, and so does every step of the
    // clock. The tick comes with the step that reaches 15 s after arming.
    ASSERT_TRUE(PostThreadMessage(loopId, WM_USER + 1, 0, 0));
    for (int i = 0; i < 15; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Clock.Advance(1000);
    }
    loop.join();
    // Had the loop waited for real time instead of the clock, this would
    // have taken 15 s.
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(10));

    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].message, WM_USER + 1u);
    EXPECT_EQ(received[1].message, WM_TIMER);
    EXPECT_EQ(received[1].time, static_cast<DWORD>(armedAt + 15000));
    EXPECT_EQ(dispatchedOn, std::vector<DWORD>{loopId});
}

TEST_F(MessageQueue, WindowMessagesRunOnTheOwningThreadAndStopWithTheWindow) {
    std::vector<std::pair<UINT, DWORD>> calls;
    HWND window = AllocateHWnd([&](TMessage& m) {
        calls.push_back({m.Msg, GetCurrentThreadId()});
        m.Result = 42;
    });
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(GetWindowThreadProcessId(window), GetCurrentThreadId());

    // Posted from another thread, delivered here.
    bool posted = std::async(std::launch::async, [window] { return PostMessage(window, WM_USER + 5, 0, 0); }).get();
    ASSERT_TRUE(posted);
    TMsg msg;
    ASSERT_EQ(GetMessage(&msg, 0, 0, 0), 1);
    EXPECT_EQ(msg.hwnd, window);
    EXPECT_EQ(DispatchMessage(&msg), 42);

    // A message still queued when the window goes is dropped at dispatch.
    PostMessage(window, WM_USER + 6, 0, 0);
    DeallocateHWnd(window);
    ASSERT_EQ(GetMessage(&msg, 0, 0, 0), 1);
    EXPECT_EQ(DispatchMessage(&msg), 0);
    EXPECT_FALSE(IsWindow(window));
    SetLastError(0);
    EXPECT_FALSE(PostMessage(window, WM_USER + 7, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SetTimer(window, 1, 100, nullptr), 0u);

    EXPECT_EQ(calls, (std::vector<std::pair<UINT, DWORD>>{{WM_USER + 5, GetCurrentThreadId()}}));
}

namespace {
std::vector<UINT_PTR> ProcCalls;
void RecordTick(HWND, UINT, UINT_PTR id, DWORD) { ProcCalls.push_back(id); }
void OtherProc(HWND, UINT, UINT_PTR, DWORD) { ProcCalls.push_back(999); }
}  // namespace

TEST_F(MessageQueue, TimerProceduresRunOnlyWhileArmed) {
    ProcCalls.clear();
    UINT_PTR timer = SetTimer(0, 0, 10, RecordTick);
    Clock.Advance(10);
    TMsg msg;
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, 0, PM_REMOVE));
    DispatchMessage(&msg);
    EXPECT_EQ(ProcCalls, std::vector<UINT_PTR>{timer});

    // A hand-made message naming another procedure, or a killed timer,
    // calls nothing.
    TMsg forged = msg;
    forged.lParam = reinterpret_cast<LPARAM>(&OtherProc);
    DispatchMessage(&forged);
    KillTimer(0, timer);
    DispatchMessage(&msg);
    EXPECT_EQ(ProcCalls, std::vector<UINT_PTR>{timer});
}

TEST_F(MessageQueue, AFullQueueRefusesPosts) {
    DWORD self = GetCurrentThreadId();
    for (size_t i = 0; i < MaxPostedMessages; ++i) ASSERT_TRUE(PostThreadMessage(self, WM_USER, i, 0));
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessage(self, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    EXPECT_EQ(TakeAll().size(), MaxPostedMessages);
}

TEST(MessageQueueSystemClock, TimersRunOnRealTime) {
    // No manual clock: a short timer must arrive by itself.
    auto start = std::chrono::steady_clock::now();
    UINT_PTR timer = SetTimer(0, 0, 30, nullptr);
    TMsg msg;
    ASSERT_EQ(GetMessage(&msg, 0, 0, 0), 1);
    auto waited = std::chrono::steady_clock::now() - start;
    KillTimer(0, timer);
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_GE(waited, std::chrono::milliseconds(25));
}
