/*
 * Holds the one process-wide exception handler behind a mutex.
 */
#include "platform/Messages.h"

#include <mutex>

namespace orvane {

namespace {

std::mutex ExceptionHandlerLock;
TApplicationExceptionHandler ExceptionHandler;

}  // namespace

void SetApplicationHandleException(TApplicationExceptionHandler handler) {
    std::lock_guard<std::mutex> guard(ExceptionHandlerLock);
    ExceptionHandler = std::move(handler);
}

bool ApplicationHandleException(TObject* sender) {
    TApplicationExceptionHandler handler;
    {
        std::lock_guard<std::mutex> guard(ExceptionHandlerLock);
        // The handler is copied under the lock and called outside it, so it may replace the
        // handler without deadlock.
        handler = ExceptionHandler;
    }
    if (!handler) return false;
    handler(sender);
    return true;
}

}  // namespace orvane
