#include "platform/ProcessInfo.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace orvane {

namespace {

std::mutex gCommandLineLock;
std::string gCommandLine;

bool NeedsQuotes(const std::string& arg) {
    if (arg.empty()) return true;
    for (unsigned char c : arg)
        if (c <= ' ') return true;
    return false;
}

// Takes the next argument from p; returns the position after it. Leading
// separators and empty quotation-mark pairs are skipped first.
const char* NextParam(const char* p, std::string& param) {
    param.clear();
    for (;;) {
        while (*p != 0 && static_cast<unsigned char>(*p) <= ' ') ++p;
        if (p[0] == '"' && p[1] == '"')
            p += 2;
        else
            break;
    }
    while (static_cast<unsigned char>(*p) > ' ') {
        if (*p == '"') {
            ++p;
            while (*p != 0 && *p != '"') param += *p++;
            if (*p != 0) ++p;
        } else {
            param += *p++;
        }
    }
    return p;
}

}  // namespace

void SetCommandLine(int argc, const char* const* argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        if (i > 0) line += ' ';
        line += NeedsQuotes(arg) ? "\"" + arg + "\"" : arg;
    }
    std::lock_guard<std::mutex> lock(gCommandLineLock);
    gCommandLine = line;
}

std::string GetCommandLineA() {
    std::lock_guard<std::mutex> lock(gCommandLineLock);
    return gCommandLine;
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> out;
    const char* p = commandLine.c_str();
    std::string param;
    // Argument 0, the program, is always there, even when empty.
    p = NextParam(p, param);
    out.push_back(param);
    for (;;) {
        p = NextParam(p, param);
        if (param.empty()) break;
        out.push_back(param);
    }
    return out;
}

int ParamCount() { return int(SplitCommandLine(GetCommandLineA()).size()) - 1; }

std::string ParamStr(int index) {
    // Argument 0 is the executable as the system knows it, like on Windows.
    if (index == 0) return ModuleFileName();
    std::vector<std::string> params = SplitCommandLine(GetCommandLineA());
    if (index < 0 || size_t(index) >= params.size()) return {};
    return params[size_t(index)];
}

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
    buf.resize(size_t(n));
    return buf;
}

}  // namespace orvane
