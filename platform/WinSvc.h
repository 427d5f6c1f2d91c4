// The service control manager, with the Windows interface's names, values
// and error numbers. On Windows every call is the system's own (the control
// handler is registered through RegisterServiceCtrlHandlerExA, which hands
// it each code). On Linux:
//
// Registrations live in the service folder (ORVANE_SCM_DIR, by default
// /var/lib/orvane/scm): one record per service, written and read directly by
// the calls below, so installing and removing a service does not need the
// manager to be running. Starting, controlling and querying services goes to
// the manager program ("orvane-sc manager") over a Unix socket in the same
// folder; the manager starts a service by running its registered executable
// with a control channel the process inherits, and the service side of that
// channel is StartServiceCtrlDispatcherA.
//
// Every call returns a failure value (0 or a null handle) and leaves a
// Windows error number in the thread's last error, like the originals.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WinError.h"

namespace orvane {

using BYTE = uint8_t;

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

// Access rights.
inline constexpr DWORD DELETE = 0x00010000;
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD GENERIC_ALL = 0x10000000;

inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr DWORD SC_MANAGER_LOCK = 0x0008;
inline constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
inline constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;

inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr DWORD SERVICE_INTERROGATE = 0x0080;
inline constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

// Service types.
inline constexpr DWORD SERVICE_KERNEL_DRIVER = 0x001;
inline constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x002;
inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x010;
inline constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x020;
inline constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;

// Start types.
inline constexpr DWORD SERVICE_BOOT_START = 0;
inline constexpr DWORD SERVICE_SYSTEM_START = 1;
inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_DISABLED = 4;

// Error control.
inline constexpr DWORD SERVICE_ERROR_IGNORE = 0;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;
inline constexpr DWORD SERVICE_ERROR_SEVERE = 2;
inline constexpr DWORD SERVICE_ERROR_CRITICAL = 3;

// States.
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

// Control codes; 128 to 255 are the service's own.
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

// Controls accepted.
inline constexpr DWORD SERVICE_ACCEPT_STOP = 1;
inline constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 2;
inline constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 4;

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};

struct SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;
    DWORD dwServiceFlags;
};

enum SC_STATUS_TYPE { SC_STATUS_PROCESS_INFO = 0 };

// The configuration as QueryServiceConfigA returns it: the texts point into
// the caller's buffer, behind the structure.
struct QUERY_SERVICE_CONFIGA {
    DWORD dwServiceType;
    DWORD dwStartType;
    DWORD dwErrorControl;
    char* lpBinaryPathName;
    char* lpLoadOrderGroup;
    DWORD dwTagId;
    char* lpDependencies;  // NUL-separated, ended by a second NUL
    char* lpServiceStartName;
    char* lpDisplayName;
};

using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD argc, char** argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);

struct SERVICE_TABLE_ENTRYA {
    const char* lpServiceName;
    LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};

// --- Registration ------------------------------------------------------------

// Opens the service database of the local machine. machineName must be null
// or empty (no remote machines: ERROR_NOT_SUPPORTED) and databaseName null
// or "ServicesActive" (else ERROR_DATABASE_DOES_NOT_EXIST). Asking for a
// right that changes the database needs a service folder that can be
// written: otherwise ERROR_ACCESS_DENIED.
SC_HANDLE OpenSCManagerA(const char* machineName, const char* databaseName, DWORD desiredAccess);

// Registers a service. Values are checked as Windows checks them
// (ERROR_INVALID_PARAMETER, ERROR_INVALID_NAME); an existing name gives
// ERROR_SERVICE_EXISTS (ERROR_SERVICE_MARKED_FOR_DELETE while the old one is
// still going), a display name in use by another service
// ERROR_DUPLICATE_SERVICE_NAME. A tag can only be asked for boot and system
// drivers (ERROR_INVALID_PARAMETER otherwise).
SC_HANDLE CreateServiceA(SC_HANDLE scManager, const char* serviceName, const char* displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType,
                         DWORD errorControl, const char* binaryPathName,
                         const char* loadOrderGroup, DWORD* tagId, const char* dependencies,
                         const char* serviceStartName, const char* password);

// The executable path as it is registered for a service. On Windows it is
// put in double quotation marks: the manager splits an unquoted path at its
// blanks and would run "C:\Program.exe" for "C:\Program Files\...". On
// Linux our manager runs the path as it is, without splitting it.
std::string ServiceImagePath(const std::string& executable);

// Optional settings of a registered service (ChangeServiceConfig2A).
inline constexpr DWORD SERVICE_CONFIG_DESCRIPTION = 1;
inline constexpr DWORD SERVICE_CONFIG_FAILURE_ACTIONS = 2;

enum SC_ACTION_TYPE { SC_ACTION_NONE = 0, SC_ACTION_RESTART = 1, SC_ACTION_REBOOT = 2, SC_ACTION_RUN_COMMAND = 3 };

struct SC_ACTION {
    SC_ACTION_TYPE Type;
    DWORD Delay;  // milliseconds
};

struct SERVICE_DESCRIPTIONA {
    const char* lpDescription;
};

struct SERVICE_FAILURE_ACTIONSA {
    DWORD dwResetPeriod;  // seconds without failure after which the count starts again
    const char* lpRebootMsg;
    const char* lpCommand;
    DWORD cActions;
    const SC_ACTION* lpsaActions;
};

// Sets a description (info: SERVICE_DESCRIPTIONA) or the actions on failure
// (info: SERVICE_FAILURE_ACTIONSA). The Windows manager keeps both (Wine
// keeps the description only and accepts the actions without storing
// them); our Linux manager has neither, and the call succeeds without
// keeping anything.
BOOL ChangeServiceConfig2A(SC_HANDLE service, DWORD infoLevel, const void* info);

// Opens a registered service (ERROR_SERVICE_DOES_NOT_EXIST).
SC_HANDLE OpenServiceA(SC_HANDLE scManager, const char* serviceName, DWORD desiredAccess);

// Deletes a service. A service that is not stopped is only marked for
// deletion and goes when it stops; deleting a marked one again gives
// ERROR_SERVICE_MARKED_FOR_DELETE.
BOOL DeleteService(SC_HANDLE service);

BOOL CloseServiceHandle(SC_HANDLE handle);

// Owns a handle of the manager or of a service and closes it when it goes,
// on every way out of a scope.
class TServiceHandle {
public:
    TServiceHandle() = default;
    explicit TServiceHandle(SC_HANDLE handle) : FHandle(handle) {}
    ~TServiceHandle() { Reset(); }
    TServiceHandle(const TServiceHandle&) = delete;
    TServiceHandle& operator=(const TServiceHandle&) = delete;
    TServiceHandle(TServiceHandle&& other) noexcept : FHandle(other.FHandle) { other.FHandle = nullptr; }
    TServiceHandle& operator=(TServiceHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            FHandle = other.FHandle;
            other.FHandle = nullptr;
        }
        return *this;
    }

    SC_HANDLE Get() const { return FHandle; }
    explicit operator bool() const { return FHandle != nullptr; }
    void Reset() {
        if (FHandle) CloseServiceHandle(FHandle);
        FHandle = nullptr;
    }

private:
    SC_HANDLE FHandle = nullptr;
};

// --- Run-time requests (go to the manager) ----------------------------------

// Starts a service; returns once its process has connected and its service
// main function has been started (ERROR_SERVICE_REQUEST_TIMEOUT when the
// process does not connect within 30 s, ERROR_PROCESS_ABORTED when it ends
// first). RPC_S_SERVER_UNAVAILABLE when the manager is not running.
BOOL StartServiceA(SC_HANDLE service, DWORD numArgs, const char** args);

// Sends a control code and returns the service's status after its control
// handler has run.
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);

// The last status the service reported (SERVICE_STOPPED when it has not run
// since the manager started, or when no manager runs).
BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, BYTE* buffer,
                          DWORD bufSize, DWORD* bytesNeeded);

// The registration; ERROR_INSUFFICIENT_BUFFER with the size needed when the
// buffer is too small.
BOOL QueryServiceConfigA(SC_HANDLE service, QUERY_SERVICE_CONFIGA* config, DWORD bufSize,
                         DWORD* bytesNeeded);

// --- The service process's side ---------------------------------------------

// Connects the process to the manager through the control channel it was
// started with and runs the dispatcher: service main functions are started
// on threads of their own as the manager asks, control codes are handed to
// the registered handlers on the calling thread. Returns TRUE when every
// service started in this process has stopped. Fails at once with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the process was not started
// by the manager, and with ERROR_SERVICE_ALREADY_RUNNING when called twice.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceTable);

// Registers the control handler of a service started in this process;
// ERROR_SERVICE_DOES_NOT_EXIST for a name the dispatcher did not start.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* serviceName,
                                                  LPHANDLER_FUNCTION handler);

// Reports a service's status to the manager. ERROR_INVALID_HANDLE for a
// handle that RegisterServiceCtrlHandlerA did not give, ERROR_BROKEN_PIPE
// when the manager has gone.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

}  // namespace orvane
