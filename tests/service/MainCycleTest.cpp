// The monitor cycle against the harness's MariaDB, called as the timer calls
// it. What reached the server is read back from its general log (sessions by
// thread id, statements as received) and from the table itself, both through
// the administration client, never through the code under test.
//
// The module's port is fixed at 3306, so these tests need the harness's
// server there. The host comes from the host file, which holds the harness's
// address; a second server for the outage case listens on another loopback
// address, also on 3306.
#include "service/Main.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/Messages.h"
#include "tests/support/ServiceFolder.h"
#include "tests/support/TempDrives.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestSystem.h"
#include "tests/support/TimerTicks.h"

using namespace orvane;
using orvane::test::AdminSql;
using orvane::test::TOpenWatch;
using orvane::test::TempDriveRoot;
using orvane::test::TestDb;

namespace {

// The module's event-log entries (failed cycles, start-up errors) go to a
// service folder of this program's own.
const auto* const kServiceFolder =
    ::testing::AddGlobalTestEnvironment(new orvane::test::TServiceFolderEnvironment);

const std::string Select = "Select ROWNO, A40 From AYAR Where ROWNO = '0'";
const std::string SetNames = "SET NAMES utf8";
const std::string Connect = "<connect>";
const std::string Insert01 = "INSERT INTO AYAR\r\n  (ROWNO, A40)\r\nVALUES\r\n  ('0', '1')";
std::string Update(const std::string& value) {
    return "UPDATE AYAR\r\nSET\r\n  A40 = '" + value + "'\r\nWHERE\r\n  ROWNO = '0'";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::vector<std::string> Split(const std::string& line, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = line.find(sep, start);
        out.push_back(line.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) return out;
        start = p + 1;
    }
}

std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string RepoRoot() {
    std::string file = __FILE__;  // <root>/tests/service/MainCycleTest.cpp
    for (int i = 0; i < 3; ++i) file = file.substr(0, file.rfind('/'));
    return file;
}

// One server session as the general log saw it: "<connect>", then every
// statement in the order received.
struct Session {
    std::string Thread;
    std::vector<std::string> Statements;
};

std::string ServerNow() { return Lines(AdminSql("SELECT NOW(6)")).at(0); }

// The sessions of TCP clients since the given server time. The
// administration client connects over the socket (user_host ending in an
// empty address, "... @ localhost []") and is left out.
std::vector<Session> SessionsSince(const std::string& since) {
    std::string rows = AdminSql(
        "SELECT thread_id, command_type, HEX(argument) FROM mysql.general_log"
        " WHERE event_time >= '" + since + "' AND user_host NOT LIKE '%[]'"
        " AND command_type IN ('Connect', 'Query')");
    std::vector<Session> sessions;
    std::map<std::string, size_t> index;
    for (const std::string& line : Lines(rows)) {
        std::vector<std::string> f = Split(line, '\t');
        if (f.size() != 3) continue;
        auto it = index.find(f[0]);
        if (it == index.end()) {
            it = index.emplace(f[0], sessions.size()).first;
            sessions.push_back({f[0], {}});
        }
        sessions[it->second].Statements.push_back(f[1] == "Connect" ? Connect : Unhex(f[2]));
    }
    return sessions;
}

std::string Show(const std::vector<Session>& sessions) {
    std::string out;
    for (const Session& s : sessions) {
        out += "session " + s.Thread + ":\n";
        for (std::string st : s.Statements) {
            for (size_t p; (p = st.find("\r\n")) != std::string::npos;) st.replace(p, 2, " / ");
            out += "  " + st + "\n";
        }
    }
    return out;
}

// The A40 values of the settings rows, in no particular order.
std::vector<std::string> Flags() {
    return Lines(AdminSql("SELECT IFNULL(A40, 'NULL') FROM AYAR WHERE ROWNO = '0'", TestDb()->Database));
}

// Creates the module the way the service application does: construction,
// then OnCreate.
std::unique_ptr<TOrvaneService> CreateModule() {
    auto module = std::make_unique<TOrvaneService>(nullptr);
    module->AfterConstruction();
    return module;
}

class MonitorCycle : public ::testing::Test {
protected:
    void SetUp() override {
        ORVANE_REQUIRE_DB();
        if (TestDb()->Port != 3306) GTEST_SKIP() << "the module connects to port 3306 only";
        AdminSql("SET GLOBAL general_log = 1");
        AdminSql("DELETE FROM AYAR WHERE ROWNO = '0'", TestDb()->Database);
        Root = std::make_unique<TempDriveRoot>();
        WriteHostFile(TestDb()->Host + "\r\n");
        Root->WriteFile("C/Vintra/VavuroZovudu/SQLMod.ini", "[CONST]\r\nDRIVER=E\r\n");
        Root->MakeDirs("E");
    }
    void TearDown() override {
        if (TestDb()) AdminSql("DELETE FROM AYAR WHERE ROWNO = '0'", TestDb()->Database);
    }

    void WriteHostFile(const std::string& content) {
        Root->WriteFile("C/Vintra/VavuroZovudu/database.ini", content);
    }
    void SetRow(const std::optional<std::string>& a40) {
        AdminSql("DELETE FROM AYAR WHERE ROWNO = '0'", TestDb()->Database);
        if (a40) AdminSql("INSERT INTO AYAR VALUES ('0', '" + *a40 + "')", TestDb()->Database);
    }
    void SetMarker(const std::optional<std::string>& content) {
        if (content)
            Root->WriteFile("E/VintraData.Dat", *content);
        else if (Root->Exists("E/VintraData.Dat"))
            std::remove(Root->Native("E/VintraData.Dat").c_str());
    }
    // One cycle as the timer runs it; the sessions it opened.
    std::vector<Session> Cycle(TOrvaneService& m) {
        std::string since = ServerNow();
        m.TimerTimer(m.Timer);
        return SessionsSince(since);
    }

    std::unique_ptr<TempDriveRoot> Root;
};

std::vector<std::string> Statements(std::initializer_list<std::string> body) {
    std::vector<std::string> s{Connect, SetNames, Select};
    s.insert(s.end(), body);
    return s;
}

}  // namespace

// Each case: the row before, the drive value and marker file, then the
// sessions of one cycle (statements after connect, SET NAMES and SELECT)
// and the flag after it.
TEST_F(MonitorCycle, WritesOneThenTwoUnlessTheMarkerSaysHide) {
    const std::string hide = "[DATABASE]\r\nDATA=Hide\r\n";
    struct Case {
        const char* Name;
        std::optional<std::string> Row;     // A40 of the settings row; none: no row
        std::string Drive;                  // [CONST] DRIVER
        std::optional<std::string> Marker;  // E:\VintraData.Dat; none: no file
        std::vector<std::vector<std::string>> Sessions;
        std::string Flag;
    } cases[] = {
        {"row absent, marker absent: INSERT 1, then UPDATE 2 on a second session", std::nullopt, "E", std::nullopt,
         {Statements({Insert01}), Statements({Update("2")})}, "2"},
        {"row absent, marker Hide: INSERT 1 only", std::nullopt, "E", hide, {Statements({Insert01})}, "1"},
        {"row 1, marker Hide: nothing written", "1", "E", hide, {Statements({})}, "1"},
        {"row 2, marker Hide: UPDATE 1", "2", "E", hide, {Statements({Update("1")})}, "1"},
        {"row 2, marker absent: UPDATE 1, UPDATE 2", "2", "E", std::nullopt,
         {Statements({Update("1")}), Statements({Update("2")})}, "2"},
        {"row 1, marker hide in lower case: 2", "1", "E", "[DATABASE]\r\nDATA=hide\r\n",
         {Statements({}), Statements({Update("2")})}, "2"},
        {"row 1, marker Show: 2", "1", "E", "[DATABASE]\r\nDATA=Show\r\n",
         {Statements({}), Statements({Update("2")})}, "2"},
        {"row 2, marker \"Hide\" in quotes with blanks: 1", "2", "E", "[database]\r\ndata = \"Hide\"\r\n",
         {Statements({Update("1")})}, "1"},
        {"row 1, drive letter in lower case: found", "1", "e", hide, {Statements({})}, "1"},
        {"row 1, empty drive letter: 2", "1", "", hide, {Statements({}), Statements({Update("2")})}, "2"},
        {"row 1, letter with a colon: 2", "1", "E:", hide, {Statements({}), Statements({Update("2")})}, "2"},
        {"row NULL, marker absent", "NULL", "E", std::nullopt,
         {Statements({Update("1")}), Statements({Update("2")})}, "2"},
    };
    auto m = CreateModule();
    for (const Case& c : cases) {
        if (c.Row && *c.Row == "NULL") {
            SetRow(std::nullopt);
            AdminSql("INSERT INTO AYAR VALUES ('0', NULL)", TestDb()->Database);
        } else {
            SetRow(c.Row);
        }
        Root->WriteFile("C/Vintra/VavuroZovudu/SQLMod.ini", "[CONST]\r\nDRIVER=" + c.Drive + "\r\n");
        SetMarker(c.Marker);

        std::vector<Session> sessions = Cycle(*m);
        ASSERT_EQ(sessions.size(), c.Sessions.size()) << c.Name << "\n" << Show(sessions);
        for (size_t i = 0; i < sessions.size(); ++i)
            EXPECT_EQ(sessions[i].Statements, c.Sessions[i]) << c.Name << "\n" << Show(sessions);
        EXPECT_EQ(Flags(), std::vector<std::string>{c.Flag}) << c.Name;
        EXPECT_TRUE(m->Timer->Enabled()) << c.Name;
    }
}

// Every cycle starts new sessions, also when the previous one is still open
// (it is left open after a cycle): two per cycle when the marker is not
// "Hide", one when it is; no thread id comes back.
TEST_F(MonitorCycle, EveryCycleOpensNewServerConnections) {
    auto m = CreateModule();
    std::vector<std::string> threads;
    for (int i = 0; i < 3; ++i) {
        SetMarker(i == 1 ? std::optional<std::string>("[DATABASE]\r\nDATA=Hide\r\n") : std::nullopt);
        std::vector<Session> sessions = Cycle(*m);
        ASSERT_EQ(sessions.size(), i == 1 ? 1u : 2u) << Show(sessions);
        for (const Session& s : sessions) {
            EXPECT_EQ(s.Statements.at(0), Connect);
            for (const std::string& t : threads) EXPECT_NE(s.Thread, t);
            threads.push_back(s.Thread);
        }
        EXPECT_TRUE(m->C->Connected());  // left open until the next cycle
    }
    // The session left open by the last cycle is the module's only one.
    std::string open = AdminSql(
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID IN (" + threads[3] + "," + threads[4] + ")");
    EXPECT_EQ(Lines(open), std::vector<std::string>{"1"});
}

// While a cycle works, the timer is off, so no tick can queue up behind it;
// after it the timer is on again, whatever happened.
TEST_F(MonitorCycle, TheTimerIsOffDuringTheCycleAndOnAfterIt) {
    auto m = CreateModule();
    std::vector<bool> enabledAtOpen;
    m->T->BeforeOpen = [&](TDataSet&) { enabledAtOpen.push_back(m->Timer->Enabled()); };
    Cycle(*m);
    EXPECT_EQ(enabledAtOpen, (std::vector<bool>{false, false}));
    EXPECT_TRUE(m->Timer->Enabled());
}

// Two settings rows: the cycle selects, then fails at the first field
// assignment; nothing is written and neither the drive file nor the marker
// is opened. Needs the table without its primary key, restored afterwards.
TEST_F(MonitorCycle, DuplicateSettingsRowsAreNeverWrittenAndTheMarkerIsNotRead) {
    struct RestoreKey {
        ~RestoreKey() {
            AdminSql("DELETE FROM AYAR WHERE ROWNO = '0'; ALTER TABLE AYAR ADD PRIMARY KEY (ROWNO)",
                     TestDb()->Database);
        }
    };
    AdminSql("ALTER TABLE AYAR DROP PRIMARY KEY", TestDb()->Database);
    RestoreKey restore;
    AdminSql("INSERT INTO AYAR VALUES ('0', '2'), ('0', '2')", TestDb()->Database);
    SetMarker("[DATABASE]\r\nDATA=Hide\r\n");

    auto m = CreateModule();
    TOpenWatch drive(Root->Native("C/Vintra/VavuroZovudu"), "SQLMod.ini");
    TOpenWatch marker(Root->Native("E"), "VintraData.Dat");
    const bool watched = TOpenWatch::Supported();
    if (watched) {
        ASSERT_TRUE(drive.Ok() && marker.Ok());
    }
    for (int i = 0; i < 2; ++i) {
        std::vector<Session> sessions = Cycle(*m);
        ASSERT_EQ(sessions.size(), 1u) << Show(sessions);
        EXPECT_EQ(sessions[0].Statements, Statements({})) << Show(sessions);
        EXPECT_EQ(Flags(), (std::vector<std::string>{"2", "2"}));
        EXPECT_TRUE(m->Timer->Enabled());
    }
    if (watched) {
        EXPECT_EQ(drive.Opens(), 0);
        EXPECT_EQ(marker.Opens(), 0);
    }

    // The same watch sees both files read once the duplicate is gone.
    AdminSql("DELETE FROM AYAR WHERE ROWNO = '0' LIMIT 1", TestDb()->Database);
    Cycle(*m);
    EXPECT_EQ(Flags(), std::vector<std::string>{"1"});
    if (!watched)
        GTEST_SKIP() << "Windows reports no file opens: the sessions and flags were checked, not that the drive "
                        "file and the marker stay unopened";
    EXPECT_GE(drive.Opens(), 1);
    EXPECT_GE(marker.Opens(), 1);
}

// The host file is read once, at creation: a later change is not seen.
TEST_F(MonitorCycle, TheHostIsReadOnceAtCreation) {
    auto m = CreateModule();
    WriteHostFile("127.0.0.254\r\n");  // nothing listens there
    Cycle(*m);
    EXPECT_EQ(Flags(), std::vector<std::string>{"2"});
    EXPECT_EQ(m->C->Server(), TestDb()->Host);
}

// The timer armed at creation delivers its first tick 15 s later on the
// creating thread's loop, and that tick runs the cycle; the next one comes
// 15 s after the cycle ended. The manual clock stands for the seconds.
TEST_F(MonitorCycle, TheTickOfTheTimerArmedAtCreationRunsTheCycle) {
    orvane::test::TTimerTicks ticks;
    auto m = CreateModule();
    TMsg msg;
    ticks.Drain();
    for (int tick = 0; tick < 2; ++tick) {
        SetRow(std::nullopt);
        ASSERT_EQ(ticks.Next(msg, 15000), "") << "tick " << tick;
        EXPECT_EQ(msg.message, WM_TIMER);
        EXPECT_EQ(Flags(), std::vector<std::string>{});
        DispatchMessage(&msg);
        EXPECT_EQ(Flags(), std::vector<std::string>{"2"});
        EXPECT_TRUE(m->Timer->Enabled());
    }
}

// A server that goes away: each cycle fails silently and leaves the timer
// on; the first cycle after it is back writes the flag. The server here is
// a private one on another loopback address (port 3306, as the module
// wants), so the harness's server stays up.
TEST_F(MonitorCycle, AServerThatIsDownMakesCyclesFailSilentlyUntilItIsBack) {
    const std::string host = TestDb()->Host == "127.0.0.2" ? "127.0.0.3" : "127.0.0.2";
    // Its folder is named for the process and the host: under Wine process
    // ids repeat across prefixes.
    const std::string dir = "/tmp/orvane-module-outage-" + std::to_string(orvane::test::ProcessId()) + "-" + host;
    // The server is the harness's script's and its check the mariadb
    // client's, in the shell (under Wine the Linux ones).
    auto server = [&](const std::string& verb) {
        std::string cmd = "ORVANE_TEST_DB_HOST=" + host + " ORVANE_TEST_DB_PORT=3306 ORVANE_TEST_DB_DIR=" + dir +
                          " bash " + RepoRoot() + "/scripts/test-db " + verb + " >/dev/null 2>&1";
        return orvane::test::RunShell(cmd).Status == 0;
    };
    auto flags = [&] {
        std::string cmd = "mariadb --no-defaults --batch --skip-column-names --socket=" + dir +
                          "/mysqld.sock -uroot -p" + TestDb()->Password +
                          " -e \"SELECT A40 FROM AYAR WHERE ROWNO = '0'\" " + TestDb()->Database + " 2>&1";
        orvane::test::TProcessRun run = orvane::test::RunShell(cmd);
        return Lines(run.Out + run.Err);
    };
    struct Stop {
        std::function<bool(const std::string&)> Server;
        ~Stop() { Server("stop"); }
    } stop{server};

    ASSERT_TRUE(server("start")) << "the private server did not start";
    WriteHostFile(host + "\r\n");
    auto m = CreateModule();
    ASSERT_EQ(m->ServerHost(), host);
    m->TimerTimer(m->Timer);
    EXPECT_EQ(flags(), std::vector<std::string>{"2"});

    // Down (its data go with it): two cycles, neither raises, both leave
    // the timer on.
    ASSERT_TRUE(server("stop"));
    for (int i = 0; i < 2; ++i) {
        auto started = std::chrono::steady_clock::now();
        EXPECT_NO_THROW(m->TimerTimer(m->Timer));
        EXPECT_TRUE(m->Timer->Enabled());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }

    // Back, with an empty table: the next cycle creates the row and
    // writes the flag.
    ASSERT_TRUE(server("start"));
    EXPECT_EQ(flags(), std::vector<std::string>{});
    m->TimerTimer(m->Timer);
    EXPECT_EQ(flags(), std::vector<std::string>{"2"});
    EXPECT_TRUE(m->Timer->Enabled());
}
