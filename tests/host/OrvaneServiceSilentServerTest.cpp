// Orvane_Service installed and run by a manager of the test's own against
// the scripted cycle server (tests/support/CycleServer): a stop while a
// cycle waits on a silent server, and a manager whose drive root differs
// from the installer's. No database is needed; the cycle period is the
// system's own 15 s and the command time-out its own 30 s, so these tests
// take about a minute and a half.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "linux-scm/protocol/ScmDatabase.h"
#include "tests/support/CycleServer.h"
#include "tests/support/ServiceBench.h"

using namespace orvane;
using namespace orvane::test;

namespace {

const char kHostFile[] = "C/Vintra/vavurozovudu/database.ini";
constexpr int kFirstCycleMs = 30000;  // the first tick comes 15 s after start

std::string Program() { return BinDir() + "/Orvane_Service"; }

// How many service processes the manager has started so far.
int ProcessesStarted(const TServiceBench& bench) {
    std::string log = ReadTextFile(bench.ScmFolder() + "/manager.out");
    int n = 0;
    for (size_t pos = 0; (pos = log.find(" process ", pos)) != std::string::npos;) {
        size_t end = log.find('\n', pos);
        if (log.substr(pos, end - pos).find(" started: ") != std::string::npos) ++n;
        pos = end;
    }
    return n;
}

}  // namespace

// Stopped while its cycle waits on a server that stopped answering: the
// service reports STOPPED at once, but its process finishes the cycle
// first. Meanwhile the manager shows that process and refuses a start with
// 1056; the process ends within the command time-out plus a few seconds;
// there is never a second one.
TEST(OrvaneServiceSilentServer, AStopDuringABlockedCycleLeavesOneInstanceUntilItEnds) {
    if (!FileExists(Program())) GTEST_SKIP() << "Orvane_Service is not built yet";
    TCycleServer server(TCycleServer::TestAddress(1));
    server.SetSilent(true);
    TServiceBench bench(Program(), "OrvaneService");
    bench.WriteDriveFile(kHostFile, server.Address() + "\r\n");
    bench.MakeDriveFolder("E");
    TRunResult r = bench.RunProgram({"/install", "/silent"}, "E\n");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;

    bench.StartManager();
    ASSERT_TRUE(bench.WaitForState(4));
    pid_t pid = pid_t(std::atoi(bench.Query()["PID"].c_str()));
    ASSERT_TRUE(ProcessAlive(pid));
    ASSERT_TRUE(server.WaitFor(kFirstCycleMs, [&] { return server.Unanswered() == 1; }));
    auto blocked = std::chrono::steady_clock::now();

    r = bench.Sc({"stop", "OrvaneService"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    ASSERT_TRUE(bench.WaitForState(1, 10000));
    ASSERT_TRUE(ProcessAlive(pid));
    std::map<std::string, std::string> q = bench.Query();
    EXPECT_EQ(q["STATE"], "1");
    EXPECT_EQ(q["PID"], std::to_string(pid));
    r = bench.Sc({"start", "OrvaneService"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Output, "[SC] StartService FAILED 1056:\n\nAn instance of the service is already running.\n\n");
    EXPECT_EQ(bench.Query()["PID"], std::to_string(pid));
    EXPECT_EQ(ProcessesStarted(bench), 1);

    EXPECT_TRUE(WaitUntil(40000, [&] { return !ProcessAlive(pid); }));
    double lived = std::chrono::duration<double>(std::chrono::steady_clock::now() - blocked).count();
    EXPECT_LT(lived, 30.0 + 5.0);
    EXPECT_TRUE(WaitUntil(5000, [&] { return bench.Query()["PID"] == "0"; }));
    EXPECT_EQ(bench.Query()["STATE"], "1");
    EXPECT_EQ(ProcessesStarted(bench), 1);

    // The cycle that was cut short is the one warning.
    std::vector<TEventLogEntry> log = bench.EventLog("OrvaneService");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(log[0].Strings, std::vector<std::string>{
                                  "Monitor cycle failed (EUniError): Lost connection to MySQL server during query\r\n"
                                  "Error on data reading from the connection:\r\n"
                                  "Connection timed out.\r\n"
                                  "Socket Error Code: 10060($274C)"});

    // Now a start runs a new instance.
    server.SetSilent(false);
    r = bench.Sc({"start", "OrvaneService"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    ASSERT_TRUE(bench.WaitForState(4));
    EXPECT_NE(bench.Query()["PID"], std::to_string(pid));
    EXPECT_EQ(ProcessesStarted(bench), 2);
    EXPECT_EQ(bench.Sc({"stop", "OrvaneService"}).ExitCode, 0);
    EXPECT_TRUE(bench.WaitForState(1));
    EXPECT_EQ(bench.RunProgram({"/uninstall", "/silent"}, "").ExitCode, 0);
}

// Installed with one drive root, run by a manager that has another: the
// service reads the host, drive and marker files under the installer's
// root, and qc shows it.
TEST(OrvaneServiceSilentServer, TheServiceReadsItsFilesUnderTheInstallersDriveRoot) {
    if (!FileExists(Program())) GTEST_SKIP() << "Orvane_Service is not built yet";
    TCycleServer server(TCycleServer::TestAddress(2));
    server.SetFlag("2");
    TServiceBench bench(Program(), "OrvaneService");
    bench.WriteDriveFile(kHostFile, server.Address() + "\r\n");
    bench.MakeDriveFolder("E");
    TRunResult r = bench.RunProgram({"/install", "/silent"}, "E\n");  // writes the drive file and the marker
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    std::map<std::string, std::string> qc = ParseReport(bench.Sc({"qc", "OrvaneService"}).Output);
    EXPECT_EQ(qc["ENVIRONMENT"], "ORVANE_DRIVES=" + bench.DrivePath("").substr(0, bench.DrivePath("").size() - 1));

    TTempFolder elsewhere("orvane-other-drives");
    bench.StartManager({"ORVANE_DRIVES=" + elsewhere.Path()});
    ASSERT_TRUE(bench.WaitForState(4));
    // Two cycles: the first sets "1" and finds the marker (Hide: no second
    // session), the second finds nothing to change.
    ASSERT_TRUE(server.WaitFor(kFirstCycleMs + 20000, [&] { return server.Sessions() >= 2; }));
    EXPECT_EQ(server.Flag(), "1");
    std::vector<std::string> statements = server.Statements();
    for (const std::string& s : statements) EXPECT_EQ(s.find("A40 = '2'"), std::string::npos) << s;
    EXPECT_EQ(server.Sessions(), 2);
    EXPECT_TRUE(bench.EventLog("OrvaneService").empty());

    EXPECT_EQ(bench.Sc({"stop", "OrvaneService"}).ExitCode, 0);
    EXPECT_TRUE(bench.WaitForState(1));
    EXPECT_EQ(bench.RunProgram({"/uninstall", "/silent"}, "").ExitCode, 0);
}

// An ORVANE_ACP that names no code page: a clear message and exit code 1,
// never an abort; from the command line nothing is logged, as a service (by
// hand, or started by the manager from a registration that carries it) the
// message is also in the event log.
TEST(OrvaneServiceSilentServer, AnUnknownCodePageIsReportedInsteadOfAborting) {
    if (!FileExists(Program())) GTEST_SKIP() << "Orvane_Service is not built yet";
    const std::string message = "Unknown code page: NO-SUCH-CODE-PAGE";
    TServiceBench bench(Program(), "OrvaneService");
    bench.WriteDriveFile(kHostFile, "127.0.0.1\r\n");
    bench.MakeDriveFolder("E");
    ASSERT_EQ(bench.RunProgram({"/install", "/silent"}, "E\n").ExitCode, 0);

    TServiceBench bad(Program(), "OrvaneService", {"ORVANE_ACP=NO-SUCH-CODE-PAGE"});
    for (const std::vector<std::string>& args : {std::vector<std::string>{"/install", "/silent"}, {}}) {
        TRunResult r = bad.RunProgram(args, "", /*closeInput=*/true, 20000);
        EXPECT_EQ(r.ExitCode, 1) << r.Output;
        EXPECT_NE(r.Output.find("== Application Error ==\n"), std::string::npos) << r.Output;
        EXPECT_NE(r.Output.find("\n" + message + ".\n"), std::string::npos) << r.Output;
    }
    std::vector<TEventLogEntry> log = bad.EventLog();
    ASSERT_EQ(log.size(), 1u);  // the run without switches only
    EXPECT_EQ(log[0].Source, "Orvane_Service");
    EXPECT_EQ(log[0].Strings, std::vector<std::string>{message});

    // A registration that carries the name: the manager's start fails, the
    // service's process says why in the event log.
    TScmDatabase database(bench.ScmFolder());
    TServiceRecord record;
    ASSERT_EQ(database.Find("OrvaneService", record), ERROR_SUCCESS);
    for (std::string& e : record.Environment)
        if (e.rfind("ORVANE_ACP=", 0) == 0) e = "ORVANE_ACP=NO-SUCH-CODE-PAGE";
    ASSERT_EQ(database.Remove("OrvaneService"), ERROR_SUCCESS);
    ASSERT_EQ(database.Create(record), ERROR_SUCCESS);
    bench.StartManager();
    EXPECT_TRUE(bench.Manager()->WaitForOutput("automatic service OrvaneService failed to start"));
    EXPECT_EQ(bench.Query()["STATE"], "1");
    bool logged = false;
    for (const TEventLogEntry& e : bench.EventLog("Orvane_Service")) logged = logged || e.Strings == std::vector<std::string>{message};
    EXPECT_TRUE(logged);
    EXPECT_EQ(bench.RunProgram({"/uninstall", "/silent"}, "").ExitCode, 0);
}
