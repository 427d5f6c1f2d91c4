/*
 * Swaps the process-wide descriptors 0 and 1 with dup and dup2, and the destructors restore the
 * saved copies. Any code in this process that reads standard input or writes standard output sees
 * the pipe or the file while the object lives.
 */
#include "tests/support/Terminal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/ScmHarness.h"

namespace orvane::test {

TStdinFeed::TStdinFeed() {
    FSaved = dup(0);
    int p[2];
    if (pipe(p) != 0) std::abort();
    // After this, fd 0 is the pipe's read end; the original read descriptor is closed because fd 0
    // now holds it.
    dup2(p[0], 0);
    close(p[0]);
    FWrite = p[1];
}

TStdinFeed::~TStdinFeed() {
    End();
    dup2(FSaved, 0);
    close(FSaved);
}

void TStdinFeed::Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(FWrite, bytes.data() + done, bytes.size() - done);
        // A zero or failed write stops the loop, and the unwritten bytes are dropped.
        if (n <= 0) break;
        done += size_t(n);
    }
}

void TStdinFeed::End() {
    if (FWrite >= 0) close(FWrite);
    FWrite = -1;
}

void TStdinFeed::Closed() {
    End();
    close(0);
}

TStdoutCapture::TStdoutCapture() {
    char path[] = "/tmp/orvane-stdout-XXXXXX";
    int fd = mkstemp(path);
    FPath = path;
    // Flushing first sends output that is already buffered to the old target, not into the capture
    // file.
    std::fflush(stdout);
    FSaved = dup(1);
    dup2(fd, 1);
    close(fd);
}

TStdoutCapture::~TStdoutCapture() {
    std::fflush(stdout);
    dup2(FSaved, 1);
    close(FSaved);
    unlink(FPath.c_str());
}

std::string TStdoutCapture::Text() const {
    std::fflush(stdout);
    return ReadTextFile(FPath);
}

}  // namespace orvane::test
