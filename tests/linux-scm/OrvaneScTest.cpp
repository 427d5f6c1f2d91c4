// The orvane-sc tool and a manager process of the test's own, with the raw
// test service.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/WinSvc.h"
#include "tests/support/ScmHarness.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// Each test gets a fresh temporary folder with RawTestService registered in it, pointing at a
// symlink to the raw test service program; no manager runs until a test creates one.
class OrvaneSc : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ORVANE_SCM_DIR", FFolder.Path().c_str(), 1);
        // ORVANE_DRIVES is process-wide, so its earlier value is kept here for TearDown to put
        // back.
        if (const char* drives = std::getenv("ORVANE_DRIVES")) FOldDrives = drives;
        // This must be set before CreateServiceA below, because the qc test expects this exact
        // path in the ENVIRONMENT lines.
        setenv("ORVANE_DRIVES", FFolder.File("drives").c_str(), 1);  // what the registration records
        std::string program = BinDir() + "/orvane-test-rawsvc";
        // The symlink is called "raw", the plain behaviour of the program. It fails if the name
        // exists, which the fresh folder rules out.
        ASSERT_EQ(symlink(program.c_str(), FFolder.File("raw").c_str()), 0);
        SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(scm, nullptr);
        // The type is 0x10 | 0x100 = 0x110, that is 272. qc prints it in hex as "110", and the
        // manager logs it as "type 272".
        SC_HANDLE s = CreateServiceA(scm, "RawTestService", "Raw test service", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_DEMAND_START,
                                     SERVICE_ERROR_NORMAL, FFolder.File("raw").c_str(), nullptr, nullptr, nullptr,
                                     nullptr, nullptr);
        ASSERT_NE(s, nullptr);
        CloseServiceHandle(s);
        CloseServiceHandle(scm);
    }
    // Only the environment is put back here; the registration is left in the temporary folder.
    void TearDown() override {
        unsetenv("ORVANE_SCM_DIR");
        if (FOldDrives)
            setenv("ORVANE_DRIVES", FOldDrives->c_str(), 1);
        else
            unsetenv("ORVANE_DRIVES");
    }
    // This runs "orvane-sc query" and turns the report into a map keyed by field name, such as
    // TYPE, STATE or PID.
    std::map<std::string, std::string> Query() { return ParseReport(Sc(FFolder.Path(), {"query", "RawTestService"}).Output); }

    TTempFolder FFolder{"orvane-sc"};
    std::optional<std::string> FOldDrives;
};

}  // namespace

TEST_F(OrvaneSc, ControlsAServiceThroughTheManager) {
    // The manager is a separate process for the whole test, serving this folder.
    TManagerProcess manager(FFolder.Path());
    // "one" is passed to the service main after the name; the event log check at the end looks for
    // it.
    TRunResult r = Sc(FFolder.Path(), {"start", "RawTestService", "one"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("SERVICE_NAME: RawTestService"), std::string::npos);
    // start returns before the service reports RUNNING, so the state is polled.
    ASSERT_TRUE(WaitForState(FFolder.Path(), "RawTestService", SERVICE_RUNNING));

    auto q = Query();
    // 0x10 is 16: the service reports its type without the interactive bit that was registered.
    EXPECT_EQ(q["TYPE"], "10");  // as the service reports it
    EXPECT_EQ(q["STATE"], "4");
    // 7 = STOP 1 | PAUSE_CONTINUE 2 | SHUTDOWN 4, which the text form below spells out.
    EXPECT_EQ(q["CONTROLS_ACCEPTED"], "7");
    EXPECT_EQ(q["WIN32_EXIT_CODE"], "0");
    EXPECT_EQ(q["SERVICE_EXIT_CODE"], "0");
    EXPECT_EQ(q["CHECKPOINT"], "0x0");
    // 0xbb8 is a 3000 ms wait hint, printed in hex like CHECKPOINT.
    EXPECT_EQ(q["WAIT_HINT"], "0xbb8");
    // The process id is kept to check later that the process ends after the stop.
    pid_t pid = pid_t(std::atoi(q["PID"].c_str()));
    EXPECT_TRUE(ProcessAlive(pid));
    std::string text = Sc(FFolder.Path(), {"query", "RawTestService"}).Output;
    // The finds depend on the exact column spacing of the text report.
    EXPECT_NE(text.find("STATE              : 4  RUNNING"), std::string::npos) << text;
    EXPECT_NE(text.find("(STOPPABLE, PAUSABLE, ACCEPTS_SHUTDOWN)"), std::string::npos) << text;
    EXPECT_NE(text.find("TYPE               : 10  WIN32_OWN_PROCESS\n"), std::string::npos) << text;

    EXPECT_EQ(Sc(FFolder.Path(), {"pause", "RawTestService"}).ExitCode, 0);
    EXPECT_TRUE(WaitForState(FFolder.Path(), "RawTestService", SERVICE_PAUSED));
    EXPECT_EQ(Sc(FFolder.Path(), {"continue", "RawTestService"}).ExitCode, 0);
    EXPECT_TRUE(WaitForState(FFolder.Path(), "RawTestService", SERVICE_RUNNING));
    EXPECT_EQ(Sc(FFolder.Path(), {"interrogate", "RawTestService"}).ExitCode, 0);
    // 128 lies in the user-defined range, so it is accepted even though the controls mask does not
    // list it.
    EXPECT_EQ(Sc(FFolder.Path(), {"control", "RawTestService", "128"}).ExitCode, 0);

    // Control 6 is not in the accepted mask 7, so the tool reports 1052 and exits with 1.
    r = Sc(FFolder.Path(), {"control", "RawTestService", "6"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Output, "[SC] ControlService FAILED 1052:\n\nThe requested control is not valid for this service.\n\n");

    r = Sc(FFolder.Path(), {"stop", "RawTestService"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_TRUE(WaitForState(FFolder.Path(), "RawTestService", SERVICE_STOPPED));
    // STOPPED can be reported before the process has gone, so its end is awaited separately for up
    // to 10 s.
    EXPECT_TRUE(WaitUntil(10000, [&] { return !ProcessAlive(pid); }));
    std::string log = manager.Output();
    // The manager's own report carries the registered type, the service's its own.
    EXPECT_NE(log.find("status RawTestService: START_PENDING, type 272, controls 0, exit codes 0/0, check point 0"),
              std::string::npos)
        << log;
    // The service's own first report has check point 1 and type 16. The manager's report above has
    // check point 0 and 272.
    EXPECT_NE(log.find("status RawTestService: START_PENDING, type 16, controls 0, exit codes 0/0, check point 1"),
              std::string::npos)
        << log;
    // Code 2 is the pause sent above.
    EXPECT_NE(log.find("control RawTestService: 2"), std::string::npos);

    // The service wrote its arguments to the event log.
    r = Sc(FFolder.Path(), {"eventlog", "rawtestservice"});
    // The source was asked for in lower case, yet RawTestService entries come back, so the match
    // ignores case.
    EXPECT_NE(r.Output.find("Information  RawTestService  (process "), std::string::npos) << r.Output;
    // The first string is the service name, then the start arguments follow in order.
    EXPECT_NE(r.Output.find("    RawTestService\n    one\n"), std::string::npos) << r.Output;
    // An unknown source yields empty output, not an error text.
    EXPECT_EQ(Sc(FFolder.Path(), {"eventlog", "SomethingElse"}).Output, "");
}

TEST_F(OrvaneSc, ShowsTheRegistrationAndDeletes) {
    TRunResult r = Sc(FFolder.Path(), {"qc", "RawTestService"});
    EXPECT_EQ(r.ExitCode, 0);
    // ENVIRONMENT holds ORVANE_DRIVES and the code page, as recorded when SetUp registered the
    // service.
    EXPECT_EQ(r.Output,
              "[SC] QueryServiceConfig SUCCESS\n\nSERVICE_NAME: RawTestService\n"
              "        TYPE               : 110  WIN32_OWN_PROCESS (interactive)\n"
              "        START_TYPE         : 3   DEMAND_START\n"
              "        ERROR_CONTROL      : 1   NORMAL\n"
              "        BINARY_PATH_NAME   : " + FFolder.File("raw") + "\n"
              "        LOAD_ORDER_GROUP   : \n"
              "        TAG                : 0\n"
              "        DISPLAY_NAME       : Raw test service\n"
              "        DEPENDENCIES       : \n"
              "        SERVICE_START_NAME : LocalSystem\n"
              "        ENVIRONMENT        : ORVANE_DRIVES=" + FFolder.File("drives") + "\n"
              "                           : ORVANE_ACP=" + AnsiCodePageName() + "\n");
    // Without a manager: stopped, and it cannot be started.
    EXPECT_EQ(Query()["STATE"], "1");
    // No manager is running, so start fails with 1722 while query still answers from the
    // registration.
    r = Sc(FFolder.Path(), {"start", "RawTestService"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Output, "[SC] StartService FAILED 1722:\n\nThe RPC server is unavailable.\n\n");
    // Delete needs no manager. The service is stopped, so it goes at once and the query after it
    // fails with 1060.
    r = Sc(FFolder.Path(), {"delete", "RawTestService"});
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Output, "[SC] DeleteService SUCCESS\n");
    r = Sc(FFolder.Path(), {"query", "RawTestService"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Output, "[SC] OpenService FAILED 1060:\n\nThe specified service does not exist as an installed service.\n\n");
}

TEST_F(OrvaneSc, WrongUsage) {
    // The cases are: no command, an unknown command, a missing name, a missing control code, a
    // non-numeric code and an extra argument. Each must exit with 2 and print usage.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"frobnicate", "x"}, {"query"}, {"control", "x"}, {"control", "x", "abc"}, {"stop", "a", "b"}}) {
        TRunResult r = Sc(FFolder.Path(), args);
        EXPECT_EQ(r.ExitCode, 2);
        EXPECT_NE(r.Output.find("usage: orvane-sc"), std::string::npos);
    }
}

// SIGHUP leaves the manager and its service running. An orderly stop sends the shutdown control
// and removes the socket.
TEST_F(OrvaneSc, TheManagerSurvivesHangupAndStopsServicesOnTerminate) {
    TManagerProcess manager(FFolder.Path());
    ASSERT_EQ(Sc(FFolder.Path(), {"start", "RawTestService"}).ExitCode, 0);
    ASSERT_TRUE(WaitForState(FFolder.Path(), "RawTestService", SERVICE_RUNNING));
    pid_t pid = pid_t(std::atoi(Query()["PID"].c_str()));
    kill(manager.Pid(), SIGHUP);
    // The 200 ms give the manager time to act on the signal before it is checked.
    usleep(200000);
    EXPECT_TRUE(ProcessAlive(manager.Pid()));
    EXPECT_EQ(Query()["STATE"], "4");
    // The service process is gone by the time Stop returns, as the next line checks without
    // waiting.
    EXPECT_EQ(manager.Stop(), 0);
    EXPECT_FALSE(ProcessAlive(pid));
    EXPECT_NE(manager.Output().find("shutdown RawTestService"), std::string::npos);
    EXPECT_NE(manager.Output().find("manager stopped"), std::string::npos);
    // An orderly stop removes scm.sock.
    EXPECT_FALSE(FileExists(FFolder.File("scm.sock")));
}

TEST_F(OrvaneSc, AServiceWhoseManagerDiesShutsDown) {
    TManagerProcess manager(FFolder.Path());
    ASSERT_EQ(Sc(FFolder.Path(), {"start", "RawTestService"}).ExitCode, 0);
    ASSERT_TRUE(WaitForState(FFolder.Path(), "RawTestService", SERVICE_RUNNING));
    pid_t pid = pid_t(std::atoi(Query()["PID"].c_str()));
    // SIGKILL allows the manager no clean-up, so only the service itself can notice and end.
    kill(manager.Pid(), SIGKILL);
    // Stop here only collects the killed manager; its result is ignored.
    manager.Stop();
    // The service ends by itself within 10 s once its manager is gone.
    EXPECT_TRUE(WaitUntil(10000, [&] { return !ProcessAlive(pid); }));
}
