// The service control manager is the system's: every call goes to the real
// one. Our structures have the system's layout; only the names of the
// integer types differ, so they are converted field by field or checked to
// match.
#include "platform/WinSvc.h"

#include "platform/windows/WindowsSdk.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace orvane {

namespace {

// The build stops if our structures differ from the system's in size or in these offsets, so
// buffers the system fills can be read through our types without copying.
static_assert(sizeof(QUERY_SERVICE_CONFIGA) == sizeof(::QUERY_SERVICE_CONFIGA));
static_assert(offsetof(QUERY_SERVICE_CONFIGA, lpBinaryPathName) ==
              offsetof(::QUERY_SERVICE_CONFIGA, lpBinaryPathName));
static_assert(offsetof(QUERY_SERVICE_CONFIGA, lpDisplayName) == offsetof(::QUERY_SERVICE_CONFIGA, lpDisplayName));
static_assert(sizeof(SERVICE_STATUS_PROCESS) == sizeof(::SERVICE_STATUS_PROCESS));

::SC_HANDLE Native(SC_HANDLE h) { return reinterpret_cast<::SC_HANDLE>(h); }
// Handles pass through only retyped, never converted, so null stays null.
SC_HANDLE Ours(::SC_HANDLE h) { return reinterpret_cast<SC_HANDLE>(h); }

// A null out means the caller wanted no status, and nothing is written.
void ToOurs(const ::SERVICE_STATUS& in, SERVICE_STATUS* out) {
    if (!out) return;
    out->dwServiceType = in.dwServiceType;
    out->dwCurrentState = in.dwCurrentState;
    out->dwControlsAccepted = in.dwControlsAccepted;
    out->dwWin32ExitCode = in.dwWin32ExitCode;
    out->dwServiceSpecificExitCode = in.dwServiceSpecificExitCode;
    out->dwCheckPoint = in.dwCheckPoint;
    out->dwWaitHint = in.dwWaitHint;
}

// The service main functions of the table given to the dispatcher. The
// system calls one function for every service of the process with the
// service's name as argument 0; it finds the entry of that name here.
std::mutex gTableLock;
// StartServiceCtrlDispatcherA writes this and ServiceMainEntry reads it on threads the system
// starts, hence the lock. Its strings also hold the names that the system's table points at.
std::vector<std::pair<std::string, LPSERVICE_MAIN_FUNCTIONA>> gServiceMains;

// Names match without regard to case, and the last matching entry wins. With a single entry, that
// entry runs even when argv[0] names something else or argc is 0. With several entries and no
// match, nothing runs.
void WINAPI ServiceMainEntry(::DWORD argc, LPSTR* argv) {
    LPSERVICE_MAIN_FUNCTIONA main = nullptr;
    {
        std::lock_guard<std::mutex> lock(gTableLock);
        for (auto& [name, proc] : gServiceMains)
            if (argc > 0 && ::lstrcmpiA(name.c_str(), argv[0]) == 0) main = proc;
        if (!main && gServiceMains.size() == 1) main = gServiceMains.front().second;
    }
    // Called after the lock is released, since a service main can run for the service's whole life
    // and would otherwise hold up every other service's start.
    if (main) main(static_cast<DWORD>(argc), argv);
}

// The control handler: the system's extended handler carries ours as its
// context, so each service's codes reach its own handler.
::DWORD WINAPI HandlerEntry(::DWORD control, ::DWORD eventType, LPVOID eventData, LPVOID context) {
    (void)eventType;
    (void)eventData;
    // The context is the handler given to RegisterServiceCtrlHandlerA; event type and data are
    // dropped because that handler takes only the control code.
    auto handler = reinterpret_cast<LPHANDLER_FUNCTION>(context);
    if (handler) handler(static_cast<DWORD>(control));
    // Every code is accepted: the service's own loop decides what it does.
    return NO_ERROR;
}

}  // namespace

SC_HANDLE OpenSCManagerA(const char* machineName, const char* databaseName, DWORD desiredAccess) {
    return Ours(::OpenSCManagerA(machineName, databaseName, desiredAccess));
}

// tagId is in and out: its value goes in through a system DWORD and is written back only when the
// service was created. A null tagId passes null.
SC_HANDLE CreateServiceA(SC_HANDLE scManager, const char* serviceName, const char* displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType, DWORD errorControl,
                         const char* binaryPathName, const char* loadOrderGroup, DWORD* tagId,
                         const char* dependencies, const char* serviceStartName, const char* password) {
    ::DWORD tag = tagId ? *tagId : 0;
    ::SC_HANDLE h = ::CreateServiceA(Native(scManager), serviceName, displayName, desiredAccess, serviceType,
                                     startType, errorControl, binaryPathName, loadOrderGroup,
                                     tagId ? &tag : nullptr, dependencies, serviceStartName, password);
    if (h && tagId) *tagId = static_cast<DWORD>(tag);
    return Ours(h);
}

SC_HANDLE OpenServiceA(SC_HANDLE scManager, const char* serviceName, DWORD desiredAccess) {
    return Ours(::OpenServiceA(Native(scManager), serviceName, desiredAccess));
}

BOOL DeleteService(SC_HANDLE service) { return ::DeleteService(Native(service)); }

BOOL CloseServiceHandle(SC_HANDLE handle) { return ::CloseServiceHandle(Native(handle)); }

// Quotes keep a path with spaces one program name: C:\Program Files\Svc\svc.exe becomes
// "C:\Program Files\Svc\svc.exe" with the quotes included.
std::string ServiceImagePath(const std::string& executable) { return "\"" + executable + "\""; }

// Only the description and failure-action levels are handled. A null info or any other level fails
// with ERROR_INVALID_PARAMETER before the system is called.
BOOL ChangeServiceConfig2A(SC_HANDLE service, DWORD infoLevel, const void* info) {
    if (!info) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (infoLevel == SERVICE_CONFIG_DESCRIPTION) {
        const auto* ours = static_cast<const SERVICE_DESCRIPTIONA*>(info);
        ::SERVICE_DESCRIPTIONA d{const_cast<LPSTR>(ours->lpDescription)};
        return ::ChangeServiceConfig2A(Native(service), SERVICE_CONFIG_DESCRIPTION, &d);
    }
    if (infoLevel == SERVICE_CONFIG_FAILURE_ACTIONS) {
        const auto* ours = static_cast<const SERVICE_FAILURE_ACTIONSA*>(info);
        // Our actions are copied into the system's type. The vector must live until the call below
        // returns, because f points into it.
        std::vector<::SC_ACTION> actions;
        for (DWORD i = 0; i < ours->cActions; ++i)
            actions.push_back({static_cast<::SC_ACTION_TYPE>(ours->lpsaActions[i].Type), ours->lpsaActions[i].Delay});
        ::SERVICE_FAILURE_ACTIONSA f{};
        f.dwResetPeriod = ours->dwResetPeriod;
        f.lpRebootMsg = const_cast<LPSTR>(ours->lpRebootMsg);
        f.lpCommand = const_cast<LPSTR>(ours->lpCommand);
        f.cActions = ours->cActions;
        f.lpsaActions = actions.data();
        return ::ChangeServiceConfig2A(Native(service), SERVICE_CONFIG_FAILURE_ACTIONS, &f);
    }
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL StartServiceA(SC_HANDLE service, DWORD numArgs, const char** args) {
    return ::StartServiceA(Native(service), numArgs, const_cast<LPCSTR*>(args));
}

// status is written only when the call succeeds and is left as it was on failure.
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
    ::SERVICE_STATUS s{};
    BOOL r = ::ControlService(Native(service), control, &s);
    if (r) ToOurs(s, status);
    return r;
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
    ::SERVICE_STATUS s{};
    BOOL r = ::QueryServiceStatus(Native(service), &s);
    if (r) ToOurs(s, status);
    return r;
}

// bytesNeeded is filled whether or not the call succeeds, so a caller can learn the size after
// passing too small a buffer.
BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, BYTE* buffer, DWORD bufSize,
                          DWORD* bytesNeeded) {
    ::DWORD needed = 0;
    BOOL r = ::QueryServiceStatusEx(Native(service), static_cast<::SC_STATUS_TYPE>(infoLevel), buffer, bufSize,
                                    &needed);
    if (bytesNeeded) *bytesNeeded = static_cast<DWORD>(needed);
    return r;
}

BOOL QueryServiceConfigA(SC_HANDLE service, QUERY_SERVICE_CONFIGA* config, DWORD bufSize, DWORD* bytesNeeded) {
    ::DWORD needed = 0;
    // The buffer is passed through without copying, which the size and offset checks above allow.
    BOOL r = ::QueryServiceConfigA(Native(service), reinterpret_cast<::LPQUERY_SERVICE_CONFIGA>(config), bufSize,
                                   &needed);
    if (bytesNeeded) *bytesNeeded = static_cast<DWORD>(needed);
    return r;
}

// Replaces any earlier table with the caller's entries up to the first one with a null name. The
// system then gets a copy in which every entry calls ServiceMainEntry. The call does not return
// until the services have stopped.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceTable) {
    std::vector<::SERVICE_TABLE_ENTRYA> table;
    {
        std::lock_guard<std::mutex> lock(gTableLock);
        gServiceMains.clear();
        for (const SERVICE_TABLE_ENTRYA* e = serviceTable; e && e->lpServiceName; ++e)
            gServiceMains.emplace_back(e->lpServiceName, e->lpServiceProc);
        // Built only after every name is stored, so no later growth of gServiceMains can move the
        // characters these pointers refer to.
        for (auto& [name, proc] : gServiceMains) table.push_back({const_cast<LPSTR>(name.c_str()), ServiceMainEntry});
    }
    // The system reads the table up to this null entry; with a null or empty caller table it is
    // the only entry.
    table.push_back({nullptr, nullptr});
    return ::StartServiceCtrlDispatcherA(table.data());
}

// Registered through the extended call so the function pointer travels as context; the handle
// comes back only retyped.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* serviceName, LPHANDLER_FUNCTION handler) {
    ::SERVICE_STATUS_HANDLE h =
        ::RegisterServiceCtrlHandlerExA(serviceName, HandlerEntry, reinterpret_cast<LPVOID>(handler));
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(h);
}

// A null status fails with ERROR_INVALID_PARAMETER; otherwise the fields are copied one by one
// into the system's structure.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
    if (!status) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ::SERVICE_STATUS s{};
    s.dwServiceType = status->dwServiceType;
    s.dwCurrentState = status->dwCurrentState;
    s.dwControlsAccepted = status->dwControlsAccepted;
    s.dwWin32ExitCode = status->dwWin32ExitCode;
    s.dwServiceSpecificExitCode = status->dwServiceSpecificExitCode;
    s.dwCheckPoint = status->dwCheckPoint;
    s.dwWaitHint = status->dwWaitHint;
    return ::SetServiceStatus(reinterpret_cast<::SERVICE_STATUS_HANDLE>(handle), &s);
}

}  // namespace orvane
