// Message queues, hidden windows and timers over user32: each call is the
// real one. A window of AllocateHWnd is a hidden top-level window (so that it
// also receives the session-end messages sent to top-level windows) whose
// window procedure calls the method it was made with.
#include "platform/Messages.h"

#include "platform/windows/WindowsSdk.h"

#include <exception>
#include <memory>
#include <mutex>

namespace orvane {

namespace {

const wchar_t kWindowClass[] = L"OrvaneHiddenWindow";
// Asks the owning thread to destroy a window that another thread gave up.
const UINT kDestroyWindowMessage = WM_APP + 0x4F1;

// What a hidden window carries: its method. Another thread may take the
// method away (DeallocateHWnd from a foreign thread), hence the lock.
struct TWindowData {
    std::mutex Lock;
    std::shared_ptr<TWndMethod> Method;
};

// An exception that left a window method: window procedures are called from
// inside user32, which C++ exceptions must not cross, so it is kept here and
// raised again when DispatchMessage returns.
thread_local std::exception_ptr PendingException;

TWindowData* DataOf(::HWND hwnd) {
    return reinterpret_cast<TWindowData*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

LRESULT CALLBACK HiddenWindowProc(::HWND hwnd, UINT msg, ::WPARAM wParam, ::LPARAM lParam) {
    if (msg == WM_NCDESTROY) {
        delete DataOf(hwnd);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    if (msg == kDestroyWindowMessage) {
        ::DestroyWindow(hwnd);
        return 0;
    }
    TWindowData* data = DataOf(hwnd);
    std::shared_ptr<TWndMethod> method;
    if (data) {
        std::lock_guard<std::mutex> guard(data->Lock);
        method = data->Method;
    }
    if (!method || !*method) return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    TMessage m{msg, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam), 0};
    try {
        (*method)(m);
    } catch (...) {
        if (!PendingException) PendingException = std::current_exception();
    }
    return static_cast<::LRESULT>(m.Result);
}

void RegisterHiddenClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = HiddenWindowProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kWindowClass;
        ::RegisterClassExW(&wc);
    });
}

::HWND Native(HWND hwnd) { return reinterpret_cast<::HWND>(hwnd); }
HWND Ours(::HWND hwnd) { return reinterpret_cast<HWND>(hwnd); }

void FromNative(const MSG& in, TMsg* out) {
    out->hwnd = Ours(in.hwnd);
    out->message = in.message;
    out->wParam = static_cast<WPARAM>(in.wParam);
    out->lParam = static_cast<LPARAM>(in.lParam);
    out->time = static_cast<DWORD>(in.time);
}

std::atomic<TTickClock*> InstalledClock{nullptr};

}  // namespace

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::GetCurrentThreadId()); }

bool PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ::PostThreadMessageW(threadId, msg, static_cast<::WPARAM>(wParam), static_cast<::LPARAM>(lParam)) != 0;
}

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageW(Native(hwnd), msg, static_cast<::WPARAM>(wParam), static_cast<::LPARAM>(lParam)) != 0;
}

void PostQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }

int GetMessage(TMsg* msg, HWND hwndFilter, UINT msgFilterMin, UINT msgFilterMax) {
    MSG m{};
    BOOL r = ::GetMessageW(&m, Native(hwndFilter), msgFilterMin, msgFilterMax);
    if (r != -1) FromNative(m, msg);
    return r == -1 ? -1 : r == 0 ? 0 : 1;
}

bool PeekMessage(TMsg* msg, HWND hwndFilter, UINT msgFilterMin, UINT msgFilterMax, UINT removeMsg) {
    MSG m{};
    if (!::PeekMessageW(&m, Native(hwndFilter), msgFilterMin, msgFilterMax, removeMsg)) return false;
    FromNative(m, msg);
    return true;
}

void WaitMessage() { ::WaitMessage(); }

LRESULT DispatchMessage(const TMsg* msg) {
    if (!msg) return 0;
    MSG m{};
    m.hwnd = Native(msg->hwnd);
    m.message = msg->message;
    m.wParam = static_cast<::WPARAM>(msg->wParam);
    m.lParam = static_cast<::LPARAM>(msg->lParam);
    m.time = msg->time;
    ::LRESULT r = ::DispatchMessageW(&m);
    if (PendingException) {
        std::exception_ptr e = PendingException;
        PendingException = nullptr;
        std::rethrow_exception(e);
    }
    return static_cast<LRESULT>(r);
}

HWND AllocateHWnd(TWndMethod method) {
    RegisterHiddenClass();
    ::HWND hwnd = ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) return 0;
    auto* data = new TWindowData;
    data->Method = std::make_shared<TWndMethod>(std::move(method));
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(data));
    return Ours(hwnd);
}

void DeallocateHWnd(HWND hwnd) {
    ::HWND h = Native(hwnd);
    if (!::IsWindow(h)) return;
    if (::GetWindowThreadProcessId(h, nullptr) == ::GetCurrentThreadId()) {
        ::DestroyWindow(h);
        return;
    }
    // Only the owning thread can destroy a window: the method goes now (no
    // message reaches it any more), the window when its thread next looks
    // at its messages. Timers on it are killed at once.
    if (TWindowData* data = DataOf(h)) {
        std::lock_guard<std::mutex> guard(data->Lock);
        data->Method.reset();
    }
    ::PostMessageW(h, kDestroyWindowMessage, 0, 0);
}

bool IsWindow(HWND hwnd) { return hwnd != 0 && ::IsWindow(Native(hwnd)) != 0; }

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    ::DWORD pid = 0;
    ::DWORD thread = hwnd ? ::GetWindowThreadProcessId(Native(hwnd), &pid) : 0;
    if (processId) *processId = static_cast<DWORD>(pid);
    return static_cast<DWORD>(thread);
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return static_cast<LRESULT>(
        ::DefWindowProcW(Native(hwnd), msg, static_cast<::WPARAM>(wParam), static_cast<::LPARAM>(lParam)));
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR idEvent, UINT elapse, TIMERPROC timerFunc) {
    // Our TIMERPROC and the system's have the same arguments in the same
    // registers; only the integer types' names differ.
    auto proc = reinterpret_cast<::TIMERPROC>(reinterpret_cast<void*>(timerFunc));
    return static_cast<UINT_PTR>(::SetTimer(Native(hwnd), idEvent, elapse, timerFunc ? proc : nullptr));
}

bool KillTimer(HWND hwnd, UINT_PTR idEvent) { return ::KillTimer(Native(hwnd), idEvent) != 0; }

// The tick clock: a manual clock changes what GetTickCount64 reports; the
// system's timers keep running on real time.
void SetTickClock(TTickClock* clock) { InstalledClock.store(clock); }

uint64_t GetTickCount64() {
    if (TTickClock* clock = InstalledClock.load()) return clock->Now();
    return static_cast<uint64_t>(::GetTickCount64());
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

TManualTickClock::~TManualTickClock() {
    TTickClock* self = this;
    InstalledClock.compare_exchange_strong(self, nullptr);
}

void TManualTickClock::Advance(uint64_t milliseconds) { FNow.fetch_add(milliseconds); }

}  // namespace orvane
