// An owned Linux file descriptor (file, socket, pipe end, eventfd, ...):
// closed when its owner goes, on every way out of a scope, unless it was
// handed on with Release. Move-only, so one descriptor has one owner.
//
// Descriptors handed to callers as handles of the Windows-style interface
// (a TSocket of socket(), say) are not held here: their owner is the caller,
// who closes them through that interface.
#pragma once

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace orvane {

class TFileDescriptor {
public:
    TFileDescriptor() = default;
    // Takes a descriptor (or -1, for none; a failed open can be given as it is).
    explicit TFileDescriptor(int fd) : FFd(fd) {}
    ~TFileDescriptor() { Reset(); }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    TFileDescriptor(TFileDescriptor&& other) noexcept : FFd(other.Release()) {}
    TFileDescriptor& operator=(TFileDescriptor&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    explicit operator bool() const { return Valid(); }

    // Closes the descriptor held (if any) and takes fd in its place.
    void Reset(int fd = -1) noexcept {
        if (FFd >= 0 && FFd != fd) ::close(FFd);
        FFd = fd;
    }
    // Gives the descriptor up without closing it.
    int Release() noexcept { return std::exchange(FFd, -1); }
    // Closes now and reports the result, for writers that must know whether
    // the last of their data reached the file: 0, or -1 with errno set.
    int Close() noexcept {
        if (FFd < 0) return 0;
        return ::close(std::exchange(FFd, -1));
    }

private:
    int FFd = -1;
};

// An open folder listing (opendir), closed with its owner.
struct TCloseDirectory {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using TDirectory = std::unique_ptr<DIR, TCloseDirectory>;

// A pipe (pipe2 flags) and a connected socket pair, each end with its owner;
// false with errno set.
inline bool OpenPipe(TFileDescriptor& readEnd, TFileDescriptor& writeEnd, int flags) {
    int fds[2];
    if (::pipe2(fds, flags) != 0) return false;
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
    return true;
}

inline bool OpenSocketPair(int domain, int type, TFileDescriptor& first, TFileDescriptor& second) {
    int fds[2];
    if (::socketpair(domain, type, 0, fds) != 0) return false;
    first.Reset(fds[0]);
    second.Reset(fds[1]);
    return true;
}

}  // namespace orvane
