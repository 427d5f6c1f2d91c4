// TUniConnection's own rules, over a provider-level connection that only
// records what it is told: properties and their setters, the connect and
// disconnect sequences with events and clients, error wrapping and the
// reconnect decisions of the error handler. The same rules against the real
// server are in UniConnectionDbTest.
#include "data/components/Uni.h"

#include <gtest/gtest.h>

#include <map>

#include "data/components/UniErrors.h"

using namespace orvane;

namespace {

// An error whose "connection lost" answer the test chooses.
class TFakeError : public EDAError {
public:
    // The lost flag becomes the answer of MeansConnectionLost, so each test chooses whether the
    // component treats the error as a lost connection and goes down the reconnect path or only
    // reports it.
    TFakeError(int code, std::string message, bool lost)
        : EDAError(code, std::move(message)), FLost(lost) {}
    bool MeansConnectionLost() const override { return FLost; }
    // Clone copies as a TFakeError, so a copy held elsewhere still passes a dynamic_cast to
    // TFakeError and keeps the chosen lost answer; the InnerError checks rely on that.
    std::shared_ptr<EDAError> Clone() const override { return std::make_shared<TFakeError>(*this); }
    // Throws by value as a TFakeError, so catch clauses written for TFakeError match what Raise
    // throws.
    [[noreturn]] void Raise() const override { throw *this; }

private:
    bool FLost;
};

// While null, Log drops every message; the fixture points it at its own vector in SetUp and resets
// it in TearDown, so each test sees only its own entries.
std::vector<std::string>* gLog = nullptr;
void Log(const std::string& s) {
    if (gLog) gLog->push_back(s);
}

// Provider connection that opens nothing: it keeps every property it receives in Props, logs each
// step into the shared log, and counts connect attempts and live instances for the tests to
// inspect.
class TFakeConnection : public TCRConnection {
public:
    TFakeConnection() { ++Created; }
    ~TFakeConnection() override { --Created; }

    // The log line is built from the username, password and server the base holds at this moment,
    // so it shows the values the component passed down before connecting.
    void Connect(const std::string&) override {
        // An open connection returns here before logging or counting, so a repeated Connect leaves
        // no trace.
        if (FConnected) return;
        Log("connect " + FUsername + "/" + FPassword + "@" + FServer);
        // Counting happens before the failure checks, so a failing attempt still raises Connects
        // and leaves its "connect" line in the log.
        ++Connects;
        if (FailConnect) throw TFakeError(FailConnect, "cannot connect", FailConnectLost);
        if (FailConnectOther) throw std::runtime_error("not a database error");
        // An empty database stands in for one picked by the server; GetNumberedValue hands it
        // back, which AnEmptyDatabaseIsReadBackFromTheProviderConnection expects to see through
        // c.Database().
        if (Database.empty()) Database = "chosen_by_server";
        ConnectionOpened();
    }
    // Closing an already closed connection logs nothing, so "disconnect" appears in the log only
    // when the connection was really open.
    void Disconnect() override {
        if (!FConnected) return;
        Log("disconnect");
        FConnected = false;
    }
    // Every property is stored and logged in the order it arrives, and that order is what the
    // connect tests compare; a later value for the same number replaces the earlier one.
    void SetNumberedValue(int prop, const Variant& value) override {
        Props[prop] = value;
        Log("prop " + std::to_string(prop));
        switch (prop) {
        case prDatabase: Database = value.AsString(); break;
        case prPort: break;
        case 1009: case 1018: break;  // the fake provider's options
        // Only the database, the port and the two option numbers stay here; every other number
        // also reaches the base setter.
        default: TCRConnection::SetNumberedValue(prop, value);
        }
    }
    // The database comes from the fake's own field, so a value changed by Connect is what the
    // component reads back.
    void GetNumberedValue(int prop, Variant& value) const override {
        if (prop == prDatabase)
            value = Database;
        else
            TCRConnection::GetNumberedValue(prop, value);
    }

    // A statement that fails the way the provider reports errors: the hook
    // decides, then the error (or a silent abort) is raised.
    void FailStatement(int code, bool lost) {
        // The component is attached to the error before the hook runs, so the hook can tell which
        // component the error came from.
        TFakeError e(code, "statement failed", lost);
        e.SetComponent(FComponent);
        // Fail starts true; HandleServerError may clear it through OnError, and then the caller
        // gets EAbort in place of the error. Anything the handler throws itself, such as
        // EFailOver, passes straight out of this call.
        bool fail = true;
        HandleServerError(e, fail);
        if (fail) throw e;
        throw EAbort();
    }

    // Tests read Props with operator[], which inserts an empty Variant for a missing key; the
    // check for 1030 uses count so that it does not insert one.
    std::map<int, Variant> Props;
    std::string Database;
    // Never reset: the same fake survives Close and reopen, so the count covers every attempt made
    // on it.
    int Connects = 0;
    // A nonzero value is the error code that Connect throws; zero lets the connect succeed.
    int FailConnect = 0;
    bool FailConnectLost = false;
    bool FailConnectOther = false;
    // Number of live fakes; tests compare it before and after an action to prove the component
    // destroyed its provider connection.
    static inline int Created = 0;
};

class TFakeProvider : public TUniProvider {
public:
    using TUniProvider::TUniProvider;
    // The fake is registered under this name; the tests pass it to SetProviderName, in one case as
    // " odbc ", which they expect to count as the same provider.
    static std::string ClassProviderName() { return "ODBC"; }
    std::string GetProviderName() const override { return ClassProviderName(); }
    // Database and port are added to whatever the base provider supports.
    bool Supports(TProviderCapability c) const override {
        return c == pcDatabase || c == pcPort || TUniProvider::Supports(c);
    }
    std::unique_ptr<TCRConnection> CreateConnection() const override {
        return std::make_unique<TFakeConnection>();
    }

protected:
    // Charset and Flag name TFakeConnection, while Ghost names a class that does not exist.
    // AnInvalidOptionValue expects property 1030 never to reach the fake, which matches an option
    // being applied only to the class it names.
    std::unique_ptr<TOptionsList> CreateConnectionOptions() override {
        auto list = std::make_unique<TOptionsList>(GetProviderName());
        list->Add(std::make_unique<TStringOption>("Charset", 1009,
                                                  std::vector<std::string>{"TFakeConnection"}, ""));
        list->Add(std::make_unique<TBooleanOption>("Flag", 1018,
                                                   std::vector<std::string>{"TFakeConnection"}, false));
        list->Add(std::make_unique<TBooleanOption>("Ghost", 1030,
                                                   std::vector<std::string>{"TNoSuchClass"}, false));
        return list;
    }
};

// A static instance registers the fake provider before any test runs and unregisters it at program
// exit, so every test can select "ODBC".
struct TRegisterFake {
    TRegisterFake() { UniProviders().RegisterProviderClass<TFakeProvider>(); }
    ~TRegisterFake() { UniProviders().UnRegisterProvider("ODBC"); }
} gRegisterFake;

// A dataset or SQL object attached to the connection.
class TFakeClient : public TObject, public TDAConnectionClient {
public:
    // Registering in the constructor and unregistering in the destructor keeps the connection's
    // client list matched to the clients that are alive.
    explicit TFakeClient(std::string name, TCustomDAConnection* connection = nullptr)
        : Name(std::move(name)), Connection(connection) {
        if (Connection) Connection->RegisterClient(this);
    }
    ~TFakeClient() override {
        if (Connection) Connection->UnRegisterClient(this);
    }
    // Each notification is logged by client name, so the log shows the order in which clients were
    // told. A configured number of disconnect notifications throw instead; the counter drops
    // before the throw, so the failures run out.
    void ConnectChange(TCustomConnection&, bool connecting) override {
        Log(Name + (connecting ? " connected" : " disconnected"));
        if (!connecting && ThrowOnDisconnect > 0) {
            --ThrowOnDisconnect;
            throw TFakeError(2013, "lost while closing", ThrowLost);
        }
        // Active is cleared only by a disconnect notification that did not throw, and the setter
        // tests use it to see whether the client was really closed.
        if (!connecting) State.Active = false;
    }
    void SetProviderConnection(TCRConnection* c) override { Provider = c; }
    // Clearing Connection stops the destructor from unregistering from a component that no longer
    // exists.
    void ConnectionDestroyed(TCustomConnection&) override {
        Log(Name + " forgets connection");
        Connection = nullptr;
    }
    // The component reads this state to decide whether a lost connection can be reopened without
    // harming the client; tests set State to pick that outcome.
    TClientReconnectState ReconnectState() const override { return State; }

    std::string Name;
    TCustomDAConnection* Connection;
    TCRConnection* Provider = nullptr;
    TClientReconnectState State;
    int ThrowOnDisconnect = 0;
    bool ThrowLost = true;
};

class UniConnectionTest : public ::testing::Test {
protected:
    // Every Log call in the fakes and the event handlers now writes to this test's vector.
    void SetUp() override { gLog = &log; }
    void TearDown() override { gLog = nullptr; }

    // The service's settings, over the fake provider.
    void Configure(TUniConnection& c) {
        c.SetName("C");
        // The provider is chosen before the options line is added; without a provider, adding an
        // unprefixed line throws (ConnectingWithoutAUsableProvider).
        c.SetProviderName("ODBC");
        c.SetPort(3306);
        c.SetDatabase("vavurozovudu");
        // Options lines carry the provider name as a prefix; this one reaches the fake as property
        // 1009.
        c.SpecificOptions().Add("ODBC.Charset=latin5");
        c.SetUsername("root");
        c.SetPassword("pw");
        // Login prompting is on by default, as StartsWithTheInitialValues expects, so it is
        // switched off here.
        c.SetLoginPrompt(false);
        c.SetServer("host");
        // The four handlers only log, which places the component's events among the provider and
        // client entries in the log.
        c.BeforeConnect = [](TObject*) { Log("BeforeConnect"); };
        c.AfterConnect = [](TObject*) { Log("AfterConnect"); };
        c.BeforeDisconnect = [](TObject*) { Log("BeforeDisconnect"); };
        c.AfterDisconnect = [](TObject*) { Log("AfterDisconnect"); };
    }
    // Precondition: a provider connection must exist, which first happens at an Open; dynamic_cast
    // on a reference throws std::bad_cast if it is not a TFakeConnection.
    TFakeConnection& Fake(TUniConnection& c) { return dynamic_cast<TFakeConnection&>(*c.IConnection()); }

    std::vector<std::string> log;
};

using Log_t = std::vector<std::string>;

TEST_F(UniConnectionTest, StartsWithTheInitialValues) {
    TUniConnection c;
    EXPECT_EQ(c.ProviderName(), "");
    EXPECT_EQ(c.Provider(), nullptr);
    EXPECT_EQ(c.Port(), 0);
    EXPECT_EQ(c.Database(), "");
    EXPECT_EQ(c.SpecificOptions().Count(), 0u);
    EXPECT_TRUE(c.Options().KeepDesignConnected());
    EXPECT_FALSE(c.Options().DisconnectedMode());
    EXPECT_FALSE(c.Options().LocalFailover());
    EXPECT_EQ(c.Options().DefaultSortType(), stCaseSensitive);
    EXPECT_FALSE(c.Options().EnableBCD());
    EXPECT_FALSE(c.Options().EnableFMTBCD());
    EXPECT_FALSE(c.Options().ConvertEOL());
    EXPECT_EQ(c.PoolingOptions().MaxPoolSize, 100);
    EXPECT_EQ(c.PoolingOptions().MinPoolSize, 0);
    EXPECT_EQ(c.PoolingOptions().ConnectionLifetime, 0);
    EXPECT_FALSE(c.PoolingOptions().Validate);
    EXPECT_FALSE(c.Pooling());
    EXPECT_FALSE(c.Debug());
    EXPECT_EQ(c.Username(), "");
    EXPECT_EQ(c.Password(), "");
    EXPECT_EQ(c.Server(), "");
    EXPECT_FALSE(c.Connected());
    EXPECT_TRUE(c.LoginPrompt());
    EXPECT_EQ(c.ConnectDialog(), nullptr);
    EXPECT_EQ(c.IOHandler(), nullptr);
    EXPECT_FALSE(c.BeforeConnect || c.AfterConnect || c.BeforeDisconnect || c.AfterDisconnect ||
                 c.OnLogin || c.OnError || c.OnConnectionLost);
    // No provider connection exists until the first connect creates one.
    EXPECT_EQ(c.IConnection(), nullptr);
}

// Expected order: BeforeConnect, the properties, the provider connect, each client in registration
// order, then AfterConnect. On close each client is told twice before the provider closes.
TEST_F(UniConnectionTest, ConnectAndDisconnectRunTheirEventsAroundTheClients) {
    TUniConnection c;
    Configure(c);
    TFakeClient a("A", &c), b("B", &c);

    c.SetConnected(true);
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(log, (Log_t{"BeforeConnect", "prop 38", "prop 39", "prop 31", "prop 41", "prop 42",
                          "prop 1009", "prop 1018", "connect root/pw@host", "A connected", "B connected",
                          "AfterConnect"}));
    EXPECT_EQ(Fake(c).Props[1009], Variant("latin5"));
    EXPECT_EQ(Fake(c).Props[38], Variant("vavurozovudu"));
    EXPECT_EQ(Fake(c).Props[39], Variant(3306));
    // Each client is handed the provider connection through SetProviderConnection when the
    // component connects.
    EXPECT_EQ(a.Provider, c.IConnection());
    EXPECT_EQ(Fake(c).Component(), &c);
    EXPECT_EQ(c.ConnectCount(), 1);

    log.clear();
    c.SetConnected(true);  // already open: nothing
    EXPECT_TRUE(log.empty());

    c.SetConnected(false);
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(log, (Log_t{"BeforeDisconnect", "A disconnected", "B disconnected", "A disconnected",
                          "B disconnected", "disconnect", "AfterDisconnect"}));
    EXPECT_EQ(c.ConnectCount(), 0);

    log.clear();
    c.SetConnected(false);  // already closed: nothing
    EXPECT_TRUE(log.empty());
}

// The second Open reuses the fake and sends no property lines, because nothing changed since the
// first connect.
TEST_F(UniConnectionTest, ReconnectingKeepsTheProviderConnectionAndReappliesOnlyChangedOptions) {
    TUniConnection c;
    Configure(c);
    c.Open();
    TCRConnection* first = c.IConnection();
    c.Close();
    log.clear();
    c.Open();
    EXPECT_EQ(c.IConnection(), first);
    EXPECT_EQ(log, (Log_t{"BeforeConnect", "connect root/pw@host", "AfterConnect"}));
    EXPECT_EQ(Fake(c).Connects, 2);

    // Changing the options closes the connection; the next connect applies them.
    log.clear();
    // Changing an option closes the open connection. On the next connect both option properties
    // are sent again, but the database, port and other base properties are not.
    c.SpecificOptions().SetValues("Charset", "utf8");
    EXPECT_FALSE(c.Connected());
    c.Open();
    EXPECT_EQ(c.IConnection(), first);
    EXPECT_EQ(Fake(c).Props[1009], Variant("utf8"));
    EXPECT_EQ(log, (Log_t{"BeforeDisconnect", "disconnect", "AfterDisconnect", "BeforeConnect",
                          "prop 1009", "prop 1018", "connect root/pw@host", "AfterConnect"}));
}

// Each case calls one setter on an open connection and states whether it must close it. Server,
// user and password compare exactly, so "HOST" counts as a change. A new database does not close,
// and a provider name that differs only in case and spaces is taken as the same.
TEST_F(UniConnectionTest, ParameterSettersCompareFirstAndCloseOnChange) {
    struct Case {
        const char* What;
        std::function<void(TUniConnection&)> Set;
        bool Closes;
    };
    const Case cases[] = {
        {"same server", [](TUniConnection& c) { c.SetServer("host"); }, false},
        {"other server", [](TUniConnection& c) { c.SetServer("other"); }, true},
        {"server differing in case", [](TUniConnection& c) { c.SetServer("HOST"); }, true},
        {"same user", [](TUniConnection& c) { c.SetUsername("root"); }, false},
        {"other user", [](TUniConnection& c) { c.SetUsername("admin"); }, true},
        {"same password", [](TUniConnection& c) { c.SetPassword("pw"); }, false},
        {"other password", [](TUniConnection& c) { c.SetPassword("pw2"); }, true},
        {"same port", [](TUniConnection& c) { c.SetPort(3306); }, false},
        {"other port", [](TUniConnection& c) { c.SetPort(3307); }, true},
        {"other database", [](TUniConnection& c) { c.SetDatabase("other"); }, false},
        {"same provider in other case", [](TUniConnection& c) { c.SetProviderName(" odbc "); }, false},
        {"options line", [](TUniConnection& c) { c.SpecificOptions().Add("ODBC.X=1"); }, true},
        {"disconnected mode", [](TUniConnection& c) { c.Options().SetDisconnectedMode(true); }, true},
        {"EnableBCD", [](TUniConnection& c) { c.Options().SetEnableBCD(true); }, false},
        {"EnableFMTBCD", [](TUniConnection& c) { c.Options().SetEnableFMTBCD(true); }, false},
        {"sort type", [](TUniConnection& c) { c.Options().SetDefaultSortType(stBinary); }, false},
    };
    // Each case gets a fresh component and client, so a connection closed by one case cannot
    // affect the next.
    for (const Case& k : cases) {
        TUniConnection c;
        Configure(c);
        TFakeClient client("D", &c);
        // Marked active so that a disconnect notification shows up as Active turning false.
        client.State.Active = true;
        c.Open();
        log.clear();
        k.Set(c);
        EXPECT_EQ(c.Connected(), !k.Closes) << k.What;
        bool clientClosed = std::find(log.begin(), log.end(), "D disconnected") != log.end();
        EXPECT_EQ(clientClosed, k.Closes) << k.What;
        EXPECT_EQ(client.State.Active, !k.Closes) << k.What;
        // rfind with position 0 tests for the prefix "same"; setting a value equal to the current
        // one must produce no log entry at all, not even a property write.
        if (!k.Closes && std::string(k.What).rfind("same", 0) == 0) {
            EXPECT_TRUE(log.empty()) << k.What;
        }
    }
}

// On an open connection each setter passes its value to the provider at once without closing. The
// expected numbers pair 38 with the database, 39 with the port, 31 with disconnected mode, 41 and
// 42 with the BCD flags and 48 with the sort type.
TEST_F(UniConnectionTest, SettersPassTheirPropertyToAnExistingProviderConnection) {
    TUniConnection c;
    Configure(c);
    c.Open();
    // The value is stored trimmed: "  other  " becomes "other".
    c.SetDatabase("  other  ");
    EXPECT_EQ(c.Database(), "other");
    EXPECT_EQ(Fake(c).Props[38], Variant("other"));
    EXPECT_TRUE(c.Connected());
    c.SetPort(3307);
    EXPECT_EQ(Fake(c).Props[39], Variant(3307));
    c.Options().SetDisconnectedMode(true);
    EXPECT_EQ(Fake(c).Props[31], Variant(true));
    c.Options().SetEnableBCD(true);
    EXPECT_EQ(Fake(c).Props[41], Variant(true));
    c.Options().SetEnableFMTBCD(true);
    EXPECT_EQ(Fake(c).Props[42], Variant(true));
    c.Options().SetDefaultSortType(stCaseInsensitive);
    EXPECT_EQ(Fake(c).Props[48], Variant(int(stCaseInsensitive)));
    log.clear();
    // After trimming, "other " equals the current database, so nothing is sent and nothing is
    // logged.
    c.SetDatabase("other ");  // same once trimmed
    EXPECT_TRUE(log.empty());
}

TEST_F(UniConnectionTest, AnEmptyDatabaseIsReadBackFromTheProviderConnection) {
    TUniConnection c;
    Configure(c);
    // A name of only spaces trims to empty, which leaves the provider free to fill it in.
    c.SetDatabase("   ");
    EXPECT_EQ(c.Database(), "");
    c.Open();
    EXPECT_EQ(c.Database(), "chosen_by_server");
}

// Changing the provider is refused while connected, and the name and connection stay as they were.
// Once closed, the change is accepted trimmed; the old provider connection is destroyed and each
// client's provider pointer is cleared.
TEST_F(UniConnectionTest, ProviderNameIsRefusedWhileOpenAndDiscardsTheProviderConnection) {
    TUniConnection c;
    Configure(c);
    TFakeClient client("D", &c);
    c.Open();
    try {
        c.SetProviderName("MySQL");
        FAIL() << "changed";
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "This operation is not allowed on active connection");
    }
    EXPECT_EQ(c.ProviderName(), "ODBC");
    EXPECT_TRUE(c.Connected());
    c.Close();
    int before = TFakeConnection::Created;
    c.SetProviderName(" Oracle ");
    EXPECT_EQ(c.ProviderName(), "Oracle");
    EXPECT_EQ(c.IConnection(), nullptr);
    EXPECT_EQ(TFakeConnection::Created, before - 1);
    EXPECT_EQ(client.Provider, nullptr);
}

// Covers three ways of failing: no name, an unknown name, and a known name whose provider is not
// registered. Each must fail at Open with its own message and leave the connect count at zero.
TEST_F(UniConnectionTest, ConnectingWithoutAUsableProviderRaisesTheProviderErrors) {
    struct Case {
        const char* Name;
        const char* Message;
    };
    const Case cases[] = {
        {"", "Provider is not defined"},
        {"Nope", "Nope is not a valid provider name"},
        {"DB2",
         "DB2 provider is not registered. You should add the DB2UniProvider unit to the uses clause "
         "of any unit in your project or place the TDB2UniProvider component on the form."},
    };
    for (const Case& k : cases) {
        TUniConnection c;
        c.SetProviderName(k.Name);
        try {
            c.Open();
            ADD_FAILURE() << k.Name;
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), k.Message);
        }
        EXPECT_FALSE(c.Connected());
        EXPECT_EQ(c.ConnectCount(), 0);
        // A line without a prefix cannot be stored without a provider either.
        EXPECT_THROW(c.SpecificOptions().Add("Charset=latin5"), EDatabaseError);
    }
}

TEST_F(UniConnectionTest, AProviderErrorAtConnectIsRaisedAsEUniErrorAndTheConnectionStaysClosed) {
    // Runs with both lost answers; the error must be wrapped the same way and must not trigger a
    // reconnect in either case.
    for (bool lost : {false, true}) {
        TUniConnection c;
        Configure(c);
        TFakeClient client("D", &c);
        // Open and close once first, so that a fake exists on which the failure can be set.
        c.Open();
        c.Close();
        Fake(c).FailConnect = 1045;
        Fake(c).FailConnectLost = lost;
        log.clear();
        try {
            c.Open();
            FAIL() << "connected";
        } catch (const EUniError& e) {
            EXPECT_EQ(e.ErrorCode(), 1045);
            EXPECT_EQ(e.Message(), "cannot connect");
            EXPECT_EQ(e.MeansConnectionLost(), lost);
            ASSERT_NE(e.InnerError(), nullptr);
            EXPECT_NE(dynamic_cast<const TFakeError*>(e.InnerError()), nullptr);
        }
        EXPECT_FALSE(c.Connected());
        EXPECT_EQ(c.ConnectCount(), 0);
        // The log ends at the failed attempt: no client is told and no AfterConnect runs.
        EXPECT_EQ(log, (Log_t{"BeforeConnect", "connect root/pw@host"}));
    }
    // Other exceptions pass unchanged.
    TUniConnection c;
    Configure(c);
    c.Open();
    c.Close();
    Fake(c).FailConnectOther = true;
    EXPECT_THROW(c.Open(), std::runtime_error);
}

TEST_F(UniConnectionTest, AnInvalidOptionValueKeepsTheConnectionClosedUntilItIsFixed) {
    TUniConnection c;
    Configure(c);
    // The unprefixed line gets the provider prefix and sits at index 1, after the Charset line
    // from Configure.
    c.SpecificOptions().Add("Flag=yes");
    EXPECT_EQ(c.SpecificOptions().Strings(1), "ODBC.Flag=yes");
    // The same error is expected on both attempts, so a failed check leaves nothing behind that
    // changes the next Open: no provider connection and a zero count.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            c.Open();
            FAIL() << "connected";
        } catch (const EDatabaseError& e) {
            EXPECT_STREQ(e.what(), "Invalid value: yes for option Flag");
        }
        EXPECT_FALSE(c.Connected());
        EXPECT_EQ(c.IConnection(), nullptr);
        EXPECT_EQ(c.ConnectCount(), 0);
    }
    // " TRUE " is accepted, which shows boolean values are trimmed and read regardless of case.
    c.SpecificOptions().SetValues("Flag", " TRUE ");
    c.Open();
    EXPECT_EQ(Fake(c).Props[1018], Variant(true));
    EXPECT_EQ(Fake(c).Props.count(1030), 0u);
    // The hook is installed on the connection that was finally made.
    EXPECT_TRUE(bool(Fake(c).ErrorHook()));
}

// A lost answer of false must not reconnect. OnError sees the component as sender and the error
// wrapped as EUniError with fail set to true, while the caller still gets the raw TFakeError from
// FailStatement.
TEST_F(UniConnectionTest, NonFatalErrorsGoToOnErrorAsTheComponentsError) {
    TUniConnection c;
    Configure(c);
    c.Open();
    int seen = 0;
    c.OnError = [&](TObject* sender, EDAError& e, bool& fail) {
        ++seen;
        EXPECT_EQ(sender, &c);
        auto* uni = dynamic_cast<EUniError*>(&e);
        ASSERT_NE(uni, nullptr);
        EXPECT_EQ(uni->ErrorCode(), 1064);
        EXPECT_NE(dynamic_cast<const TFakeError*>(uni->InnerError()), nullptr);
        EXPECT_TRUE(fail);
    };
    EXPECT_THROW(Fake(c).FailStatement(1064, false), TFakeError);
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(Fake(c).Connects, 1);

    // An event that clears the fail flag turns the error into a silent abort.
    c.OnError = [](TObject*, EDAError&, bool& fail) { fail = false; };
    // Clearing fail in OnError makes FailStatement throw EAbort.
    EXPECT_THROW(Fake(c).FailStatement(1064, false), EAbort);
}

// Each state must allow an immediate reconnect. The log shows only the provider disconnect, the
// connect and AfterConnect: no BeforeDisconnect, BeforeConnect or client notifications. OnError
// still runs once and the caller still gets the error.
TEST_F(UniConnectionTest, ALostConnectionReconnectsAtOnceWhenNoClientWouldSuffer) {
    struct Case {
        const char* What;
        TClientReconnectState State;
    };
    TClientReconnectState closedDataSet;
    closedDataSet.Kind = TClientReconnectState::ckDataSet;
    TClientReconnectState fetchedAll = closedDataSet;
    fetchedAll.Active = true;
    fetchedAll.CursorState = 7;
    TClientReconnectState idleCursor = closedDataSet;
    idleCursor.Active = true;
    // With FetchAll false the cursor state decides. The expected outcomes are: 0 here and 10 below
    // reconnect, and 1, 3, 6, 7 and 9 in the next test block it.
    idleCursor.FetchAll = false;
    idleCursor.CursorState = 0;
    TClientReconnectState highState = idleCursor;
    highState.CursorState = 10;
    // Repeatable is left at its default, which this test expects to allow a reconnect; the
    // blocking case sets it to false explicitly.
    TClientReconnectState sqlRepeatable;
    sqlRepeatable.Kind = TClientReconnectState::ckSQL;
    sqlRepeatable.Executing = true;
    // The case named "no clients" still registers one client, but its state is the default one.
    const Case cases[] = {
        {"no clients", TClientReconnectState{}},
        {"closed dataset", closedDataSet},
        {"open dataset that fetched all", fetchedAll},
        {"open dataset with inactive cursor", idleCursor},
        {"open dataset with cursor state above 9", highState},
        {"repeatable SQL", sqlRepeatable},
    };
    for (const Case& k : cases) {
        TUniConnection c;
        Configure(c);
        TFakeClient client("D", &c);
        client.State = k.State;
        c.Open();
        int errors = 0;
        c.OnError = [&](TObject*, EDAError& e, bool& fail) {
            ++errors;
            EXPECT_TRUE(e.MeansConnectionLost());
            EXPECT_TRUE(fail);
        };
        log.clear();
        EXPECT_THROW(Fake(c).FailStatement(2013, true), TFakeError) << k.What;
        EXPECT_EQ(errors, 1) << k.What;
        EXPECT_TRUE(c.Connected()) << k.What;
        EXPECT_EQ(Fake(c).Connects, 2) << k.What;
        EXPECT_EQ(log, (Log_t{"disconnect", "connect root/pw@host", "AfterConnect"})) << k.What;
        EXPECT_TRUE(Fake(c).IsValid()) << k.What;
    }
}

// One blocking client is enough: S has the default state, and D alone withdraws the reconnect. The
// component then runs its full close with events and client notifications, makes no further
// connect attempt, and leaves the provider connection invalid.
TEST_F(UniConnectionTest, AClientThatWouldNotSurviveWithdrawsTheReconnectAndTheComponentCloses) {
    TClientReconnectState prepared;
    prepared.Kind = TClientReconnectState::ckDataSet;
    prepared.StorePrepared = true;
    std::vector<std::pair<const char*, TClientReconnectState>> cases = {{"prepared store", prepared}};
    // Open datasets that do not fetch everything, with cursor states from 1 to 9, must all block
    // the reconnect.
    for (int cursor : {1, 3, 6, 7, 9}) {
        TClientReconnectState s;
        s.Kind = TClientReconnectState::ckDataSet;
        s.Active = true;
        s.FetchAll = false;
        s.CursorState = cursor;
        cases.emplace_back("open cursor", s);
    }
    TClientReconnectState sql;
    sql.Kind = TClientReconnectState::ckSQL;
    sql.Executing = true;
    sql.Repeatable = false;
    cases.emplace_back("unrepeatable SQL", sql);

    for (auto& [what, state] : cases) {
        TUniConnection c;
        Configure(c);
        TFakeClient safe("S", &c);
        TFakeClient client("D", &c);
        client.State = state;
        c.Open();
        log.clear();
        EXPECT_THROW(Fake(c).FailStatement(2013, true), TFakeError) << what;
        EXPECT_FALSE(c.Connected()) << what;
        EXPECT_EQ(Fake(c).Connects, 1) << what;
        EXPECT_FALSE(Fake(c).IsValid()) << what;
        EXPECT_EQ(log, (Log_t{"BeforeDisconnect", "S disconnected", "D disconnected", "S disconnected",
                              "D disconnected", "disconnect", "AfterDisconnect"}))
            << what;
    }
}

// The reconnect attempt fails with another lost error. OnError runs once for the original error
// and once for the failed attempt. The caller gets the original code 2013, not the reconnect's
// 2003.
TEST_F(UniConnectionTest, AFailedReconnectClosesTheComponentAndItsClients) {
    TUniConnection c;
    Configure(c);
    TFakeClient client("D", &c);
    c.Open();
    Fake(c).FailConnect = 2003;
    Fake(c).FailConnectLost = true;
    int errors = 0;
    c.OnError = [&](TObject*, EDAError&, bool&) { ++errors; };
    log.clear();
    try {
        Fake(c).FailStatement(2013, true);
        FAIL() << "no error";
    } catch (const TFakeError& e) {
        EXPECT_EQ(e.ErrorCode(), 2013);  // the first error, not the reconnect's
    }
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(errors, 2);  // attempt 0 and attempt 1
    // After the failed attempt the full close runs, but "disconnect" appears only once, because
    // the provider connection is already closed and its Disconnect returns early.
    EXPECT_EQ(log, (Log_t{"disconnect", "connect root/pw@host", "BeforeDisconnect", "D disconnected",
                          "D disconnected", "AfterDisconnect"}));
    // The next connect works again once the server is back.
    Fake(c).FailConnect = 0;
    c.Open();
    EXPECT_TRUE(c.Connected());
}

// A lost error on a closed component is passed to the caller without any reconnect or event.
TEST_F(UniConnectionTest, ALostConnectionWhileClosedDoesNotReconnect) {
    TUniConnection c;
    Configure(c);
    c.Open();
    c.Close();
    log.clear();
    EXPECT_THROW(Fake(c).FailStatement(2013, true), TFakeError);
    EXPECT_FALSE(c.Connected());
    EXPECT_TRUE(log.empty());
}

// With local failover on, OnConnectionLost receives the cause pushed by PushOperation. Answering
// rmReconnectExecute reconnects (Connects becomes 2), skips OnError and throws EFailOver carrying
// that cause.
TEST_F(UniConnectionTest, LocalFailoverLetsOnConnectionLostAskForReexecution) {
    TUniConnection c;
    Configure(c);
    c.Options().SetLocalFailover(true);
    c.Open();
    TConnLostCause seenCause = clUnknown;
    c.OnConnectionLost = [&](TObject*, TComponent*, TConnLostCause cause, TRetryMode& mode) {
        seenCause = cause;
        mode = rmReconnectExecute;
    };
    int errors = 0;
    c.OnError = [&](TObject*, EDAError&, bool&) { ++errors; };
    // The pushed operation is the cause reported to OnConnectionLost and carried by EFailOver;
    // PopOperation removes it after the call.
    c.PushOperation(clOpen);
    try {
        Fake(c).FailStatement(2013, true);
        FAIL() << "no failover";
    } catch (const EFailOver& e) {
        EXPECT_EQ(e.ConnLostCause(), clOpen);
    }
    c.PopOperation();
    EXPECT_EQ(seenCause, clOpen);
    EXPECT_EQ(errors, 0);  // re-executed errors are not reported
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(Fake(c).Connects, 2);
}

// B throws one lost error during the close notification, and the test expects client notification
// to start again from A before the provider closes normally, with no exception reaching Close.
TEST_F(UniConnectionTest, DisconnectRestartsTheSendingWhenAClientFindsTheConnectionLost) {
    TUniConnection c;
    Configure(c);
    TFakeClient a("A", &c), b("B", &c);
    c.Open();
    b.ThrowOnDisconnect = 1;
    log.clear();
    c.Close();
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(log, (Log_t{"BeforeDisconnect", "A disconnected", "B disconnected", "A disconnected",
                          "B disconnected", "A disconnected", "B disconnected", "disconnect",
                          "AfterDisconnect"}));
}

// A throws on every notification, with either lost answer. Close must still close the provider,
// raise AfterDisconnect and leave the component closed, then pass the client's error to the
// caller.
TEST_F(UniConnectionTest, ADisconnectEndsEvenWhenAClientKeepsFailing) {
    for (bool lost : {true, false}) {
        TUniConnection c;
        Configure(c);
        TFakeClient a("A", &c), b("B", &c);
        c.Open();
        a.ThrowOnDisconnect = 100;
        a.ThrowLost = lost;
        log.clear();
        EXPECT_THROW(c.Close(), TFakeError);
        EXPECT_FALSE(c.Connected());
        // The base disconnect still ran: provider closed, AfterDisconnect raised.
        EXPECT_NE(std::find(log.begin(), log.end(), "AfterDisconnect"), log.end());
        EXPECT_NE(std::find(log.begin(), log.end(), "disconnect"), log.end());
        a.ThrowOnDisconnect = 0;
    }
}

// InternalConnect and InternalDisconnect count uses; with disconnected mode only the last release
// closes. The extra release must leave the count at zero, and without disconnected mode the
// connection stays open after the release.
TEST_F(UniConnectionTest, InternalConnectCountsUsesAndDisconnectedModeClosesOnTheLast) {
    TUniConnection c;
    Configure(c);
    c.Options().SetDisconnectedMode(true);
    c.InternalConnect();
    EXPECT_TRUE(c.Connected());
    c.InternalConnect();
    EXPECT_EQ(c.ConnectCount(), 2);
    c.InternalDisconnect();
    EXPECT_TRUE(c.Connected());
    c.InternalDisconnect();
    EXPECT_FALSE(c.Connected());
    c.InternalDisconnect();
    EXPECT_EQ(c.ConnectCount(), 0);

    c.Options().SetDisconnectedMode(false);
    c.InternalConnect();
    c.InternalDisconnect();
    EXPECT_TRUE(c.Connected());
}

// Destroying the component runs the full close first, then tells each client that it is gone, then
// frees the provider connection, so the live-fake count drops by one.
TEST_F(UniConnectionTest, DestructionClosesAndDetachesTheClients) {
    auto c = std::make_unique<TUniConnection>();
    Configure(*c);
    TFakeClient a("A", c.get());
    c->Open();
    log.clear();
    int before = TFakeConnection::Created;
    c.reset();
    EXPECT_EQ(a.Connection, nullptr);
    EXPECT_EQ(TFakeConnection::Created, before - 1);
    EXPECT_EQ(log, (Log_t{"BeforeDisconnect", "A disconnected", "A disconnected", "disconnect",
                          "AfterDisconnect", "A forgets connection"}));
}

// While loading, SetConnected(true) does not connect; Loaded then connects only when
// KeepDesignConnected is set.
TEST_F(UniConnectionTest, ConnectingWhileLoadingWaitsForLoaded) {
    for (bool keep : {true, false}) {
        TUniConnection c;
        c.BeginLoading();
        Configure(c);
        c.Options().SetKeepDesignConnected(keep);
        c.SetConnected(true);
        EXPECT_FALSE(c.Connected());
        c.Loaded();
        EXPECT_EQ(c.Connected(), keep);
    }
}

// Turning pooling on is accepted by the setter, but Open then refuses with EDatabaseError and the
// component stays closed.
TEST_F(UniConnectionTest, PoolingIsNotOffered) {
    TUniConnection c;
    Configure(c);
    c.SetPooling(true);
    EXPECT_THROW(c.Open(), EDatabaseError);
    EXPECT_FALSE(c.Connected());
}

}  // namespace
