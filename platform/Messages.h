// Per-thread message queues, windows and timers with the Win32 surface.
// On Windows they are user32's own: AllocateHWnd makes a hidden top-level
// window, and a manual tick clock changes only GetTickCount64 (the system's
// timers keep real time). What follows describes the Linux stand-in, whose
// behaviour is that of the system's where the system defines it.
//
// The monitor's work runs on the main thread, driven by whatever message loop
// that thread is running (the service host's main loop, or the modal loop of
// a dialog or message box), and its 15-second tick arrives as a timer message
// on that loop between other messages. This unit is that machinery:
//
//   Queues. Every thread has at most one queue. It is created by the thread's
//   first call of GetMessage, PeekMessage, WaitMessage, PostQuitMessage,
//   SetTimer or AllocateHWnd (a thread that only wants to receive posted
//   messages creates it with PeekMessage(&msg, 0, WM_USER, WM_USER,
//   PM_NOREMOVE)), and destroyed with its windows and timers when the thread
//   ends. PostThreadMessage to a thread without a queue fails with
//   ERROR_INVALID_THREAD_ID, so a message can never wait for a queue that
//   does not exist yet. Any thread may post; only the owning thread takes.
//
//   Order of retrieval. First the posted messages, oldest first; then the
//   WM_QUIT of PostQuitMessage; then timer messages. A timer message is not
//   queued: it is made when the thread looks for a message and an armed
//   timer's time has come, so ticks never pile up (at most one per timer is
//   pending) and a killed timer delivers nothing further.
//
//   Windows. AllocateHWnd gives a hidden window that belongs to the calling
//   thread and whose messages go to a method (TWndMethod). PostMessage to the
//   window queues the message on the owning thread; DispatchMessage calls
//   the method there. A window timer's WM_TIMER carries the window, and
//   DispatchMessage hands it to the window's method (TTimer works this way).
//
//   Timers. SetTimer(window, id, ms, nullptr) arms (or re-arms) a periodic
//   timer; its ticks arrive on the thread that owns the window. With window
//   0 the timer belongs to the calling thread and SetTimer returns a new id.
//   With a TIMERPROC, DispatchMessage calls the procedure instead of the
//   window's method; it does so only while that timer is still armed with
//   that procedure, so a message built by hand cannot make it call an
//   arbitrary address. The period is measured from the previous due time;
//   a tick that is taken late does not produce catch-up ticks. The process
//   has at most MaxTimers timers; SetTimer fails (returns 0,
//   ERROR_NO_SYSTEM_RESOURCES) beyond that.
//
//   Time. Timers run on the tick clock (GetTickCount64). Tests replace it
//   with a TManualTickClock and advance it: a thread blocked in GetMessage
//   wakes on every advance and sees its timer come due without any real
//   waiting. Install the clock before arming timers and remove it after they
//   are gone; due times are kept in the clock's milliseconds.
//
//   Exceptions. An exception thrown by a window method or timer procedure
//   leaves DispatchMessage unchanged; the caller's loop decides. Window
//   methods that want the application's exception display instead (TTimer
//   does) call ApplicationHandleException from their catch block.
//
// A typical loop on the main thread:
//
//     TMsg msg;
//     while (GetMessage(&msg, 0, 0, 0) > 0) DispatchMessage(&msg);
//
// and from another thread, to end it: PostThreadMessage(mainId, WM_QUIT, 0, 0)
// (or PostMessage to a window of the main thread).
//
// Not offered: sent messages (SendMessage), input and paint messages, child
// windows and message translation; none of the system's loops needs them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/Windows.h"

namespace orvane {

class TObject;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// Window filter of GetMessage and PeekMessage that takes only thread
// messages (those posted with no window), as (HWND)-1 does on Windows.
constexpr HWND HWND_THREAD_MESSAGES = static_cast<HWND>(-1);

constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;
// The process-wide number of armed timers at which SetTimer fails.
constexpr size_t MaxTimers = 10000;
// The number of posted messages a queue holds before posting fails with
// ERROR_NOT_ENOUGH_QUOTA (a stuck consumer must not exhaust memory).
constexpr size_t MaxPostedMessages = 10000;

// A message as taken from a queue. time is the tick clock (low 32 bits) when
// the message was posted or, for WM_TIMER, when the tick was taken.
struct TMsg {
    HWND hwnd = 0;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    DWORD time = 0;
};

// A message as a window method receives it; Result is DispatchMessage's
// return value.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

using TWndMethod = std::function<void(TMessage&)>;
using TIMERPROC = void (*)(HWND hwnd, UINT message, UINT_PTR idEvent, DWORD time);

// ---- threads and queues --------------------------------------------------

// A number for the calling thread, unique for the life of the process
// (never 0, never reused).
DWORD GetCurrentThreadId();

// Queues a message for the thread (no window). Fails with
// ERROR_INVALID_THREAD_ID when the thread has no queue (not created yet, or
// ended) and with ERROR_NOT_ENOUGH_QUOTA when its queue is full. A posted
// WM_QUIT is an ordinary message: GetMessage returns 0 when it takes it.
bool PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);

// Queues a message for the window's thread, addressed to the window. Window
// 0 posts to the calling thread. Fails with ERROR_INVALID_WINDOW_HANDLE for
// a window that does not exist (any more).
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Asks the calling thread's loop to end: WM_QUIT with wParam = exitCode is
// delivered once no posted message is left, before any timer message, and
// whatever the filters of the taking call.
void PostQuitMessage(int exitCode);

// Takes the next message of the calling thread, waiting until there is one.
// hwndFilter: 0 = any message of the thread, HWND_THREAD_MESSAGES = thread
// messages only, else that window's messages; min/max: a range of message
// numbers, both 0 = all. Returns 0 when the message is WM_QUIT, -1 when the
// filter names a window that does not exist, else 1.
int GetMessage(TMsg* msg, HWND hwndFilter, UINT msgFilterMin, UINT msgFilterMax);

// Like GetMessage without waiting: false when nothing matches now. With
// PM_NOREMOVE the message stays (a timer stays due).
bool PeekMessage(TMsg* msg, HWND hwndFilter, UINT msgFilterMin, UINT msgFilterMax, UINT removeMsg);

// Waits until the calling thread has a message it could take (posted, quit,
// or a timer that is due).
void WaitMessage();

// Delivers a message on the calling thread: WM_TIMER with a timer procedure
// calls the procedure; a message for a window of this thread calls its
// method and returns the method's Result; anything else (a thread message,
// a window that is gone) does nothing and returns 0.
LRESULT DispatchMessage(const TMsg* msg);

// ---- windows ---------------------------------------------------------------

// A hidden window of the calling thread whose messages go to method.
HWND AllocateHWnd(TWndMethod method);
// Destroys the window and kills its timers; messages still queued for it
// are dropped when they are dispatched. Allowed from any thread, so an
// object owning a window can always be destroyed safely.
void DeallocateHWnd(HWND hwnd);
bool IsWindow(HWND hwnd);
// The thread that owns the window, 0 when there is no such window.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId = nullptr);
// The default handling of a message nobody else handles: nothing, 0.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- timers ------------------------------------------------------------------

// Arms a periodic timer of elapse milliseconds (clamped to
// USER_TIMER_MINIMUM..USER_TIMER_MAXIMUM), first due elapse ms from now.
// With a window: the timer (window, idEvent) is armed or re-armed and 1 is
// returned; its ticks go to the window's thread. Without a window: a timer
// of the calling thread; an idEvent naming an existing timer of the thread
// re-arms it, otherwise a new id is returned. Returns 0 on failure:
// ERROR_INVALID_WINDOW_HANDLE, or ERROR_NO_SYSTEM_RESOURCES when MaxTimers
// timers are armed already.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR idEvent, UINT elapse, TIMERPROC timerFunc);

// Kills the timer; no further WM_TIMER comes from it. False (with
// ERROR_INVALID_PARAMETER) when there is no such timer.
bool KillTimer(HWND hwnd, UINT_PTR idEvent);

// ---- the tick clock ------------------------------------------------------------

// Milliseconds on a monotonic clock.
class TTickClock {
public:
    virtual ~TTickClock() = default;
    virtual uint64_t Now() const = 0;
};

// Replaces the clock that timers and GetTickCount64 use (borrowed; nullptr
// restores the system's monotonic clock).
void SetTickClock(TTickClock* clock);
uint64_t GetTickCount64();
DWORD GetTickCount();

// A clock that only moves when told to; for tests. Advancing it wakes every
// thread that waits for a message, so a timer that comes due is delivered
// at once. Destroying it while installed restores the system clock.
class TManualTickClock : public TTickClock {
public:
    explicit TManualTickClock(uint64_t start = 1000000) : FNow(start) {}
    ~TManualTickClock() override;
    uint64_t Now() const override { return FNow.load(); }
    void Advance(uint64_t milliseconds);

private:
    std::atomic<uint64_t> FNow;
};

// ---- exceptions escaping message handlers ---------------------------------

// The application's handling of an exception that escaped an event handler
// run from a message (the form framework's or service application's
// exception display). Called from inside the catch block, so the exception
// is std::current_exception(); sender is the object whose handler raised.
using TApplicationExceptionHandler = std::function<void(TObject* sender)>;

// Installs the handler (an empty function removes it). The host does this
// at start; with none installed, handlers let exceptions propagate out of
// DispatchMessage to the loop.
void SetApplicationHandleException(TApplicationExceptionHandler handler);

// Passes the current exception to the installed handler; false when none is
// installed (the caller then rethrows).
bool ApplicationHandleException(TObject* sender);

}  // namespace orvane
