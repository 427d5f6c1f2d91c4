/*
 * Maps Windows paths such as "C:\dir\file" onto folders below DriveRoot(), one folder per drive
 * letter, matching every component without regard to case. It then reads or rewrites regular files
 * there under flock locks. ParseWindowsPath normalises the path, and ResolveDrivePath walks it
 * with MatchEntry. OpenRegular, ReadAll and WriteAll do the I/O. Every failure is reported through
 * SetLastError with a Windows error code chosen by ErrorFromErrno.
 */
#include "platform/DrivePaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/posix/FileDescriptor.h"

namespace orvane {

namespace {

// Drive is the letter as written, in its original case. Components are left after ".", ".." and
// empty names are removed and trailing dots and blanks are trimmed.
struct TWindowsPath {
    char Drive = 0;
    std::vector<std::string> Components;
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Folds ASCII letters only, so bytes above 127 must match exactly in SameName.
char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

// Rejects control bytes and the seven reserved characters. Separators never reach this check
// because they already split the components.
bool ValidNameChar(unsigned char c) {
    if (c < 0x20) return false;
    switch (c) {
        case '<': case '>': case ':': case '"': case '|': case '?': case '*':
            return false;
        default:
            return true;
    }
}

// Splits "X:\a\b" into the letter and its normalised components.
bool ParseWindowsPath(const std::string& path, TWindowsPath& parsed) {
    // Requires at least "X:" plus a separator, so "C:" and "C:foo" are invalid names.
    if (path.size() < 3 || !IsAsciiLetter(path[0]) || path[1] != ':' || !IsSeparator(path[2])) return false;
    parsed.Drive = path[0];
    parsed.Components.clear();
    size_t pos = 3;
    // The "<=" takes a last component that has no separator after it. At pos == size the name is
    // empty and skipped. For example, "C:\a\\b\" gives {a, b}.
    while (pos <= path.size()) {
        size_t end = pos;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        std::string name = path.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            // ".." at the root stays at the root, so "C:\..\x" gives {x}.
            if (!parsed.Components.empty()) parsed.Components.pop_back();
            continue;
        }
        // Characters are checked before trimming, so "a?." is rejected rather than trimmed to
        // "a?".
        for (char c : name)
            if (!ValidNameChar(static_cast<unsigned char>(c))) return false;
        // Windows drops trailing dots and blanks of a name ("Vintra." is
        // "Vintra"); a name made only of them is not a name.
        while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
        if (name.empty()) return false;
        parsed.Components.push_back(std::move(name));
    }
    return true;
}

// The entry of folder that matches name regardless of case: an exact match
// first, else the first case-insensitive match in byte order, else name.
std::string MatchEntry(const std::string& folder, const std::string& name) {
    struct stat st;
    // An exact name that exists, even as a dangling link, is taken without scanning the folder.
    if (lstat((folder + "/" + name).c_str(), &st) == 0) return name;
    TDirectory dir(opendir(folder.c_str()));
    // An unreadable or missing folder keeps the name as given, and the later open reports the
    // error.
    if (!dir) return name;
    std::string best;
    bool found = false;
    while (dirent* entry = readdir(dir.get())) {
        std::string candidate = entry->d_name;
        // Picking the smallest name makes the choice independent of readdir order. With "Foo" and
        // "FOO" both present, "foo" resolves to "FOO", because 'O' sorts before 'o'.
        if (SameName(candidate, name) && (!found || candidate < best)) {
            best = candidate;
            found = true;
        }
    }
    return found ? best : name;
}

DWORD ErrorFromErrno(int error, const std::string& native) {
    switch (error) {
        case ENOENT: {
            // A missing file in an existing folder, or a missing folder.
            std::string folder = native.substr(0, native.rfind('/'));
            struct stat st;
            return (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? ERROR_FILE_NOT_FOUND
                                                                            : ERROR_PATH_NOT_FOUND;
        }
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        // The non-blocking flock in ReadDriveFile fails with this when another process holds the
        // file exclusively.
        case EWOULDBLOCK:
            return ERROR_SHARING_VIOLATION;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// Opens a regular file; folders, devices and pipes are refused as Windows
// refuses to open a folder as a file (O_NONBLOCK keeps a FIFO from
// blocking the open).
bool OpenRegular(const std::string& native, int flags, TFileDescriptor& file) {
    // The 0666 mode is used only when O_CREAT is in flags, and the umask still applies.
    file.Reset(open(native.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    if (!file) {
        SetLastError(ErrorFromErrno(errno, native));
        return false;
    }
    struct stat st;
    // fstat examines the object actually opened, so a path swapped after the open cannot pass the
    // check.
    if (fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Reads to the end; a file that holds more than maxSize bytes (also one
// that grows while it is read) fails with ERROR_NOT_ENOUGH_MEMORY.
bool ReadAll(int fd, const std::string& native, size_t maxSize, std::string& data) {
    data.clear();
    struct stat st;
    // Rejects a file that is already too big before reading it. If fstat fails, the loop below
    // still enforces maxSize.
    if (fstat(fd, &st) == 0 && uint64_t(st.st_size) > maxSize) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetLastError(ErrorFromErrno(errno, native));
            return false;
        }
        if (n == 0) return true;
        // data.size() never exceeds maxSize, so the subtraction cannot wrap. For example, with
        // maxSize 100, 90 bytes held and 20 more read, 20 > 10 fails.
        if (size_t(n) > maxSize - data.size()) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        data.append(buffer, size_t(n));
    }
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // Writes from offset 0 over the old content. A zero-byte write counts as failure so the
        // loop cannot spin.
        ssize_t n = pwrite(fd, data.data() + done, data.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    // Cuts off the tail of an old content that was longer than the new one.
    return ftruncate(fd, off_t(data.size())) == 0;
}

}  // namespace

// Reads the root from ORVANE_DRIVES, falling back to the fixed folder when the variable is unset
// or empty. Trailing slashes are dropped, but "/" alone is kept.
std::string DriveRoot() {
    const char* root = std::getenv("ORVANE_DRIVES");
    if (!root || !*root) return "/var/lib/orvane/drives";
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

// Each component is matched inside the folder resolved so far. A component that is not found keeps
// its spelling, so the rest of the path is still built. For example, "c:\x" finds a folder named
// "C".
bool ResolveDrivePath(const std::string& path, std::string& native) {
    TWindowsPath parsed;
    if (!ParseWindowsPath(path, parsed)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    std::string current = DriveRoot();
    current += "/" + MatchEntry(current, std::string(1, parsed.Drive));
    for (const std::string& name : parsed.Components) current += "/" + MatchEntry(current, name);
    native = current;
    return true;
}

// Returns the normalised form with backslashes, or the input unchanged if it does not parse. For
// example, "C:/a/./b/../" gives "C:\a", and "C:\." gives "C:\".
std::string ExpandFileName(const std::string& path) {
    TWindowsPath parsed;
    if (!ParseWindowsPath(path, parsed)) return path;
    std::string expanded{parsed.Drive, ':'};
    for (const std::string& name : parsed.Components) expanded += "\\" + name;
    if (parsed.Components.empty()) expanded += "\\";
    return expanded;
}

bool ReadDriveFile(const std::string& path, TShareMode share, std::string& data, size_t maxSize) {
    std::string native;
    if (!ResolveDrivePath(path, native)) return false;
    TFileDescriptor file;
    if (!OpenRegular(native, O_RDONLY, file)) return false;
    // A shared lock lets readers overlap but waits out UpdateDriveFile's exclusive lock. With
    // smDenyWrite it fails at once instead, with ERROR_SHARING_VIOLATION.
    int lock = share == TShareMode::smDenyWrite ? (LOCK_SH | LOCK_NB) : LOCK_SH;
    while (flock(file.Get(), lock) != 0) {
        if (errno == EINTR) continue;
        SetLastError(ErrorFromErrno(errno, native));
        return false;
    }
    return ReadAll(file.Get(), native, maxSize, data);
}

// Holds the exclusive lock from the read through the write, for as long as the descriptor stays
// open, so concurrent updates cannot lose each other's edits. edit works on a copy of the content.
bool UpdateDriveFile(const std::string& path, bool create, const std::function<bool(std::string& data)>& edit,
                     size_t maxSize) {
    std::string native;
    if (!ResolveDrivePath(path, native)) return false;
    TFileDescriptor file;
    if (!OpenRegular(native, O_RDWR | (create ? O_CREAT : 0), file)) return false;
    while (flock(file.Get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        SetLastError(ErrorFromErrno(errno, native));
        return false;
    }
    std::string before;
    if (!ReadAll(file.Get(), native, maxSize, before)) return false;
    std::string after = before;
    // An edit that returns false ends the update with nothing written.
    if (!edit(after)) return false;
    // Unchanged content is neither rewritten nor synced.
    if (after == before) return true;
    if (!WriteAll(file.Get(), after) || fsync(file.Get()) != 0) {
        SetLastError(ErrorFromErrno(errno, native));
        return false;
    }
    return true;
}

}  // namespace orvane
