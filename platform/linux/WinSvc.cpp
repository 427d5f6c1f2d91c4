/*
 * Provides the Windows service-control calls on Linux, in two halves. The client half hands out
 * SC_HANDLE objects kept in a locked registry and edits service records through TScmDatabase in a
 * service folder. It sends run-time requests (query, start, control, delete) as TScmMessage lists
 * over a socket to a manager process, and reads a failure with RPC_S_SERVER_UNAVAILABLE as no
 * manager, hence nothing running. The dispatcher half runs inside a service process: the channel
 * descriptor is taken from the environment at start-up, and StartServiceCtrlDispatcherA then
 * serves start and control messages, running each service main on its own thread. SetServiceStatus
 * sends states back over the same channel under one lock.
 */
#include "platform/WinSvc.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "linux-scm/protocol/ScmChannel.h"
#include "linux-scm/protocol/ScmDatabase.h"
#include "platform/CodePage.h"
#include "platform/DrivePaths.h"
#include "platform/WinNls.h"
#include "platform/linux/ServiceChannel.h"
#include "platform/posix/FileDescriptor.h"

// IsManager separates manager handles from service handles so LookUp can refuse the wrong kind.
// Folder is the database both kinds work on, and Access holds the rights after generic mapping.
struct orvane::SC_HANDLE__ {
    bool IsManager = false;
    std::string Folder;
    DWORD Access = 0;
    std::string Name;  // services: the registered name
};

namespace orvane {

namespace {

// Limit in bytes for service names and display names.
constexpr size_t kMaxNameLength = 256;
// How long AskManager waits for the manager's reply: two minutes.
constexpr int kManagerReplyTimeoutMs = 120000;

// --- Handles ------------------------------------------------------------------

std::mutex gHandlesLock;
// Every handle still open. A pointer is dereferenced only after it is found here, so closed or
// foreign handles fail with ERROR_INVALID_HANDLE.
std::set<SC_HANDLE> gHandles;

SC_HANDLE NewHandle(SC_HANDLE__ value) {
    SC_HANDLE h = new SC_HANDLE__(std::move(value));
    std::lock_guard<std::mutex> lock(gHandlesLock);
    gHandles.insert(h);
    return h;
}

// A copy of what the handle says, or false with ERROR_INVALID_HANDLE.
bool LookUp(SC_HANDLE h, bool manager, SC_HANDLE__& out) {
    // The copy is made under the lock, so the caller can keep using the fields even if another
    // thread closes the handle meanwhile.
    std::lock_guard<std::mutex> lock(gHandlesLock);
    if (!h || !gHandles.count(h) || h->IsManager != manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    out = *h;
    return true;
}

struct TGenericMap {
    DWORD Read, Write, Execute, All;
};
const TGenericMap kManagerGeneric = {
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS,
    SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG, SC_MANAGER_CONNECT | SC_MANAGER_LOCK,
    SC_MANAGER_ALL_ACCESS};
const TGenericMap kServiceGeneric = {
    SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS,
    SERVICE_CHANGE_CONFIG,
    SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL,
    SERVICE_ALL_ACCESS};

// Replaces each generic bit by the specific rights it stands for and keeps all other bits.
// Example: GENERIC_READ | DELETE on a service gives DELETE plus the query-config, query-status,
// interrogate and enumerate-dependents rights.
DWORD MapGeneric(DWORD access, const TGenericMap& map) {
    DWORD out = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
    if (access & GENERIC_READ) out |= map.Read;
    if (access & GENERIC_WRITE) out |= map.Write;
    if (access & GENERIC_EXECUTE) out |= map.Execute;
    if (access & GENERIC_ALL) out |= map.All;
    return out;
}

// Every bit of right must be present; one missing bit fails with ERROR_ACCESS_DENIED.
bool Granted(const SC_HANDLE__& h, DWORD right) {
    if ((h.Access & right) == right) return true;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

// Sets the error and yields false, so callers can return it in one line.
bool Fail(DWORD code) {
    SetLastError(code);
    return false;
}

bool HasControlCharacter(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
}

// Refuses null, empty, more than 256 bytes, any slash or backslash, and any byte below 32.
bool ValidServiceName(const char* name) {
    if (!name || !*name) return false;
    std::string s = name;
    return s.size() <= kMaxNameLength && s.find_first_of("/\\") == std::string::npos &&
           !HasControlCharacter(s);
}

// What Windows keeps machine-wide and this platform takes from the process
// environment: the drive root and the ANSI code page. A service must see the
// drives and the code page that its installer saw, whatever the manager's
// own environment says, so the registration records them (the drive root as
// an absolute path, since the service runs in "/"). A value that a record
// line cannot hold (a line break) is left out.
std::vector<std::string> InstallerEnvironment() {
    std::vector<std::string> env;
    std::error_code ec;
    // lexically_normal drops "." and ".." parts; if absolute fails, the drive root is kept as it
    // was.
    std::string root = std::filesystem::absolute(DriveRoot(), ec).lexically_normal().string();
    if (ec) root = DriveRoot();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    for (const std::string& entry : {"ORVANE_DRIVES=" + root, "ORVANE_ACP=" + AnsiCodePageName()})
        if (!HasControlCharacter(entry)) env.push_back(entry);
    return env;
}

// --- Requests to the manager ----------------------------------------------------

bool AskManager(const std::string& folder, const TScmMessage& request, TScmMessage& reply) {
    // Each request opens its own connection to the socket in the service folder; if that connect
    // fails, false comes back with whatever error it left.
    TFileDescriptor fd = ScmConnect(TScmDatabase(folder).SocketPath());
    if (!fd) return false;
    bool ok = ScmSend(fd.Get(), request);
    if (ok) {
        // Any result other than a message or a time-out is taken as the manager dropping the
        // connection.
        switch (ScmReceive(fd.Get(), reply, kManagerReplyTimeoutMs)) {
        case TScmReceive::Message:
            break;
        case TScmReceive::Timeout:
            ok = Fail(ERROR_TIMEOUT);
            break;
        default:
            ok = Fail(ERROR_BROKEN_PIPE);
            break;
        }
    }
    return ok;
}

// Reads "ok STATUS... PID" or "error CODE [STATUS... PID]"; false with the
// error code for the latter.
bool ReadStatusReply(const TScmMessage& reply, SERVICE_STATUS_PROCESS* status) {
    // first is where the status fields begin: after "ok" at index 1, after "error CODE" at index
    // 2. Example: "ok" followed by seven status numbers and 1234 puts the process id at index 8.
    size_t first = 1;
    bool ok = reply[0] == "ok";
    if (!ok) {
        if (reply[0] != "error" || reply.size() < 2) return Fail(ERROR_INVALID_DATA);
        first = 2;
    }
    SERVICE_STATUS s{};
    // The status is copied even for an error reply that carries one, so callers still see the
    // state; a reply too short for a status leaves the output untouched.
    if (status && ReadStatus(reply, first, s)) {
        status->dwServiceType = s.dwServiceType;
        status->dwCurrentState = s.dwCurrentState;
        status->dwControlsAccepted = s.dwControlsAccepted;
        status->dwWin32ExitCode = s.dwWin32ExitCode;
        status->dwServiceSpecificExitCode = s.dwServiceSpecificExitCode;
        status->dwCheckPoint = s.dwCheckPoint;
        status->dwWaitHint = s.dwWaitHint;
        status->dwProcessId = reply.size() > first + 7 ? FieldToDword(reply[first + 7]) : 0;
        status->dwServiceFlags = 0;
    }
    if (!ok) return Fail(FieldToDword(reply[1]));
    return true;
}

// The service is looked up in the database first, so an unknown or removed service fails with the
// database's error even while the manager runs; only then is the manager asked.
bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    SC_HANDLE__ h;
    if (!LookUp(service, false, h) || !Granted(h, SERVICE_QUERY_STATUS)) return false;
    TServiceRecord record;
    DWORD e = TScmDatabase(h.Folder).Find(h.Name, record);
    if (e != ERROR_SUCCESS) return Fail(e);
    TScmMessage reply;
    if (!AskManager(h.Folder, {"query", h.Name}, reply)) {
        if (GetLastError() != RPC_S_SERVER_UNAVAILABLE) return false;
        // No manager, so nothing runs: the service is stopped.
        status = SERVICE_STATUS_PROCESS{};
        // The type comes from the record; every other field stays zero.
        status.dwServiceType = record.ServiceType;
        status.dwCurrentState = SERVICE_STOPPED;
        return true;
    }
    return ReadStatusReply(reply, &status);
}

}  // namespace

// --- Registration ------------------------------------------------------------------

SC_HANDLE OpenSCManagerA(const char* machineName, const char* databaseName, DWORD desiredAccess) {
    // Only the local machine is served.
    if (machineName && *machineName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Null and "ServicesActive" both name the one database.
    if (databaseName && std::strcmp(databaseName, "ServicesActive") != 0) {
        SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    // SC_MANAGER_CONNECT is always granted. Asking for create, lock or boot-config rights prepares
    // the folder for writing, so a caller who cannot write it is refused here rather than later in
    // CreateServiceA.
    DWORD access = MapGeneric(desiredAccess, kManagerGeneric) | SC_MANAGER_CONNECT;
    bool forWrite = (access & (SC_MANAGER_CREATE_SERVICE | SC_MANAGER_LOCK | SC_MANAGER_MODIFY_BOOT_CONFIG)) != 0;
    std::string folder = ServiceFolder();
    DWORD e = TScmDatabase(folder).Prepare(forWrite);
    if (e != ERROR_SUCCESS) {
        // A folder that cannot be made is a folder the caller may not write.
        SetLastError(e == ERROR_PATH_NOT_FOUND || e == ERROR_FILE_NOT_FOUND ? ERROR_ACCESS_DENIED : e);
        return nullptr;
    }
    // Cleared on success so a caller reading GetLastError sees no stale error.
    SetLastError(ERROR_SUCCESS);
    return NewHandle(SC_HANDLE__{true, folder, access, {}});
}

// Validates the request, builds a record, numbers its tag when asked and has the database create
// it. The new handle gets exactly the rights mapped from desiredAccess.
SC_HANDLE CreateServiceA(SC_HANDLE scManager, const char* serviceName, const char* displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType,
                         DWORD errorControl, const char* binaryPathName,
                         const char* loadOrderGroup, DWORD* tagId, const char* dependencies,
                         const char* serviceStartName, const char* password) {
    SC_HANDLE__ m;
    if (!LookUp(scManager, true, m) || !Granted(m, SC_MANAGER_CREATE_SERVICE)) return nullptr;
    if (!ValidServiceName(serviceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    TServiceRecord r;
    r.Name = serviceName;
    r.DisplayName = displayName && *displayName ? displayName : serviceName;
    r.ServiceType = serviceType;
    r.StartType = startType;
    r.ErrorControl = errorControl;
    r.ImagePath = binaryPathName ? binaryPathName : "";
    r.LoadOrderGroup = loadOrderGroup ? loadOrderGroup : "";
    // dependencies is a run of NUL-ended strings closed by an empty one: "a\0b\0\0" gives a and b.
    for (const char* p = dependencies; p && *p; p += std::strlen(p) + 1) r.Dependencies.push_back(p);
    r.ServiceStartName = serviceStartName ? serviceStartName : "";
    // LocalSystem, in either spelling, is stored as an empty account; QueryServiceConfigA turns
    // the empty account back into "LocalSystem".
    if (SameServiceName(r.ServiceStartName, "LocalSystem") || SameServiceName(r.ServiceStartName, ".\\LocalSystem"))
        r.ServiceStartName.clear();
    r.Password = password ? password : "";
    // Records the installer's drive root and code page, so the service started later sees the same
    // ones.
    r.Environment = InstallerEnvironment();

    const DWORD base = serviceType & ~SERVICE_INTERACTIVE_PROCESS;
    const bool win32 = base == SERVICE_WIN32_OWN_PROCESS || base == SERVICE_WIN32_SHARE_PROCESS;
    const bool driver = base == SERVICE_KERNEL_DRIVER || base == SERVICE_FILE_SYSTEM_DRIVER;
    // Accepted are own- or share-process services, interactive or not, and file-system or kernel
    // drivers that are not interactive. Boot and system start are only for drivers. Any start type
    // above SERVICE_DISABLED, any error control above critical, an empty image path or an
    // over-long display name fails.
    bool valid = (win32 || (driver && !(serviceType & SERVICE_INTERACTIVE_PROCESS))) &&
                 startType <= SERVICE_DISABLED && (driver || startType >= SERVICE_AUTO_START) &&
                 errorControl <= SERVICE_ERROR_CRITICAL && !r.ImagePath.empty() &&
                 r.DisplayName.size() <= kMaxNameLength;
    // A tag orders drivers within their group at boot; nothing else has one.
    if (tagId && (!driver || startType > SERVICE_SYSTEM_START)) valid = false;
    // A record line cannot hold a line break, so any control character in a text field makes the
    // request invalid.
    for (const std::string* s : {&r.DisplayName, &r.ImagePath, &r.LoadOrderGroup, &r.ServiceStartName, &r.Password})
        if (HasControlCharacter(*s)) valid = false;
    for (const std::string& d : r.Dependencies)
        if (HasControlCharacter(d)) valid = false;
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    TScmDatabase db(m.Folder);
    if (tagId) {
        std::vector<TServiceRecord> all;
        db.List(all);
        // The tag is one more than the highest tag in the same load-order group, starting at 1:
        // with tags 1 and 3 in the group, the new service gets 4.
        DWORD next = 1;
        for (const TServiceRecord& o : all)
            if (SameServiceName(o.LoadOrderGroup, r.LoadOrderGroup)) next = std::max(next, o.TagId + 1);
        r.TagId = next;
    }
    DWORD e = db.Create(r);
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return nullptr;
    }
    // The tag is only written back once the record exists.
    if (tagId) *tagId = r.TagId;
    SetLastError(ERROR_SUCCESS);
    return NewHandle(SC_HANDLE__{false, m.Folder, MapGeneric(desiredAccess, kServiceGeneric), r.Name});
}

// Opening a service needs no manager right, only an existing service. Asking for DELETE or
// SERVICE_CHANGE_CONFIG also requires a folder that can be prepared for writing, otherwise
// ERROR_ACCESS_DENIED.
SC_HANDLE OpenServiceA(SC_HANDLE scManager, const char* serviceName, DWORD desiredAccess) {
    SC_HANDLE__ m;
    if (!LookUp(scManager, true, m)) return nullptr;
    if (!ValidServiceName(serviceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    TServiceRecord r;
    DWORD e = TScmDatabase(m.Folder).Find(serviceName, r);
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return nullptr;
    }
    DWORD access = MapGeneric(desiredAccess, kServiceGeneric);
    if ((access & (DELETE | SERVICE_CHANGE_CONFIG)) && TScmDatabase(m.Folder).Prepare(true) != ERROR_SUCCESS) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return NewHandle(SC_HANDLE__{false, m.Folder, access, r.Name});
}

BOOL DeleteService(SC_HANDLE service) {
    SC_HANDLE__ h;
    if (!LookUp(service, false, h) || !Granted(h, DELETE)) return false;
    TScmDatabase db(h.Folder);
    // Marking first means the record stays flagged even if the manager call below fails.
    DWORD e = db.MarkForDelete(h.Name);
    if (e != ERROR_SUCCESS) return Fail(e);
    // The manager removes the record now if the service is stopped, or when
    // it stops. Without a manager nothing runs, so the record goes at once.
    TScmMessage reply;
    if (AskManager(h.Folder, {"delete", h.Name}, reply)) {
        // A reply that is not ok and carries no code is reported as ERROR_INVALID_DATA.
        if (reply[0] != "ok") return Fail(reply.size() > 1 ? FieldToDword(reply[1]) : ERROR_INVALID_DATA);
        return true;
    }
    // Only an absent manager leads to removing the record here; a time-out or broken reply leaves
    // it marked.
    if (GetLastError() != RPC_S_SERVER_UNAVAILABLE) return false;
    e = db.Remove(h.Name);
    if (e != ERROR_SUCCESS) return Fail(e);
    return true;
}

// The executable path is registered unchanged.
std::string ServiceImagePath(const std::string& executable) { return executable; }

BOOL ChangeServiceConfig2A(SC_HANDLE service, DWORD infoLevel, const void* info) {
    SC_HANDLE__ h;
    if (!LookUp(service, false, h) || !Granted(h, SERVICE_CHANGE_CONFIG)) return false;
    // Only the description and failure-action levels are accepted, with non-null info; the call
    // then succeeds without storing anything.
    if ((infoLevel != SERVICE_CONFIG_DESCRIPTION && infoLevel != SERVICE_CONFIG_FAILURE_ACTIONS) || !info)
        return Fail(ERROR_INVALID_PARAMETER);
    // Our manager keeps neither a description nor recovery actions.
    return true;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    {
        std::lock_guard<std::mutex> lock(gHandlesLock);
        // erase returns 0 for a pointer not in the set, so a second close of the same handle fails
        // instead of deleting twice.
        if (!handle || !gHandles.erase(handle)) return Fail(ERROR_INVALID_HANDLE);
    }
    // Deleted outside the lock; LookUp hands out copies, so no other thread keeps a pointer into
    // this object.
    delete handle;
    return true;
}

// --- Run-time requests ----------------------------------------------------------------

BOOL StartServiceA(SC_HANDLE service, DWORD numArgs, const char** args) {
    SC_HANDLE__ h;
    if (!LookUp(service, false, h) || !Granted(h, SERVICE_START)) return false;
    // The message is "start NAME ARG..."; the dispatcher passes NAME and the arguments on as the
    // service main's argument list, so argv[0] there is the service name.
    TScmMessage request{"start", h.Name};
    for (DWORD i = 0; i < numArgs; ++i) {
        // A null args array, or a null entry among the first numArgs, fails before anything is
        // sent.
        if (!args || !args[i]) return Fail(ERROR_INVALID_PARAMETER);
        request.push_back(args[i]);
    }
    TScmMessage reply;
    if (!AskManager(h.Folder, request, reply)) return false;
    if (reply[0] == "ok") return true;
    return Fail(reply.size() > 1 ? FieldToDword(reply[1]) : ERROR_INVALID_DATA);
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
    SC_HANDLE__ h;
    if (!LookUp(service, false, h)) return false;
    if (!status) return Fail(ERROR_INVALID_PARAMETER);
    // Stop, pause or continue, and interrogate each need their own right; every other code,
    // user-defined ones included, needs SERVICE_USER_DEFINED_CONTROL.
    DWORD right = control == SERVICE_CONTROL_STOP                                       ? SERVICE_STOP
                  : control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE ? SERVICE_PAUSE_CONTINUE
                  : control == SERVICE_CONTROL_INTERROGATE                               ? SERVICE_INTERROGATE
                                                                                         : SERVICE_USER_DEFINED_CONTROL;
    if (!Granted(h, right)) return false;
    TScmMessage reply;
    if (!AskManager(h.Folder, {"control", h.Name, std::to_string(control)}, reply)) {
        // With no manager the service cannot be running.
        if (GetLastError() == RPC_S_SERVER_UNAVAILABLE) {
            TServiceRecord r;
            DWORD e = TScmDatabase(h.Folder).Find(h.Name, r);
            // Without a manager, an unknown service gives the database's error and a known one
            // gives ERROR_SERVICE_NOT_ACTIVE.
            return Fail(e != ERROR_SUCCESS ? e : ERROR_SERVICE_NOT_ACTIVE);
        }
        return false;
    }
    SERVICE_STATUS_PROCESS p{};
    bool ok = ReadStatusReply(reply, &p);
    // Taken before *status is written, so the error from an error reply is set again on return
    // while the caller still gets the status that came with it.
    DWORD e = GetLastError();
    *status = SERVICE_STATUS{p.dwServiceType, p.dwCurrentState, p.dwControlsAccepted, p.dwWin32ExitCode,
                             p.dwServiceSpecificExitCode, p.dwCheckPoint, p.dwWaitHint};
    if (!ok) return Fail(e);
    return true;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
    if (!status) return Fail(ERROR_INVALID_PARAMETER);
    SERVICE_STATUS_PROCESS p{};
    if (!QueryStatus(service, p)) return false;
    *status = SERVICE_STATUS{p.dwServiceType, p.dwCurrentState, p.dwControlsAccepted, p.dwWin32ExitCode,
                             p.dwServiceSpecificExitCode, p.dwCheckPoint, p.dwWaitHint};
    return true;
}

BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, BYTE* buffer, DWORD bufSize,
                          DWORD* bytesNeeded) {
    if (infoLevel != SC_STATUS_PROCESS_INFO || !bytesNeeded) return Fail(ERROR_INVALID_PARAMETER);
    *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    // *bytesNeeded is already set here, so a first call with no buffer tells the caller how much
    // to pass.
    if (!buffer || bufSize < sizeof(SERVICE_STATUS_PROCESS)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    SERVICE_STATUS_PROCESS p{};
    if (!QueryStatus(service, p)) return false;
    std::memcpy(buffer, &p, sizeof p);
    return true;
}

// Lays the fixed structure at the start of the caller's buffer and packs the five strings right
// after it, each with a NUL, pointing the structure's fields into the buffer. The strings stay
// valid only as long as that buffer.
BOOL QueryServiceConfigA(SC_HANDLE service, QUERY_SERVICE_CONFIGA* config, DWORD bufSize, DWORD* bytesNeeded) {
    SC_HANDLE__ h;
    if (!LookUp(service, false, h) || !Granted(h, SERVICE_QUERY_CONFIG)) return false;
    if (!bytesNeeded) return Fail(ERROR_INVALID_PARAMETER);
    TServiceRecord r;
    DWORD e = TScmDatabase(h.Folder).Find(h.Name, r);
    if (e != ERROR_SUCCESS) return Fail(e);
    std::string deps;
    for (const std::string& d : r.Dependencies) deps += d + '\0';
    // Dependencies keep their double-NUL form: a and b give "a\0b\0\0", and no dependencies give a
    // single NUL; the copy below adds one more.
    deps += '\0';
    std::string startName = r.ServiceStartName.empty() ? "LocalSystem" : r.ServiceStartName;
    const std::string* texts[] = {&r.ImagePath, &r.LoadOrderGroup, &deps, &startName, &r.DisplayName};
    // Example: a 10-byte image path, empty group, no dependencies, "LocalSystem" and a 5-byte
    // display name need sizeof(QUERY_SERVICE_CONFIGA) + 11 + 1 + 2 + 12 + 6 bytes.
    size_t need = sizeof(QUERY_SERVICE_CONFIGA);
    for (const std::string* t : texts) need += t->size() + 1;
    *bytesNeeded = DWORD(need);
    if (!config || bufSize < need) return Fail(ERROR_INSUFFICIENT_BUFFER);
    char* p = reinterpret_cast<char*>(config) + sizeof(QUERY_SERVICE_CONFIGA);
    char* placed[5];
    for (size_t i = 0; i < 5; ++i) {
        placed[i] = p;
        std::memcpy(p, texts[i]->data(), texts[i]->size());
        p[texts[i]->size()] = 0;
        p += texts[i]->size() + 1;
    }
    config->dwServiceType = r.ServiceType;
    config->dwStartType = r.StartType;
    config->dwErrorControl = r.ErrorControl;
    config->lpBinaryPathName = placed[0];
    config->lpLoadOrderGroup = placed[1];
    config->dwTagId = r.TagId;
    config->lpDependencies = placed[2];
    config->lpServiceStartName = placed[3];
    config->lpDisplayName = placed[4];
    return true;
}

// --- The dispatcher --------------------------------------------------------------------

namespace {

// One entry per service started in this process. Args holds the service name followed by the start
// arguments, and Argv points into Args with a trailing null, so Args must not change while the
// service main runs. LastType is reused when a service main returns without a handler, and Stopped
// is set once SERVICE_STOPPED is reported.
struct TDispatchedService {
    std::string Name;
    LPSERVICE_MAIN_FUNCTIONA Proc = nullptr;
    LPHANDLER_FUNCTION Handler = nullptr;
    std::thread Thread;
    std::vector<std::string> Args;
    std::vector<char*> Argv;
    DWORD LastState = SERVICE_START_PENDING;
    DWORD LastType = SERVICE_WIN32_OWN_PROCESS;
    bool Stopped = false;
};

// The process's one dispatcher. The channel is adopted at process start;
// everything else is set while StartServiceCtrlDispatcherA runs.
struct TDispatcher {
    std::mutex Lock;
    TFileDescriptor Channel;
    // Set when a send fails or the manager is gone; from then on SendLocked sends nothing.
    bool ChannelBroken = false;
    // True once this channel's dispatcher has said hello; a second call on the same channel fails.
    bool Used = false;
    // An eventfd that service threads write so the dispatcher's poll wakes up and looks at the
    // stop states again.
    TFileDescriptor Wake;
    std::list<TDispatchedService> Services;  // stable addresses: they are the status handles
};

TDispatcher& Dispatcher() {
    static TDispatcher* d = new TDispatcher;  // lives for the process; service threads may outlast main
    return *d;
}

// Takes the channel from the environment before the program's own code
// runs, while the process has a single thread.
struct TChannelFromEnvironment {
    // Only a whole decimal number from 0 to 65535 is taken. The variable is removed even when its
    // value is refused, so programs this process starts never see it.
    TChannelFromEnvironment() {
        const char* value = std::getenv(kScmChannelVariable);
        if (!value) return;
        char* end = nullptr;
        long fd = std::strtol(value, &end, 10);
        bool valid = end && *end == 0 && fd >= 0 && fd < 65536;
        unsetenv(kScmChannelVariable);
        if (!valid) return;
        // FD_CLOEXEC keeps the channel out of programs started through exec.
        fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        // Dispatcher() builds its object on first use, so this works whatever order static objects
        // are created in.
        AdoptServiceChannel(int(fd));
    }
} gChannelFromEnvironment;

// The caller holds d.Lock; while Wake is not open, nothing is written.
void WakeDispatcher(TDispatcher& d) {
    if (d.Wake) {
        uint64_t one = 1;
        ssize_t n = write(d.Wake.Get(), &one, sizeof one);
        (void)n;
    }
}

// An empty list counts as not stopped, so the dispatcher keeps waiting until the first start
// arrives.
bool AllStopped(TDispatcher& d) {
    if (d.Services.empty()) return false;
    for (const TDispatchedService& s : d.Services)
        if (!s.Stopped) return false;
    return true;
}

TDispatchedService* FindStarted(TDispatcher& d, const std::string& name) {
    for (TDispatchedService& s : d.Services)
        if (SameServiceName(s.Name, name)) return &s;
    return nullptr;
}

// The caller must hold d.Lock, which also keeps messages from different threads from interleaving.
// After the first failed send, later messages are dropped without notice.
void SendLocked(TDispatcher& d, const TScmMessage& m) {
    if (d.ChannelBroken) return;
    if (!ScmSend(d.Channel.Get(), m)) d.ChannelBroken = true;
}

// Runs on the service's own thread. The lock is taken only after the service main returns, so the
// main can call RegisterServiceCtrlHandlerA and SetServiceStatus while it runs.
void RunServiceMain(TDispatchedService* s) {
    s->Proc(DWORD(s->Args.size()), s->Argv.data());
    TDispatcher& d = Dispatcher();
    std::lock_guard<std::mutex> lock(d.Lock);
    if (!s->Stopped && !s->Handler) {
        // A service main function may return and leave its service to its
        // control handler; one that returns without having registered a
        // handler can never report again and would leave the manager waiting
        // for a service that is gone: it is reported stopped, with the
        // "ended unexpectedly" number.
        SERVICE_STATUS st{s->LastType, SERVICE_STOPPED, 0, ERROR_PROCESS_ABORTED, 0, 0, 0};
        TScmMessage m{"status", s->Name};
        AppendStatus(m, st);
        SendLocked(d, m);
        s->Stopped = true;
        s->LastState = SERVICE_STOPPED;
    }
    // Wakes the dispatcher so it rechecks whether every service has stopped.
    WakeDispatcher(d);
}

// Answers each start with "started NAME CODE": ERROR_SERVICE_NOT_IN_EXE when the table has no such
// name, ERROR_SERVICE_ALREADY_RUNNING while the service has not stopped, and 0 once its thread
// runs. A stopped entry is reused, so the list never holds two entries for one name.
void StartOne(TDispatcher& d, const SERVICE_TABLE_ENTRYA* table, const TScmMessage& m) {
    const std::string& name = m[1];
    LPSERVICE_MAIN_FUNCTIONA proc = nullptr;
    // The table ends at the first entry with a null name.
    for (const SERVICE_TABLE_ENTRYA* e = table; e->lpServiceName; ++e)
        if (SameServiceName(e->lpServiceName, name)) {
            proc = e->lpServiceProc;
            break;
        }
    std::unique_lock<std::mutex> lock(d.Lock);
    if (!proc) {
        SendLocked(d, {"started", name, std::to_string(ERROR_SERVICE_NOT_IN_EXE)});
        return;
    }
    TDispatchedService* s = FindStarted(d, name);
    if (s && !s->Stopped) {
        SendLocked(d, {"started", name, std::to_string(ERROR_SERVICE_ALREADY_RUNNING)});
        return;
    }
    if (s) {
        // Started again after it stopped: let the old service main finish first.
        std::thread old = std::move(s->Thread);
        // The lock is released while joining because the old thread takes it at the end of
        // RunServiceMain; holding it would deadlock. The entry's address stays valid meanwhile,
        // since list elements do not move.
        lock.unlock();
        if (old.joinable()) old.join();
        lock.lock();
    } else {
        s = &d.Services.emplace_back();
    }
    s->Name = name;
    s->Proc = proc;
    s->Handler = nullptr;
    s->Stopped = false;
    s->LastState = SERVICE_START_PENDING;
    // m[1] is the service name, so Args starts with it.
    s->Args.assign(m.begin() + 1, m.end());
    s->Argv.clear();
    for (std::string& a : s->Args) s->Argv.push_back(a.data());
    s->Argv.push_back(nullptr);
    // The thread starts while the lock is still held, so any status the new main sends waits until
    // "started" has gone out.
    s->Thread = std::thread(RunServiceMain, s);
    SendLocked(d, {"started", name, "0"});
}

// Handles "control NAME CODE ID" and answers "done ID RESULT". The handler runs without the lock,
// so it can call SetServiceStatus.
void ControlOne(TDispatcher& d, const TScmMessage& m) {
    LPHANDLER_FUNCTION handler = nullptr;
    {
        std::lock_guard<std::mutex> lock(d.Lock);
        TDispatchedService* s = FindStarted(d, m[1]);
        if (s && !s->Stopped) handler = s->Handler;
    }
    // No handler, or a service that is unknown or stopped, gives ERROR_SERVICE_CANNOT_ACCEPT_CTRL.
    DWORD result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    if (handler) {
        handler(FieldToDword(m[2]));
        result = ERROR_SUCCESS;
    }
    std::lock_guard<std::mutex> lock(d.Lock);
    SendLocked(d, {"done", m[3], std::to_string(result)});
}

// The manager has gone (the system is going down): stop every service as
// at shutdown.
void ShutDownAll(TDispatcher& d) {
    std::vector<LPHANDLER_FUNCTION> handlers;
    {
        std::lock_guard<std::mutex> lock(d.Lock);
        // Marked broken first, so the stop statuses the handlers report are not sent and
        // SetServiceStatus returns ERROR_BROKEN_PIPE, while still marking each service stopped.
        d.ChannelBroken = true;
        for (TDispatchedService& s : d.Services)
            if (!s.Stopped && s.Handler) handlers.push_back(s.Handler);
    }
    // Called outside the lock, since handlers call SetServiceStatus.
    for (LPHANDLER_FUNCTION h : handlers) h(SERVICE_CONTROL_SHUTDOWN);
}

}  // namespace

// Installs a new channel and forgets the previous run, so StartServiceCtrlDispatcherA can be
// called again on it.
void AdoptServiceChannel(int fd) {
    TDispatcher& d = Dispatcher();
    std::lock_guard<std::mutex> lock(d.Lock);
    d.Channel.Reset(fd);  // one the dispatcher never ran with closes here
    d.ChannelBroken = false;
    d.Used = false;
    d.Services.clear();  // a new channel is a new run of the dispatcher (tests run several)
}

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceTable) {
    TDispatcher& d = Dispatcher();
    {
        std::lock_guard<std::mutex> lock(d.Lock);
        if (d.Used) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
        int type = 0;
        socklen_t len = sizeof type;
        // Only a SOCK_SEQPACKET socket is accepted, so messages keep their boundaries.
        if (!d.Channel || getsockopt(d.Channel.Get(), SOL_SOCKET, SO_TYPE, &type, &len) != 0 ||
            type != SOCK_SEQPACKET)
            return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        if (!serviceTable || !serviceTable->lpServiceName) return Fail(ERROR_INVALID_PARAMETER);
        // The hello carries this process id to the manager.
        if (!ScmSend(d.Channel.Get(), {"hello", std::to_string(getpid())}))
            return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        // Used is set before the eventfd is made, so even when that fails the dispatcher cannot
        // run again on this channel.
        d.Used = true;
        d.Wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!d.Wake) return Fail(ErrnoToWinError(errno));
    }
    bool managerGone = false;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(d.Lock);
            // The loop ends when every started service has stopped, or when the manager is gone
            // and nothing was ever started. With the manager gone but services still running, it
            // keeps waiting for them to stop.
            if (AllStopped(d)) break;
            if (managerGone && d.Services.empty()) break;
        }
        // Once the manager is gone its slot holds -1, which poll ignores, so only the wake
        // descriptor is watched.
        pollfd p[2] = {{d.Wake.Get(), POLLIN, 0}, {managerGone ? -1 : d.Channel.Get(), POLLIN, 0}};
        // A poll failure other than EINTR ends the loop, and the service threads are then joined
        // as at a normal end.
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[0].revents & POLLIN) {
            uint64_t count;
            // Reading resets the eventfd counter so the next poll blocks again.
            ssize_t n = read(d.Wake.Get(), &count, sizeof count);
            (void)n;
        }
        if (managerGone || !(p[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        TScmMessage m;
        // A time-out of 0 only takes a message that is already there.
        TScmReceive r = ScmReceive(d.Channel.Get(), m, 0);
        if (r == TScmReceive::Timeout) continue;
        // Any other result means the manager closed the channel or it failed, so every running
        // service is shut down.
        if (r != TScmReceive::Message) {
            managerGone = true;
            ShutDownAll(d);
            continue;
        }
        // Short or unknown messages are ignored.
        if (m[0] == "start" && m.size() >= 2)
            StartOne(d, serviceTable, m);
        else if (m[0] == "control" && m.size() >= 4)
            ControlOne(d, m);
    }
    // Service main functions return right after they report the stop; wait
    // for them, since the process is about to tear down what they use.
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(d.Lock);
        // Threads are moved out under the lock and joined without it, since each thread takes the
        // lock as its service main ends.
        for (TDispatchedService& s : d.Services) threads.push_back(std::move(s.Thread));
    }
    for (std::thread& t : threads)
        if (t.joinable()) t.join();
    {
        std::lock_guard<std::mutex> lock(d.Lock);
        d.Wake.Reset();
        d.Channel.Reset();
        // Set so that a late SetServiceStatus no longer tries to send on the closed channel.
        d.ChannelBroken = true;
    }
    // Losing the manager is reported as ERROR_BROKEN_PIPE after the services have been shut down
    // and joined.
    if (managerGone) return Fail(ERROR_BROKEN_PIPE);
    return true;
}

// Works only while the dispatcher runs and the name matches a started service; a second call
// replaces the handler. The handle is the entry's address, which stays valid because entries live
// in a list.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* serviceName, LPHANDLER_FUNCTION handler) {
    TDispatcher& d = Dispatcher();
    std::lock_guard<std::mutex> lock(d.Lock);
    if (!serviceName || !handler) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    TDispatchedService* s = d.Used ? FindStarted(d, serviceName) : nullptr;
    if (!s) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    s->Handler = handler;
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(s);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
    TDispatcher& d = Dispatcher();
    std::lock_guard<std::mutex> lock(d.Lock);
    TDispatchedService* s = nullptr;
    // The handle is checked against the list before use, so one left over from an earlier run,
    // after the list was cleared, is refused rather than followed.
    for (TDispatchedService& x : d.Services)
        if (reinterpret_cast<SERVICE_STATUS_HANDLE>(&x) == handle) s = &x;
    if (!s || !s->Handler) return Fail(ERROR_INVALID_HANDLE);
    // States must lie between SERVICE_STOPPED and SERVICE_PAUSED.
    if (!status || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED)
        return Fail(ERROR_INVALID_PARAMETER);
    s->LastState = status->dwCurrentState;
    s->LastType = status->dwServiceType;
    TScmMessage m{"status", s->Name};
    AppendStatus(m, *status);
    SendLocked(d, m);
    // The state is recorded even when it could not be sent.
    bool sent = !d.ChannelBroken;
    // A stopped report marks the service and wakes the dispatcher, which may then end its loop.
    if (status->dwCurrentState == SERVICE_STOPPED) {
        s->Stopped = true;
        WakeDispatcher(d);
    }
    if (!sent) return Fail(ERROR_BROKEN_PIPE);
    return true;
}

}  // namespace orvane
