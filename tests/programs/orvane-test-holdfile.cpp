// Holds a file the way another program (an editor, a backup tool) would, so
// that the tests can show that the service's reads do not wait for it:
//   orvane-test-holdfile PATH
// On Linux it takes an exclusive flock, on Windows it opens the file for
// reading and writing without sharing. It prints "held" once it has the
// file (or "cannot hold: ..." and ends with 1), then keeps it until its
// standard input ends.
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvane-test-holdfile PATH\n");
        return 2;
    }
#ifdef _WIN32
    HANDLE file = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("cannot hold: error %lu\n", GetLastError());
        return 1;
    }
#else
    int fd = open(argv[1], O_RDWR);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        std::printf("cannot hold: %s\n", std::strerror(errno));
        return 1;
    }
#endif
    std::printf("held\n");
    std::fflush(stdout);
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
#ifdef _WIN32
    CloseHandle(file);
#else
    close(fd);
#endif
    return 0;
}
