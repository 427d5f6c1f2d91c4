#include "platform/DrivePaths.h"

#include "platform/windows/WindowsSdk.h"

namespace orvane {

namespace {

// Closes the handle on every way out.
struct TFileHandle {
    HANDLE Handle = INVALID_HANDLE_VALUE;
    ~TFileHandle() {
        if (Handle != INVALID_HANDLE_VALUE) ::CloseHandle(Handle);
    }
};

// Opens an existing (or, with create, a new) regular file. A folder is
// refused as Windows refuses it: access denied.
bool Open(const std::string& path, DWORD access, DWORD share, DWORD disposition, TFileHandle& file) {
    file.Handle = ::CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file.Handle == INVALID_HANDLE_VALUE) return false;
    if (::GetFileType(file.Handle) != FILE_TYPE_DISK) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

// Reads to the end; a file of more than maxSize bytes (also one that grows
// while it is read) fails with ERROR_NOT_ENOUGH_MEMORY.
bool ReadAll(HANDLE file, size_t maxSize, std::string& data) {
    data.clear();
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file, &size) && uint64_t(size.QuadPart) > maxSize) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    char buffer[65536];
    for (;;) {
        ::DWORD n = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) return false;
        if (n == 0) return true;
        if (size_t(n) > maxSize - data.size()) {
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        data.append(buffer, n);
    }
}

bool WriteAll(HANDLE file, const std::string& data) {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
    size_t done = 0;
    while (done < data.size()) {
        ::DWORD n = 0;
        DWORD chunk = DWORD(std::min<size_t>(data.size() - done, 1u << 20));
        if (!::WriteFile(file, data.data() + done, chunk, &n, nullptr)) return false;
        done += n;
    }
    return ::SetEndOfFile(file) && ::FlushFileBuffers(file);
}

}  // namespace

// Windows has drives of its own: no folder stands for them.
std::string DriveRoot() { return {}; }

bool ResolveDrivePath(const std::string& path, std::string& native) {
    native = path;
    return true;
}

std::string ExpandFileName(const std::string& path) {
    char buffer[MAX_PATH * 4];
    DWORD n = ::GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    if (n == 0 || n >= sizeof buffer) return path;
    return std::string(buffer, n);
}

bool ReadDriveFile(const std::string& path, TShareMode share, std::string& data, size_t maxSize) {
    // Share modes decide at once: a reader that lets writers in reads what
    // is there; one that denies writing fails while a writer has the file.
    DWORD shareMode = share == TShareMode::smDenyWrite ? FILE_SHARE_READ
                                                       : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    TFileHandle file;
    if (!Open(path, GENERIC_READ, shareMode, OPEN_EXISTING, file)) return false;
    return ReadAll(file.Handle, maxSize, data);
}

bool UpdateDriveFile(const std::string& path, bool create, const std::function<bool(std::string& data)>& edit,
                     size_t maxSize) {
    // Writers take the file for themselves; another writer waits its turn.
    TFileHandle file;
    for (;;) {
        if (Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, create ? OPEN_ALWAYS : OPEN_EXISTING, file))
            break;
        if (::GetLastError() != ERROR_SHARING_VIOLATION) return false;
        ::Sleep(10);
    }
    std::string before;
    if (!ReadAll(file.Handle, maxSize, before)) return false;
    std::string after = before;
    if (!edit(after)) return false;
    if (after == before) return true;
    return WriteAll(file.Handle, after);
}

}  // namespace orvane
