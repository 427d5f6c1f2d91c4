/*
 * Imitates Win32 message queues inside one process. Every thread gets a queue on first use, keyed
 * by a small id from GetCurrentThreadId, not an operating system id. Windows are numbers mapped to
 * their owning thread and a callback, and timers live in the queue of their owner. Posting pushes
 * under the single registry lock and wakes the queue. GetMessage alternates TakeMessage and
 * WaitForChange, taking posted messages first, then a quit, then a due timer. The tick clock can
 * be replaced, for example by TManualTickClock; installing or advancing it wakes every waiter so
 * deadlines are measured again.
 */
#include "platform/Messages.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace orvane {

namespace {

// The procedure travels in the WM_TIMER lParam. Due is an absolute tick of GetTickCount64.
struct TTimerEntry {
    HWND Window = 0;  // 0 for a thread timer
    UINT_PTR Id = 0;
    UINT Elapse = 0;
    TIMERPROC Proc = nullptr;
    uint64_t Due = 0;  // tick clock
};

// A quit is a flag, not a queued message. Repeated PostQuitMessage calls keep only the last code,
// and the quit is delivered once, after the posted messages.
struct TQueue {
    std::deque<TMsg> Posted;
    bool QuitPosted = false;
    int QuitCode = 0;
    std::vector<TTimerEntry> Timers;
    std::condition_variable Wake;  // posts, clock advances
};

struct TWindow {
    DWORD Thread = 0;
    std::shared_ptr<TWndMethod> Method;  // shared so a dispatch can run it unlocked
};

// All queues, windows and timers live behind one lock: the traffic is a few
// messages a second, and one lock leaves no ordering to get wrong.
struct TRegistry {
    std::mutex Lock;
    std::unordered_map<DWORD, std::unique_ptr<TQueue>> Queues;
    std::unordered_map<HWND, TWindow> Windows;
    // Handles start at 1, so 0 never names a window, and handles are not reused.
    HWND NextWindow = 1;
    UINT_PTR NextThreadTimer = 1;
    // The sum of all queues' timers, checked against MaxTimers.
    size_t TimerCount = 0;
};

TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

std::atomic<DWORD> NextThreadId{1};
// 0 means that no id has been assigned to this thread yet.
thread_local DWORD ThreadId = 0;

// Destroys the thread's queue, windows and timers when the thread ends.
// (For the main thread this runs before static objects are destroyed, so the
// registry is still there.)
struct TQueueOwner {
    DWORD Id = 0;
    // Id stays 0 for a thread that never created a queue, and then there is nothing to remove.
    ~TQueueOwner() {
        if (Id == 0) return;
        TRegistry& r = Registry();
        std::lock_guard<std::mutex> guard(r.Lock);
        auto q = r.Queues.find(Id);
        if (q != r.Queues.end()) {
            r.TimerCount -= q->second->Timers.size();
            r.Queues.erase(q);
        }
        // The thread's windows go with it, so IsWindow is false for them afterwards.
        std::erase_if(r.Windows, [this](const auto& w) { return w.second.Thread == Id; });
    }
};
thread_local TQueueOwner QueueOwner;

// The calling thread's queue, created on first use. Lock held.
TQueue& OwnQueue(TRegistry& r) {
    DWORD id = GetCurrentThreadId();
    // operator[] makes an empty slot for a new thread, which is then filled and registered for
    // cleanup at thread exit.
    auto& slot = r.Queues[id];
    if (!slot) {
        slot = std::make_unique<TQueue>();
        QueueOwner.Id = id;
    }
    return *slot;
}

TQueue* FindQueue(TRegistry& r, DWORD id) {
    auto q = r.Queues.find(id);
    return q == r.Queues.end() ? nullptr : q->second.get();
}

std::atomic<TTickClock*> InstalledClock{nullptr};

// A range of 0 to 0 accepts every message, otherwise both bounds are inclusive. For example, min =
// max = WM_TIMER matches only WM_TIMER.
bool InRange(UINT msg, UINT min, UINT max) { return (min == 0 && max == 0) || (msg >= min && msg <= max); }

bool WindowMatches(HWND hwnd, HWND filter) {
    if (filter == 0) return true;
    // HWND_THREAD_MESSAGES selects only thread messages and thread timers, whose window is 0.
    if (filter == HWND_THREAD_MESSAGES) return hwnd == 0;
    return hwnd == filter;
}

// A filter that names a window must name one of the calling thread's.
bool FilterValid(TRegistry& r, HWND filter) {
    if (filter == 0 || filter == HWND_THREAD_MESSAGES) return true;
    auto w = r.Windows.find(filter);
    return w != r.Windows.end() && w->second.Thread == GetCurrentThreadId();
}

// The earliest due timer that matches the filter, or nullptr.
TTimerEntry* FirstTimer(TQueue& q, HWND filter, UINT min, UINT max) {
    if (!InRange(WM_TIMER, min, max)) return nullptr;
    TTimerEntry* first = nullptr;
    for (TTimerEntry& t : q.Timers)
        if (WindowMatches(t.Window, filter) && (!first || t.Due < first->Due)) first = &t;
    return first;
}

// One look at the queue in retrieval order. Lock held.
bool TakeMessage(TQueue& q, TMsg* msg, HWND filter, UINT min, UINT max, bool remove) {
    for (auto it = q.Posted.begin(); it != q.Posted.end(); ++it) {
        if (!WindowMatches(it->hwnd, filter) || !InRange(it->message, min, max)) continue;
        *msg = *it;
        if (remove) q.Posted.erase(it);
        return true;
    }
    // A quit ignores both filters, so a filtered loop still sees it.
    if (q.QuitPosted) {
        *msg = TMsg{0, WM_QUIT, static_cast<WPARAM>(q.QuitCode), 0, GetTickCount()};
        if (remove) q.QuitPosted = false;
        return true;
    }
    uint64_t now = GetTickCount64();
    TTimerEntry* t = FirstTimer(q, filter, min, max);
    // Peeking at a timer leaves Due alone, so the same tick is offered again.
    if (!t || t->Due > now) return false;
    *msg = TMsg{t->Window, WM_TIMER, t->Id, reinterpret_cast<LPARAM>(t->Proc), static_cast<DWORD>(now)};
    if (remove) {
        // Next due: the first period boundary after now, so a late tick does
        // not turn into a burst of catch-up ticks.
        uint64_t periods = (now - t->Due) / t->Elapse + 1;
        t->Due += periods * t->Elapse;
    }
    return true;
}

// Waits until something may have changed: a post, a clock advance, or the
// earliest matching timer's due time in real milliseconds (with a manual
// clock that just means another look). Lock held through `lock`.
void WaitForChange(TQueue& q, std::unique_lock<std::mutex>& lock, HWND filter, UINT min, UINT max) {
    TTimerEntry* t = FirstTimer(q, filter, min, max);
    if (!t) {
        q.Wake.wait(lock);
        return;
    }
    uint64_t now = GetTickCount64();
    uint64_t wait = t->Due > now ? t->Due - now : 0;
    wait = std::min<uint64_t>(wait, 24ull * 3600 * 1000);
    q.Wake.wait_for(lock, std::chrono::milliseconds(wait));
}

// Callers check MaxPostedMessages before pushing.
void PushMessage(TQueue& q, const TMsg& msg) {
    q.Posted.push_back(msg);
    q.Wake.notify_all();
}

std::mutex ExceptionHandlerLock;
TApplicationExceptionHandler ExceptionHandler;

}  // namespace

DWORD GetCurrentThreadId() {
    // The id is assigned on the thread's first call and kept for its lifetime.
    if (ThreadId == 0) ThreadId = NextThreadId.fetch_add(1);
    return ThreadId;
}

bool PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    // Only a thread that already has a queue can receive messages. That is why RunModalLoop calls
    // PeekMessage once before the reader posts to it.
    TQueue* q = FindQueue(r, threadId);
    if (!q) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return false;
    }
    if (q->Posted.size() >= MaxPostedMessages) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    PushMessage(*q, TMsg{0, msg, wParam, lParam, GetTickCount()});
    return true;
}

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    TQueue* q = nullptr;
    if (hwnd == 0) {
        // hwnd 0 posts to the caller's own queue, creating it if needed.
        q = &OwnQueue(r);
    } else {
        auto w = r.Windows.find(hwnd);
        if (w != r.Windows.end()) q = FindQueue(r, w->second.Thread);
    }
    if (!q) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (q->Posted.size() >= MaxPostedMessages) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    PushMessage(*q, TMsg{hwnd, msg, wParam, lParam, GetTickCount()});
    return true;
}

// Only the caller's queue is changed, and only the owner waits on a queue, so there is no waiter
// to wake.
void PostQuitMessage(int exitCode) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    TQueue& q = OwnQueue(r);
    q.QuitPosted = true;
    q.QuitCode = exitCode;
}

// Returns -1 for an invalid filter, 0 for WM_QUIT and 1 for any other message.
int GetMessage(TMsg* msg, HWND hwndFilter, UINT msgFilterMin, UINT msgFilterMax) {
    TRegistry& r = Registry();
    std::unique_lock<std::mutex> lock(r.Lock);
    if (!FilterValid(r, hwndFilter)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    TQueue& q = OwnQueue(r);
    while (!TakeMessage(q, msg, hwndFilter, msgFilterMin, msgFilterMax, true)) {
        WaitForChange(q, lock, hwndFilter, msgFilterMin, msgFilterMax);
        // The filter's window may have been destroyed meanwhile; then nothing
        // for it can come any more.
        if (!FilterValid(r, hwndFilter)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
    }
    return msg->message == WM_QUIT ? 0 : 1;
}

// Never waits; only the PM_REMOVE bit of removeMsg matters.
bool PeekMessage(TMsg* msg, HWND hwndFilter, UINT msgFilterMin, UINT msgFilterMax, UINT removeMsg) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    if (!FilterValid(r, hwndFilter)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    TQueue& q = OwnQueue(r);
    return TakeMessage(q, msg, hwndFilter, msgFilterMin, msgFilterMax, (removeMsg & PM_REMOVE) != 0);
}

// Returns once any message, quit or due timer is available, without removing it.
void WaitMessage() {
    TRegistry& r = Registry();
    std::unique_lock<std::mutex> lock(r.Lock);
    TQueue& q = OwnQueue(r);
    TMsg msg;
    while (!TakeMessage(q, &msg, 0, 0, 0, false)) WaitForChange(q, lock, 0, 0, 0);
}

LRESULT DispatchMessage(const TMsg* msg) {
    if (!msg) return 0;
    TRegistry& r = Registry();
    std::unique_lock<std::mutex> lock(r.Lock);
    DWORD self = GetCurrentThreadId();
    // A queued tick for a timer since killed, or re-armed with another procedure, calls nothing.
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        // Only a procedure that is armed right now, for this timer of this
        // thread, is called.
        TQueue* q = FindQueue(r, self);
        if (!q) return 0;
        auto t = std::find_if(q->Timers.begin(), q->Timers.end(), [msg](const TTimerEntry& e) {
            return e.Window == msg->hwnd && e.Id == msg->wParam && reinterpret_cast<LPARAM>(e.Proc) == msg->lParam;
        });
        if (t == q->Timers.end()) return 0;
        TIMERPROC proc = t->Proc;
        // The lock is released before callbacks so they can post, set timers or destroy windows
        // without deadlocking.
        lock.unlock();
        proc(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    if (msg->hwnd == 0) return 0;
    auto w = r.Windows.find(msg->hwnd);
    if (w == r.Windows.end() || w->second.Thread != self) return 0;
    // The copied shared_ptr keeps the callback alive even if DeallocateHWnd runs during it.
    std::shared_ptr<TWndMethod> method = w->second.Method;
    lock.unlock();
    TMessage m{msg->message, msg->wParam, msg->lParam, 0};
    if (*method) (*method)(m);
    return m.Result;
}

HWND AllocateHWnd(TWndMethod method) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    // The owner gets its queue now, so posts to the new window find one.
    OwnQueue(r);
    HWND hwnd = r.NextWindow++;
    r.Windows[hwnd] = TWindow{GetCurrentThreadId(), std::make_shared<TWndMethod>(std::move(method))};
    return hwnd;
}

void DeallocateHWnd(HWND hwnd) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    auto w = r.Windows.find(hwnd);
    if (w == r.Windows.end()) return;
    if (TQueue* q = FindQueue(r, w->second.Thread)) {
        // The window's timers go with it. Messages already queued for it stay, but DispatchMessage
        // drops them.
        r.TimerCount -= std::erase_if(q->Timers, [hwnd](const TTimerEntry& t) { return t.Window == hwnd; });
        q->Wake.notify_all();  // a GetMessage filtered on this window must end
    }
    r.Windows.erase(w);
}

bool IsWindow(HWND hwnd) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    return r.Windows.count(hwnd) != 0;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    auto w = r.Windows.find(hwnd);
    // The process id is always 0. The result is the owning thread, or 0 for an unknown window.
    if (processId) *processId = 0;
    return w == r.Windows.end() ? 0 : w->second.Thread;
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

// The same (hwnd, id) pair re-arms the existing timer. A window timer returns 1, and a thread
// timer returns its id. A window of another thread puts the timer in that thread's queue. A thread
// timer whose nonzero id does not match gets a fresh id.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR idEvent, UINT elapse, TIMERPROC timerFunc) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    TQueue* q = nullptr;
    if (hwnd != 0) {
        auto w = r.Windows.find(hwnd);
        if (w != r.Windows.end()) q = FindQueue(r, w->second.Thread);
        if (!q) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    } else {
        q = &OwnQueue(r);
    }
    elapse = std::clamp(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    uint64_t due = GetTickCount64() + elapse;

    TTimerEntry* existing = nullptr;
    if (hwnd != 0 || idEvent != 0)
        for (TTimerEntry& t : q->Timers)
            if (t.Window == hwnd && t.Id == idEvent) existing = &t;
    if (existing) {
        existing->Elapse = elapse;
        existing->Proc = timerFunc;
        existing->Due = due;
    } else {
        if (r.TimerCount >= MaxTimers) {
            SetLastError(ERROR_NO_SYSTEM_RESOURCES);
            return 0;
        }
        if (hwnd == 0) {
            // A new id for a thread timer, distinct from the thread's others.
            auto inUse = [q](UINT_PTR id) {
                return std::any_of(q->Timers.begin(), q->Timers.end(),
                                   [id](const TTimerEntry& t) { return t.Window == 0 && t.Id == id; });
            };
            // Skips 0 after wraparound and any id still in use.
            do {
                idEvent = r.NextThreadTimer++;
            } while (idEvent == 0 || inUse(idEvent));
        }
        q->Timers.push_back(TTimerEntry{hwnd, idEvent, elapse, timerFunc, due});
        ++r.TimerCount;
    }
    // The owning thread may be waiting with an older, later deadline.
    q->Wake.notify_all();
    return hwnd != 0 ? 1 : idEvent;
}

bool KillTimer(HWND hwnd, UINT_PTR idEvent) {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    TQueue* q = nullptr;
    if (hwnd != 0) {
        auto w = r.Windows.find(hwnd);
        if (w == r.Windows.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return false;
        }
        q = FindQueue(r, w->second.Thread);
    } else {
        // Thread timers can be killed only by their own thread.
        q = FindQueue(r, GetCurrentThreadId());
    }
    size_t removed = q ? std::erase_if(q->Timers, [hwnd, idEvent](const TTimerEntry& t) {
        return t.Window == hwnd && t.Id == idEvent;
    }) : 0;
    if (removed == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    r.TimerCount -= removed;
    return true;
}

// Passing null returns to steady_clock.
void SetTickClock(TTickClock* clock) {
    InstalledClock.store(clock);
    // Waiting threads measured their deadlines on the previous clock.
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    for (auto& q : r.Queues) q.second->Wake.notify_all();
}

uint64_t GetTickCount64() {
    if (TTickClock* clock = InstalledClock.load()) return clock->Now();
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Truncated to 32 bits, so it wraps about every 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

TManualTickClock::~TManualTickClock() {
    TTickClock* self = this;
    // Uninstalls only if this clock is still the installed one. SetTickClock then wakes the
    // waiters.
    if (InstalledClock.compare_exchange_strong(self, nullptr)) SetTickClock(nullptr);
}

void TManualTickClock::Advance(uint64_t milliseconds) {
    FNow.fetch_add(milliseconds);
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> guard(r.Lock);
    // Waiters re-evaluate their timers against the advanced clock.
    for (auto& q : r.Queues) q.second->Wake.notify_all();
}

void SetApplicationHandleException(TApplicationExceptionHandler handler) {
    std::lock_guard<std::mutex> guard(ExceptionHandlerLock);
    ExceptionHandler = std::move(handler);
}

bool ApplicationHandleException(TObject* sender) {
    // The handler is copied under the lock and called outside it, so it may replace itself.
    TApplicationExceptionHandler handler;
    {
        std::lock_guard<std::mutex> guard(ExceptionHandlerLock);
        handler = ExceptionHandler;
    }
    if (!handler) return false;
    handler(sender);
    return true;
}

}  // namespace orvane
