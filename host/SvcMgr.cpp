#include "host/SvcMgr.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/CodePage.h"
#include "platform/Dialogs.h"
#include "platform/ProcessInfo.h"
#include "platform/WinError.h"
#include "platform/WinNls.h"

namespace orvane {

TServiceApplication* SvcMgr::Application = nullptr;

namespace {

const char kServiceFailed[] = "Service failed on %s: %s";
const char kCustomError[] = "Service failed in custom message(%d): %s";
const char kInstallFailed[] = "Service \"%s\" failed to install with error: \"%s\"";
const char kUninstallFailed[] = "Service \"%s\" failed to uninstall with error: \"%s\"";
const char kInstallOk[] = "Service installed successfully";
const char kUninstallOk[] = "Service uninstalled successfully";

// The words of the failure texts for control codes 1 to 5.
const char* const kActionWords[] = {"stop", "pause", "continue", "interrogate", "shutdown"};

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

const DWORD kNTServiceType[] = {SERVICE_WIN32_OWN_PROCESS, SERVICE_KERNEL_DRIVER, SERVICE_FILE_SYSTEM_DRIVER};
const DWORD kNTStartType[] = {SERVICE_BOOT_START, SERVICE_SYSTEM_START, SERVICE_AUTO_START, SERVICE_DEMAND_START,
                              SERVICE_DISABLED};
const DWORD kNTErrorSeverity[] = {SERVICE_ERROR_IGNORE, SERVICE_ERROR_NORMAL, SERVICE_ERROR_SEVERE,
                                  SERVICE_ERROR_CRITICAL};

bool IsPending(TCurrentStatus s) {
    return s == csStartPending || s == csStopPending || s == csContinuePending || s == csPausePending;
}

// The check-point counter is one for the process (it starts with the
// service application), as is the status it was last increased for; reports
// come from several threads, so they share a lock (which also keeps the
// reports in the order of their numbers).
std::mutex gReportLock;
TCurrentStatus gLastStatus = csStartPending;
DWORD gCheckPoint = 0;

// The service main function the dispatcher calls for every service.
void ServiceMain(DWORD argc, char** argv) {
    if (SvcMgr::Application) SvcMgr::Application->DispatchServiceMain(argc, argv);
}

std::string ClassName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    // The demangler's text is malloc'ed and ours to free.
    std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                      &std::free);
    std::string name = status == 0 && plain ? plain.get() : mangled;
    size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

std::string FileNameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

// --- TEventLogger -----------------------------------------------------------------

TEventLogger::~TEventLogger() {
    if (FEventLog) DeregisterEventSource(FEventLog);
}

void TEventLogger::LogMessage(const std::string& message, WORD eventType, int category, int id) {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FEventLog) FEventLog = RegisterEventSourceA(nullptr, FName.c_str());
    const char* strings[] = {message.c_str()};
    ReportEventA(FEventLog, eventType, WORD(category), DWORD(id), nullptr, 1, 0, strings, nullptr);
}

// --- TDataModule -------------------------------------------------------------------

void TDataModule::DoCreate() {
    if (!OnCreate) return;
    try {
        OnCreate(this);
    } catch (...) {
        if (!ApplicationHandleException(this)) throw;
    }
}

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

void TServiceThread::Execute() {
    TMsg msg;
    PeekMessage(&msg, 0, WM_USER, WM_USER, PM_NOREMOVE);  // this thread's queue
    try {
        FService->SetStatus(csStartPending);
        bool started = true;
        if (FService->OnStart()) FService->OnStart()(FService, started);
        if (!started) return;
        try {
            FService->SetStatus(csRunning);
            if (FService->OnExecute())
                FService->OnExecute()(FService);
            else
                ProcessRequests(true);
            ProcessRequests(false);
        } catch (const std::exception& e) {
            FService->LogMessage(Format(kServiceFailed, {Arg("execute"), Arg(e.what())}));
        }
    } catch (const std::exception& e) {
        FService->LogMessage(Format(kServiceFailed, {Arg("start"), Arg(e.what())}));
    }
}

void TServiceThread::ProcessRequests(bool waitForMessage) {
    for (;;) {
        if (Terminated() && waitForMessage) break;
        TMsg msg;
        bool got = waitForMessage ? GetMessage(&msg, 0, 0, 0) > 0 : PeekMessage(&msg, 0, 0, 0, PM_REMOVE);
        if (!got) break;
        if (msg.hwnd != 0 || msg.message != CM_SERVICE_CONTROL_CODE) {
            DispatchMessage(&msg);
            continue;
        }
        const DWORD code = DWORD(msg.wParam);
        const TCurrentStatus oldStatus = FService->Status();
        try {
            bool actionOk = true;
            switch (code) {
            case SERVICE_CONTROL_STOP: actionOk = FService->DoStop(); break;
            case SERVICE_CONTROL_PAUSE: actionOk = FService->DoPause(); break;
            case SERVICE_CONTROL_CONTINUE: actionOk = FService->DoContinue(); break;
            case SERVICE_CONTROL_SHUTDOWN: FService->DoShutdown(); break;
            case SERVICE_CONTROL_INTERROGATE: FService->DoInterrogate(); break;
            default: actionOk = FService->DoCustomControl(code); break;
            }
            if (!actionOk) FService->SetStatus(oldStatus);
        } catch (const std::exception& e) {
            if (code != SERVICE_CONTROL_SHUTDOWN) FService->SetStatus(oldStatus);
            if (code >= 1 && code <= 5)
                FService->LogMessage(Format(kServiceFailed, {Arg(kActionWords[code - 1]), Arg(e.what())}));
            else
                FService->LogMessage(Format(kCustomError, {Arg(code), Arg(e.what())}));
        }
    }
}

void TServiceThread::SuspendSelf() {
    std::unique_lock<std::mutex> lock(FSuspendLock);
    TMsg msg;
    if (PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE)) return;  // the next code is already here
    FSuspended = true;
    FResumed.wait(lock, [this] { return !FSuspended; });
}

void TServiceThread::PostControl(DWORD code) {
    // Posting and looking at the suspension under the one lock: a thread
    // that suspends after this post sees the code queued and stays awake,
    // and the code that paused it cannot wake it again.
    std::lock_guard<std::mutex> lock(FSuspendLock);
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

void TService::SetOnStop(TStopEvent value) {
    FOnStop = std::move(value);
    if (FOnStop) FAllowStop = true;
}

void TService::SetOnPause(TPauseEvent value) {
    FOnPause = std::move(value);
    if (FOnPause) FAllowPause = true;
}

void TService::SetOnContinue(TContinueEvent value) {
    FOnContinue = std::move(value);
    if (FOnContinue) FAllowPause = true;
}

void TService::SetStatus(TCurrentStatus value) {
    FStatus = value;
    ReportStatus();
}

DWORD TService::GetNTServiceType() const {
    DWORD result = kNTServiceType[FServiceType];
    if (FServiceType == stWin32 && FInteractive) result |= SERVICE_INTERACTIVE_PROCESS;
    // Two or more modules in one process share it.
    if (FServiceType == stWin32 && SvcMgr::Application && SvcMgr::Application->Services().size() > 1)
        result = (result & ~SERVICE_WIN32_OWN_PROCESS) | SERVICE_WIN32_SHARE_PROCESS;
    return result;
}

DWORD TService::GetNTStartType() const {
    if ((FStartType == stBoot || FStartType == stSystem) && FServiceType != stDevice) return SERVICE_AUTO_START;
    return kNTStartType[FStartType];
}

DWORD TService::GetNTErrorSeverity() const { return kNTErrorSeverity[FErrorSeverity]; }

DWORD TService::GetNTControlsAccepted() const {
    DWORD result = SERVICE_ACCEPT_SHUTDOWN;
    if (FAllowStop) result |= SERVICE_ACCEPT_STOP;
    if (FAllowPause) result |= SERVICE_ACCEPT_PAUSE_CONTINUE;
    return result;
}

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
    s.dwControlsAccepted = status == csStartPending ? 0 : GetNTControlsAccepted();
    if (IsPending(status) && status == gLastStatus)
        ++gCheckPoint;
    else
        gCheckPoint = 0;
    s.dwCheckPoint = gCheckPoint;
    gLastStatus = status;
    s.dwCurrentState = kStates[status].State;
    s.dwWin32ExitCode = Win32ErrCode;
    s.dwServiceSpecificExitCode = ErrCode;
    if (ErrCode != 0) s.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    if (!SetServiceStatus(FStatusHandle, &s)) LogMessage(SysErrorMessage(GetLastError()));
}

void TService::LogMessage(const std::string& message, WORD eventType, int category, int id) {
    TEventLogger* logger;
    {
        std::lock_guard<std::mutex> lock(FLoggerLock);
        if (!FEventLogger) FEventLogger = std::make_unique<TEventLogger>(Name());
        logger = FEventLogger.get();
    }
    logger->LogMessage(message, eventType, category, id);
}

void TService::Controller(DWORD code) {
    std::lock_guard<std::mutex> lock(FThreadLock);
    if (!FServiceThread) return;  // no service thread: the code is dropped
    FServiceThread->PostControl(code);
}

void TService::Main(DWORD argc, char** argv) {
    for (DWORD i = 0; i < argc; ++i) FParams.push_back(argv[i]);
    FStatusHandle = RegisterServiceCtrlHandlerA(Name().c_str(), GetServiceController());
    if (!FStatusHandle) {
        LogMessage(SysErrorMessage(GetLastError()));
        return;
    }
    DoStart();
}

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
            SetStatus(csStopped);
            throw;
        }
        SetStatus(csStopped);
    } catch (const std::exception& e) {
        LogMessage(Format(kServiceFailed, {Arg("execute"), Arg(e.what())}));
    }
}

bool TService::DoStop() {
    bool result = true;
    SetStatus(csStopPending);
    if (FOnStop) FOnStop(this, result);
    if (result) FServiceThread->Terminate();
    return result;
}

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

bool TService::DoContinue() {
    bool result = true;
    SetStatus(csContinuePending);
    if (FOnContinue) FOnContinue(this, result);
    if (result) SetStatus(csRunning);
    return result;
}

void TService::DoInterrogate() { ReportStatus(); }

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

bool TService::DoCustomControl(DWORD code) {
    (void)code;
    return true;
}

// --- TServiceStartThread ------------------------------------------------------------------

TServiceStartThread::~TServiceStartThread() { WaitFor(); }

void TServiceStartThread::Execute() {
    if (StartServiceCtrlDispatcherA(FTable))
        SetReturnValue(0);
    else
        SetReturnValue(int(GetLastError()));
}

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
    FEventLogger = std::make_unique<TEventLogger>(FileNameOf(ParamStr(0)));
    SvcMgr::Application = this;
    // A user logging off must not end the service process.
    if (Forms::Application)
        Forms::Application->HookMainWindow([](TMessage& m) { return m.Msg == WM_ENDSESSION; });
}

TServiceApplication::~TServiceApplication() {
    if (SvcMgr::Application == this) SvcMgr::Application = nullptr;
}

void TServiceApplication::Initialize() {
    if (FInitialized) return;
    FInitialized = true;
    Forms::Application->ShowMainForm = false;
    Forms::Application->Initialize();
}

bool TServiceApplication::Installing() const {
    return FindCmdLineSwitch("INSTALL") || FindCmdLineSwitch("UNINSTALL");
}

std::vector<TService*> TServiceApplication::Services() const {
    std::vector<TService*> out;
    for (size_t i = 0; i < ComponentCount(); ++i)
        if (auto* s = dynamic_cast<TService*>(Components(i))) out.push_back(s);
    return out;
}

void TServiceApplication::DispatchServiceMain(DWORD argc, char** argv) {
    if (argc == 0) return;
    for (TService* s : Services()) {
        if (CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, argv[0], -1, s->Name().c_str(), -1) == CSTR_EQUAL) {
            s->Main(argc, argv);
            return;
        }
    }
}

void TServiceApplication::OnExceptionHandler(TObject* sender, const std::exception& e) {
    (void)sender;
    FEventLogger->LogMessage(e.what());
}

void TServiceApplication::Run() {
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
    FTableNames.clear();
    for (TService* s : Services()) FTableNames.push_back(s->Name());
    FServiceStartTable.clear();
    for (const std::string& name : FTableNames) FServiceStartTable.push_back({name.c_str(), ServiceMain});
    FServiceStartTable.push_back({nullptr, nullptr});

    FServiceStartThread = std::make_unique<TServiceStartThread>(FServiceStartTable.data());
    FServiceStartThread->Start();
    while (!Forms::Application->Terminated()) {
        try {
            Forms::Application->HandleMessage();
        } catch (const std::exception& e) {
            OnExceptionHandler(this, e);
        }
    }
    Forms::Application->Terminate();
    FServiceStartThread->WaitFor();
    if (FServiceStartThread->ReturnValue() != 0)
        FEventLogger->LogMessage(SysErrorMessage(DWORD(FServiceStartThread->ReturnValue())));
    FServiceStartThread.reset();
}

void TServiceApplication::InstallService(TService* service, SC_HANDLE manager) {
    std::string path = ParamStr(0);
    if (service->BeforeInstall) service->BeforeInstall(service);
    DWORD tag = service->TagID();
    std::string dependencies = service->GetNTDependencies();
    std::string name = service->Name(), display = service->DisplayName();
    TServiceHandle svc(CreateServiceA(manager, name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                   service->GetNTServiceType(), service->GetNTStartType(),
                                   service->GetNTErrorSeverity(), path.c_str(), service->LoadGroup().c_str(),
                                   tag > 0 ? &tag : nullptr, dependencies.c_str(),
                                   service->ServiceStartName().empty() ? nullptr : service->ServiceStartName().c_str(),
                                   service->Password().c_str()));
    DWORD error = GetLastError();
    service->SetTagID(tag);
    if (!svc) RaiseLastOSError(error);
    try {
        if (service->AfterInstall) service->AfterInstall(service);
    } catch (...) {
        DeleteService(svc.Get());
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
    if (service->AfterUninstall) service->AfterUninstall(service);
}

void TServiceApplication::RegisterServices(bool install, bool silent) {
    TServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) RaiseLastOSError();
    bool success = true;
    for (TService* s : Services()) {
        try {
            if (install)
                InstallService(s, manager.Get());
            else
                UninstallService(s, manager.Get());
        } catch (const std::exception& e) {
            success = false;
            MessageDlg(Format(install ? kInstallFailed : kUninstallFailed, {Arg(s->DisplayName()), Arg(e.what())}),
                       mtError, MsgDlgButtons({mbOK}), 0);
        }
    }
    if (success && !silent)
        MessageDlg(install ? kInstallOk : kUninstallOk, mtInformation, MsgDlgButtons({mbOK}), 0);
}

// --- Command line and process ------------------------------------------------------------------

bool FindCmdLineSwitch(const std::string& name) {
    for (int i = 1; i <= ParamCount(); ++i) {
        std::string arg = ParamStr(i);
        if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) continue;
        if (CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, arg.c_str() + 1, int(arg.size() - 1), name.c_str(),
                           int(name.size())) == CSTR_EQUAL)
            return true;
    }
    return false;
}

std::string UnhandledExceptionText(const std::exception& e, const void* address) {
    std::string message = e.what();
    std::string dot = !message.empty() && message.back() == '.' ? "" : ".";
    char addr[32];
    std::snprintf(addr, sizeof addr, "%0*llX", int(sizeof(void*) * 2),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    return Format("Exception %s in module %s at %s.\r\n%s%s\r\n",
                  {Arg(ClassName(e)), Arg(FileNameOf(ParamStr(0))), Arg(std::string(addr)), Arg(message), Arg(dot)});
}

TServiceProcess::TServiceProcess(int argc, const char* const* argv) {
    SetCommandLine(argc, argv);
    FForms = std::make_unique<TApplication>();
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
            AnsiToUnicode("?");
        } catch (const std::exception& e) {
            if (!FServices->Installing()) FServices->EventLogger().LogMessage(e.what());
            throw;
        }
        program();
        return 0;
    } catch (const std::exception& e) {
        // The platform cannot tell where an exception was raised; the address
        // shown is that of the code that caught it.
        std::string text = UnhandledExceptionText(e, reinterpret_cast<const void*>(&UnhandledExceptionText));
        MessageBoxA(0, text.c_str(), "Application Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
        return 1;
    } catch (...) {
        Exception unknown("Unknown exception");
        std::string text = UnhandledExceptionText(unknown, reinterpret_cast<const void*>(&UnhandledExceptionText));
        MessageBoxA(0, text.c_str(), "Application Error", MB_OK | MB_ICONERROR | MB_TASKMODAL);
        return 1;
    }
}

}  // namespace orvane
