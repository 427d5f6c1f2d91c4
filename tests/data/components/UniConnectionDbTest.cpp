// TUniConnection with the MySQL provider against the harness's MariaDB,
// with the service's own settings: what reaches the server per connect,
// the parameter rules, the failures and the reconnect rules when the
// server side of the connection goes away.
#include "data/components/Uni.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "data/components/UniErrors.h"
#include "data/mysql/MyClasses.h"
#include "data/mysql/MySQLUniProvider.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestSystem.h"

using namespace orvane;
using namespace orvane::test;

namespace {

// ---------------------------------------------------------------------------
// Helpers

std::vector<std::vector<std::string>> Rows(const std::string& out) {
    // Splits the admin tool's output into rows at each newline and into fields at each tab. The
    // final newline ends the last row without adding an empty one, e.g. "a\tb\nc\n" gives
    // {"a","b"} and {"c"}; an empty line in the middle gives a row with one empty field.
    std::vector<std::vector<std::string>> rows;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        std::vector<std::string> row;
        std::string line = out.substr(start, end - start);
        size_t f = 0;
        for (;;) {
            size_t tab = line.find('\t', f);
            row.push_back(line.substr(f, tab == std::string::npos ? std::string::npos : tab - f));
            if (tab == std::string::npos) break;
            f = tab + 1;
        }
        rows.push_back(row);
        start = end + 1;
    }
    return rows;
}

// The statements the server logged for one of its connections since `since`.
std::vector<std::string> QueriesOf(uint32_t thread, const std::string& since) {
    std::vector<std::string> out;
    // Works only after general_log has been switched on, as the tests do first. The event_time
    // bound from ServerNow leaves out statements logged before the test began, and r[0] is the one
    // argument column.
    for (auto& r : Rows(AdminSql("SELECT argument FROM mysql.general_log WHERE thread_id = " +
                                 std::to_string(thread) + " AND command_type = 'Query' AND event_time >= '" +
                                 since + "'")))
        out.push_back(r[0]);
    return out;
}

// Read from the server with microseconds, so it compares with event_time on the server's own
// clock.
std::string ServerNow() { return Rows(AdminSql("SELECT NOW(6)"))[0][0]; }

bool ThreadAlive(uint32_t id) {
    // Empty output means PROCESSLIST has no row for the id, so the server thread is gone.
    return !AdminSql("SELECT ID FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(id)).empty();
}

bool WaitThreadGone(uint32_t id) {
    // Polls up to 100 times at 20 ms intervals, about two seconds, for the server to drop the
    // thread.
    for (int i = 0; i < 100; ++i) {
        if (!ThreadAlive(id)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The reference dynamic_cast throws std::bad_cast if the provider connection is not the MySQL one,
// which fails the test.
TMySQLConnection& My(TUniConnection& c) { return dynamic_cast<TMySQLConnection&>(*c.IConnection()); }

// The server's id for the current session, which is the ID in PROCESSLIST and the thread_id in
// general_log.
uint32_t ThreadId(TUniConnection& c) { return My(c).MySQLAPI().mysql_thread_id(My(c).GetMySQL()); }

// The service module's connection, aimed at the harness's server.
class ServiceConnection {
public:
    // A port of 0 means the harness's own port; with Charset latin5 and UseUnicode True, the tests
    // expect each session to send "SET NAMES utf8".
    explicit ServiceConnection(int port = 0) {
        const TestDbConfig& db = *TestDb();
        C.SetName("C");
        C.SetProviderName("MySQL");
        C.SetPort(port ? port : db.Port);
        C.SetDatabase("vavurozovudu");
        C.SpecificOptions().Add("MySQL.Charset=latin5");
        C.SpecificOptions().Add("MySQL.UseUnicode=True");
        C.SetUsername(db.User);
        C.SetPassword(db.Password);
        C.SetLoginPrompt(false);
        C.SetServer(db.Host);
        // Counts every connect, the first one and each reconnect.
        C.AfterConnect = [this](TObject*) { ++AfterConnects; };
        // Records the code of each error the component reports and checks that the error arrives
        // as an EUniError.
        C.OnError = [this](TObject*, EDAError& e, bool&) {
            Errors.push_back(e.ErrorCode());
            EXPECT_NE(dynamic_cast<EUniError*>(&e), nullptr);
        };
    }
    // Declared before C, so it is constructed before C and destroyed after it.
    TMySQLUniProvider Provider;  // the module's provider component
    TUniConnection C;
    int AfterConnects = 0;
    std::vector<int> Errors;
};

// A dataset stand-in attached to the connection.
class TClient : public TObject, public TDAConnectionClient {
public:
    // Registers with the connection at once; the destructor unregisters unless ConnectionDestroyed
    // has already cleared the pointer.
    explicit TClient(TCustomDAConnection& c) : Connection(&c) { c.RegisterClient(this); }
    ~TClient() override {
        if (Connection) Connection->UnRegisterClient(this);
    }
    // Counts opens and closes; a close also clears Active, which the tests read back after the
    // component closes.
    void ConnectChange(TCustomConnection&, bool connecting) override {
        (connecting ? Opened : Closed)++;
        if (!connecting) State.Active = false;
    }
    void ConnectionDestroyed(TCustomConnection&) override { Connection = nullptr; }
    // Returns the state the test set, and the kill tests' outcome depends on it: with FetchAll the
    // session is replaced, with rows still to read the component closes.
    TClientReconnectState ReconnectState() const override { return State; }

    TCustomDAConnection* Connection;
    TClientReconnectState State;
    int Opened = 0;
    int Closed = 0;
};

// A second MariaDB of the harness on a port of its own, so that a test can
// restart or stop it without disturbing anything else using the shared one.
class PrivateServer {
public:
    PrivateServer() {
        // ListenLoopback is given a Port of 0 and leaves a free port in it; closing the socket
        // frees that port for the server.
        CloseSocket(ListenLoopback(Port));
        // A data directory unique to this process and port.
        Dir = "/tmp/orvane-conn-test-" + std::to_string(ProcessId()) + "-" + std::to_string(Port);
        Ok = Run("start");
    }
    // Runs stop whether or not the start succeeded.
    ~PrivateServer() { Run("stop"); }
    bool Run(const std::string& verb) {
        std::string root = __FILE__;
        // Cutting four path parts off __FILE__ (the file name, components, data, tests) leaves the
        // root that holds scripts/test-db.
        for (int i = 0; i < 4; ++i) root = root.substr(0, root.rfind('/'));
        std::string cmd = "ORVANE_TEST_DB_PORT=" + std::to_string(Port) + " ORVANE_TEST_DB_DIR=" + Dir +
                          " bash " + root + "/scripts/test-db " + verb + " >/dev/null 2>&1";
        // The script's output is discarded; only an exit status of 0 counts as success.
        return RunShell(cmd).Status == 0;
    }
    int Port = 0;
    std::string Dir;
    bool Ok = false;
};

// ---------------------------------------------------------------------------
// The service's settings

TEST(UniConnectionDb, EachConnectIsANewServerConnectionOnTheSameProviderConnection) {
    ORVANE_REQUIRE_DB();
    AdminSql("SET GLOBAL general_log = 1");
    std::string since = ServerNow();
    ServiceConnection s;
    std::vector<uint32_t> threads;
    TCRConnection* provider = nullptr;
    // Three rounds of disconnect and connect: the provider connection object stays the same each
    // time, the server thread is new each time, and each thread must be gone after its disconnect.
    for (int i = 0; i < 3; ++i) {
        s.C.SetConnected(false);
        s.C.SetConnected(true);
        ASSERT_TRUE(s.C.Connected());
        if (!provider) provider = s.C.IConnection();
        EXPECT_EQ(s.C.IConnection(), provider);
        uint32_t id = ThreadId(s.C);
        for (uint32_t t : threads) EXPECT_NE(t, id);
        threads.push_back(id);
        // The session's database and user as the server sees them.
        EXPECT_EQ(Rows(AdminSql("SELECT DB, USER FROM information_schema.PROCESSLIST WHERE ID = " +
                                std::to_string(id)))[0],
                  (std::vector<std::string>{"vavurozovudu", "root"}));
        s.C.SetConnected(false);
        EXPECT_FALSE(s.C.Connected());
        EXPECT_TRUE(WaitThreadGone(id)) << id;
    }
    EXPECT_EQ(s.AfterConnects, 3);
    // With UseUnicode True, the only statement each session logs is SET NAMES utf8, not latin5.
    for (uint32_t id : threads)
        EXPECT_EQ(QueriesOf(id, since), std::vector<std::string>{"SET NAMES utf8"}) << "thread " << id;
}

TEST(UniConnectionDb, Latin5WithoutUseUnicodeSetsNamesLatin5) {
    ORVANE_REQUIRE_DB();
    AdminSql("SET GLOBAL general_log = 1");
    std::string since = ServerNow();
    ServiceConnection s;
    // With UseUnicode False, the latin5 charset is sent as it stands.
    s.C.SpecificOptions().SetValues("UseUnicode", "False");
    s.C.Open();
    uint32_t id = ThreadId(s.C);
    EXPECT_EQ(QueriesOf(id, since), std::vector<std::string>{"SET NAMES latin5"});
    s.C.Close();
}

TEST(UniConnectionDb, AnEmptyDatabaseIsReadBackAfterConnect) {
    ORVANE_REQUIRE_DB();
    ServiceConnection s;
    s.C.SetDatabase("");
    s.C.Open();
    EXPECT_EQ(s.C.Database(), "");
    // IFNULL turns the session's NULL database into "none"; AdminSql's output ends with a newline.
    EXPECT_EQ(AdminSql("SELECT IFNULL(DB, 'none') FROM information_schema.PROCESSLIST WHERE ID = " +
                       std::to_string(ThreadId(s.C))),
              "none\n");
}

TEST(UniConnectionDb, ChangingTheDatabaseWhileConnectedKeepsTheConnection) {
    ORVANE_REQUIRE_DB();
    AdminSql("CREATE DATABASE IF NOT EXISTS orvane_conn_other");
    ServiceConnection s;
    TClient client(s.C);
    s.C.Open();
    uint32_t id = ThreadId(s.C);
    // The spaces are trimmed, and the same session switches database without closing the client.
    s.C.SetDatabase(" orvane_conn_other ");
    EXPECT_TRUE(s.C.Connected());
    EXPECT_EQ(s.C.Database(), "orvane_conn_other");
    EXPECT_EQ(ThreadId(s.C), id);
    EXPECT_EQ(client.Closed, 0);
    EXPECT_EQ(AdminSql("SELECT DB FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(id)),
              "orvane_conn_other\n");
}

TEST(UniConnectionDb, ServerToTheSameValueDoesNothingAndToAnotherClosesTheClients) {
    ORVANE_REQUIRE_DB();
    ServiceConnection s;
    TClient client(s.C);
    client.State.Kind = TClientReconnectState::ckDataSet;
    client.State.Active = true;
    s.C.Open();
    uint32_t id = ThreadId(s.C);
    // Setting the same host keeps the session and the client open.
    s.C.SetServer(TestDb()->Host);
    EXPECT_TRUE(s.C.Connected());
    EXPECT_EQ(ThreadId(s.C), id);
    EXPECT_EQ(client.Closed, 0);

    // A different host closes the session and the client, clearing the client's Active, and Server
    // reads back the new value.
    s.C.SetServer("localhost");
    EXPECT_FALSE(s.C.Connected());
    EXPECT_GE(client.Closed, 1);
    EXPECT_FALSE(client.State.Active);
    EXPECT_TRUE(WaitThreadGone(id));
    EXPECT_EQ(s.C.Server(), "localhost");
}

// ---------------------------------------------------------------------------
// Failures

TEST(UniConnectionDb, AWrongPasswordIsEUniError1045AndTheConnectionStaysClosed) {
    ORVANE_REQUIRE_DB();
    ServiceConnection s;
    s.C.SetPassword("wrong");
    try {
        s.C.Open();
        FAIL() << "connected";
    } catch (const EUniError& e) {
        // 1045 does not count as a lost connection. The provider's EMyError is kept as the inner
        // error and the component is named; OnError saw the code once and no client handle is
        // left.
        EXPECT_EQ(e.ErrorCode(), 1045);
        EXPECT_FALSE(e.MeansConnectionLost());
        EXPECT_NE(dynamic_cast<const EMyError*>(e.InnerError()), nullptr);
        EXPECT_EQ(e.Component(), &s.C);
        EXPECT_NE(e.Message().find("Access denied for user 'root'"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(s.C.Connected());
    EXPECT_EQ(My(s.C).GetMySQL(), nullptr);
    EXPECT_EQ(s.Errors, std::vector<int>{1045});
}

TEST(UniConnectionDb, NothingListeningIsEUniError2003WithTheTransportsText) {
    ORVANE_REQUIRE_DB();
    // A port that was free a moment ago.
    int port = 0;
    // Nothing listens on the freshly freed port, so the connect fails.
    CloseSocket(ListenLoopback(port));

    ServiceConnection s(port);
    try {
        s.C.Open();
        FAIL() << "connected";
    } catch (const EUniError& e) {
        EXPECT_EQ(e.ErrorCode(), 2003);
        EXPECT_TRUE(e.MeansConnectionLost());
        // rfind at position 0 checks that the message begins with this text.
        EXPECT_EQ(e.Message().rfind("Cannot connect to server on host '" + TestDb()->Host + "':\r\n", 0), 0u)
            << e.Message();
        EXPECT_NE(e.Message().find("Socket Error Code: 10061($274D)"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(s.C.Connected());
}

TEST(UniConnectionDb, ProviderNameErrorsAndAnInvalidOptionValue) {
    ORVANE_REQUIRE_DB();
    struct Case {
        const char* Provider;
        const char* Line;
        const char* Message;
    };
    // An empty provider name, an unknown one, and a UseUnicode value that is not a boolean; only
    // the third case sets an option, the value "yes".
    const Case cases[] = {
        {"", nullptr, "Provider is not defined"},
        {"MariaDB", nullptr, "MariaDB is not a valid provider name"},
        {"MySQL", "MySQL.UseUnicode=yes", "Invalid value: yes for option UseUnicode"},
    };
    for (const Case& k : cases) {
        ServiceConnection s;
        s.C.SetProviderName(k.Provider);
        if (k.Line) s.C.SpecificOptions().SetValues("UseUnicode", "yes");
        try {
            s.C.Open();
            ADD_FAILURE() << k.Message;
        } catch (const EDatabaseError& e) {
            EXPECT_STREQ(e.what(), k.Message);
        }
        EXPECT_FALSE(s.C.Connected());
    }
}

// ---------------------------------------------------------------------------
// The server side goes away

TEST(UniConnectionDb, AKilledConnectionFailsTheNextStatementWith2013AndIsReplacedAtOnce) {
    ORVANE_REQUIRE_DB();
    AdminSql("SET GLOBAL general_log = 1");
    std::string since = ServerNow();
    ServiceConnection s;
    TClient client(s.C);  // an open dataset that has fetched all its rows
    client.State.Kind = TClientReconnectState::ckDataSet;
    client.State.Active = true;
    client.State.FetchAll = true;
    s.C.Open();
    uint32_t first = ThreadId(s.C);
    // KILL from the admin side ends the server thread; waiting until it leaves PROCESSLIST makes
    // sure the statement meets a dead session.
    AdminSql("KILL " + std::to_string(first));
    ASSERT_TRUE(WaitThreadGone(first));

    try {
        My(s.C).RunSessionStatement("SELECT 1");
        FAIL() << "the statement ran";
    } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), 2013);
        EXPECT_TRUE(e.MeansConnectionLost());
        EXPECT_EQ(e.Message().rfind("Lost connection to MySQL server during query", 0), 0u) << e.Message();
    }
    // The error reaches OnError once, yet the component stays connected: with all rows fetched the
    // session is replaced at once, AfterConnect runs again and the client is not closed.
    EXPECT_EQ(s.Errors, std::vector<int>{2013});
    EXPECT_TRUE(s.C.Connected());
    EXPECT_EQ(s.AfterConnects, 2);
    EXPECT_EQ(client.Closed, 0);
    uint32_t second = ThreadId(s.C);
    EXPECT_NE(second, first);
    EXPECT_TRUE(ThreadAlive(second));
    // The new session logs only its SET NAMES since the test began.
    EXPECT_EQ(QueriesOf(second, since), std::vector<std::string>{"SET NAMES utf8"});
    My(s.C).RunSessionStatement("SELECT 1");  // the new session works
}

TEST(UniConnectionDb, AKilledConnectionUnderAnOpenCursorClosesTheComponentAndItsClients) {
    ORVANE_REQUIRE_DB();
    ServiceConnection s;
    TClient client(s.C);  // an open dataset still reading rows from the server
    client.State.Kind = TClientReconnectState::ckDataSet;
    client.State.Active = true;
    // With rows still to read, the lost session is not replaced: the component closes, closes the
    // client, and AfterConnect does not run again.
    client.State.FetchAll = false;
    client.State.CursorState = 7;
    s.C.Open();
    uint32_t first = ThreadId(s.C);
    AdminSql("KILL " + std::to_string(first));
    ASSERT_TRUE(WaitThreadGone(first));
    try {
        My(s.C).RunSessionStatement("SELECT 1");
        FAIL() << "the statement ran";
    } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), 2013);
    }
    EXPECT_FALSE(s.C.Connected());
    EXPECT_GE(client.Closed, 1);
    EXPECT_FALSE(client.State.Active);
    EXPECT_EQ(s.AfterConnects, 1);
    EXPECT_EQ(s.Errors, std::vector<int>{2013});
    // The next connect opens a new session.
    s.C.Open();
    EXPECT_TRUE(s.C.Connected());
}

TEST(UniConnectionDb, ARestartedServerIsReconnectedAtOnceAndAStoppedOneClosesTheComponent) {
    ORVANE_REQUIRE_DB();
    PrivateServer server;
    ASSERT_TRUE(server.Ok) << "could not start a second server";
    ServiceConnection s(server.Port);
    TClient client(s.C);
    s.C.Open();

    // Restarted: the session is gone, the server is back.
    ASSERT_TRUE(server.Run("restart"));
    // After the restart the statement fails with 2013, but the server answers again, so the
    // component reconnects at once and keeps its client open.
    try {
        My(s.C).RunSessionStatement("SELECT 1");
        FAIL() << "the statement ran";
    } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), 2013);
    }
    EXPECT_TRUE(s.C.Connected());
    EXPECT_EQ(s.AfterConnects, 2);
    EXPECT_EQ(client.Closed, 0);
    My(s.C).RunSessionStatement("SELECT 1");

    // Stopped: the reconnect fails, the component closes with its clients,
    // and the error reported is the statement's.
    ASSERT_TRUE(server.Run("stop"));
    try {
        My(s.C).RunSessionStatement("SELECT 1");
        FAIL() << "the statement ran";
    } catch (const EMyError& e) {
        EXPECT_EQ(e.ErrorCode(), 2013);
    }
    EXPECT_FALSE(s.C.Connected());
    EXPECT_GE(client.Closed, 1);
    EXPECT_EQ(s.Errors, (std::vector<int>{2013, 2013, 2013}));
    try {
        // With the server stopped, a new Open finds nothing listening and fails with 2003, not the
        // statement's 2013.
        s.C.Open();
        FAIL() << "connected to a stopped server";
    } catch (const EUniError& e) {
        EXPECT_EQ(e.ErrorCode(), 2003);
    }
}

}  // namespace
