#include "platform/ProcessInfo.h"

#include "platform/windows/WindowsSdk.h"

namespace orvane {

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
    return ::GetModuleFileNameA(static_cast<::HMODULE>(module), buffer, size);
}

std::string ModuleFileName() {
    // Paths may be longer than MAX_PATH; grow until the path fits.
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameA(nullptr, path.data(), DWORD(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string ExecutablePath() { return ModuleFileName(); }

}  // namespace orvane
