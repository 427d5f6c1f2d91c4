// Windows drive-letter paths on this platform, and the whole-file reads and
// writes that the line list and the INI functions are built on.
//
// The system names its files by Windows paths ("E:\VintraData.Dat",
// "c:\Vintra\vavurozovudu\database.ini"). Here drive X is the folder (or link)
// X under the drive root: $ORVANE_DRIVES, default /var/lib/orvane/drives. A
// removable stick is attached with a link such as E -> /media/usbkey.
//
// Resolution follows the Windows file system: '\' and '/' separate; empty
// and "." components vanish; ".." goes up but never above the drive's root;
// trailing dots and blanks of a name are dropped; and every component, the
// letter included, is matched against what exists without regard to ASCII
// letter case (an exact match wins; among several others the first in byte
// order), so "C:\Vintra\VavuroZovudu" and "c:\Vintra\vavurozovudu" are the
// same folder. Components that do not exist are kept as written (a file
// about to be created). Anything that is not an absolute path on a drive
// letter is malformed and resolves to nothing: ":\x", "E::\x", "EF:\x",
// "E:x", "\x", UNC names, names with < > : " | ? * or control characters.
// A resolved path therefore always lies under <root>/<letter>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Windows.h"

namespace orvane {

// The folder that holds one entry per drive letter.
std::string DriveRoot();

// The native path for a Windows path, or false (ERROR_INVALID_NAME in
// GetLastError) when the path is malformed.
bool ResolveDrivePath(const std::string& path, std::string& native);

// The fully expanded Windows form of a path, as used in messages:
// separators become '\', "." and ".." are applied, the text is otherwise
// kept as written ("c:\Vintra\x\..\y.ini" -> "c:\Vintra\y.ini"). A malformed
// path comes back unchanged.
std::string ExpandFileName(const std::string& path);

// How a whole-file read shares the file with writers of this layer (which
// hold an exclusive advisory lock while they write; Linux has no mandatory
// share modes, so that is as far as denial goes).
enum class TShareMode {
    smWaitForWriters,  // wait until a writer is done
    smDenyWrite,       // fail with ERROR_SHARING_VIOLATION while one writes
};

// Reads a whole regular file of at most maxSize bytes. False with a Windows
// error in GetLastError: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND (folder
// or drive missing), ERROR_ACCESS_DENIED (also for folders and devices),
// ERROR_INVALID_NAME, ERROR_SHARING_VIOLATION, ERROR_NOT_ENOUGH_MEMORY
// (larger than maxSize), ERROR_GEN_FAILURE (read error).
bool ReadDriveFile(const std::string& path, TShareMode share, std::string& data, size_t maxSize = SIZE_MAX);

// Rewrites a file in place under an exclusive lock: edit receives the
// current content (empty for a file that does not exist yet) and changes
// it; returning false abandons the write (edit sets the last error). The
// file is created when create is true and it is missing; its folder must
// exist. Nothing is written when the content stays the same. False with a
// Windows error as for ReadDriveFile, or ERROR_WRITE_PROTECT,
// ERROR_DISK_FULL.
bool UpdateDriveFile(const std::string& path, bool create, const std::function<bool(std::string& data)>& edit,
                     size_t maxSize = SIZE_MAX);

}  // namespace orvane
