/*
 * Forwards the thread's last error and message formatting to the system, and turns an error code
 * into short message text.
 */
#include "platform/Windows.h"

#include "runtime/SysUtils.h"
#include "platform/windows/WindowsSdk.h"

namespace orvane {

DWORD GetLastError() { return ::GetLastError(); }

void SetLastError(DWORD code) { ::SetLastError(code); }

// Trimmed like WSAErrorText: trailing spaces, line ends and full stops go, and a code without
// system text gives "Unknown error" with the number.
std::string SysErrorMessage(DWORD code) {
    char buffer[1024];
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                               nullptr, code, 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) text.pop_back();
    if (text.empty()) return Format("Unknown error %d", {Arg(static_cast<long long>(code))});
    return text;
}

// arguments reaches the system unchanged, only retyped.
DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId, DWORD languageId, char* buffer, DWORD size,
                     void* arguments) {
    return ::FormatMessageA(flags, source, messageId, languageId, buffer, size,
                            static_cast<va_list*>(arguments));
}

}  // namespace orvane
