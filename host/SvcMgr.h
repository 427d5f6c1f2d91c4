// The service host: runs service modules as services of the service control
// manager, and installs or removes them from the command line.
//
// A service program's entry creates a TServiceProcess (the application
// objects of the process), creates its modules and forms through
// SvcMgr::Application, and runs it. Run looks at the command line: with
// "/install" or "/uninstall" (or "-", any letter case) it registers or
// removes every module and ends; otherwise it connects to the manager
// through the dispatcher, on a start thread, while the main thread runs the
// message loop that the modules' timers need.
//
// Threads: the main thread owns the modules and runs every timer tick; the
// start thread runs the dispatcher, which calls the control handler; the
// dispatcher starts a service main thread per service, which runs the
// service thread and waits for it; the service thread answers the control
// requests and reports the status.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "host/EventIds.h"
#include "runtime/Classes.h"
#include "platform/EventLog.h"
#include "platform/Forms.h"
#include "platform/Threads.h"
#include "platform/WinSvc.h"

namespace orvane {

class TService;
class TServiceApplication;

// The event id an entry of this kind is written with: 0 where the log has no
// message files (there an entry is its text alone).
inline int EventIdOf(TOrvaneEventId id) { return EventLogHasMessageFiles ? int(id) : 0; }

// --- Event logger ---------------------------------------------------------------

// Writes entries to the event log under one source, opened on first use.
class TEventLogger {
public:
    explicit TEventLogger(std::string name) : FName(std::move(name)) {}
    ~TEventLogger();
    TEventLogger(const TEventLogger&) = delete;
    TEventLogger& operator=(const TEventLogger&) = delete;

    const std::string& Name() const { return FName; }
    void LogMessage(const std::string& message, WORD eventType = EVENTLOG_ERROR_TYPE, int category = 0,
                    int id = 0);

private:
    std::string FName;
    std::mutex FLock;
    HANDLE FEventLog = nullptr;
};

// --- Data module ------------------------------------------------------------------

// A component that holds other components and has create and destroy
// notifications. The owner calls AfterConstruction once the object (and
// everything its constructor made) exists, and BeforeDestruction before it
// destroys it; they raise OnCreate and OnDestroy.
class TDataModule : public TComponent {
public:
    explicit TDataModule(TComponent* owner = nullptr) : TComponent(owner) {}

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    // False: OnCreate runs after the module and all its components exist.
    bool OldCreateOrder = false;

    void AfterConstruction() { DoCreate(); }
    void BeforeDestruction() { DoDestroy(); }

protected:
    // An exception leaving OnCreate goes to the form framework's exception
    // handling, and creation goes on.
    virtual void DoCreate();
    virtual void DoDestroy();
};

// --- Service module -------------------------------------------------------------------

enum TServiceType { stWin32, stDevice, stFileSystem };
enum TStartType { stBoot, stSystem, stAuto, stManual, stDisabled };
enum TErrorSeverity { esIgnore, esNormal, esSevere, esCritical };
enum TCurrentStatus {
    csStopped,
    csStartPending,
    csStopPending,
    csRunning,
    csContinuePending,
    csPausePending,
    csPaused
};

struct TDependency {
    std::string Name;
    bool IsGroup = false;
};

using TServiceEvent = std::function<void(TService* sender)>;
using TStartEvent = std::function<void(TService* sender, bool& started)>;
using TContinueEvent = std::function<void(TService* sender, bool& continued)>;
using TPauseEvent = std::function<void(TService* sender, bool& paused)>;
using TStopEvent = std::function<void(TService* sender, bool& stopped)>;

// The thread message that carries a control code to the service thread.
constexpr UINT CM_SERVICE_CONTROL_CODE = WM_USER + 1;

// The service thread: the request loop of one module.
class TServiceThread : public TThread {
public:
    explicit TServiceThread(TService* service) : FService(service) {}
    ~TServiceThread() override;

    // The request loop: takes messages until none is left (without waiting)
    // or until told to terminate (waiting).
    void ProcessRequests(bool waitForMessage);

    // Suspension while the service is paused. The service thread suspends
    // itself; the control handler resumes it when it posts the next code.
    // A code already waiting keeps the thread from suspending, so a code
    // that comes just before the suspension is never left unanswered.
    void SuspendSelf();
    // Posts a control code and resumes the thread if it is suspended.
    void PostControl(DWORD code);
    bool Suspended();

protected:
    void Execute() override;

private:
    TService* FService;
    std::mutex FSuspendLock;
    std::condition_variable FResumed;
    bool FSuspended = false;
};

class TService : public TDataModule {
public:
    explicit TService(TComponent* owner);
    ~TService() override;

    // Properties. Setting Interactive clears ServiceStartName and Password;
    // a non-empty ServiceStartName or Password clears Interactive. Assigning
    // OnStop sets AllowStop; OnPause or OnContinue sets AllowPause.
    bool AllowStop() const { return FAllowStop; }
    void SetAllowStop(bool value) { FAllowStop = value; }
    bool AllowPause() const { return FAllowPause; }
    void SetAllowPause(bool value) { FAllowPause = value; }
    bool Interactive() const { return FInteractive; }
    void SetInteractive(bool value);
    TServiceType ServiceType() const { return FServiceType; }
    void SetServiceType(TServiceType value) { FServiceType = value; }
    TStartType StartType() const { return FStartType; }
    void SetStartType(TStartType value) { FStartType = value; }
    TErrorSeverity ErrorSeverity() const { return FErrorSeverity; }
    void SetErrorSeverity(TErrorSeverity value) { FErrorSeverity = value; }
    int WaitHint() const { return FWaitHint; }
    void SetWaitHint(int value) { FWaitHint = value; }
    DWORD TagID() const { return FTagID; }
    void SetTagID(DWORD value) { FTagID = value; }
    const std::string& LoadGroup() const { return FLoadGroup; }
    void SetLoadGroup(const std::string& value) { FLoadGroup = value; }
    const std::string& ServiceStartName() const { return FServiceStartName; }
    void SetServiceStartName(const std::string& value);
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& value);
    std::vector<TDependency>& Dependencies() { return FDependencies; }
    const std::vector<TDependency>& Dependencies() const { return FDependencies; }
    // The display name, or the module name when it is empty.
    std::string DisplayName() const { return FDisplayName.empty() ? Name() : FDisplayName; }
    void SetDisplayName(const std::string& value) { FDisplayName = value; }

    const TStartEvent& OnStart() const { return FOnStart; }
    void SetOnStart(TStartEvent value) { FOnStart = std::move(value); }
    const TServiceEvent& OnExecute() const { return FOnExecute; }
    void SetOnExecute(TServiceEvent value) { FOnExecute = std::move(value); }
    const TStopEvent& OnStop() const { return FOnStop; }
    void SetOnStop(TStopEvent value);
    const TPauseEvent& OnPause() const { return FOnPause; }
    void SetOnPause(TPauseEvent value);
    const TContinueEvent& OnContinue() const { return FOnContinue; }
    void SetOnContinue(TContinueEvent value);
    const TServiceEvent& OnShutdown() const { return FOnShutdown; }
    void SetOnShutdown(TServiceEvent value) { FOnShutdown = std::move(value); }

    TServiceEvent BeforeInstall, AfterInstall, BeforeUninstall, AfterUninstall;

    // Run-time state.
    TCurrentStatus Status() const { return FStatus; }
    // Sets the status and reports it to the manager at once.
    void SetStatus(TCurrentStatus value);
    // The exit codes the manager gets with every status report. The service
    // thread sets them and the control handler's thread reads them, so they
    // are atomic.
    std::atomic<DWORD> Win32ErrCode{0};
    std::atomic<DWORD> ErrCode{0};
    const std::vector<std::string>& Param() const { return FParams; }
    TServiceThread* ServiceThread() const { return FServiceThread.get(); }

    // Writes to the event log under the module's name.
    void LogMessage(const std::string& message, WORD eventType = EVENTLOG_ERROR_TYPE, int category = 0,
                    int id = 0);
    // One status report to the manager (also for interrogate).
    void ReportStatus();

    // The values the manager gets for this module.
    DWORD GetNTServiceType() const;
    DWORD GetNTStartType() const;
    DWORD GetNTErrorSeverity() const;
    DWORD GetNTControlsAccepted() const;
    // The dependencies as a NUL-separated list with a final NUL ("" when none).
    std::string GetNTDependencies() const;

    // The control handler's target: posts the code to the service thread and
    // resumes it when paused; dropped when there is no service thread.
    void Controller(DWORD code);
    // The service main function's work for this module.
    void Main(DWORD argc, char** argv);

    // The control-handler entry: a plain function that forwards each code
    // to this module (every module class supplies its own).
    virtual LPHANDLER_FUNCTION GetServiceController() const = 0;

    // An error that left OnCreate while the process was started to run as a
    // service: kept instead of shown (nobody would see a box there). The
    // service main function then reports the service stopped at once, with
    // ErrCode (1 when the module set none) as its service-specific exit code.
    void SetStartupError(std::exception_ptr error) { FStartupError = std::move(error); }
    const std::exception_ptr& StartupError() const { return FStartupError; }

protected:
    friend class TServiceThread;
    // The actions, in slot order.
    virtual void DoStart();
    virtual bool DoStop();
    virtual bool DoPause();
    virtual bool DoContinue();
    virtual void DoInterrogate();
    virtual void DoShutdown();
    virtual bool DoCustomControl(DWORD code);

private:
    bool FAllowStop = true;
    bool FAllowPause = true;
    bool FInteractive = false;
    TServiceType FServiceType = stWin32;
    TStartType FStartType = stAuto;
    TErrorSeverity FErrorSeverity = esNormal;
    int FWaitHint = 5000;
    DWORD FTagID = 0;
    std::string FLoadGroup, FServiceStartName, FPassword, FDisplayName;
    std::vector<TDependency> FDependencies;
    TStartEvent FOnStart;
    TServiceEvent FOnExecute;
    TStopEvent FOnStop;
    TPauseEvent FOnPause;
    TContinueEvent FOnContinue;
    TServiceEvent FOnShutdown;

    std::atomic<TCurrentStatus> FStatus{csStopped};
    SERVICE_STATUS_HANDLE FStatusHandle = nullptr;
    std::vector<std::string> FParams;
    std::mutex FThreadLock;  // guards FServiceThread against the control handler
    std::unique_ptr<TServiceThread> FServiceThread;
    std::mutex FLoggerLock;
    std::unique_ptr<TEventLogger> FEventLogger;
    std::exception_ptr FStartupError;
};

// --- Start thread and application -------------------------------------------------------

// Runs the dispatcher; when it ends, ends the main loop.
class TServiceStartThread : public TThread {
public:
    explicit TServiceStartThread(const SERVICE_TABLE_ENTRYA* table) : FTable(table) {}
    ~TServiceStartThread() override;

protected:
    void Execute() override;
    void DoTerminate() override;

private:
    const SERVICE_TABLE_ENTRYA* FTable;
};

class TServiceApplication : public TComponent {
public:
    TServiceApplication();
    ~TServiceApplication() override;

    // Done at most once: no main form is shown.
    void Initialize();
    bool DelayInitialize() const { return FDelayInitialize; }
    // Whether the command line asks to install or uninstall.
    bool Installing() const;

    // Creates a module (a TService class, owned by this application) or a
    // form (handed to the form framework). If construction raises, the
    // reference is cleared and the exception passes on.
    template <class T>
    void CreateForm(T*& reference) {
        if constexpr (std::is_base_of_v<TService, T>) {
            reference = nullptr;
            auto module = std::make_unique<T>(this);
            T* raw = module.get();
            Adopt(std::move(module));
            reference = raw;
            ConstructModule(raw);
        } else {
            Forms::Application->CreateForm(reference);
        }
    }

    // Installs, uninstalls, or runs the services (see the top of this file).
    void Run();

    TEventLogger& EventLogger() { return *FEventLogger; }
    // The service modules, in creation order.
    std::vector<TService*> Services() const;

    // The service main function's dispatch to a module by name.
    void DispatchServiceMain(DWORD argc, char** argv);
    // Installs or removes every module, with the dialogs (or, unattended,
    // with the messages on the standard error stream and in the event log).
    void RegisterServices(bool install, bool silent);

    // Whether the command line asks for an install or uninstall without any
    // window: the silent switch together with /drive=LETTER.
    bool Unattended() const;
    // The letter of /drive=LETTER ("" when the switch is not there).
    std::string DriveSwitchValue() const;

    // The process exit code of the command line's work (TExitCode).
    int ExitCode() const { return FExitCode; }

private:
    // Runs OnCreate of a new module. When the process runs as a service, or
    // installs unattended, an error leaving it is kept in the module (see
    // TService::SetStartupError) instead of being shown.
    void ConstructModule(TService* module);
    // Tells the result of an install or uninstall: a dialog, or unattended
    // the standard error stream and the event log.
    void Tell(const std::string& text, bool failure, TOrvaneEventId id);
    void PrintHelp();

    std::vector<std::string> EventSources(TService* service) const;
    void InstallService(TService* service, SC_HANDLE manager);
    void UninstallService(TService* service, SC_HANDLE manager);
    void OnExceptionHandler(TObject* sender, const std::exception& e);

    std::unique_ptr<TEventLogger> FEventLogger;
    bool FInitialized = false;
    bool FDelayInitialize = false;
    std::unique_ptr<TServiceStartThread> FServiceStartThread;
    std::vector<std::string> FTableNames;
    std::vector<SERVICE_TABLE_ENTRYA> FServiceStartTable;
    int FExitCode = 0;
    // Whether the install hook of the module being installed has run
    // through (a failure before it is the hook's: the host file).
    bool FInstallHookDone = false;
};

// The exit codes of the command line (install, uninstall, help); a run as a
// service ends with 0.
enum TExitCode {
    ecSuccess = 0,
    ecUnexpected = 1,        // an error nothing else caught (the "Application Error" report)
    ecBadCommandLine = 2,    // /drive= without a single letter A to Z
    ecNotElevated = 3,       // the service control manager refused access: not run as administrator
    ecInstallHookFailed = 4, // the host file is missing or empty: nothing was registered
    ecAlreadyInstalled = 5,  // the service is already installed (error 1073)
    ecInstallFailed = 6,     // any other install failure
    ecNotInstalled = 7,      // uninstall: the service is not installed (error 1060)
    ecUninstallFailed = 8,   // any other uninstall failure (e.g. 1072, already marked for deletion)
};

namespace SvcMgr {
// The service application of the process (set by TServiceApplication).
extern TServiceApplication* Application;
}  // namespace SvcMgr

// Whether the command line has the switch: an argument after the program
// that starts with "-" or "/" and whose rest equals the name without regard
// to case.
bool FindCmdLineSwitch(const std::string& name);

// Whether the command line has a switch with a value: an argument after the
// program that starts with "-" or "/", then the name (any case), "=" and the
// value, which is returned in value (the last such argument wins).
bool FindCmdLineValue(const std::string& name, std::string& value);

// The process of a service program: creates the form framework's and the
// service application (which hooks WM_ENDSESSION so that logging off does
// not end the process) before the program's own code runs, runs that code,
// reports an exception it lets escape as the "Application Error" box (exit
// code 1), and at the end destroys the forms, then the modules, in that
// order.
class TServiceProcess {
public:
    TServiceProcess(int argc, const char* const* argv);
    ~TServiceProcess();
    TServiceProcess(const TServiceProcess&) = delete;
    TServiceProcess& operator=(const TServiceProcess&) = delete;

    // Runs the program's code; returns the process exit code.
    int Run(const std::function<void()>& program);

private:
    std::unique_ptr<TApplication> FForms;
    std::unique_ptr<TServiceApplication> FServices;
};

// The text of the "Application Error" report for an exception that left
// the program: "Exception %s in module %s at %p.\r\n%s%s\r\n".
std::string UnhandledExceptionText(const std::exception& e, const void* address);

}  // namespace orvane
