// Raising operating-system errors (EOSError, in SysUtils.h), and the Windows
// number for a POSIX one. The numbers, their texts and the last error are in
// Windows.h.
#pragma once

#include <string>

#include "runtime/SysUtils.h"
#include "platform/Windows.h"

namespace orvane {

// The Windows error number for a POSIX errno value (ERROR_GEN_FAILURE for
// the values without a counterpart).
DWORD ErrnoToWinError(int err);

// Raises EOSError for the last error: "System Error.  Code: %d.\r\n%s" with
// the number and its text, or "A call to an OS function failed" when the
// last error is 0.
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(DWORD code);
// The text RaiseLastOSError(code) raises.
std::string OSErrorText(DWORD code);

}  // namespace orvane
