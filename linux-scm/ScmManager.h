// The service control manager: the program behind "orvane-sc manager".
//
// It listens on "scm.sock" in the service folder for the requests of the
// WinSvc calls (start, control, query, delete), runs each service's
// registered executable with a control channel the process inherits, keeps
// the last status every service reported, and at start starts every service
// whose start type is automatic, as the system does at boot. On shutdown it
// sends every running service the shutdown control, waits for the processes
// to end, and ends those that do not.
//
// Threads: one accepts requests and runs each on a thread of its own; one
// reads each service process's channel and then waits for the process to
// end; one starts the automatic services. All state is under one lock.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "linux-scm/protocol/ScmChannel.h"
#include "linux-scm/protocol/ScmDatabase.h"
#include "platform/WinSvc.h"
#include "platform/posix/FileDescriptor.h"

namespace orvane {

class TScmManager {
public:
    struct TTimeouts {
        int StartMs = 30000;     // a started process must connect and start its service
        int ControlMs = 30000;   // a control handler must return
        int ShutdownMs = 20000;  // processes must end after the shutdown control
    };

    explicit TScmManager(std::string folder);
    TScmManager(std::string folder, TTimeouts timeouts);
    ~TScmManager();
    TScmManager(const TScmManager&) = delete;
    TScmManager& operator=(const TScmManager&) = delete;

    // Called with each line the manager has to say (requests, status reports,
    // process starts and ends), from any of its threads.
    std::function<void(const std::string&)> OnLog;

    // Takes the folder (only one manager per folder), opens the socket and
    // starts the automatic services in the background. ERROR_SUCCESS, or the
    // error number with a text in ErrorText().
    DWORD Start();
    const std::string& ErrorText() const { return FErrorText; }

    // Stops every service and returns when their processes have ended.
    void Shutdown();

    // Requests handled directly (the socket calls these too).
    DWORD StartService(const std::string& name, const std::vector<std::string>& args);
    DWORD Control(const std::string& name, DWORD code, SERVICE_STATUS_PROCESS& status);
    DWORD Query(const std::string& name, SERVICE_STATUS_PROCESS& status);
    DWORD Delete(const std::string& name);

private:
    struct TProcess {
        pid_t Pid = 0;
        TFileDescriptor Fd;  // the control channel, until the process closes it
        std::string ImagePath;
        bool Shared = false;
        bool Connected = false;
        bool Exited = false;
        std::vector<std::string> Services;
        std::map<std::string, DWORD> Started;  // service name -> answer to "start"
        std::map<uint64_t, DWORD> Done;        // control sequence -> answer
        std::thread Reader;
    };
    struct TServiceState {
        SERVICE_STATUS Status{};
        std::shared_ptr<TProcess> Process;
    };

    void AcceptLoop();
    void ServeClient(TFileDescriptor fd);
    void AutoStart();
    void ReadProcess(std::shared_ptr<TProcess> process);
    DWORD Spawn(const TServiceRecord& record, std::shared_ptr<TProcess>& out);
    bool WaitFor(std::unique_lock<std::mutex>& lock, int timeoutMs, const std::function<bool()>& done);
    void SetStatus(const std::string& name, const SERVICE_STATUS& status);
    void ProcessGone(TProcess& process);
    void KillProcess(TProcess& process);
    SERVICE_STATUS_PROCESS StatusOf(const std::string& name, DWORD serviceType);
    void Log(const std::string& line);
    void LogEvent(DWORD eventId, const std::string& text);

    TScmDatabase FDatabase;
    TTimeouts FTimeouts;
    std::string FErrorText;

    std::mutex FLock;
    std::condition_variable FChanged;
    bool FStopping = false;
    uint64_t FNextSequence = 1;
    std::map<std::string, TServiceState> FServices;  // by registered name
    std::vector<std::shared_ptr<TProcess>> FProcesses;

    TFileDescriptor FListenFd;
    TFileDescriptor FLockFd;  // held for the manager's lifetime: one manager per folder
    std::thread FAcceptor;
    std::thread FAutoStarter;
    std::mutex FClientsLock;
    std::map<int, std::thread> FClients;  // by socket
    std::vector<std::thread> FFinishedClients;
    std::mutex FLogLock;
};

// The name of a state ("RUNNING", ...) and of a control code ("STOP", ...).
const char* ServiceStateName(DWORD state);

}  // namespace orvane
