// The manager with real service processes: the raw test service
// (tests/programs/orvane-test-rawsvc.cpp), started under names that choose
// its behaviour, against a manager running in the test process.
#include "linux-scm/ScmManager.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/EventLog.h"
#include "runtime/SysUtils.h"
#include "tests/support/ScmHarness.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// The manager runs inside the test process as a TScmManager, which each test creates through
// StartManager when it needs one. Registration goes through the API directly, with or without a
// running manager.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ORVANE_SCM_DIR", FFolder.Path().c_str(), 1);
        std::string program = BinDir() + "/orvane-test-rawsvc";
        // All seven names link to the same program; the name it is started under chooses what it
        // does.
        for (const char* variant : {"raw", "raw-noconnect", "raw-exit", "raw-noreport", "raw-shared", "raw-linger", "raw-env"})
            ASSERT_EQ(symlink(program.c_str(), FFolder.File(variant).c_str()), 0);
        // The manager handle is opened before any manager runs.
        // AutomaticServicesStartWithTheManager registers before StartManager.
        FScm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(FScm, nullptr);
    }
    void TearDown() override {
        // reset is harmless when the test never started a manager.
        FManager.reset();
        CloseServiceHandle(FScm);
        unsetenv("ORVANE_SCM_DIR");
    }
    void StartManager() {
        FManager = std::make_unique<TScmManager>(FFolder.Path(), TScmManager::TTimeouts{2000, 5000, 5000});
        // The callback appends under FLogLock, and Log() copies under the same lock while the
        // manager may still be logging.
        FManager->OnLog = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(FLogLock);
            FLog.push_back(line);
        };
        // ASSERT here leaves only this helper, so callers go on with a manager that did not start.
        ASSERT_EQ(FManager->Start(), ERROR_SUCCESS) << FManager->ErrorText();
    }
    SC_HANDLE Register(const char* name, const char* variant, DWORD type = SERVICE_WIN32_OWN_PROCESS,
                       DWORD start = SERVICE_DEMAND_START, const char* deps = nullptr, const char* account = nullptr) {
        // A variant starting with '/' is used as an absolute path, as for "/nonexistent/program";
        // any other variant names a symlink in the folder.
        std::string path = variant[0] == '/' ? variant : FFolder.File(variant);
        // deps is a list ended by an empty string. A literal such as "Needed\0" supplies both
        // terminating NULs.
        SC_HANDLE s = CreateServiceA(FScm, name, nullptr, SERVICE_ALL_ACCESS, type, start, SERVICE_ERROR_NORMAL,
                                     path.c_str(), nullptr, nullptr, deps, account, nullptr);
        // EXPECT rather than ASSERT: a failed registration returns nullptr and the test goes on.
        EXPECT_NE(s, nullptr) << GetLastError();
        return s;
    }
    SERVICE_STATUS_PROCESS Status(SC_HANDLE s) {
        // Zero-initialised, so if the query fails the fields read as 0 (state 0, pid 0).
        SERVICE_STATUS_PROCESS p{};
        DWORD needed = 0;
        EXPECT_TRUE(QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&p), sizeof p, &needed));
        return p;
    }
    bool WaitState(SC_HANDLE s, DWORD state) {
        // This polls the state for up to 10 s and gives false on timeout.
        return WaitUntil(10000, [&] { return Status(s).dwCurrentState == state; });
    }
    DWORD Control(SC_HANDLE s, DWORD code) {
        SERVICE_STATUS st{};
        // Clearing the error first keeps a stale value from being returned on failure.
        SetLastError(0);
        // The result is 0 for success, else the error the call left.
        return ControlService(s, code, &st) ? 0 : GetLastError();
    }
    bool Registered(const char* name) {
        SC_HANDLE h = OpenServiceA(FScm, name, SERVICE_QUERY_STATUS);
        if (h) CloseServiceHandle(h);
        return h != nullptr;
    }
    std::vector<std::string> Log() {
        std::lock_guard<std::mutex> lock(FLogLock);
        return FLog;
    }
    bool Logged(const std::string& text) {
        for (const std::string& l : Log())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    TTempFolder FFolder{"orvane-mgr"};
    SC_HANDLE FScm = nullptr;
    std::unique_ptr<TScmManager> FManager;
    std::mutex FLogLock;
    std::vector<std::string> FLog;
};

}  // namespace

TEST_F(ManagerTest, StartControlAndStopAService) {
    StartManager();
    SC_HANDLE s = Register("RawTestService", "raw");
    // "x y" holds a space yet must reach the service as one argument.
    const char* args[] = {"x y", "-z"};
    ASSERT_TRUE(StartServiceA(s, 2, args)) << GetLastError();
    ASSERT_TRUE(WaitState(s, SERVICE_RUNNING));
    SERVICE_STATUS_PROCESS p = Status(s);
    EXPECT_EQ(p.dwControlsAccepted, 7u);
    // 16 is SERVICE_WIN32_OWN_PROCESS as the service reports it.
    EXPECT_EQ(p.dwServiceType, 16u);
    EXPECT_TRUE(ProcessAlive(pid_t(p.dwProcessId)));
    // The manager's own start-pending report, then the service's reports.
    EXPECT_TRUE(Logged("status RawTestService: START_PENDING, type 16, controls 0, exit codes 0/0, check point 0"));
    EXPECT_TRUE(Logged("status RawTestService: START_PENDING, type 16, controls 0, exit codes 0/0, check point 1"));
    EXPECT_TRUE(Logged("status RawTestService: RUNNING, type 16, controls 7"));
    // The service main function got the name and the arguments.
    bool sawArgs = false;
    // sawArgs is overwritten for each matching entry, so the last one from this source decides.
    for (const TEventLogEntry& e : ReadEventLog(FFolder.Path()))
        if (e.Source == "RawTestService")
            sawArgs = e.Strings == std::vector<std::string>{"RawTestService", "x y", "-z"};
    EXPECT_TRUE(sawArgs);

    EXPECT_EQ(Control(s, SERVICE_CONTROL_PAUSE), 0u);
    EXPECT_TRUE(WaitState(s, SERVICE_PAUSED));
    EXPECT_EQ(Control(s, SERVICE_CONTROL_CONTINUE), 0u);
    EXPECT_TRUE(WaitState(s, SERVICE_RUNNING));
    EXPECT_EQ(Control(s, SERVICE_CONTROL_INTERROGATE), 0u);
    // The user-defined range is 128 to 255; both ends are accepted even though the accepted mask
    // lists neither.
    EXPECT_EQ(Control(s, 128), 0u);
    EXPECT_EQ(Control(s, 255), 0u);
    // Codes above 255, and SHUTDOWN from a client, are invalid parameters. Codes below 128 outside
    // the mask, such as 6 and 127, are refused as invalid controls.
    struct Refused {
        DWORD Code, Error;
    } refused[] = {
        {SERVICE_CONTROL_SHUTDOWN, ERROR_INVALID_PARAMETER},  // only the system sends it
        {256, ERROR_INVALID_PARAMETER},
        {6, ERROR_INVALID_SERVICE_CONTROL},
        {127, ERROR_INVALID_SERVICE_CONTROL},
    };
    for (const Refused& r : refused) EXPECT_EQ(Control(s, r.Code), r.Error) << r.Code;
    // A second start of a running service fails with 1056.
    EXPECT_FALSE(StartServiceA(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

    EXPECT_EQ(Control(s, SERVICE_CONTROL_STOP), 0u);
    ASSERT_TRUE(WaitState(s, SERVICE_STOPPED));
    EXPECT_TRUE(WaitUntil(10000, [&] { return !ProcessAlive(pid_t(p.dwProcessId)); }));
    EXPECT_EQ(Status(s).dwWin32ExitCode, 0u);
    // The process id is cleared once the stopped process has ended.
    EXPECT_EQ(Status(s).dwProcessId, 0u);
    // Once stopped, stop and interrogate both fail with 1062.
    EXPECT_EQ(Control(s, SERVICE_CONTROL_STOP), ERROR_SERVICE_NOT_ACTIVE);
    EXPECT_EQ(Control(s, SERVICE_CONTROL_INTERROGATE), ERROR_SERVICE_NOT_ACTIVE);

    // It can be started again.
    ASSERT_TRUE(StartServiceA(s, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitState(s, SERVICE_RUNNING));
    EXPECT_EQ(Control(s, SERVICE_CONTROL_STOP), 0u);
    EXPECT_TRUE(WaitState(s, SERVICE_STOPPED));
    CloseServiceHandle(s);
}

TEST_F(ManagerTest, AServiceSpecificExitCodeComesWithError1066) {
    StartManager();
    SC_HANDLE s = Register("RawTestService", "raw");
    ASSERT_TRUE(StartServiceA(s, 0, nullptr));
    ASSERT_TRUE(WaitState(s, SERVICE_RUNNING));
    // The raw service answers control 200 by stopping with service-specific code 42, so the Win32
    // code reads 1066.
    EXPECT_EQ(Control(s, 200), 0u);
    ASSERT_TRUE(WaitState(s, SERVICE_STOPPED));
    EXPECT_EQ(Status(s).dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
    EXPECT_EQ(Status(s).dwServiceSpecificExitCode, 42u);
    CloseServiceHandle(s);
}

TEST_F(ManagerTest, StartsThatCannotWork) {
    StartManager();
    // Needed is registered but never started, which makes the Depends case fail.
    SC_HANDLE running = Register("Needed", "raw");
    struct Case {
        const char* Name;
        const char* Variant;
        DWORD Type, Start;
        const char* Deps;
        const char* Account;
        DWORD Error;
    } cases[] = {
        {"NoConnect", "raw-noconnect", 16, 3, nullptr, nullptr, ERROR_SERVICE_REQUEST_TIMEOUT},
        {"Exits", "raw-exit", 16, 3, nullptr, nullptr, ERROR_PROCESS_ABORTED},
        {"Missing", "/nonexistent/program", 16, 3, nullptr, nullptr, ERROR_FILE_NOT_FOUND},
        {"Disabled", "raw", 16, 4, nullptr, nullptr, ERROR_SERVICE_DISABLED},
        {"Account", "raw", 16, 3, nullptr, "someone", ERROR_SERVICE_LOGON_FAILED},
        {"Depends", "raw", 16, 3, "Needed\0", nullptr, ERROR_SERVICE_DEPENDENCY_FAIL},
        {"NotInExe", "raw", 16, 3, nullptr, nullptr, ERROR_SERVICE_NOT_IN_EXE},
    };
    for (const Case& c : cases) {
        SC_HANDLE s = Register(c.Name, c.Variant, c.Type, c.Start, c.Deps, c.Account);
        SetLastError(0);
        EXPECT_FALSE(StartServiceA(s, 0, nullptr)) << c.Name;
        EXPECT_EQ(GetLastError(), c.Error) << c.Name;
        EXPECT_EQ(Status(s).dwCurrentState, SERVICE_STOPPED) << c.Name;
        // Refused before a process was started: the last exit code stays.
        bool launched = c.Error != ERROR_SERVICE_DISABLED && c.Error != ERROR_SERVICE_LOGON_FAILED &&
                        c.Error != ERROR_SERVICE_DEPENDENCY_FAIL;
        // Disabled, logon and dependency refusals start no process, so the exit code stays 0. The
        // others record their error: Missing leaves dwWin32ExitCode 2, and NoConnect leaves 1053.
        EXPECT_EQ(Status(s).dwWin32ExitCode, launched ? c.Error : 0u) << c.Name;
        CloseServiceHandle(s);
    }
    // A service main function that returns without registering a handler.
    SC_HANDLE quiet = Register("RawTestService", "raw-noreport");
    // The start itself succeeds; only when the service main returns without reporting does the
    // manager mark it stopped with 1067.
    EXPECT_TRUE(StartServiceA(quiet, 0, nullptr));
    EXPECT_TRUE(WaitState(quiet, SERVICE_STOPPED));
    EXPECT_EQ(Status(quiet).dwWin32ExitCode, ERROR_PROCESS_ABORTED);
    // Deleting a stopped service removes it at once.
    ASSERT_TRUE(DeleteService(quiet));
    CloseServiceHandle(quiet);
    CloseServiceHandle(running);
    // Both handles are closed here, and the registration is already gone.
    EXPECT_FALSE(Registered("RawTestService"));
}

TEST_F(ManagerTest, DependenciesMustRunFirst) {
    StartManager();
    SC_HANDLE base = Register("RawTestService", "raw");
    // The dependency list names RawTestService and ends in a double NUL.
    SC_HANDLE dependent = Register("RawTestService2", "raw", 16, 3, "RawTestService\0");
    EXPECT_FALSE(StartServiceA(dependent, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DEPENDENCY_FAIL);
    ASSERT_TRUE(StartServiceA(base, 0, nullptr));
    ASSERT_TRUE(WaitState(base, SERVICE_RUNNING));
    EXPECT_TRUE(StartServiceA(dependent, 0, nullptr)) << GetLastError();
    EXPECT_TRUE(WaitState(dependent, SERVICE_RUNNING));
    // Dependent services still run in separate processes, since both are own-process.
    EXPECT_NE(Status(base).dwProcessId, Status(dependent).dwProcessId);  // own processes
    CloseServiceHandle(base);
    CloseServiceHandle(dependent);
}

TEST_F(ManagerTest, ARunningServiceIsDeletedWhenItStops) {
    StartManager();
    SC_HANDLE s = Register("RawTestService", "raw");
    ASSERT_TRUE(StartServiceA(s, 0, nullptr));
    ASSERT_TRUE(WaitState(s, SERVICE_RUNNING));
    // Deleting a running service only marks it. It stays registered and running until it stops.
    ASSERT_TRUE(DeleteService(s));
    EXPECT_TRUE(Logged("marked for deletion: RawTestService"));
    // Still there, but going.
    SC_HANDLE again = OpenServiceA(FScm, "RawTestService", SERVICE_ALL_ACCESS);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(DeleteService(again));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    CloseServiceHandle(again);
    // The name stays taken while the service is marked, so a new registration under it fails with
    // 1072.
    EXPECT_EQ(CreateServiceA(FScm, "RawTestService", nullptr, SERVICE_ALL_ACCESS, 16, 3, 1, "/x", nullptr, nullptr,
                             nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(Status(s).dwCurrentState, SERVICE_RUNNING);

    EXPECT_EQ(Control(s, SERVICE_CONTROL_STOP), 0u);
    // The registration vanishes on its own after the stop, with no further delete call.
    EXPECT_TRUE(WaitUntil(10000, [&] { return !Registered("RawTestService"); }));
    CloseServiceHandle(s);
}

TEST_F(ManagerTest, SharedProcessServicesRunInOneProcess) {
    StartManager();
    SC_HANDLE a = Register("RawTestService", "raw-shared", SERVICE_WIN32_SHARE_PROCESS);
    SC_HANDLE b = Register("RawTestService2", "raw-shared", SERVICE_WIN32_SHARE_PROCESS);
    ASSERT_TRUE(StartServiceA(a, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitState(a, SERVICE_RUNNING));
    ASSERT_TRUE(StartServiceA(b, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitState(b, SERVICE_RUNNING));
    pid_t pid = pid_t(Status(a).dwProcessId);
    EXPECT_EQ(pid_t(Status(b).dwProcessId), pid);
    // 32 is SERVICE_WIN32_SHARE_PROCESS.
    EXPECT_EQ(Status(b).dwServiceType, 32u);
    EXPECT_EQ(Control(a, SERVICE_CONTROL_STOP), 0u);
    ASSERT_TRUE(WaitState(a, SERVICE_STOPPED));
    // The shared process lives while any of its services runs, and ends after the last one stops.
    EXPECT_TRUE(ProcessAlive(pid));  // the other service still runs in it
    EXPECT_EQ(Status(b).dwCurrentState, SERVICE_RUNNING);
    EXPECT_EQ(Control(b, SERVICE_CONTROL_STOP), 0u);
    ASSERT_TRUE(WaitState(b, SERVICE_STOPPED));
    EXPECT_TRUE(WaitUntil(10000, [&] { return !ProcessAlive(pid); }));
    CloseServiceHandle(a);
    CloseServiceHandle(b);
}

TEST_F(ManagerTest, AutomaticServicesStartWithTheManager) {
    // All three are registered before the manager exists; only the auto-start ones are started
    // when it starts.
    SC_HANDLE s = Register("RawTestService", "raw", SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START);
    SC_HANDLE broken = Register("Broken", "/nonexistent/program", SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START);
    SC_HANDLE manual = Register("RawTestService2", "raw");
    StartManager();
    EXPECT_TRUE(WaitState(s, SERVICE_RUNNING));
    // A failed automatic start is logged and does not stop the manager from starting the rest.
    EXPECT_TRUE(WaitUntil(10000, [&] { return Logged("automatic service Broken failed to start"); }));
    EXPECT_EQ(Status(manual).dwCurrentState, SERVICE_STOPPED);
    bool logged = false;
    // Event 7000 from the manager carries one string: the service name and the system text of the
    // error, separated by "\r\n".
    for (const TEventLogEntry& e : ReadEventLog(FFolder.Path()))
        if (e.Source == "Service Control Manager" && e.EventId == 7000)
            logged = e.Strings.size() == 1 &&
                     e.Strings[0] == "The Broken service failed to start due to the following error: \r\n"
                                     "The system cannot find the file specified.";
    EXPECT_TRUE(logged);
    CloseServiceHandle(s);
    CloseServiceHandle(broken);
    CloseServiceHandle(manual);
}

TEST_F(ManagerTest, ShutdownStopsServicesWithTheShutdownControl) {
    StartManager();
    SC_HANDLE s = Register("RawTestService", "raw");
    ASSERT_TRUE(StartServiceA(s, 0, nullptr));
    ASSERT_TRUE(WaitState(s, SERVICE_RUNNING));
    pid_t pid = pid_t(Status(s).dwProcessId);
    // Shutdown returns only once the service process has ended, so the next line checks without
    // waiting.
    FManager->Shutdown();
    EXPECT_FALSE(ProcessAlive(pid));
    EXPECT_TRUE(Logged("shutdown RawTestService"));
    // It stopped by itself (exit code 0), not by being killed.
    EXPECT_TRUE(Logged("status RawTestService: STOPPED, type 16, controls 7, exit codes 0/0"));
    EXPECT_FALSE(Logged("did not end"));
    CloseServiceHandle(s);
}

// The descriptors the process has open (the listing's own not counted).
int OpenDescriptors() {
    // This counts the entries under /proc/self/fd except "." and "..", then subtracts the
    // descriptor opendir itself holds. With 5 entries besides those two, the result is 4. It
    // returns -1 if the listing cannot be opened.
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1;
}

// A start that fails after it took the folder's lock (here: a folder sits
// where the socket goes) gives the lock up at once and keeps no descriptor,
// so that a manager started once the place is free runs.
TEST_F(ManagerTest, AFailedStartGivesTheLockUpAndKeepsNoDescriptor) {
    // A directory named scm.sock makes listening fail after the lock was taken.
    ASSERT_EQ(mkdir(FFolder.File("scm.sock").c_str(), 0700), 0);
    int before = OpenDescriptors();
    ASSERT_GT(before, 0);
    {
        TScmManager failed(FFolder.Path());
        EXPECT_NE(failed.Start(), DWORD(ERROR_SUCCESS));
        EXPECT_NE(failed.ErrorText().find("cannot listen"), std::string::npos) << failed.ErrorText();
        // The count is back to its earlier value even while the failed manager object still
        // exists.
        EXPECT_EQ(OpenDescriptors(), before);
        ASSERT_EQ(rmdir(FFolder.File("scm.sock").c_str()), 0);
        TScmManager next(FFolder.Path());
        // The new start succeeds only because the failed one released the lock.
        EXPECT_EQ(next.Start(), DWORD(ERROR_SUCCESS)) << next.ErrorText();
    }
    // Nothing has leaked once both managers are destroyed.
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(ManagerTest, OneManagerPerFolder) {
    StartManager();
    TScmManager second(FFolder.Path());
    // A second manager on the same folder is refused with 1056, while the first keeps running.
    EXPECT_EQ(second.Start(), ERROR_SERVICE_ALREADY_RUNNING);
    EXPECT_NE(second.ErrorText().find("already running"), std::string::npos);
}

// A process that goes on after its service reported STOPPED (finishing a
// piece of work): the manager shows its id while it lives, refuses a start
// meanwhile (1056), and starts a new instance once it has ended.
TEST_F(ManagerTest, AStoppedServicesLiveProcessKeepsItsIdAndBlocksASecondInstance) {
    StartManager();
    SC_HANDLE s = Register("RawTestService", "raw-linger");
    ASSERT_TRUE(StartServiceA(s, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitState(s, SERVICE_RUNNING));
    pid_t pid = pid_t(Status(s).dwProcessId);
    ASSERT_TRUE(ProcessAlive(pid));
    EXPECT_EQ(Control(s, SERVICE_CONTROL_STOP), 0u);
    ASSERT_TRUE(WaitState(s, SERVICE_STOPPED));

    // The raw-linger process is still alive after its service reported STOPPED.
    ASSERT_TRUE(ProcessAlive(pid));
    EXPECT_EQ(pid_t(Status(s).dwProcessId), pid);
    SetLastError(0);
    // The refusal leaves the state STOPPED and the old id in place.
    EXPECT_FALSE(StartServiceA(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    EXPECT_EQ(SysErrorMessage(ERROR_SERVICE_ALREADY_RUNNING), "An instance of the service is already running");
    EXPECT_EQ(pid_t(Status(s).dwProcessId), pid);
    EXPECT_EQ(Status(s).dwCurrentState, SERVICE_STOPPED);
    EXPECT_TRUE(Logged("start refused: process " + std::to_string(pid) + " of RawTestService has not ended"));

    ASSERT_TRUE(WaitUntil(10000, [&] { return !ProcessAlive(pid); }));
    // The id is cleared within 5 s of the process ending, and only then can a new start succeed.
    EXPECT_TRUE(WaitUntil(5000, [&] { return Status(s).dwProcessId == 0; }));
    ASSERT_TRUE(StartServiceA(s, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitState(s, SERVICE_RUNNING));
    EXPECT_NE(pid_t(Status(s).dwProcessId), pid);
    EXPECT_EQ(Control(s, SERVICE_CONTROL_STOP), 0u);
    CloseServiceHandle(s);
}

// The registration records the drive root and code page of the installer;
// the service's process gets them whatever the manager's environment says.
// A registration without them leaves the manager's environment alone.
TEST_F(ManagerTest, AServiceRunsWithTheDriveRootAndCodePageOfItsInstaller) {
    const char* oldDrives = std::getenv("ORVANE_DRIVES");
    // The value is copied because the setenv calls below may invalidate the pointer getenv
    // returned.
    std::string restore = oldDrives ? oldDrives : "";
    const std::string acp = "ORVANE_ACP=" + AnsiCodePageName();

    // The path given has a trailing slash; the record stores it without one, as the expected value
    // below shows.
    setenv("ORVANE_DRIVES", (FFolder.Path() + "/installer-drives/").c_str(), 1);
    SC_HANDLE s = Register("RawTestService", "raw-env");
    TServiceRecord record;
    // The database is read directly, with no manager running.
    ASSERT_EQ(TScmDatabase(FFolder.Path()).Find("RawTestService", record), ERROR_SUCCESS);
    EXPECT_EQ(record.Environment,
              (std::vector<std::string>{"ORVANE_DRIVES=" + FFolder.Path() + "/installer-drives", acp}));
    // An older registration, without them.
    TServiceRecord old = record;
    old.Name = old.DisplayName = "RawTestService2";
    old.Environment.clear();
    ASSERT_EQ(TScmDatabase(FFolder.Path()).Create(old), ERROR_SUCCESS);
    SC_HANDLE s2 = OpenServiceA(FScm, "RawTestService2", SERVICE_ALL_ACCESS);

    // The manager's environment differs from the installer's from here on.
    setenv("ORVANE_DRIVES", (FFolder.Path() + "/manager-drives").c_str(), 1);
    StartManager();
    for (SC_HANDLE h : {s, s2}) {
        ASSERT_TRUE(StartServiceA(h, 0, nullptr)) << GetLastError();
        ASSERT_TRUE(WaitState(h, SERVICE_RUNNING));
        EXPECT_EQ(Control(h, SERVICE_CONTROL_STOP), 0u);
    }
    std::vector<std::vector<std::string>> logged;
    // raw-env writes its name and environment to the event log, so the entries arrive in start
    // order: first s, then s2.
    for (const TEventLogEntry& e : ReadEventLog(FFolder.Path()))
        if (e.Source == "RawTestService") logged.push_back(e.Strings);
    const char* managerAcp = std::getenv("ORVANE_ACP");
    // s gets the recorded installer values. s2 gets the manager's own, with an empty ORVANE_ACP
    // value when the manager has none.
    EXPECT_EQ(logged, (std::vector<std::vector<std::string>>{
                          {"RawTestService", "ORVANE_DRIVES=" + FFolder.Path() + "/installer-drives", acp},
                          {"RawTestService2", "ORVANE_DRIVES=" + FFolder.Path() + "/manager-drives",
                           std::string("ORVANE_ACP=") + (managerAcp ? managerAcp : "")}}));
    CloseServiceHandle(s);
    CloseServiceHandle(s2);
    // The test changed ORVANE_DRIVES for the whole process, so its earlier value or absence is
    // restored.
    if (oldDrives)
        setenv("ORVANE_DRIVES", restore.c_str(), 1);
    else
        unsetenv("ORVANE_DRIVES");
}
