#include "platform/WinSock.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace orvane {

namespace {

// Shared between a caller and its lookup worker; whichever lets go last
// frees it, so an abandoned worker writes into memory that is still there.
struct TLookup {
    std::mutex Lock;  // guards Done, Result, Address
    std::condition_variable Finished;
    bool Done = false;
    int Result = 0;
    TInAddr Address;
};

int Report(int code) {
    WSASetLastError(code);
    return code;
}

}  // namespace

int gethostbyname(const std::string& host, TInAddr& address, int timeoutMs) {
    if (timeoutMs <= 0) return Report(ResolveHost(host, address));
    auto state = std::make_shared<TLookup>();
    try {
        std::thread([state, host] {
            TInAddr found;
            int rc = ResolveHost(host, found);
            std::lock_guard<std::mutex> guard(state->Lock);
            state->Result = rc;
            state->Address = found;
            state->Done = true;
            state->Finished.notify_all();
        }).detach();
    } catch (const std::exception&) {
        // No thread to be had: report it as the lack of resources it is.
        return Report(WSAENOBUFS);
    }
    std::unique_lock<std::mutex> lock(state->Lock);
    if (!state->Finished.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state->Done; }))
        return Report(WSAETIMEDOUT);
    address = state->Address;
    return Report(state->Result);
}

}  // namespace orvane
