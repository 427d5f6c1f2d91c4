// TThread: an object that runs Execute on a thread of its own.
//
// A thread is created without running; Start runs Execute and returns once
// the thread has its id (so messages can be posted to it at once). When
// Execute returns, DoTerminate runs on the same thread. Whoever owns the
// object waits for it (WaitFor) before destroying it; a derived class whose
// Execute uses its own members calls WaitFor in its destructor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/Messages.h"

namespace orvane {

class TThread {
public:
    TThread() = default;
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Runs Execute on a new thread (once).
    void Start();
    // Asks Execute to end; it looks at Terminated() itself.
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    // Waits until the thread has ended; returns ReturnValue. Returns at once
    // for a thread that was never started.
    int WaitFor();
    bool Finished() const { return FFinished; }
    // The message-queue id of the thread (0 before Start).
    DWORD ThreadID() const { return FThreadId; }
    int ReturnValue() const { return FReturnValue; }

protected:
    virtual void Execute() = 0;
    // Runs on the thread after Execute.
    virtual void DoTerminate() {}
    void SetReturnValue(int value) { FReturnValue = value; }

private:
    std::thread FThread;
    std::mutex FLock;
    std::condition_variable FStarted;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::atomic<DWORD> FThreadId{0};
    std::atomic<int> FReturnValue{0};
};

}  // namespace orvane
