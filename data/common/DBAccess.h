// The connection components that do not depend on a provider: the general
// connection with its client list and connect/disconnect sequences
// (TCustomConnection), and the data-access connection that owns a
// provider-level connection, passes it the parameters and decides what
// happens when an error says the server is lost (TCustomDAConnection).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "data/common/CRAccessConnection.h"
#include "data/common/DAErrors.h"
#include "runtime/Classes.h"

namespace orvane {

class TCustomConnection;
class TCustomDAConnection;
class TCustomDASQL;

enum TSortType : uint8_t { stCaseSensitive, stCaseInsensitive, stBinary };

// What a local failover does after the connection was lost.
enum TRetryMode : uint8_t { rmRaise, rmReconnect, rmReconnectExecute };

// What decides whether a client survives a reconnect after the connection
// was lost; the client reports it, the connection applies the rule.
struct TClientReconnectState {
    enum TKind : uint8_t { ckOther, ckDataSet, ckSQL };
    TKind Kind = ckOther;
    bool StorePrepared = false;  // dataset: its record store is prepared
    bool Active = false;         // dataset: open
    bool FetchAll = true;        // dataset: its record set reads every row at open
    int CursorState = 0;         // dataset: the cursor state of its command
    bool Executing = false;      // SQL object: a statement is running
    bool Repeatable = true;      // SQL object: that statement may be sent again
};

// A dataset or SQL object attached to a connection. It registers itself
// with RegisterClient and unregisters in its destructor.
class TDAConnectionClient {
public:
    virtual ~TDAConnectionClient() = default;

    // The connect-change handler: the connection has opened (true) or is
    // closing (false). A dataset closes itself on false unless the
    // connection is in disconnected mode or the dataset is to stay open.
    virtual void ConnectChange(TCustomConnection& sender, bool connecting) = 0;
    // The connection's provider-level connection was created (or, with
    // nullptr, is about to be freed): a client holding provider-level
    // objects passes it on to them.
    virtual void SetProviderConnection(TCRConnection* connection) { (void)connection; }
    // The connection is being destroyed: forget it.
    virtual void ConnectionDestroyed(TCustomConnection& sender) = 0;
    // Asked before a reconnect.
    virtual TClientReconnectState ReconnectState() const { return {}; }
    // The object that errors of this client name as their component.
    virtual const TObject* ClientObject() const { return dynamic_cast<const TObject*>(this); }
};

// A connection with connect and disconnect events and a list of clients.
class TCustomConnection : public TComponent {
public:
    using TNotifyEvent = std::function<void(TObject* sender)>;

    explicit TCustomConnection(TComponent* owner = nullptr);
    ~TCustomConnection() override;

    bool Connected() const { return GetConnected(); }
    // Connecting an open or disconnecting a closed connection does nothing.
    virtual void SetConnected(bool value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    // While loading from stored settings a wish to connect is only
    // remembered; Loaded applies it when the connection allows.
    void BeginLoading() { FLoading = true; }
    virtual void Loaded();
    bool Loading() const { return FLoading; }

    bool LoginPrompt() const { return FLoginPrompt; }
    void SetLoginPrompt(bool value) { FLoginPrompt = value; }

    TNotifyEvent BeforeConnect;
    TNotifyEvent AfterConnect;
    TNotifyEvent BeforeDisconnect;
    TNotifyEvent AfterDisconnect;
    // Called by a login prompt; this system has no connect dialog, so it
    // never prompts.
    std::function<void(TObject* sender, std::vector<std::pair<std::string, std::string>>& params)>
        OnLogin;

    // The attached clients, in registration order. Registration and removal
    // may come from any thread.
    size_t DataSetCount() const;
    TDAConnectionClient* DataSets(size_t index) const;
    void RegisterClient(TDAConnectionClient* client);
    void UnRegisterClient(TDAConnectionClient* client);

protected:
    virtual void DoConnect() = 0;
    virtual void DoDisconnect() = 0;
    virtual bool GetConnected() const = 0;

    // Sends the connect-change event to every client still registered.
    void SendConnectEvent(bool connecting);
    // Sends it to one client if it is still registered.
    void SendConnectEventTo(TDAConnectionClient* client, bool connecting);
    // The clients as they are now.
    std::vector<TDAConnectionClient*> ClientsSnapshot() const;
    bool IsClient(TDAConnectionClient* client) const;

    // Before BeforeConnect .. AfterConnect; the connect event goes to every
    // client before AfterConnect.
    void BaseConnect();
    // BeforeDisconnect, the disconnect event, DoDisconnect, AfterDisconnect.
    void BaseDisconnect();

    bool FStreamedConnected = false;

private:
    bool FLoading = false;
    bool FLoginPrompt = true;
    mutable std::mutex FClientsLock;  // guards FClients
    std::vector<TDAConnectionClient*> FClients;
};

// The connection options every data-access connection has.
class TDAConnectionOptions {
public:
    explicit TDAConnectionOptions(TCustomDAConnection& owner) : FOwner(owner) {}
    virtual ~TDAConnectionOptions() = default;

    bool KeepDesignConnected() const { return FKeepDesignConnected; }
    void SetKeepDesignConnected(bool value) { FKeepDesignConnected = value; }
    // A changed value closes an open connection.
    bool DisconnectedMode() const { return FDisconnectedMode; }
    void SetDisconnectedMode(bool value);
    bool LocalFailover() const { return FLocalFailover; }
    void SetLocalFailover(bool value) { FLocalFailover = value; }
    TSortType DefaultSortType() const { return FDefaultSortType; }
    void SetDefaultSortType(TSortType value);
    bool EnableBCD() const { return FEnableBCD; }
    void SetEnableBCD(bool value);
    bool EnableFMTBCD() const { return FEnableFMTBCD; }
    void SetEnableFMTBCD(bool value);
    bool ConvertEOL() const { return FConvertEOL; }
    void SetConvertEOL(bool value) { FConvertEOL = value; }

private:
    TCustomDAConnection& FOwner;
    bool FKeepDesignConnected = true;
    bool FDisconnectedMode = false;
    bool FLocalFailover = false;
    TSortType FDefaultSortType = stCaseSensitive;
    bool FEnableBCD = false;
    bool FEnableFMTBCD = false;
    bool FConvertEOL = false;
};

// Pool settings; pools are not offered, so they are only kept.
struct TPoolingOptions {
    int MaxPoolSize = 100;
    int MinPoolSize = 0;
    int ConnectionLifetime = 0;
    bool Validate = false;
};

// A connection that owns a provider-level connection.
class TCustomDAConnection : public TCustomConnection {
public:
    using TDAConnectionErrorEvent = std::function<void(TObject* sender, EDAError& e, bool& fail)>;
    using TConnectionLostEvent = std::function<void(TObject* sender, TComponent* component,
                                                    TConnLostCause connLostCause,
                                                    TRetryMode& retryMode)>;

    explicit TCustomDAConnection(TComponent* owner = nullptr);
    ~TCustomDAConnection() override;

    void SetConnected(bool value) override;
    void Loaded() override;

    // Parameters. A changed value closes an open connection; it takes effect
    // at the next connect.
    const std::string& Server() const { return FServer; }
    virtual void SetServer(const std::string& value);
    const std::string& Username() const { return FUsername; }
    void SetUsername(const std::string& value);
    const std::string& Password() const { return FPassword; }
    void SetPassword(const std::string& value);

    TDAConnectionOptions& Options() { return *FOptions; }
    TPoolingOptions& PoolingOptions() { return FPoolingOptions; }
    bool Pooling() const { return FPooling; }
    void SetPooling(bool value);
    bool Debug() const { return FDebug; }
    void SetDebug(bool value) { FDebug = value; }
    TComponent* ConnectDialog() const { return FConnectDialog; }
    void SetConnectDialog(TComponent* value) { FConnectDialog = value; }
    TComponent* IOHandler() const { return FIOHandler; }
    void SetIOHandler(TComponent* value) { FIOHandler = value; }

    TDAConnectionErrorEvent OnError;
    TConnectionLostEvent OnConnectionLost;

    // Used by datasets that open or close while the connection is closed:
    // connects when needed and counts the use; the last release disconnects
    // in disconnected mode.
    void InternalConnect();
    void InternalDisconnect();
    int ConnectCount() const { return FConnectCount; }

    // The error handler the provider connection calls for every error it
    // raises, before raising it.
    virtual void DoError(EDAError& e, bool& fail, bool& reconnect, bool& reexecute, int attempt,
                         TConnLostCause& connLostCause);

    // Local failover: the operation under way, with whether it may be retried.
    void PushOperation(TConnLostCause operation, bool allowFailover = true);
    void PopOperation();

    // The provider-level connection; none before the first connect.
    TCRConnection* IConnection() const { return FIConnection.get(); }

    // A transaction is active. Transactions are not used by this system's
    // components, so none ever is.
    virtual bool InTransaction() const { return false; }

    // Copies the connection parameters of another connection.
    virtual void AssignConnect(const TCustomDAConnection& source);

    // A new SQL object of this connection's component layer, attached to
    // this connection (the update commands of datasets are made here). The
    // base has none and raises NotSupportedException.
    virtual std::unique_ptr<TCustomDASQL> CreateSQL();

    // Runs the disconnect sequence even when the provider connection already
    // reads closed, so that clients close after a failed reconnect.
    void DisconnectClients();

protected:
    void DoConnect() override;
    void DoDisconnect() override;
    bool GetConnected() const override;

    // Creates the provider-level connection, or re-applies changed options
    // to the one that exists.
    virtual void CreateIConnection() = 0;
    // Hands the provider-level connection to every client and installs the
    // error hook and the reconnect callbacks on it.
    virtual void AttachIConnection();
    // Detaches the provider-level connection from every client and frees it.
    void FreeIConnection();
    // Raises OnError; a component layer may present the error as its own.
    virtual void RaiseOnError(EDAError& e, bool& fail);
    // The most important operation on the operation stack.
    TConnLostCause GetOperation() const;
    // The destructor's work, run by the most derived class's destructor
    // while the object is whole.
    void DestroyConnection();

    std::unique_ptr<TCRConnection> FIConnection;
    std::unique_ptr<TDAConnectionOptions> FOptions;

private:
    void PerformDisconnect();
    bool ClientWithdrawsReconnect(const TDAConnectionClient& client, TConnLostCause operation,
                                  const EDAError& e) const;

    std::string FServer;
    std::string FUsername;
    std::string FPassword;
    TPoolingOptions FPoolingOptions;
    bool FPooling = false;
    bool FDebug = false;
    TComponent* FConnectDialog = nullptr;
    TComponent* FIOHandler = nullptr;
    int FConnectCount = 0;
    bool FShouldShowPrompt = true;
    bool FInProcessDisconnect = false;
    bool FDestroyed = false;
    std::vector<std::pair<TConnLostCause, bool>> FOperationsStack;
};

// One counted use of a connection (InternalConnect), given back
// (InternalDisconnect) when the holder goes, on every way out of a scope, or
// with Reset. Move-only: one holder, one use.
class TConnectionUse {
public:
    TConnectionUse() = default;
    // Takes a use, connecting when needed (a failing connect takes none).
    explicit TConnectionUse(TCustomDAConnection& connection) {
        connection.InternalConnect();
        FConnection = &connection;
    }
    // Given back on an error path too: the error that left the scope is the
    // one that counts, so one of the disconnect is not raised over it.
    ~TConnectionUse() {
        try {
            Reset();
        } catch (...) {
        }
    }
    TConnectionUse(const TConnectionUse&) = delete;
    TConnectionUse& operator=(const TConnectionUse&) = delete;
    TConnectionUse(TConnectionUse&& other) noexcept : FConnection(std::exchange(other.FConnection, nullptr)) {}
    TConnectionUse& operator=(TConnectionUse&& other) {
        if (this != &other) {
            Reset();
            FConnection = std::exchange(other.FConnection, nullptr);
        }
        return *this;
    }

    explicit operator bool() const { return FConnection != nullptr; }
    // Gives the use back now; an error of the disconnect reaches the caller.
    void Reset() {
        if (TCustomDAConnection* c = std::exchange(FConnection, nullptr)) c->InternalDisconnect();
    }
    // The connection is going away: the use ends without being given back.
    void Forget() { FConnection = nullptr; }

private:
    TCustomDAConnection* FConnection = nullptr;
};

}  // namespace orvane
