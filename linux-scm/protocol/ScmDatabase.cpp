/*
 * Keeps one Key=Value text file per registered service in the service folder and answers every
 * query by reading the whole folder again. Each change (Create, MarkForDelete, Remove) first takes
 * the exclusive flock on scm.lock through TWriteLock. It then looks at the current records,
 * comparing names without regard to case, and writes through WriteRecord. WriteRecord writes a
 * temporary file and renames it over the record. List, Find and Prepare(false) take no lock,
 * because a rename never exposes a partly written record.
 */
#include "linux-scm/protocol/ScmDatabase.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/WinNls.h"
#include "platform/posix/FileDescriptor.h"

namespace orvane {

namespace {

// List only reads entries whose names are longer than this suffix and end in it, so scm.lock,
// scm.sock and leftover "*.service.tmp" files are passed over.
const char kRecordSuffix[] = ".service";

// Errors that mean "this folder is not ours to write" all read as access
// denied, which is what the Windows manager answers to an unprivileged caller.
DWORD WriteError(int err) {
    if (err == EACCES || err == EPERM || err == EROFS) return ERROR_ACCESS_DENIED;
    return ErrnoToWinError(err);
}

// Creates each prefix of the path in turn: "/var/lib/x" gives "" (skipped), "/var", "/var/lib",
// "/var/lib/x". An existing component counts as success.
DWORD MakeFolders(const std::string& path) {
    std::string partial;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        partial = path.substr(0, next);
        pos = next + 1;
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return WriteError(errno);
    }
    struct stat st {};
    // mkdir also reports EEXIST when the last component is a plain file, so this stat is what
    // tells a usable folder from a file.
    if (stat(path.c_str(), &st) != 0) return ErrnoToWinError(errno);
    if (!S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
    return ERROR_SUCCESS;
}

// ASCII letters are lowered, so names that differ only in ASCII case share one file. Any byte
// outside [a-z0-9-_.] becomes %xx. For example "My Svc" gives "my%20svc.service".
std::string RecordFileName(const std::string& name) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.')
            out += char(c);
        else if (c >= 'A' && c <= 'Z')
            out += char(c - 'A' + 'a');
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + kRecordSuffix;
}

// Scalar fields are written once each in a fixed order, and numbers are written in decimal. Each
// dependency and environment entry gets its own repeated line, which Parse collects back into the
// vectors.
std::string Serialize(const TServiceRecord& r) {
    std::string s;
    auto line = [&s](const char* key, const std::string& value) {
        s += key;
        s += '=';
        s += value;
        s += '\n';
    };
    line("Name", r.Name);
    line("DisplayName", r.DisplayName);
    line("ServiceType", std::to_string(r.ServiceType));
    line("StartType", std::to_string(r.StartType));
    line("ErrorControl", std::to_string(r.ErrorControl));
    line("ImagePath", r.ImagePath);
    line("LoadOrderGroup", r.LoadOrderGroup);
    line("TagId", std::to_string(r.TagId));
    for (const std::string& d : r.Dependencies) line("Dependency", d);
    line("ServiceStartName", r.ServiceStartName);
    line("Password", r.Password);
    for (const std::string& e : r.Environment) line("Environment", e);
    line("DeletePending", r.DeletePending ? "1" : "0");
    return s;
}

// Text without leading digits reads as 0.
DWORD ToDword(const std::string& v) { return DWORD(std::strtoul(v.c_str(), nullptr, 10)); }

// Each line is split at its first '=', so "Environment=PATH=/bin" keeps the value "PATH=/bin".
// Lines without '=' and unknown keys are ignored, and a repeated scalar key keeps its last value.
// The record fails without a non-empty Name.
bool Parse(const std::string& text, TServiceRecord& r) {
    r = TServiceRecord{};
    size_t pos = 0;
    bool named = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "Name") r.Name = value, named = true;
        else if (key == "DisplayName") r.DisplayName = value;
        else if (key == "ServiceType") r.ServiceType = ToDword(value);
        else if (key == "StartType") r.StartType = ToDword(value);
        else if (key == "ErrorControl") r.ErrorControl = ToDword(value);
        else if (key == "ImagePath") r.ImagePath = value;
        else if (key == "LoadOrderGroup") r.LoadOrderGroup = value;
        else if (key == "TagId") r.TagId = ToDword(value);
        else if (key == "Dependency") r.Dependencies.push_back(value);
        else if (key == "ServiceStartName") r.ServiceStartName = value;
        else if (key == "Password") r.Password = value;
        else if (key == "Environment") r.Environment.push_back(value);
        else if (key == "DeletePending") r.DeletePending = value == "1";
    }
    return named && !r.Name.empty();
}

// Reads until read() returns 0 (end of file) or -1. Only a clean end of file counts as success.
bool ReadFile(const std::string& path, std::string& out) {
    TFileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    out.clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fd.Get(), buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    return n == 0;
}

// Holds the database's write lock for its lifetime.
class TWriteLock {
public:
    // Creates scm.lock when it is missing, then blocks until the exclusive lock is granted. A
    // signal interrupting the wait just restarts it.
    explicit TWriteLock(const TScmDatabase& database) {
        FFd.Reset(open(database.RecordLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (!FFd) {
            FError = WriteError(errno);
            return;
        }
        while (flock(FFd.Get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                FError = ErrnoToWinError(errno);
                break;
            }
        }
    }
    DWORD Error() const { return FError; }

private:
    TFileDescriptor FFd;  // closing it gives the lock up
    // ERROR_SUCCESS here means the lock is held until this object is destroyed.
    DWORD FError = ERROR_SUCCESS;
};

DWORD WriteRecord(const std::string& folder, const TServiceRecord& r) {
    std::string path = folder + "/" + RecordFileName(r.Name);
    std::string tmp = path + ".tmp";
    TFileDescriptor fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return WriteError(errno);
    std::string text = Serialize(r);
    size_t done = 0;
    // write() may take only part of the buffer, so the loop continues from the offset already
    // written.
    while (done < text.size()) {
        ssize_t n = write(fd.Get(), text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            DWORD e = WriteError(errno);
            unlink(tmp.c_str());
            return e;
        }
        done += size_t(n);
    }
    // Close is asked for its result, as the last data may fail there; after a
    // failing fsync the owner closes the file on the way out.
    if (fsync(fd.Get()) != 0 || fd.Close() != 0) {
        DWORD e = WriteError(errno);
        unlink(tmp.c_str());
        return e;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        DWORD e = WriteError(errno);
        unlink(tmp.c_str());
        return e;
    }
    return ERROR_SUCCESS;
}

}  // namespace

// Trailing slashes are trimmed: "/tmp/scm//" becomes "/tmp/scm", while "/" stays "/", so paths
// built as folder + "/name" have one separator.
std::string ServiceFolder() {
    const char* env = std::getenv("ORVANE_SCM_DIR");
    std::string folder = env && *env ? env : "/var/lib/orvane/scm";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// The invariant locale makes the comparison the same whatever the caller's locale.
bool SameServiceName(const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), int(a.size()), b.c_str(),
                          int(b.size())) == CSTR_EQUAL;
}

// With forWrite, the write lock is taken and released at once. This proves scm.lock can be created
// and locked before any change is attempted.
DWORD TScmDatabase::Prepare(bool forWrite) const {
    if (FFolder.empty()) return ERROR_PATH_NOT_FOUND;
    DWORD e = MakeFolders(FFolder);
    if (e != ERROR_SUCCESS) return e;
    if (!forWrite) return ERROR_SUCCESS;
    // access() also reports a read-only file system to root, for whom the
    // permission bits alone would say yes.
    if (access(FFolder.c_str(), W_OK | X_OK) != 0) return WriteError(errno);
    TWriteLock lock(*this);
    return lock.Error();
}

// A missing folder yields an empty list and success. Unreadable or unparsable files are skipped
// silently, and records come in readdir order.
DWORD TScmDatabase::List(std::vector<TServiceRecord>& out) const {
    out.clear();
    TDirectory dir(opendir(FFolder.c_str()));
    if (!dir) return errno == ENOENT ? ERROR_SUCCESS : ErrnoToWinError(errno);
    // Eight, the length of ".service" without its terminator.
    const size_t suffixLen = sizeof kRecordSuffix - 1;
    while (dirent* e = readdir(dir.get())) {
        std::string file = e->d_name;
        if (file.size() <= suffixLen || file.compare(file.size() - suffixLen, suffixLen, kRecordSuffix) != 0)
            continue;
        std::string text;
        TServiceRecord r;
        if (ReadFile(FFolder + "/" + file, text) && Parse(text, r)) out.push_back(std::move(r));
    }
    return ERROR_SUCCESS;
}

// Because names match without regard to case, the name is compared against every record's contents
// rather than a file name. The first match in directory order wins.
DWORD TScmDatabase::Find(const std::string& name, TServiceRecord& out) const {
    std::vector<TServiceRecord> all;
    DWORD e = List(all);
    if (e != ERROR_SUCCESS) return e;
    for (TServiceRecord& r : all) {
        if (SameServiceName(r.Name, name)) {
            out = std::move(r);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_SERVICE_DOES_NOT_EXIST;
}

// The lock is held from the listing to the write, so two creators cannot both pass the duplicate
// checks.
DWORD TScmDatabase::Create(const TServiceRecord& record) const {
    TWriteLock lock(*this);
    if (lock.Error() != ERROR_SUCCESS) return lock.Error();
    std::vector<TServiceRecord> all;
    DWORD e = List(all);
    if (e != ERROR_SUCCESS) return e;
    for (const TServiceRecord& r : all) {
        if (SameServiceName(r.Name, record.Name))
            return r.DeletePending ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS;
    }
    // A name may not collide with any existing display name, nor a display name with any existing
    // name or display name. For example, a new "Backup" clashes with a service displayed as
    // "backup".
    for (const TServiceRecord& r : all) {
        if (SameServiceName(r.Name, record.DisplayName) || SameServiceName(r.DisplayName, record.DisplayName) ||
            SameServiceName(r.DisplayName, record.Name))
            return ERROR_DUPLICATE_SERVICE_NAME;
    }
    return WriteRecord(FFolder, record);
}

// The record stays on disk with the flag set until Remove. Meanwhile Create with the same name
// answers ERROR_SERVICE_MARKED_FOR_DELETE, and a second mark is refused.
DWORD TScmDatabase::MarkForDelete(const std::string& name) const {
    TWriteLock lock(*this);
    if (lock.Error() != ERROR_SUCCESS) return lock.Error();
    TServiceRecord r;
    DWORD e = Find(name, r);
    if (e != ERROR_SUCCESS) return e;
    if (r.DeletePending) return ERROR_SERVICE_MARKED_FOR_DELETE;
    r.DeletePending = true;
    return WriteRecord(FFolder, r);
}

// A name with no record counts as removed, so repeating the call succeeds.
DWORD TScmDatabase::Remove(const std::string& name) const {
    TWriteLock lock(*this);
    if (lock.Error() != ERROR_SUCCESS) return lock.Error();
    TServiceRecord r;
    DWORD e = Find(name, r);
    if (e == ERROR_SERVICE_DOES_NOT_EXIST) return ERROR_SUCCESS;
    if (e != ERROR_SUCCESS) return e;
    // The file name comes from the stored name, so a lookup by "MYSVC" deletes the file written
    // for "MySvc".
    if (unlink((FFolder + "/" + RecordFileName(r.Name)).c_str()) != 0 && errno != ENOENT)
        return WriteError(errno);
    return ERROR_SUCCESS;
}

}  // namespace orvane
