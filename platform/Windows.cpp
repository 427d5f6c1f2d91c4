/*
 * Keeps the per-thread last error of this layer and turns error numbers into fixed English texts.
 * SetLastError and GetLastError only write and read a thread-local value. SysErrorMessage scans
 * the text table from start to end, falls back to a numbered "Unknown error" text, and trims the
 * end of what it finds.
 */
#include "platform/Windows.h"

#include "platform/SysUtils.h"

namespace orvane {

namespace {

// Each thread sees only its own value, and a new thread starts at ERROR_SUCCESS.
thread_local DWORD LastError = ERROR_SUCCESS;

struct TErrorText {
    DWORD Code;
    const char* Text;
};

// The texts as the system's message table words them (English).
constexpr TErrorText ErrorTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough storage is available to process this command."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
    {ERROR_INVALID_THREAD_ID, "Invalid thread identifier."},
    {ERROR_NO_SYSTEM_RESOURCES, "Insufficient system resources exist to complete the requested service."},
    {ERROR_NOT_ENOUGH_QUOTA, "Not enough quota is available to process this command."},
};

}  // namespace

DWORD GetLastError() { return LastError; }

void SetLastError(DWORD code) { LastError = code; }

std::string SysErrorMessage(DWORD code) {
    std::string text;
    for (const TErrorText& row : ErrorTexts)
        if (row.Code == code) text = row.Text;
    // A code without a row, such as ERROR_INVALID_SERVICE_CONTROL (1052), gives "Unknown error
    // 1052" and skips the trimming.
    if (text.empty()) return Format("Unknown error %d", {Arg(static_cast<long long>(code))});
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) text.pop_back();
    return text;
}

}  // namespace orvane
