// The monitor cycle against a scripted server (tests/support/CycleServer)
// that can stop answering, and against files that another process holds
// locked: a cycle is bounded in time, the next one starts fresh, and the
// event log tells the change from good to failing and back once each.
//
// The server listens on a loopback address of this test's own on port 3306,
// the module's port, so no database is needed.
#include "service/Main.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "platform/EventLog.h"
#include "platform/Messages.h"
#include "tests/support/CycleServer.h"
#include "tests/support/ServiceFolder.h"
#include "tests/support/TempDrives.h"
#include "tests/support/TestEventLog.h"
#include "tests/support/TestSystem.h"
#include "tests/support/TimerTicks.h"

using namespace orvane;
using namespace orvane::test;

namespace {

const auto* const kServiceFolder = ::testing::AddGlobalTestEnvironment(new TServiceFolderEnvironment);

const char kHide[] = "[DATABASE]\r\nDATA=Hide\r\n";
const char kMarker[] = "E/VintraData.Dat";
const char kDriveFile[] = "C/Vintra/VavuroZovudu/SQLMod.ini";

std::string Update(const std::string& value) {
    return "UPDATE AYAR\r\nSET\r\n  A40 = '" + value + "'\r\nWHERE\r\n  ROWNO = '0'";
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

class SilentServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (EventLogUnreadableHere()) return;  // the child run does the work
        FServer = std::make_unique<TCycleServer>(TCycleServer::TestAddress());
        FRoot.WriteFile("C/Vintra/vavurozovudu/database.ini", FServer->Address() + "\r\n");
        FRoot.WriteFile(kDriveFile, "[CONST]\r\nDRIVER=E\r\n");
        FRoot.WriteFile(kMarker, kHide);
        FLogStart = ReadTestEventLog(TServiceFolderEnvironment::Path()).size();
    }

    std::unique_ptr<TOrvaneService> CreateModule() {
        auto module = std::make_unique<TOrvaneService>(nullptr);
        module->AfterConstruction();
        return module;
    }
    // The module's entries since the test began: "Warning: text", ...
    std::vector<std::string> Entries() const {
        std::vector<TEventLogEntry> all = ReadTestEventLog(TServiceFolderEnvironment::Path());
        std::vector<std::string> out;
        for (size_t i = FLogStart; i < all.size(); ++i) {
            // (Wine's debug channel does not show the source.)
            if (all[i].Source != "OrvaneService" && !(RunningUnderWine() && all[i].Source.empty())) continue;
            out.push_back(std::string(EventTypeName(all[i].Type)) + ": " +
                          (all[i].Strings.empty() ? std::string() : all[i].Strings[0]));
        }
        return out;
    }
    // One cycle as the timer runs it; its duration in seconds.
    double Cycle(TOrvaneService& m) {
        auto started = std::chrono::steady_clock::now();
        m.TimerTimer(m.Timer);
        return Seconds(std::chrono::steady_clock::now() - started);
    }

    TempDriveRoot FRoot;
    std::unique_ptr<TCycleServer> FServer;
    size_t FLogStart = 0;
};

const std::string kLostConnection =
    "Warning: Monitor cycle failed (EUniError): Lost connection to MySQL server during query\r\n"
    "Error on data reading from the connection:\r\n" +
    SystemText(10060, "Connection timed out") + ".\r\n"
    "Socket Error Code: 10060($274C)";
const std::string kRecovered = "Information: Monitor cycle succeeded again; failed cycles before it: ";

}  // namespace

// The values the service runs with: 30 s for the statements' reads and
// writes (updates included), the connection's own 15 s for connect and
// login.
TEST_F(SilentServer, TheServiceBoundsItsStatementsToThirtySeconds) {
    ORVANE_EVENT_LOG_TEST();
    EXPECT_EQ(CycleCommandTimeout, 30);
    auto m = CreateModule();
    EXPECT_EQ(m->T->SpecificOptions().Lines(), std::vector<std::string>{"MySQL.CommandTimeout=30"});
    EXPECT_EQ(m->C->SpecificOptions().Lines(),
              (std::vector<std::string>{"MySQL.Charset=latin5", "MySQL.UseUnicode=True"}));
}

// With the real values and the timer as the service runs it: the SELECT is
// never answered, the cycle gives up after 30 s, one warning is logged; the
// next tick comes 15 s after that cycle ended, connects anew, finds the
// server answering and sets the flag right, with one information entry.
TEST_F(SilentServer, ACycleOnASilentServerEndsAfterThirtySecondsAndTheNextStartsFresh) {
    ORVANE_EVENT_LOG_TEST();
    TTimerTicks ticks;
    FServer->SetSilent(true);
    auto m = CreateModule();
    TMsg msg;
    ticks.Drain();
    ASSERT_EQ(ticks.Next(msg, 15000), "");
    ASSERT_EQ(msg.message, UINT(WM_TIMER));
    auto started = std::chrono::steady_clock::now();
    DispatchMessage(&msg);
    double took = Seconds(std::chrono::steady_clock::now() - started);
    EXPECT_GE(took, 29.5);
    EXPECT_LT(took, 35.0);
    // The lost session is replaced at once by the connection's own
    // reconnect (which runs no SELECT); the cycle still fails.
    EXPECT_EQ(FServer->Sessions(), 2);
    EXPECT_EQ(FServer->Unanswered(), 1);
    EXPECT_TRUE(m->Timer->Enabled());
    EXPECT_EQ(Entries(), std::vector<std::string>{kLostConnection});

    FServer->SetSilent(false);
    ASSERT_EQ(ticks.Next(msg, 15000), "");
    ASSERT_EQ(msg.message, UINT(WM_TIMER));
    started = std::chrono::steady_clock::now();
    DispatchMessage(&msg);
    EXPECT_LT(Seconds(std::chrono::steady_clock::now() - started), 5.0);
    EXPECT_EQ(FServer->Sessions(), 3);  // a new session; the marker says Hide, so one
    EXPECT_EQ(FServer->Flag(), "1");
    EXPECT_EQ(Entries(), (std::vector<std::string>{kLostConnection, kRecovered + "1"}));
}

// The same with the time-out cut to 1 s, over more cycles: repeated failures
// add nothing, the first good cycle one entry, more good cycles nothing, and
// the next failure a warning again.
TEST_F(SilentServer, OnlyTheChangesBetweenFailingAndGoodCyclesAreLogged) {
    ORVANE_EVENT_LOG_TEST();
    auto m = CreateModule();
    m->T->SpecificOptions().Assign({"MySQL.CommandTimeout=1"});
    FServer->SetSilent(true);
    for (int i = 0; i < 3; ++i) {
        double took = Cycle(*m);
        EXPECT_GE(took, 0.9);
        EXPECT_LT(took, 5.0);
    }
    EXPECT_EQ(FServer->Sessions(), 6);  // each with the connection's reconnect
    EXPECT_EQ(FServer->Unanswered(), 3);
    EXPECT_EQ(Entries(), std::vector<std::string>{kLostConnection});

    FServer->SetSilent(false);
    FServer->SetFlag("2");
    Cycle(*m);
    EXPECT_EQ(FServer->Flag(), "1");
    Cycle(*m);
    EXPECT_EQ(Entries(), (std::vector<std::string>{kLostConnection, kRecovered + "3"}));

    FServer->SetSilent(true);
    Cycle(*m);
    EXPECT_EQ(Entries(), (std::vector<std::string>{kLostConnection, kRecovered + "3", kLostConnection}));
}

// A server that answers the SELECT and then not the UPDATE: the update
// takes the query's time-out too (cut to 1 s here), so the cycle fails
// instead of waiting.
TEST_F(SilentServer, AnUnansweredUpdateIsBoundedLikeTheSelect) {
    ORVANE_EVENT_LOG_TEST();
    auto m = CreateModule();
    m->T->SpecificOptions().Assign({"MySQL.CommandTimeout=1"});
    FServer->SetFlag("2");
    FServer->SetSilentOn("UPDATE");
    double took = Cycle(*m);
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 5.0);
    EXPECT_EQ(FServer->Unanswered(), 1);
    std::vector<std::string> statements = FServer->Statements();
    EXPECT_NE(std::find(statements.begin(), statements.end(), Update("1")), statements.end());
    EXPECT_EQ(FServer->Flag(), "2");  // never applied
    EXPECT_EQ(Entries(), std::vector<std::string>{kLostConnection});
}

// The very first cycle after start counts as following a good one: a server
// that is not there at all gives one warning with the connect error.
TEST_F(SilentServer, TheFirstCycleAfterStartWarnsWhenItFails) {
    ORVANE_EVENT_LOG_TEST();
    const std::string address = FServer->Address();
    FServer.reset();  // nothing listens there now
    auto m = CreateModule();
    Cycle(*m);
    Cycle(*m);
    EXPECT_EQ(Entries(), std::vector<std::string>{"Warning: Monitor cycle failed (EUniError): Cannot connect to "
                                                  "server on host '" + address + "':\r\n" +
                                                  SystemText(10061, "Connection refused") + ".\r\n"
                                                  "Socket Error Code: 10061($274D)"});
}

// Another process holds the marker locked: the read does not wait for it,
// gives "none", and the cycle writes "2"; once the lock is gone the next
// cycle reads "Hide" again. Neither cycle is an error.
TEST_F(SilentServer, AMarkerLockedByAnotherProcessReadsAsNoneWithoutDelayingTheCycle) {
    ORVANE_EVENT_LOG_TEST();
    auto m = CreateModule();
    Cycle(*m);
    ASSERT_EQ(FServer->Flag(), "1");
    {
        THeldFile lock(FRoot.Native(kMarker));
        ASSERT_TRUE(lock.Held()) << lock.Complaint();
        size_t before = FServer->Statements().size();
        EXPECT_LT(Cycle(*m), 5.0);
        EXPECT_EQ(FServer->Flag(), "2");
        std::vector<std::string> statements = FServer->Statements();
        EXPECT_EQ(statements.back(), Update("2"));
        EXPECT_GT(statements.size(), before);
    }
    Cycle(*m);
    EXPECT_EQ(FServer->Flag(), "1");
    EXPECT_EQ(FServer->Statements().back(), Update("1"));
    EXPECT_EQ(Entries(), std::vector<std::string>{});
}

// The two file reads of the cycle, each while another process holds the
// file: the default at once, the value again after release.
TEST_F(SilentServer, TheDriveAndMarkerReadsNeverWaitForALock) {
    ORVANE_EVENT_LOG_TEST();
    struct Case {
        const char* File;
        std::function<std::string()> Read;
        std::string Locked, Free;
    } cases[] = {
        {kDriveFile, [] { return ReadDriveValue(); }, "", "E"},
        {kMarker, [] { return ReadMarkerValue("E"); }, "none", "Hide"},
    };
    for (const Case& c : cases) {
        {
            THeldFile lock(FRoot.Native(c.File));
            ASSERT_TRUE(lock.Held()) << c.File << ": " << lock.Complaint();
            auto started = std::chrono::steady_clock::now();
            EXPECT_EQ(c.Read(), c.Locked) << c.File;
            EXPECT_LT(Seconds(std::chrono::steady_clock::now() - started), 1.0) << c.File;
        }
        EXPECT_EQ(c.Read(), c.Free) << c.File;
    }
}

// A host file that cannot be read at start-up: besides the error box, one
// error entry with the exception's text.
TEST_F(SilentServer, AStartUpErrorIsAlsoWrittenToTheEventLog) {
    ORVANE_EVENT_LOG_TEST();
    struct Case {
        std::optional<std::string> Content;
        std::string Entry;
    } cases[] = {
        {std::nullopt,
         "Error: Cannot open file \"c:\\Vintra\\vavurozovudu\\database.ini\". " +
             SystemText(2, "The system cannot find the file specified")},
        {std::string(), "Error: List index out of bounds (0)"},
    };
    for (const Case& c : cases) {
        std::remove(FRoot.Native("C/Vintra/vavurozovudu/database.ini").c_str());
        if (c.Content) FRoot.WriteFile("C/Vintra/vavurozovudu/database.ini", *c.Content);
        FLogStart = ReadTestEventLog(TServiceFolderEnvironment::Path()).size();
        SetApplicationHandleException([](TObject*) { return; });
        auto m = CreateModule();
        SetApplicationHandleException(nullptr);
        EXPECT_EQ(Entries(), std::vector<std::string>{c.Entry});
    }
}
