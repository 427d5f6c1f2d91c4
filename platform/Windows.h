// The few Windows basics that the rest of the platform layer keeps at its
// surface: the integer types of the Win32 signatures, the per-thread last
// error, the error numbers this layer produces and their system texts.
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

using DWORD = uint32_t;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;
// A window is a number handed out by AllocateHWnd; 0 means "no window".
using HWND = uintptr_t;

// Error numbers as Windows defines them. Every code that a platform unit
// leaves in GetLastError must have a row in the text table of Windows.cpp.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

// The calling thread's last error, as left by the last failing call of this
// layer (successful calls do not reset it, as on Windows).
DWORD GetLastError();
void SetLastError(DWORD code);

// The system's text for an error number, with trailing blanks, control
// characters and full stops removed ("The system cannot find the file
// specified"). A number without a row gives "Unknown error %d" rather than
// an empty text, so a log entry never loses the number.
std::string SysErrorMessage(DWORD code);

}  // namespace orvane
