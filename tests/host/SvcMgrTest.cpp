// The service host in process: module properties and their mapping onto the
// manager's values, the command-line switches, and the service runtime
// against a scripted manager on the other end of the control channel (so
// every status report can be checked in order).
#include "host/SvcMgr.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "platform/EventLog.h"
#include "platform/ExtCtrls.h"
#include "platform/ProcessInfo.h"
#include "linux-scm/protocol/ScmChannel.h"
#include "platform/linux/ServiceChannel.h"
#include "linux-scm/ScmManager.h"
#include "platform/WinError.h"
#include "tests/support/ScmHarness.h"
#include "tests/support/Terminal.h"

using namespace orvane;
using namespace orvane::test;

namespace {

class TUnitService;
TUnitService* gUnitService = nullptr;
void UnitController(DWORD code);

class TUnitService : public TService {
public:
    explicit TUnitService(TComponent* owner) : TService(owner) { SetName("OrvaneUnitService"); }
    LPHANDLER_FUNCTION GetServiceController() const override { return UnitController; }
    std::function<bool(DWORD)> Custom;

protected:
    bool DoCustomControl(DWORD code) override { return Custom ? Custom(code) : TService::DoCustomControl(code); }
};

void UnitController(DWORD code) { gUnitService->Controller(code); }

// The application's event source: the executable's file name.
std::string AppSource() {
    std::string path = ModuleFileName();
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

// --- Properties and mapping -----------------------------------------------------------

TEST(ServiceModule, DefaultsAndCouplingRules) {
    TUnitService s(nullptr);
    EXPECT_TRUE(s.AllowStop());
    EXPECT_TRUE(s.AllowPause());
    EXPECT_FALSE(s.Interactive());
    EXPECT_EQ(s.ServiceType(), stWin32);
    EXPECT_EQ(s.StartType(), stAuto);
    EXPECT_EQ(s.ErrorSeverity(), esNormal);
    EXPECT_EQ(s.WaitHint(), 5000);
    EXPECT_EQ(s.TagID(), 0u);
    EXPECT_EQ(s.DisplayName(), "OrvaneUnitService");  // empty display name: the module name
    s.SetDisplayName("Shown");
    EXPECT_EQ(s.DisplayName(), "Shown");

    s.SetServiceStartName("someone");
    s.SetPassword("secret");
    s.SetInteractive(true);
    EXPECT_EQ(s.ServiceStartName(), "");
    EXPECT_EQ(s.Password(), "");
    s.SetPassword("x");
    EXPECT_FALSE(s.Interactive());
    s.SetInteractive(true);
    s.SetServiceStartName("y");
    EXPECT_FALSE(s.Interactive());

    s.SetAllowStop(false);
    s.SetAllowPause(false);
    s.SetOnStop([](TService*, bool&) {});
    EXPECT_TRUE(s.AllowStop());
    EXPECT_FALSE(s.AllowPause());
    s.SetOnContinue([](TService*, bool&) {});
    EXPECT_TRUE(s.AllowPause());
    s.SetAllowPause(false);
    s.SetOnPause([](TService*, bool&) {});
    EXPECT_TRUE(s.AllowPause());
}

TEST(ServiceModule, ValuesForTheManager) {
    TUnitService s(nullptr);
    s.SetInteractive(true);
    EXPECT_EQ(s.GetNTServiceType(), 272u);
    EXPECT_EQ(s.GetNTStartType(), 2u);
    EXPECT_EQ(s.GetNTErrorSeverity(), 1u);
    EXPECT_EQ(s.GetNTControlsAccepted(), 7u);
    s.SetAllowPause(false);
    EXPECT_EQ(s.GetNTControlsAccepted(), 5u);
    s.SetAllowStop(false);
    EXPECT_EQ(s.GetNTControlsAccepted(), 4u);

    struct Case {
        TServiceType Type;
        bool Interactive;
        TStartType Start;
        DWORD NTType, NTStart;
    } cases[] = {
        {stWin32, false, stManual, 16, 3},
        {stWin32, true, stBoot, 272, 2},      // boot and system start only for drivers
        {stWin32, false, stSystem, 16, 2},
        {stWin32, false, stDisabled, 16, 4},
        {stDevice, true, stBoot, 1, 0},       // interactive only for programs
        {stDevice, false, stSystem, 1, 1},
        {stFileSystem, false, stBoot, 2, 2},  // only stDevice keeps boot start
    };
    for (const Case& c : cases) {
        TUnitService m(nullptr);
        m.SetServiceType(c.Type);
        m.SetInteractive(c.Interactive);
        m.SetStartType(c.Start);
        EXPECT_EQ(m.GetNTServiceType(), c.NTType) << c.Type << " " << c.Start;
        EXPECT_EQ(m.GetNTStartType(), c.NTStart) << c.Type << " " << c.Start;
    }
    for (TErrorSeverity e : {esIgnore, esNormal, esSevere, esCritical}) {
        s.SetErrorSeverity(e);
        EXPECT_EQ(s.GetNTErrorSeverity(), DWORD(e));
    }
}

TEST(ServiceModule, DependenciesAsAList) {
    TUnitService s(nullptr);
    EXPECT_EQ(s.GetNTDependencies(), "");
    s.Dependencies().push_back({"Tcpip", false});
    s.Dependencies().push_back({"NetGroup", true});
    EXPECT_EQ(s.GetNTDependencies(), std::string("Tcpip\0+NetGroup\0\0", 17));
}

TEST(CommandLineSwitches, SlashOrHyphenAndTheNameInAnyCase) {
    struct Case {
        std::vector<const char*> Args;
        bool Install, Uninstall, Silent;
    } cases[] = {
        {{"/install"}, true, false, false},
        {{"-INSTALL", "/Silent"}, true, false, true},
        {{"/iNsTaLl"}, true, false, false},
        {{"install"}, false, false, false},        // no leading "-" or "/"
        {{"/install:yes"}, false, false, false},   // something appended
        {{"//install"}, false, false, false},      // doubled slash
        {{"--install"}, false, false, false},
        {{"", "/uninstall", "-silent"}, false, true, true},  // the empty argument is skipped
        {{"\"/install\""}, true, false, false},   // quotes are removed
        {{"/install", "/uninstall"}, true, true, false},
        {{}, false, false, false},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"/opt/orvane/Orvane_Service"};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        SetCommandLine(int(argv.size()), argv.data());
        std::string line = GetCommandLineA();
        EXPECT_EQ(FindCmdLineSwitch("INSTALL"), c.Install) << line;
        EXPECT_EQ(FindCmdLineSwitch("UNINSTALL"), c.Uninstall) << line;
        EXPECT_EQ(FindCmdLineSwitch("SILENT"), c.Silent) << line;
    }
    // Argument 0, the program, is never looked at.
    const char* argv[] = {"/install"};
    SetCommandLine(1, argv);
    EXPECT_FALSE(FindCmdLineSwitch("INSTALL"));
}

TEST(UnhandledException, ReportText) {
    SetLastError(ERROR_ACCESS_DENIED);
    try {
        RaiseLastOSError();
    } catch (const EOSError& e) {
        std::string module = ModuleFileName();
        module = module.substr(module.rfind('/') + 1);
        std::string address(sizeof(void*) * 2, '0');
        address[address.size() - 2] = '1';
        address[address.size() - 1] = 'A';
        EXPECT_EQ(UnhandledExceptionText(e, reinterpret_cast<const void*>(0x1A)),
                  "Exception EOSError in module " + module + " at " + address +
                      ".\r\nSystem Error.  Code: 5.\r\nAccess is denied.\r\n");
    }
    Exception done("Ends in a full stop.");
    EXPECT_NE(UnhandledExceptionText(done, nullptr).find("\r\nEnds in a full stop.\r\n"), std::string::npos);
}

// --- The runtime against a scripted manager ------------------------------------------------

namespace {

// The process objects, a module and a scripted manager. The test thread runs
// the service application (its main loop); the script runs on another thread.
class ServiceRuntime : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ORVANE_SCM_DIR", FFolder.Path().c_str(), 1);
        const char* argv[] = {"/opt/orvane/Orvane_Service"};
        FProcess = std::make_unique<TServiceProcess>(1, argv);
        SvcMgr::Application->CreateForm(gUnitService);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        FManager = sv[0];
        AdoptServiceChannel(sv[1]);
    }
    void TearDown() override {
        if (FScript.joinable()) FScript.join();
        FProcess.reset();
        gUnitService = nullptr;
        if (FManager >= 0) close(FManager);
        AdoptServiceChannel(-1);
        unsetenv("ORVANE_SCM_DIR");
    }

    // Runs the service application with the script on its own thread.
    void RunWith(std::function<void()> script) {
        FScript = std::thread([this, script] {
            script();
            if (::testing::Test::HasFailure()) {
                // Let the application end rather than hang the test.
                close(FManager);
                FManager = -1;
            }
        });
        SvcMgr::Application->Run();
        FScript.join();
    }

    TScmMessage Receive() {
        TScmMessage m;
        if (ScmReceive(FManager, m, 10000) != TScmReceive::Message) return {"(nothing)"};
        return m;
    }
    void Send(const TScmMessage& m) { ASSERT_TRUE(ScmSend(FManager, m)); }
    void Control(DWORD code) { Send({"control", "OrvaneUnitService", std::to_string(code), std::to_string(++FSeq)}); }

    // The next status reports, as "STATE/checkpoint/controls"; "done" and
    // "started" answers are taken out of the way.
    std::vector<std::string> Statuses(size_t count) {
        std::vector<std::string> out;
        while (out.size() < count) {
            TScmMessage m = Receive();
            if (m[0] == "done" || m[0] == "started") continue;
            if (m[0] != "status") {
                out.push_back(m[0]);
                break;
            }
            SERVICE_STATUS s{};
            ReadStatus(m, 2, s);
            out.push_back(std::string(ServiceStateName(s.dwCurrentState)) + "/" + std::to_string(s.dwCheckPoint) + "/" +
                          std::to_string(s.dwControlsAccepted));
            FLastStatus = s;
        }
        return out;
    }
    void Start() {
        EXPECT_EQ(Receive()[0], "hello");
        Send({"start", "orvaneunitservice", "first arg"});
    }
    std::vector<std::string> LogTexts(const std::string& source) {
        std::vector<std::string> out;
        for (const TEventLogEntry& e : ReadEventLog(FFolder.Path()))
            if (e.Source == source) {
                EXPECT_EQ(e.Type, EVENTLOG_ERROR_TYPE);
                EXPECT_EQ(e.Category, 0);
                EXPECT_EQ(e.EventId, 0u);
                out.push_back(e.Strings.empty() ? "" : e.Strings[0]);
            }
        return out;
    }

    TTempFolder FFolder{"orvane-host"};
    std::unique_ptr<TServiceProcess> FProcess;
    int FManager = -1;
    uint64_t FSeq = 0;
    std::thread FScript;
    SERVICE_STATUS FLastStatus{};
};

}  // namespace

TEST_F(ServiceRuntime, StartControlsAndStopReportEveryStatus) {
    std::atomic<bool> sawSuspended{false};
    RunWith([&] {
        Start();
        // The service main function's report, the service thread's, then running.
        EXPECT_EQ(Statuses(3), (std::vector<std::string>{"START_PENDING/1/0", "START_PENDING/2/0", "RUNNING/0/7"}));
        EXPECT_EQ(FLastStatus.dwServiceType, 16u);
        EXPECT_EQ(FLastStatus.dwWaitHint, 5000u);
        Control(SERVICE_CONTROL_INTERROGATE);
        EXPECT_EQ(Statuses(1), (std::vector<std::string>{"RUNNING/0/7"}));
        Control(128);  // accepted, nothing happens: no report
        Control(SERVICE_CONTROL_PAUSE);
        EXPECT_EQ(Statuses(2), (std::vector<std::string>{"PAUSE_PENDING/0/7", "PAUSED/0/7"}));
        sawSuspended = WaitUntil(5000, [] {
            TServiceThread* t = gUnitService->ServiceThread();
            return t && t->Suspended();
        });
        Control(SERVICE_CONTROL_CONTINUE);
        EXPECT_EQ(Statuses(2), (std::vector<std::string>{"CONTINUE_PENDING/0/7", "RUNNING/0/7"}));
        Control(SERVICE_CONTROL_PAUSE);
        EXPECT_EQ(Statuses(2), (std::vector<std::string>{"PAUSE_PENDING/0/7", "PAUSED/0/7"}));
        // A stop while paused: the handler resumes the thread, which stops.
        Control(SERVICE_CONTROL_STOP);
        EXPECT_EQ(Statuses(2), (std::vector<std::string>{"STOP_PENDING/0/7", "STOPPED/0/7"}));
        TScmMessage rest;
        while (ScmReceive(FManager, rest, 5000) == TScmReceive::Message) {
        }
    });
    EXPECT_TRUE(sawSuspended);
    EXPECT_EQ(gUnitService->Param(), (std::vector<std::string>{"orvaneunitservice", "first arg"}));
    EXPECT_EQ(gUnitService->Status(), csStopped);
    EXPECT_TRUE(LogTexts("OrvaneUnitService").empty());
    EXPECT_TRUE(LogTexts(AppSource()).empty());
}

TEST_F(ServiceRuntime, ShutdownStopsTheService) {
    RunWith([&] {
        Start();
        Statuses(3);
        // The manager sends shutdown at system end.
        Control(SERVICE_CONTROL_SHUTDOWN);
        EXPECT_EQ(Statuses(2), (std::vector<std::string>{"STOP_PENDING/0/7", "STOPPED/0/7"}));
    });
}

TEST_F(ServiceRuntime, FailingHandlersAreLoggedAndLeaveTheStatus) {
    gUnitService->SetOnPause([](TService*, bool&) { throw Exception("no pause today"); });
    gUnitService->SetOnContinue([](TService*, bool& ok) { ok = false; });
    gUnitService->SetOnStop([](TService*, bool&) { throw Exception("stuck"); });
    gUnitService->SetOnShutdown([](TService*) { throw Exception("going anyway"); });
    gUnitService->Custom = [](DWORD code) -> bool {
        if (code == 129) throw Exception("custom trouble");
        return code != 130;
    };
    RunWith([&] {
        Start();
        Statuses(3);
        Control(SERVICE_CONTROL_PAUSE);  // raises: back to running
        EXPECT_EQ(Statuses(2), (std::vector<std::string>{"PAUSE_PENDING/0/7", "RUNNING/0/7"}));
        Control(SERVICE_CONTROL_STOP);  // raises: back to running
        EXPECT_EQ(Statuses(2), (std::vector<std::string>{"STOP_PENDING/0/7", "RUNNING/0/7"}));
        Control(129);  // raises: the status is reported again as it was
        EXPECT_EQ(Statuses(1), (std::vector<std::string>{"RUNNING/0/7"}));
        Control(130);  // refused: the status is reported again as it was
        EXPECT_EQ(Statuses(1), (std::vector<std::string>{"RUNNING/0/7"}));
        Control(SERVICE_CONTROL_SHUTDOWN);  // raises, and the service stops all the same
        EXPECT_EQ(Statuses(2), (std::vector<std::string>{"STOP_PENDING/0/7", "STOPPED/0/7"}));
    });
    EXPECT_EQ(LogTexts("OrvaneUnitService"),
              (std::vector<std::string>{"Service failed on pause: no pause today", "Service failed on stop: stuck",
                                        "Service failed in custom message(129): custom trouble",
                                        "Service failed on shutdown: going anyway"}));
}

TEST_F(ServiceRuntime, ARefusedContinueKeepsThePause) {
    gUnitService->SetOnContinue([](TService*, bool& ok) { ok = false; });
    RunWith([&] {
        Start();
        Statuses(3);
        Control(SERVICE_CONTROL_PAUSE);
        EXPECT_EQ(Statuses(2), (std::vector<std::string>{"PAUSE_PENDING/0/7", "PAUSED/0/7"}));
        Control(SERVICE_CONTROL_CONTINUE);
        EXPECT_EQ(Statuses(2), (std::vector<std::string>{"CONTINUE_PENDING/0/7", "PAUSED/0/7"}));
        Control(SERVICE_CONTROL_STOP);
        EXPECT_EQ(Statuses(2), (std::vector<std::string>{"STOP_PENDING/0/7", "STOPPED/0/7"}));
    });
}

TEST_F(ServiceRuntime, OnStartCanRefuseOrFail) {
    struct Case {
        std::function<void(TService*, bool&)> OnStart;
        std::vector<std::string> Log;
    } cases[] = {
        {[](TService*, bool& ok) { ok = false; }, {}},
        {[](TService*, bool&) { throw Exception("not today"); }, {"Service failed on start: not today"}},
    };
    for (const Case& c : cases) {
        gUnitService->SetOnStart(c.OnStart);
        RunWith([&] {
            Start();
            // Never running: the service main function reports it stopped.
            EXPECT_EQ(Statuses(3), (std::vector<std::string>{"START_PENDING/1/0", "START_PENDING/2/0", "STOPPED/0/7"}));
        });
        EXPECT_EQ(LogTexts("OrvaneUnitService"), c.Log);
        // The next round runs in a fresh process object.
        TearDown();
        SetUp();
    }
}

TEST_F(ServiceRuntime, OnExecuteReplacesTheRequestLoop) {
    gUnitService->SetOnExecute([](TService* s) {
        // Work until told to stop, answering requests meanwhile.
        while (!s->ServiceThread()->Terminated()) s->ServiceThread()->ProcessRequests(false), usleep(1000);
        throw Exception("execute ended badly");
    });
    RunWith([&] {
        Start();
        Statuses(3);
        Control(SERVICE_CONTROL_STOP);
        EXPECT_EQ(Statuses(2), (std::vector<std::string>{"STOP_PENDING/0/7", "STOPPED/0/7"}));
    });
    EXPECT_EQ(LogTexts("OrvaneUnitService"), (std::vector<std::string>{"Service failed on execute: execute ended badly"}));
}

TEST_F(ServiceRuntime, TimerTicksAndExceptionsOfTheMainLoop) {
    // Ticks run on the main thread while the service runs; an exception from
    // one is logged under the executable's name and the loop goes on.
    TTimer* timer = gUnitService->Create<TTimer>();  // a module's timer, as the monitor has
    std::atomic<int> ticks{0};
    DWORD mainThread = GetCurrentThreadId();
    std::atomic<bool> onMain{true};
    timer->SetInterval(20);
    timer->SetOnTimer([&](TObject*) {
        onMain = onMain && GetCurrentThreadId() == mainThread;
        if (++ticks == 1) throw Exception("tick trouble");
    });
    RunWith([&] {
        Start();
        Statuses(3);
        Control(SERVICE_CONTROL_PAUSE);
        Statuses(2);
        int before = ticks;
        EXPECT_TRUE(WaitUntil(5000, [&] { return ticks >= before + 3; }));  // still ticking while paused
        Control(SERVICE_CONTROL_STOP);
        Statuses(2);
    });
    EXPECT_TRUE(onMain);
    EXPECT_EQ(LogTexts(AppSource()), (std::vector<std::string>{"tick trouble"}));
}

TEST_F(ServiceRuntime, WhenTheManagerGoesTheServiceShutsDownAndTheProcessEnds) {
    RunWith([&] {
        Start();
        Statuses(3);
        close(FManager);
        FManager = -1;
    });
    // The reports after the manager went failed: each failure is logged with
    // the system's text, and so is the dispatcher's own end.
    std::vector<std::string> module = LogTexts("OrvaneUnitService");
    ASSERT_FALSE(module.empty());
    for (const std::string& text : module) EXPECT_EQ(text, "The pipe has been ended");
    EXPECT_EQ(LogTexts(AppSource()), (std::vector<std::string>{"The pipe has been ended"}));
}

TEST_F(ServiceRuntime, StartedByHandItLogsTheConnectErrorAndEnds) {
    AdoptServiceChannel(-1);  // no manager
    SvcMgr::Application->Run();
    EXPECT_EQ(LogTexts(AppSource()),
              (std::vector<std::string>{"The service process could not connect to the service controller"}));
    EXPECT_TRUE(LogTexts("OrvaneUnitService").empty());
    EXPECT_EQ(gUnitService->Status(), csStopped);
}

TEST_F(ServiceRuntime, LoggingOffDoesNotEndTheProcess) {
    RunWith([&] {
        Start();
        Statuses(3);
        raise(SIGHUP);
        usleep(100000);
        EXPECT_FALSE(Forms::Application->Terminated());
        Control(SERVICE_CONTROL_STOP);
        Statuses(2);
    });
}
