/*
 * Drives TTimer from a hidden window: each setter that changes Enabled, Interval or OnTimer calls
 * UpdateTimer, which kills window timer 1 and re-arms it only when all three allow. Ticks come
 * back as WM_TIMER to WndProc, which runs Timer.
 */
#include "platform/ExtCtrls.h"

namespace orvane {

namespace {
constexpr UINT_PTR TimerId = 1;
}

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
    FWindowHandle = AllocateHWnd([this](TMessage& message) { WndProc(message); });
}

TTimer::~TTimer() {
    FEnabled = false;
    KillTimer(FWindowHandle, TimerId);
    DeallocateHWnd(FWindowHandle);
}

void TTimer::SetEnabled(bool value) {
    if (value == FEnabled) return;
    FEnabled = value;
    UpdateTimer();
}

void TTimer::SetInterval(UINT value) {
    if (value == FInterval) return;
    FInterval = value;
    UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent value) {
    // Handlers cannot be compared; assigning one always re-arms.
    FOnTimer = std::move(value);
    UpdateTimer();
}

void TTimer::UpdateTimer() {
    KillTimer(FWindowHandle, TimerId);
    if (FInterval != 0 && FEnabled && FOnTimer) {
        // SetTimer returns 0 on failure; the field was already stored, so the property keeps its
        // new value even though no timer runs.
        if (SetTimer(FWindowHandle, TimerId, FInterval, nullptr) == 0)
            throw EOutOfResources("Not enough timers available");
    }
}

void TTimer::WndProc(TMessage& message) {
    if (message.Msg != WM_TIMER) {
        message.Result = DefWindowProc(FWindowHandle, message.Msg, message.WParam, message.LParam);
        return;
    }
    try {
        Timer();
    } catch (...) {
        // With no handler installed, the exception leaves DispatchMessage for the caller's loop.
        if (!ApplicationHandleException(this)) throw;
    }
}

void TTimer::Timer() {
    if (FOnTimer) FOnTimer(this);
}

}  // namespace orvane
