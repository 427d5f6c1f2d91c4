// TTimer: a component that runs OnTimer every Interval milliseconds on the
// thread that created it, from that thread's message loop.
#pragma once

#include <functional>

#include "runtime/Classes.h"
#include "platform/Messages.h"
#include "runtime/SysUtils.h"

namespace orvane {

using TNotifyEvent = std::function<void(TObject* sender)>;

// The operating system refused a resource (here: a timer).
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};

// The timer owns a hidden window of the creating thread and a window timer
// (id 1) on it. The window timer is armed exactly while Enabled is true,
// Interval is not 0 and OnTimer is assigned; every change of one of these
// kills it and, when all three hold again, arms a new one, so the next tick
// comes a full Interval after the change. Setting Enabled to false from
// inside OnTimer therefore guarantees that no tick is queued while the
// handler works, and setting it back to true starts a fresh period.
//
// Ticks arrive as WM_TIMER on the creating thread and run OnTimer when that
// thread dispatches them. An exception from OnTimer goes to the
// application's exception handler (ApplicationHandleException) when one is
// installed, else it propagates out of DispatchMessage.
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner = nullptr);
    ~TTimer() override;

    bool Enabled() const { return FEnabled; }
    // Raises EOutOfResources "Not enough timers available" when the window
    // timer cannot be armed; Enabled keeps the new value.
    void SetEnabled(bool value);
    UINT Interval() const { return FInterval; }
    void SetInterval(UINT value);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent value);

    // The hidden window that receives the ticks.
    HWND Handle() const { return FWindowHandle; }

protected:
    // Runs OnTimer; called for every tick.
    virtual void Timer();

private:
    void UpdateTimer();
    void WndProc(TMessage& message);

    UINT FInterval = 1000;
    HWND FWindowHandle = 0;
    TNotifyEvent FOnTimer;
    bool FEnabled = true;
};

}  // namespace orvane
