/*
 * Hosts modules as services of the platform's service control manager, and installs or uninstalls
 * them from the command line. Run handles the switches, or starts the dispatcher on its own thread
 * while the main thread pumps messages. The dispatcher calls ServiceMain, which finds the module
 * by name. Its Main registers the control handler and runs a TServiceThread, which gets control
 * codes as thread messages posted by Controller and acts on them through DoStop, DoPause and the
 * rest. Status reports share one process-wide check-point counter under gReportLock.
 * TServiceProcess checks the code page first and turns an escaping error into a box and exit code
 * 1.
 */
#include "host/SvcMgr.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <typeinfo>

#include "platform/CodePage.h"
#include "platform/Dialogs.h"
#include "platform/ProcessInfo.h"
#include "platform/WinError.h"
#include "platform/WinNls.h"

namespace orvane {

// The one service application of the process, set by its constructor and cleared by its
// destructor; ServiceMain reaches the modules through it, and GetNTServiceType counts them through
// it.
TServiceApplication* SvcMgr::Application = nullptr;

namespace {

// Filled by Format with an action word (start, execute, or one of kActionWords) and the
// exception's text.
const char kServiceFailed[] = "Service failed on %s: %s";
const char kCustomError[] = "Service failed in custom message(%d): %s";
// Filled with the module's display name and the error's text; RegisterServices uses it for every
// module that fails.
const char kInstallFailed[] = "Service \"%s\" failed to install with error: \"%s\"";
const char kUninstallFailed[] = "Service \"%s\" failed to uninstall with error: \"%s\"";
const char kInstallOk[] = "Service installed successfully";
const char kUninstallOk[] = "Service uninstalled successfully";
// Filled with the system's text for the access-denied error that OpenSCManagerA gave.
const char kNotElevated[] =
    "Installing or removing a service needs administrator rights: run the command prompt as administrator (%s)";
// Filled with the drive switch's value as given, so an empty value shows as "".
const char kBadDrive[] = "The drive switch needs one letter from A to Z, as in /drive=E (given: \"%s\")";
// The executable's file name fills all three %s.
const char kHelp[] =
    "Usage: %s /install [/silent] [/drive=LETTER]\n"
    "       %s /uninstall [/silent] [/drive=LETTER]\n"
    "       %s /help\n"
    "\n"
    "/install        registers the service (it starts with the system) and asks\n"
    "                for the letter of the drive that holds the marker file\n"
    "/uninstall      removes the service\n"
    "/silent         no message on success\n"
    "/drive=LETTER   the marker file's drive, without the dialog; with /silent\n"
    "                nothing is shown at all: messages go to the standard error\n"
    "                stream and to the event log (for unattended deployment)\n"
    "/help           this text\n"
    "Switches start with / or -, in any letter case. Run as administrator.\n"
    "\n"
    "Exit codes: 0 done, 1 unexpected error, 2 bad command line, 3 not run as\n"
    "administrator, 4 host file missing or empty (nothing registered), 5 already\n"
    "installed, 6 install failed, 7 not installed, 8 uninstall failed.\n";

// What the service tells about itself at install, and what the manager does
// when its process fails: restart it after a minute, twice; the count of
// failures starts again after a day without one.
const char kDescription[] =
    "Sets the flag A40 of the settings table AYAR every 15 seconds from the marker file VintraData.Dat on the "
    "drive chosen at install.";
// The manager repeats the last action for every later failure, so from the third failure within
// the reset period on the service stays stopped.
const SC_ACTION kFailureActions[] = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_RESTART, 60000}, {SC_ACTION_NONE, 0}};
// In seconds, as the failure actions structure counts them: 86400.
constexpr DWORD kFailureResetSeconds = 24 * 60 * 60;


// The words of the failure texts for control codes 1 to 5.
const char* const kActionWords[] = {"stop", "pause", "continue", "interrogate", "shutdown"};

// ReportStatus indexes kStates directly by the status value, so each row must sit at the position
// of its Status value.
struct TStateMap {
    TCurrentStatus Status;
    DWORD State;
};
const TStateMap kStates[] = {
    {csStopped, SERVICE_STOPPED},
    {csStartPending, SERVICE_START_PENDING},
    {csStopPending, SERVICE_STOP_PENDING},
    {csRunning, SERVICE_RUNNING},
    {csContinuePending, SERVICE_CONTINUE_PENDING},
    {csPausePending, SERVICE_PAUSE_PENDING},
    {csPaused, SERVICE_PAUSED},
};

// Indexed by FServiceType, FStartType and FErrorSeverity, so each row must sit at the position of
// the value that selects it.
const DWORD kNTServiceType[] = {SERVICE_WIN32_OWN_PROCESS, SERVICE_KERNEL_DRIVER, SERVICE_FILE_SYSTEM_DRIVER};
const DWORD kNTStartType[] = {SERVICE_BOOT_START, SERVICE_SYSTEM_START, SERVICE_AUTO_START, SERVICE_DEMAND_START,
                              SERVICE_DISABLED};
const DWORD kNTErrorSeverity[] = {SERVICE_ERROR_IGNORE, SERVICE_ERROR_NORMAL, SERVICE_ERROR_SEVERE,
                                  SERVICE_ERROR_CRITICAL};

// Only these four states advance the check-point counter in ReportStatus; any settled state resets
// it.
bool IsPending(TCurrentStatus s) {
    return s == csStartPending || s == csStopPending || s == csContinuePending || s == csPausePending;
}

// The check-point counter is one for the process (it starts with the
// service application), as is the status it was last increased for; reports
// come from several threads, so they share a lock (which also keeps the
// reports in the order of their numbers).
std::mutex gReportLock;
// With csStartPending and 0 to start from, the first report of csStartPending gets check point 1,
// and the thread's own report of the same state gets 2.
TCurrentStatus gLastStatus = csStartPending;
DWORD gCheckPoint = 0;

// The service main function the dispatcher calls for every service.
void ServiceMain(DWORD argc, char** argv) {
    // A call while no application exists does nothing; the dispatcher gives the service's name as
    // argv[0], and DispatchServiceMain matches on it.
    if (SvcMgr::Application) SvcMgr::Application->DispatchServiceMain(argc, argv);
}

// Gives the exception's type name without its namespaces: orvane::EOSError becomes EOSError.
std::string ClassName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    // The demangler's text is malloc'ed and ours to free.
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      &std::free);
    // If the demangling fails, the raw mangled name is used, so the text always names some type.
    std::string name = status == 0 && plain ? plain.get() : mangled;
    size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// With no delimiter, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path comes
// back.
std::string FileNameOf(const std::string& path) { return path.substr(path.find_last_of(PathDelimiters) + 1); }

// The exit code of an install or uninstall failure.
int ExitCodeOf(bool install, bool hookFailed, const std::exception& e) {
    // Only an EOSError carries a system code; any other exception counts as code 0, and so as a
    // plain install or uninstall failure.
    const auto* os = dynamic_cast<const EOSError*>(&e);
    const int code = os ? os->ErrorCode() : 0;
    if (install) {
        // hookFailed means FInstallHookDone was never set, so the error came from ServiceImagePath
        // or BeforeInstall, before anything was created.
        if (hookFailed) return ecInstallHookFailed;
        return code == int(ERROR_SERVICE_EXISTS) ? ecAlreadyInstalled : ecInstallFailed;
    }
    return code == int(ERROR_SERVICE_DOES_NOT_EXIST) ? ecNotInstalled : ecUninstallFailed;
}

}  // namespace

// --- TEventLogger -----------------------------------------------------------------

TEventLogger::~TEventLogger() {
    if (FEventLog) DeregisterEventSource(FEventLog);
}

// FLock serializes threads writing at once, so the source is registered only once, on the first
// message.
void TEventLogger::LogMessage(const std::string& message, WORD eventType, int category, int id) {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FEventLog) FEventLog = RegisterEventSourceA(nullptr, FName.c_str());
    const char* strings[] = {message.c_str()};
    ReportEventA(FEventLog, eventType, WORD(category), DWORD(id), nullptr, 1, 0, strings, nullptr);
}

// --- TDataModule -------------------------------------------------------------------

void TDataModule::DoCreate() {
    // An exception from the handler is raised again only when ApplicationHandleException does not
    // take it.
    if (!OnCreate) return;
    try {
        OnCreate(this);
    } catch (...) {
        if (!ApplicationHandleException(this)) throw;
    }
}

// Same handling as DoCreate, for the destroy handler.
void TDataModule::DoDestroy() {
    if (!OnDestroy) return;
    try {
        OnDestroy(this);
    } catch (...) {
        if (!ApplicationHandleException(this)) throw;
    }
}

// --- TServiceThread ---------------------------------------------------------------------

TServiceThread::~TServiceThread() { WaitFor(); }

// Runs on the service thread. It reports start pending and lets OnStart veto the start, then
// reports running and runs OnExecute or serves control codes until it is terminated.
void TServiceThread::Execute() {
    TMsg msg;
    // Forces the system to create this thread's message queue before Controller can post codes to
    // it; a post to a thread without a queue fails.
    PeekMessage(&msg, 0, WM_USER, WM_USER, PM_NOREMOVE);  // this thread's queue
    try {
        FService->SetStatus(csStartPending);
        bool started = true;
        if (FService->OnStart()) FService->OnStart()(FService, started);
        // A vetoed start just returns; DoStart then reports stopped after WaitFor.
        if (!started) return;
        try {
            FService->SetStatus(csRunning);
            if (FService->OnExecute())
                FService->OnExecute()(FService);
            else
                ProcessRequests(true);
            // Codes still queued after OnExecute or the waiting loop are handled without waiting,
            // so a stop posted late is still answered.
            ProcessRequests(false);
        } catch (const std::exception& e) {
            // Failures while running are worded as "execute", and failures of OnStart or of the
            // status reports as "start".
            FService->LogMessage(Format(kServiceFailed, {Arg("execute"), Arg(e.what())}), EVENTLOG_ERROR_TYPE, 0,
                                 EventIdOf(evServiceActionFailed));
        }
    } catch (const std::exception& e) {
        FService->LogMessage(Format(kServiceFailed, {Arg("start"), Arg(e.what())}), EVENTLOG_ERROR_TYPE, 0,
                             EventIdOf(evServiceActionFailed));
    }
}

// With waitForMessage it blocks in GetMessage until the thread is terminated or WM_QUIT comes;
// without it, it drains the queue with PeekMessage and returns.
void TServiceThread::ProcessRequests(bool waitForMessage) {
    for (;;) {
        // The check comes before the wait, so after DoStop terminates the thread the loop ends on
        // its next turn instead of blocking for one more message.
        if (Terminated() && waitForMessage) break;
        TMsg msg;
        // GetMessage gives 0 for WM_QUIT and -1 on error; both end the loop.
        bool got = waitForMessage ? GetMessage(&msg, 0, 0, 0) > 0 : PeekMessage(&msg, 0, 0, 0, PM_REMOVE);
        if (!got) break;
        // Window messages and foreign thread messages are dispatched as usual; only the codes that
        // PostControl posts are handled here.
        if (msg.hwnd != 0 || msg.message != CM_SERVICE_CONTROL_CODE) {
            DispatchMessage(&msg);
            continue;
        }
        const DWORD code = DWORD(msg.wParam);
        // Kept so that a refused or failed action restores the status reported before: a refused
        // stop turns stop pending back into running.
        const TCurrentStatus oldStatus = FService->Status();
        try {
            bool actionOk = true;
            switch (code) {
            case SERVICE_CONTROL_STOP: actionOk = FService->DoStop(); break;
            case SERVICE_CONTROL_PAUSE: actionOk = FService->DoPause(); break;
            case SERVICE_CONTROL_CONTINUE: actionOk = FService->DoContinue(); break;
            // Shutdown and interrogate cannot be refused, so actionOk stays true for them.
            case SERVICE_CONTROL_SHUTDOWN: FService->DoShutdown(); break;
            case SERVICE_CONTROL_INTERROGATE: FService->DoInterrogate(); break;
            default: actionOk = FService->DoCustomControl(code); break;
            }
            if (!actionOk) FService->SetStatus(oldStatus);
        } catch (const std::exception& e) {
            // A failed shutdown keeps stop pending, since DoShutdown has terminated the thread
            // anyway.
            if (code != SERVICE_CONTROL_SHUTDOWN) FService->SetStatus(oldStatus);
            // Codes 1 to 5 are stop, pause, continue, interrogate and shutdown, so code 2 gives
            // "Service failed on pause: ..."; any other code is worded as a custom message.
            if (code >= 1 && code <= 5)
                FService->LogMessage(Format(kServiceFailed, {Arg(kActionWords[code - 1]), Arg(e.what())}),
                                     EVENTLOG_ERROR_TYPE, 0, EventIdOf(evServiceActionFailed));
            else
                FService->LogMessage(Format(kCustomError, {Arg(code), Arg(e.what())}), EVENTLOG_ERROR_TYPE, 0,
                                     EventIdOf(evServiceActionFailed));
        }
    }
}

// Called on the service thread by DoPause. It blocks until PostControl brings the next code, and
// no code is handled meanwhile.
void TServiceThread::SuspendSelf() {
    std::unique_lock<std::mutex> lock(FSuspendLock);
    TMsg msg;
    if (PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE)) return;  // the next code is already here
    FSuspended = true;
    // The predicate keeps a spurious wakeup from ending the pause; only PostControl clears
    // FSuspended.
    FResumed.wait(lock, [this] { return !FSuspended; });
}

void TServiceThread::PostControl(DWORD code) {
    // Posting and looking at the suspension under the one lock: a thread
    // that suspends after this post sees the code queued and stays awake,
    // and the code that paused it cannot wake it again.
    std::lock_guard<std::mutex> lock(FSuspendLock);
    // Posted into the queue that ProcessRequests reads, with the code in wParam.
    PostThreadMessage(ThreadID(), CM_SERVICE_CONTROL_CODE, code, 0);
    if (FSuspended) {
        FSuspended = false;
        FResumed.notify_all();
    }
}

bool TServiceThread::Suspended() {
    std::lock_guard<std::mutex> lock(FSuspendLock);
    return FSuspended;
}

// --- TService -----------------------------------------------------------------------------

TService::TService(TComponent* owner) : TDataModule(owner) {}

// Modules are destroyed at process end, after the dispatcher has returned,
// so no service thread is left by then.
TService::~TService() = default;

// The interactive flag and a start account exclude each other: turning the flag on clears the
// account and password, and setting either of those turns it off.
void TService::SetInteractive(bool value) {
    if (value == FInteractive) return;
    FInteractive = value;
    if (value) {
        FServiceStartName.clear();
        FPassword.clear();
    }
}

void TService::SetServiceStartName(const std::string& value) {
    if (value == FServiceStartName) return;
    FServiceStartName = value;
    if (!value.empty()) FInteractive = false;
}

void TService::SetPassword(const std::string& value) {
    if (value == FPassword) return;
    FPassword = value;
    if (!value.empty()) FInteractive = false;
}

// Giving a stop handler also enables the stop control; clearing the handler leaves the flag as it
// is.
void TService::SetOnStop(TStopEvent value) {
    FOnStop = std::move(value);
    if (FOnStop) FAllowStop = true;
}

// Pause and continue share one accepted-controls flag, so either handler turns it on.
void TService::SetOnPause(TPauseEvent value) {
    FOnPause = std::move(value);
    if (FOnPause) FAllowPause = true;
}

void TService::SetOnContinue(TContinueEvent value) {
    FOnContinue = std::move(value);
    if (FOnContinue) FAllowPause = true;
}

// Every change is sent to the manager at once, from whichever thread makes it.
void TService::SetStatus(TCurrentStatus value) {
    FStatus = value;
    ReportStatus();
}

// A stWin32 module that is interactive, in a process with two modules, gives
// SERVICE_WIN32_SHARE_PROCESS | SERVICE_INTERACTIVE_PROCESS.
DWORD TService::GetNTServiceType() const {
    DWORD result = kNTServiceType[FServiceType];
    if (FServiceType == stWin32 && FInteractive) result |= SERVICE_INTERACTIVE_PROCESS;
    // Two or more modules in one process share it.
    if (FServiceType == stWin32 && SvcMgr::Application && SvcMgr::Application->Services().size() > 1)
        result = (result & ~SERVICE_WIN32_OWN_PROCESS) | SERVICE_WIN32_SHARE_PROCESS;
    return result;
}

DWORD TService::GetNTStartType() const {
    // Boot and system start are only kept for device modules; any other module that asks for them
    // is registered to start automatically.
    if ((FStartType == stBoot || FStartType == stSystem) && FServiceType != stDevice) return SERVICE_AUTO_START;
    return kNTStartType[FStartType];
}

DWORD TService::GetNTErrorSeverity() const { return kNTErrorSeverity[FErrorSeverity]; }

DWORD TService::GetNTControlsAccepted() const {
    // Shutdown is always accepted; stop, and pause with continue, only when their flags are on.
    DWORD result = SERVICE_ACCEPT_SHUTDOWN;
    if (FAllowStop) result |= SERVICE_ACCEPT_STOP;
    if (FAllowPause) result |= SERVICE_ACCEPT_PAUSE_CONTINUE;
    return result;
}

// Builds the double-NUL-terminated list that CreateServiceA takes. Each name ends in a NUL, a
// group gets a leading +, and one more NUL ends the list: A and group G give "A\0+G\0\0". No
// dependencies give an empty string.
std::string TService::GetNTDependencies() const {
    std::string result;
    for (const TDependency& d : FDependencies) {
        if (d.IsGroup) result += '+';
        result += d.Name;
        result += '\0';
    }
    if (!result.empty()) result += '\0';
    return result;
}

void TService::ReportStatus() {
    std::lock_guard<std::mutex> lock(gReportLock);
    const TCurrentStatus status = FStatus;
    SERVICE_STATUS s{};
    s.dwWaitHint = DWORD(FWaitHint);
    s.dwServiceType = GetNTServiceType();
    // While the start is pending, the manager is told that no control is accepted.
    s.dwControlsAccepted = status == csStartPending ? 0 : GetNTControlsAccepted();
    // Reports of the same pending state count the check point up 1, 2, 3 and on; any other report,
    // or a pending state after a different one, starts it again at 0.
    if (IsPending(status) && status == gLastStatus)
        ++gCheckPoint;
    else
        gCheckPoint = 0;
    s.dwCheckPoint = gCheckPoint;
    gLastStatus = status;
    s.dwCurrentState = kStates[status].State;
    s.dwWin32ExitCode = Win32ErrCode;
    s.dwServiceSpecificExitCode = ErrCode;
    // A service-specific code wins: the Win32 code becomes ERROR_SERVICE_SPECIFIC_ERROR, which
    // sends the manager to dwServiceSpecificExitCode.
    if (ErrCode != 0) s.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    // A failed report is only logged; FStatus keeps the new value either way.
    if (!SetServiceStatus(FStatusHandle, &s))
        LogMessage(SysErrorMessage(GetLastError()), EVENTLOG_ERROR_TYPE, 0, EventIdOf(evServiceCallFailed));
}

// The logger is made on first use under FLoggerLock and named after the module; the write happens
// outside that lock, as the logger serializes writes with its own.
void TService::LogMessage(const std::string& message, WORD eventType, int category, int id) {
    TEventLogger* logger;
    {
        std::lock_guard<std::mutex> lock(FLoggerLock);
        if (!FEventLogger) FEventLogger = std::make_unique<TEventLogger>(Name());
        logger = FEventLogger.get();
    }
    logger->LogMessage(message, eventType, category, id);
}

// Runs on the manager's control-handler thread; FThreadLock keeps DoStart from taking the thread
// away while the code is posted.
void TService::Controller(DWORD code) {
    std::lock_guard<std::mutex> lock(FThreadLock);
    if (!FServiceThread) return;  // no service thread: the code is dropped
    FServiceThread->PostControl(code);
}

void TService::Main(DWORD argc, char** argv) {
    // The start parameters, with the service's name first.
    for (DWORD i = 0; i < argc; ++i) FParams.push_back(argv[i]);
    FStatusHandle = RegisterServiceCtrlHandlerA(Name().c_str(), GetServiceController());
    // Without a status handle nothing can be reported to the manager, so the start is given up
    // with only a log entry.
    if (!FStatusHandle) {
        LogMessage(SysErrorMessage(GetLastError()), EVENTLOG_ERROR_TYPE, 0, EventIdOf(evServiceCallFailed));
        return;
    }
    if (FStartupError) {
        // The module could not be made ready (its error is in the event log
        // already): the start ends here, with the reason in the exit codes.
        if (ErrCode == 0) ErrCode = 1;
        SetStatus(csStopped);
        return;
    }
    DoStart();
}

// Creates the service thread under FThreadLock and waits for it to end. It then takes it out under
// the lock, so Controller drops later codes, and the thread is destroyed when done leaves scope.
void TService::DoStart() {
    try {
        SetStatus(csStartPending);
        try {
            TServiceThread* thread;
            {
                std::lock_guard<std::mutex> lock(FThreadLock);
                FServiceThread = std::make_unique<TServiceThread>(this);
                thread = FServiceThread.get();
            }
            thread->Start();
            thread->WaitFor();
            std::unique_ptr<TServiceThread> done;
            {
                std::lock_guard<std::mutex> lock(FThreadLock);
                done = std::move(FServiceThread);
            }
        } catch (...) {
            // Stopped is reported whether or not the thread ran; the error then reaches the outer
            // handler and the event log.
            SetStatus(csStopped);
            throw;
        }
        SetStatus(csStopped);
    } catch (const std::exception& e) {
        LogMessage(Format(kServiceFailed, {Arg("execute"), Arg(e.what())}), EVENTLOG_ERROR_TYPE, 0,
                   EventIdOf(evServiceActionFailed));
    }
}

// Runs on the service thread from ProcessRequests; ProcessRequests checks Terminated before
// waiting again, so an accepted stop ends its loop.
bool TService::DoStop() {
    bool result = true;
    SetStatus(csStopPending);
    if (FOnStop) FOnStop(this, result);
    if (result) FServiceThread->Terminate();
    return result;
}

// Paused is reported first, then the thread sleeps in SuspendSelf, so no code is handled until
// PostControl wakes it with the next one.
bool TService::DoPause() {
    bool result = true;
    SetStatus(csPausePending);
    if (FOnPause) FOnPause(this, result);
    if (result) {
        SetStatus(csPaused);
        FServiceThread->SuspendSelf();
    }
    return result;
}

// By the time this runs, posting the continue code has already woken the thread; only the status
// changes here.
bool TService::DoContinue() {
    bool result = true;
    SetStatus(csContinuePending);
    if (FOnContinue) FOnContinue(this, result);
    if (result) SetStatus(csRunning);
    return result;
}

// Resends the current status, which also counts the check point up again if it is pending.
void TService::DoInterrogate() { ReportStatus(); }

// The thread is terminated whether the handler succeeds or raises, so the process can always end.
void TService::DoShutdown() {
    SetStatus(csStopPending);
    try {
        if (FOnShutdown) FOnShutdown(this);
    } catch (...) {
        // Shutdown cannot be refused: the thread ends in every case.
        FServiceThread->Terminate();
        throw;
    }
    FServiceThread->Terminate();
}

// Custom codes are accepted and do nothing; returning true keeps the status as it was.
bool TService::DoCustomControl(DWORD code) {
    (void)code;
    return true;
}

// --- TServiceStartThread ------------------------------------------------------------------

TServiceStartThread::~TServiceStartThread() { WaitFor(); }

// Blocks while the services run; Run reads the result after WaitFor, 0 for a normal end or else
// the system error code.
void TServiceStartThread::Execute() {
    if (StartServiceCtrlDispatcherA(FTable))
        SetReturnValue(0);
    else
        SetReturnValue(int(GetLastError()));
}

// WM_QUIT wakes the message loop in Run, so the process goes on to its end once the dispatcher has
// returned.
void TServiceStartThread::DoTerminate() {
    if (Forms::Application) PostMessage(Forms::Application->Handle(), WM_QUIT, 0, 0);
}

// --- TServiceApplication ---------------------------------------------------------------------

TServiceApplication::TServiceApplication() : TComponent(nullptr) {
    {
        // The report counter starts afresh with the process's application.
        std::lock_guard<std::mutex> lock(gReportLock);
        gLastStatus = csStartPending;
        gCheckPoint = 0;
    }
    // Named after the executable's file name; this is the program-wide event source that
    // EventSources lists second.
    FEventLogger = std::make_unique<TEventLogger>(FileNameOf(ExecutablePath()));
    SvcMgr::Application = this;
    // A user logging off must not end the service process.
    if (Forms::Application)
        Forms::Application->HookMainWindow([](TMessage& m) { return m.Msg == WM_ENDSESSION; });
}

TServiceApplication::~TServiceApplication() {
    // Only clears the pointer if a later application has not replaced it.
    if (SvcMgr::Application == this) SvcMgr::Application = nullptr;
}

void TServiceApplication::Initialize() {
    // Only the first call acts; the main form is hidden, since a service has no window to show.
    if (FInitialized) return;
    FInitialized = true;
    Forms::Application->ShowMainForm = false;
    Forms::Application->Initialize();
}

bool TServiceApplication::Installing() const {
    return FindCmdLineSwitch("INSTALL") || FindCmdLineSwitch("UNINSTALL");
}

// The owned components that are services, in component order; the first one is the module that
// Tell logs through.
std::vector<TService*> TServiceApplication::Services() const {
    std::vector<TService*> out;
    for (size_t i = 0; i < ComponentCount(); ++i)
        if (auto* s = dynamic_cast<TService*>(Components(i))) out.push_back(s);
    return out;
}

void TServiceApplication::DispatchServiceMain(DWORD argc, char** argv) {
    // Without argv[0] there is no name to match.
    if (argc == 0) return;
    for (TService* s : Services()) {
        // Compared without regard to case in the user's locale; a name that matches no module
        // leaves the call without any status reported.
        if (CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, argv[0], -1, s->Name().c_str(), -1) == CSTR_EQUAL) {
            s->Main(argc, argv);
            return;
        }
    }
}

void TServiceApplication::OnExceptionHandler(TObject* sender, const std::exception& e) {
    (void)sender;
    FEventLogger->LogMessage(e.what(), EVENTLOG_ERROR_TYPE, 0, EventIdOf(evUnexpectedError));
}

void TServiceApplication::ConstructModule(TService* module) {
    // A box that waits for OK is no use where nobody sees it: in a process
    // the manager started, or in an unattended install (whose install hook
    // reads the same settings again and fails the install with its code).
    const bool keep = !Installing() || Unattended() || FindCmdLineSwitch("HELP");
    // An interactive install, or a process with no form application, builds the module with the
    // usual handling, so an error shows its box at once.
    if (!keep || !Forms::Application) {
        module->AfterConstruction();
        return;
    }
    // The handler is swapped only for the build and comes back on every path, including a failure
    // the swapped handler does not take.
    TExceptionEvent shown = std::move(Forms::Application->OnException);
    Forms::Application->OnException = [module](TObject*, const std::exception&) {
        // Kept for Main, which then stops the service with an error code, and for Run, which shows
        // it when the dispatcher fails.
        module->SetStartupError(std::current_exception());
    };
    try {
        module->AfterConstruction();
    } catch (...) {
        Forms::Application->OnException = std::move(shown);
        throw;
    }
    Forms::Application->OnException = std::move(shown);
}

bool TServiceApplication::Unattended() const {
    std::string letter;
    // Both switches are needed: /silent without /drive still shows dialogs.
    return FindCmdLineSwitch("SILENT") && FindCmdLineValue("DRIVE", letter);
}

std::string TServiceApplication::DriveSwitchValue() const {
    std::string letter;
    // Empty when the switch is absent; if it is given twice, the last value wins.
    FindCmdLineValue("DRIVE", letter);
    return letter;
}

void TServiceApplication::PrintHelp() {
    const std::string name = FileNameOf(ExecutablePath());
    std::fputs(Format(kHelp, {Arg(name), Arg(name), Arg(name)}).c_str(), stdout);
    std::fflush(stdout);
}

void TServiceApplication::Tell(const std::string& text, bool failure, TOrvaneEventId id) {
    if (!Unattended()) {
        MessageDlg(text, failure ? mtError : mtInformation, MsgDlgButtons({mbOK}), 0);
        return;
    }
    // Unattended: the deployment tool's log (when it keeps the standard
    // error stream) and the event log say what happened.
    std::fputs((FileNameOf(ExecutablePath()) + ": " + text + "\n").c_str(), stderr);
    std::fflush(stderr);
    // Entries go to the first module's source when there is one, else to the program's own source.
    TService* first = Services().empty() ? nullptr : Services().front();
    const WORD type = failure ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE;
    if (first)
        first->LogMessage(text, type, 0, EventIdOf(id));
    else
        FEventLogger->LogMessage(text, type, 0, EventIdOf(id));
}

void TServiceApplication::Run() {
    if (FindCmdLineSwitch("HELP")) {
        PrintHelp();
        return;
    }
    std::string letter;
    // Only checked when installing or uninstalling: /drive=e passes, while /drive=EF or /drive=1
    // ends with exit code 2.
    if (FindCmdLineValue("DRIVE", letter) && Installing()) {
        const bool oneLetter = letter.size() == 1 && ((letter[0] >= 'A' && letter[0] <= 'Z') ||
                                                      (letter[0] >= 'a' && letter[0] <= 'z'));
        if (!oneLetter) {
            Tell(Format(kBadDrive, {Arg(letter)}), true, evBadCommandLine);
            FExitCode = ecBadCommandLine;
            return;
        }
    }
    // If both switches are given, install comes first and uninstall is not done.
    if (FindCmdLineSwitch("INSTALL")) {
        RegisterServices(true, FindCmdLineSwitch("SILENT"));
        return;
    }
    if (FindCmdLineSwitch("UNINSTALL")) {
        RegisterServices(false, FindCmdLineSwitch("SILENT"));
        return;
    }
    // The exit procedure (forms, then modules) is TServiceProcess's end.
    Forms::Application->OnException = [this](TObject* sender, const std::exception& e) {
        OnExceptionHandler(sender, e);
    };
    // The names are copied first because the start table keeps pointers into them; FTableNames is
    // complete before any pointer is taken, so no reallocation moves the strings.
    FTableNames.clear();
    for (TService* s : Services()) FTableNames.push_back(s->Name());
    FServiceStartTable.clear();
    for (const std::string& name : FTableNames) FServiceStartTable.push_back({name.c_str(), ServiceMain});
    // The dispatcher's table must end with an all-null entry.
    FServiceStartTable.push_back({nullptr, nullptr});

    // The dispatcher runs on its own thread, so the main thread can keep handling messages.
    FServiceStartThread = std::make_unique<TServiceStartThread>(FServiceStartTable.data());
    FServiceStartThread->Start();
    // An error from a message handler is logged, and the loop goes on.
    while (!Forms::Application->Terminated()) {
        try {
            Forms::Application->HandleMessage();
        } catch (const std::exception& e) {
            OnExceptionHandler(this, e);
        }
    }
    Forms::Application->Terminate();
    FServiceStartThread->WaitFor();
    // Non-zero only when the dispatcher call failed; Execute stored the system error code.
    const int dispatcherError = FServiceStartThread->ReturnValue();
    if (dispatcherError != 0)
        FEventLogger->LogMessage(SysErrorMessage(DWORD(dispatcherError)), EVENTLOG_ERROR_TYPE, 0,
                                 EventIdOf(evDispatcherFailed));
    FServiceStartThread.reset();
    // Not started by the manager: the program runs on a desktop, where the
    // start-up errors kept from the modules are shown after all.
    if (dispatcherError != 0) {
        for (TService* s : Services()) {
            if (!s->StartupError()) continue;
            try {
                std::rethrow_exception(s->StartupError());
            } catch (const std::exception& e) {
                // Every kept error is shown in turn; one that is not a std::exception is skipped.
                Forms::Application->ShowException(e);
            } catch (...) {
            }
        }
    }
}

// The event sources a service's entries come from: its own, and the
// program's as a whole.
std::vector<std::string> TServiceApplication::EventSources(TService* service) const {
    return {service->Name(), FEventLogger->Name()};
}

void TServiceApplication::InstallService(TService* service, SC_HANDLE manager) {
    // The image path is worked out before the install hook runs, so its failure also counts as the
    // hook's failure in ExitCodeOf.
    std::string path = ServiceImagePath(ExecutablePath());
    // BeforeInstall runs before anything is created; FInstallHookDone then tells ExitCodeOf that a
    // later failure was not the hook's.
    if (service->BeforeInstall) service->BeforeInstall(service);
    FInstallHookDone = true;
    // The module's tag goes in, and the manager's assigned tag comes back through the pointer; it
    // is passed only when greater than 0.
    DWORD tag = service->TagID();
    std::string dependencies = service->GetNTDependencies();
    std::string name = service->Name(), display = service->DisplayName();
    TServiceHandle svc(CreateServiceA(manager, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                   service->GetNTServiceType(), service->GetNTStartType(),
                                   service->GetNTErrorSeverity(), path.c_str(), service->LoadGroup().c_str(),
                                   tag > 0 ? &tag : nullptr, dependencies.c_str(),
                                   service->ServiceStartName().empty() ? nullptr : service->ServiceStartName().c_str(),
                                   service->Password().c_str()));
    // The error is read at once, before SetTagID can change the last-error value.
    DWORD error = GetLastError();
    service->SetTagID(tag);
    if (!svc) RaiseLastOSError(error);
    // A failure after the service exists deletes it and removes both sources' message-file
    // entries, so the install leaves no half-registered service.
    try {
        // What the service is, and what the manager does when it fails.
        SERVICE_DESCRIPTIONA description{kDescription};
        if (!ChangeServiceConfig2A(svc.Get(), SERVICE_CONFIG_DESCRIPTION, &description)) RaiseLastOSError(GetLastError());
        SERVICE_FAILURE_ACTIONSA failure{kFailureResetSeconds, nullptr, nullptr, DWORD(std::size(kFailureActions)),
                                         kFailureActions};
        if (!ChangeServiceConfig2A(svc.Get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
            RaiseLastOSError(GetLastError());
        // The executable's own message table words the entries of both of
        // its event sources.
        const std::string messageFile = ExecutablePath();
        for (const std::string& source : EventSources(service))
            if (!RegisterEventMessageFile(source.c_str(), messageFile.c_str(), OrvaneEventTypesSupported))
                RaiseLastOSError(GetLastError());
        if (service->AfterInstall) service->AfterInstall(service);
    } catch (...) {
        DeleteService(svc.Get());
        for (const std::string& source : EventSources(service)) RemoveEventMessageFile(source.c_str());
        throw;
    }
}

void TServiceApplication::UninstallService(TService* service, SC_HANDLE manager) {
    if (service->BeforeUninstall) service->BeforeUninstall(service);
    {
        TServiceHandle svc(OpenServiceA(manager, service->Name().c_str(), SERVICE_ALL_ACCESS));
        if (!svc) RaiseLastOSError();
        if (!DeleteService(svc.Get())) RaiseLastOSError(GetLastError());
    }
    for (const std::string& source : EventSources(service))
        if (!RemoveEventMessageFile(source.c_str())) RaiseLastOSError(GetLastError());
    if (service->AfterUninstall) service->AfterUninstall(service);
}

void TServiceApplication::RegisterServices(bool install, bool silent) {
    TServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        const DWORD error = GetLastError();
        // Only access denied is handled here; any other error goes up to TServiceProcess::Run as
        // an unexpected one.
        if (error != ERROR_ACCESS_DENIED) RaiseLastOSError(error);
        // The one failure an operator can mend at once: say how.
        Tell(Format(kNotElevated, {Arg(OSErrorText(error))}), true, install ? evInstallFailed : evUninstallFailed);
        FExitCode = ecNotElevated;
        return;
    }
    bool success = true;
    for (TService* s : Services()) {
        // Reset for each module, so ExitCodeOf judges each module's own hook.
        FInstallHookDone = false;
        try {
            if (install)
                InstallService(s, manager.Get());
            else
                UninstallService(s, manager.Get());
        } catch (const std::exception& e) {
            // The exit code is the first failing module's; later failures are only told.
            if (success) FExitCode = ExitCodeOf(install, !FInstallHookDone, e);
            success = false;
            Tell(Format(install ? kInstallFailed : kUninstallFailed, {Arg(s->DisplayName()), Arg(e.what())}), true,
                 install ? evInstallFailed : evUninstallFailed);
        }
    }
    // Success is told unless /silent comes without /drive: without /silent in a box, and with both
    // switches on standard error and in the event log.
    if (success && (!silent || Unattended()))
        Tell(install ? kInstallOk : kUninstallOk, false, install ? evInstalled : evUninstalled);
}

// --- Command line and process ------------------------------------------------------------------

bool FindCmdLineSwitch(const std::string& name) {
    for (int i = 1; i <= ParamCount(); ++i) {
        std::string arg = ParamStr(i);
        // The argument must start with - or /, and the rest must equal the whole name, ignoring
        // case: /Install matches INSTALL, but /installx does not.
        if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) continue;
        if (CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, arg.c_str() + 1, int(arg.size() - 1), name.c_str(),
                           int(name.size())) == CSTR_EQUAL)
            return true;
    }
    return false;
}

bool FindCmdLineValue(const std::string& name, std::string& value) {
    bool found = false;
    for (int i = 1; i <= ParamCount(); ++i) {
        std::string arg = ParamStr(i);
        // For DRIVE the character at index 6 must be '=': "/drive=E" gives "E", and "/drive=" is
        // found with an empty value. A later match overwrites an earlier one.
        if (arg.size() < name.size() + 2 || (arg[0] != '-' && arg[0] != '/') || arg[name.size() + 1] != '=') continue;
        if (CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, arg.c_str() + 1, int(name.size()), name.c_str(),
                           int(name.size())) == CSTR_EQUAL) {
            value = arg.substr(name.size() + 2);
            found = true;
        }
    }
    return found;
}

std::string UnhandledExceptionText(const std::exception& e, const void* address) {
    std::string message = e.what();
    // A period is added unless the message already ends with one.
    std::string dot = !message.empty() && message.back() == '.' ? "" : ".";
    char addr[32];
    // Zero-padded hex as wide as a pointer: 16 digits for 8-byte pointers.
    std::snprintf(addr, sizeof addr, "%0*llX", int(sizeof(void*) * 2),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    return Format("Exception %s in module %s at %s.\r\n%s%s\r\n",
                  {Arg(ClassName(e)), Arg(FileNameOf(ExecutablePath())), Arg(std::string(addr)), Arg(message), Arg(dot)});
}

TServiceProcess::TServiceProcess(int argc, const char* const* argv) {
    // The command line is set first, because the switch lookups of both applications read it.
    SetCommandLine(argc, argv);
    FForms = std::make_unique<TApplication>();
    // Made after the form application, because its constructor hooks that application's main
    // window when one exists.
    FServices = std::make_unique<TServiceApplication>();
}

TServiceProcess::~TServiceProcess() {
    // The exit procedure: the forms of the form framework first, then the
    // modules of the service application.
    while (FForms->ComponentCount() > 0) FForms->DestroyComponent(FForms->Components(FForms->ComponentCount() - 1));
    while (FServices->ComponentCount() > 0) {
        TComponent* last = FServices->Components(FServices->ComponentCount() - 1);
        if (auto* module = dynamic_cast<TDataModule*>(last)) {
            try {
                // Each module's BeforeDestruction runs before it is destroyed.
                module->BeforeDestruction();
            } catch (...) {
                // Nothing is left to report an error to at this point.
            }
        }
        FServices->DestroyComponent(last);
    }
    FServices.reset();
    FForms.reset();
}

int TServiceProcess::Run(const std::function<void()>& program) {
    try {
        // A code page the system cannot use ("Unknown code page: NAME") is a
        // setting that no part of the program can work with: it is told
        // once, here, before anything else runs (and in the event log when
        // the process runs as a service, where nobody sees the box).
        try {
            // A one-character conversion is enough to raise an unknown code page's error before
            // anything else runs.
            AnsiToUnicode("?");
        } catch (const std::exception& e) {
            // Not logged while installing; the install sees the error through the outer box
            // instead.
            if (!FServices->Installing())
                FServices->EventLogger().LogMessage(e.what(), EVENTLOG_ERROR_TYPE, 0, EventIdOf(evStartupFailed));
            throw;
        }
        program();
        // Run or RegisterServices set the exit code, for example 2 for a bad drive switch.
        return FServices->ExitCode();
    } catch (const std::exception& e) {
        // The platform cannot tell where an exception was raised; the address
        // shown is that of the code that caught it.
        std::string text = UnhandledExceptionText(e, reinterpret_cast<const void*>(&UnhandledExceptionText));
        MessageBoxA(0, text.c_str(), "Application Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
        // 1 is the exit code the help text gives for an unexpected error.
        return 1;
    } catch (...) {
        // An error that is not a std::exception is worded like one, so the box has the same form.
        Exception unknown("Unknown exception");
        std::string text = UnhandledExceptionText(unknown, reinterpret_cast<const void*>(&UnhandledExceptionText));
        MessageBoxA(0, text.c_str(), "Application Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
        return 1;
    }
}

}  // namespace orvane
