#include "platform/Threads.h"

namespace orvane {

TThread::~TThread() {
    // Normally already waited for by the owner or a derived destructor.
    if (FThread.joinable()) FThread.join();
}

void TThread::Start() {
    std::unique_lock<std::mutex> lock(FLock);
    if (FThread.joinable() || FFinished) return;
    FThread = std::thread([this] {
        {
            std::lock_guard<std::mutex> started(FLock);
            FThreadId = GetCurrentThreadId();
        }
        FStarted.notify_all();
        try {
            Execute();
        } catch (...) {
            // Execute is expected to handle its own failures; one that does
            // not must not take the process down with it.
        }
        DoTerminate();
        FFinished = true;
    });
    FStarted.wait(lock, [this] { return FThreadId != 0; });
}

int TThread::WaitFor() {
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(FLock);
        t = std::move(FThread);
    }
    if (t.joinable()) t.join();
    return FReturnValue;
}

}  // namespace orvane
