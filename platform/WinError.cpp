/*
 * Maps POSIX errno values to Windows error numbers through one table. It also builds the EOSError
 * text for a Windows error number and raises it. RaiseLastOSError without an argument takes the
 * last error and goes through the same text.
 */
#include "platform/WinError.h"

#include <cerrno>

namespace orvane {

namespace {

struct TErrnoMap {
    int Errno;
    DWORD Code;
};

// Several errno values share one Windows code, so the table maps in one direction only. The lookup
// takes the first row that matches, and an errno of 0 gives ERROR_SUCCESS.
const TErrnoMap kErrnoMap[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {ENXIO, ERROR_NOT_READY},
    {ENODEV, ERROR_NOT_READY},
    {EROFS, ERROR_WRITE_PROTECT},
    {EBUSY, ERROR_SHARING_VIOLATION},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ECONNRESET, ERROR_BROKEN_PIPE},
    {ENOSPC, ERROR_DISK_FULL},
#ifdef EDQUOT  // not in the Windows C runtime's errno set
    {EDQUOT, ERROR_DISK_FULL},
#endif
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {ENOSYS, ERROR_NOT_SUPPORTED},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
};

}  // namespace

DWORD ErrnoToWinError(int err) {
    for (const TErrnoMap& m : kErrnoMap)
        if (m.Errno == err) return m.Code;
    // Any errno value the table lacks, including one left out because the platform does not define
    // it, comes back as this general failure.
    return ERROR_GEN_FAILURE;
}

void RaiseLastOSError() { RaiseLastOSError(GetLastError()); }

std::string OSErrorText(DWORD code) {
    // A code of 0 gets a fixed sentence instead of the code-and-text form.
    if (code == 0) return "A call to an OS function failed";
    return Format("System Error.  Code: %d.\r\n%s", {Arg(code), Arg(SysErrorMessage(code))});
}

void RaiseLastOSError(DWORD code) { throw EOSError(int(code), OSErrorText(code)); }

}  // namespace orvane
