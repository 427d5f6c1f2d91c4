/*
 * Reports the process's executable path and its arguments on Linux. GetModuleFileNameA accepts
 * only a null module and copies the path that ModuleFileName reads from the /proc/self/exe link.
 * Arguments are kept as given, with null entries becoming empty strings.
 */
#include "platform/ProcessInfo.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane {

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
    if (module != nullptr || buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path = ModuleFileName();
    if (path.empty()) return 0;  // last error set by ModuleFileName
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // A path that does not fit with its terminator is cut and terminated, and size itself is
    // returned. For example, a 10-character path with size 8 copies 7 characters and returns 8.
    if (path.size() + 1 > size) {
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return DWORD(path.size());
}

std::string ModuleFileName() {
    std::string buf(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) {
        SetLastError(ErrnoToWinError(errno));
        return {};
    }
    // readlink writes no terminator, so the string is cut to the n bytes it returned.
    buf.resize(size_t(n));
    return buf;
}

std::string ExecutablePath() { return ParamStr(0); }

std::vector<std::string> Utf8Arguments(int argc, const char* const* argv) {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i] ? argv[i] : "");
    return out;
}

std::string Utf8ArgumentToAnsi(const std::string& argument) { return argument; }

}  // namespace orvane
