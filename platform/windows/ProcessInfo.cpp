#include "platform/ProcessInfo.h"

#include "platform/CodePage.h"
#include "platform/windows/WindowsSdk.h"

#include <shellapi.h>

#include <string_view>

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

std::vector<std::string> Utf8Arguments(int argc, const char* const* argv) {
    std::vector<std::string> out;
    int count = 0;
    // The system's split of its own command line; the C runtime's argv went
    // through the ANSI code page and is only the fallback.
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) {
        for (int i = 0; i < argc; ++i) out.push_back(AnsiToUtf8(argv[i] ? argv[i] : ""));
        return out;
    }
    for (int i = 0; i < count; ++i) {
        const std::wstring_view arg(wide[i]);
        out.push_back(UnicodeToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(arg.data()), arg.size())));
    }
    ::LocalFree(wide);
    return out;
}

std::string Utf8ArgumentToAnsi(const std::string& argument) { return Utf8ToAnsi(argument); }

}  // namespace orvane
