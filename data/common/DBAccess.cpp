/*
 * Implements the connect and disconnect sequences of a connection that keeps a mutex-guarded list
 * of clients, and of a data-access connection that owns a provider-level connection. SetConnected
 * leads to BaseConnect, BaseDisconnect or, in the derived class, PerformDisconnect. These fire the
 * Before/After events around DoConnect or DoDisconnect and tell clients from a snapshot of the
 * list, so a client may register or unregister while it is being told. Option setters pass changed
 * values to the provider connection when one exists. DoError is installed as the provider's error
 * hook by AttachIConnection; on a lost connection it decides on reconnect and re-execute from the
 * pushed operation stack and from each client's reconnect state.
 */
#include "data/common/DBAccess.h"

#include <algorithm>

namespace orvane {

// ---------------------------------------------------------------------------
// TCustomConnection

TCustomConnection::TCustomConnection(TComponent* owner) : TComponent(owner) {}

TCustomConnection::~TCustomConnection() = default;

void TCustomConnection::SetConnected(bool value) {
    // While loading, only the latest wish is kept, and Loaded applies it once all stored settings
    // are in.
    if (FLoading) {
        FStreamedConnected = value;
        return;
    }
    if (value == GetConnected()) return;
    if (value)
        BaseConnect();
    else
        BaseDisconnect();
}

void TCustomConnection::Loaded() {
    // FLoading must be cleared before SetConnected(true), or the call would only store the wish
    // again.
    FLoading = false;
    if (FStreamedConnected) {
        // Cleared first, so a connect that fails leaves no stale wish behind.
        FStreamedConnected = false;
        SetConnected(true);
    }
}

void TCustomConnection::BaseConnect() {
    if (BeforeConnect) BeforeConnect(this);
    // Clients hear of the connect only after DoConnect returns; if it throws, no client sees true
    // and AfterConnect does not run.
    DoConnect();
    SendConnectEvent(true);
    if (AfterConnect) AfterConnect(this);
}

void TCustomConnection::BaseDisconnect() {
    if (BeforeDisconnect) BeforeDisconnect(this);
    // Clients are told before the session closes, so they can still use it while closing.
    SendConnectEvent(false);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(this);
}

size_t TCustomConnection::DataSetCount() const {
    std::lock_guard<std::mutex> lock(FClientsLock);
    return FClients.size();
}

TDAConnectionClient* TCustomConnection::DataSets(size_t index) const {
    std::lock_guard<std::mutex> lock(FClientsLock);
    // An index out of range gives nullptr instead of failing.
    return index < FClients.size() ? FClients[index] : nullptr;
}

void TCustomConnection::RegisterClient(TDAConnectionClient* client) {
    if (!client) return;
    std::lock_guard<std::mutex> lock(FClientsLock);
    // A second registration of the same client is ignored, so each client is told once per event.
    if (std::find(FClients.begin(), FClients.end(), client) == FClients.end()) FClients.push_back(client);
}

void TCustomConnection::UnRegisterClient(TDAConnectionClient* client) {
    std::lock_guard<std::mutex> lock(FClientsLock);
    auto it = std::find(FClients.begin(), FClients.end(), client);
    if (it != FClients.end()) FClients.erase(it);
}

std::vector<TDAConnectionClient*> TCustomConnection::ClientsSnapshot() const {
    std::lock_guard<std::mutex> lock(FClientsLock);
    // The copy is taken under the lock and iterated without it, so a handler may call
    // RegisterClient or UnRegisterClient without deadlocking on the non-recursive mutex.
    return FClients;
}

bool TCustomConnection::IsClient(TDAConnectionClient* client) const {
    std::lock_guard<std::mutex> lock(FClientsLock);
    return std::find(FClients.begin(), FClients.end(), client) != FClients.end();
}

void TCustomConnection::SendConnectEventTo(TDAConnectionClient* client, bool connecting) {
    // A client that left the list while others were told is not told again.
    if (IsClient(client)) client->ConnectChange(*this, connecting);
}

void TCustomConnection::SendConnectEvent(bool connecting) {
    for (TDAConnectionClient* c : ClientsSnapshot()) SendConnectEventTo(c, connecting);
}

// ---------------------------------------------------------------------------
// TDAConnectionOptions

void TDAConnectionOptions::SetDisconnectedMode(bool value) {
    if (value == FDisconnectedMode) return;
    // The connection is closed before the mode changes, so no open session runs under a mode it
    // was not opened with.
    FOwner.SetConnected(false);
    FDisconnectedMode = value;
    if (TCRConnection* c = FOwner.IConnection()) c->SetNumberedValue(TCRConnection::prDisconnectedMode, value);
}

void TDAConnectionOptions::SetDefaultSortType(TSortType value) {
    if (value == FDefaultSortType) return;
    FDefaultSortType = value;
    if (TCRConnection* c = FOwner.IConnection()) c->SetNumberedValue(TCRConnection::prDefaultSortType, int(value));
}

void TDAConnectionOptions::SetEnableBCD(bool value) {
    if (value == FEnableBCD) return;
    FEnableBCD = value;
    if (TCRConnection* c = FOwner.IConnection()) c->SetNumberedValue(TCRConnection::prEnableBCD, value);
}

void TDAConnectionOptions::SetEnableFMTBCD(bool value) {
    if (value == FEnableFMTBCD) return;
    FEnableFMTBCD = value;
    if (TCRConnection* c = FOwner.IConnection()) c->SetNumberedValue(TCRConnection::prEnableFMTBCD, value);
}

// ---------------------------------------------------------------------------
// TCustomDAConnection

TCustomDAConnection::TCustomDAConnection(TComponent* owner)
    : TCustomConnection(owner), FOptions(std::make_unique<TDAConnectionOptions>(*this)) {}

// The FDestroyed guard makes a second call from a more derived destructor do nothing.
TCustomDAConnection::~TCustomDAConnection() { DestroyConnection(); }

void TCustomDAConnection::DestroyConnection() {
    if (FDestroyed) return;
    // Set before disconnecting, so DoDisconnect drops a lost-connection error during teardown.
    FDestroyed = true;
    try {
        SetConnected(false);
    } catch (...) {
        // A destructor cannot report; the session is gone either way.
    }
    std::vector<TDAConnectionClient*> clients = ClientsSnapshot();
    for (TDAConnectionClient* c : clients) {
        // The client is removed before ConnectionDestroyed, so it gets no further events and its
        // own UnRegisterClient finds nothing to remove.
        UnRegisterClient(c);
        c->ConnectionDestroyed(*this);
    }
    FIConnection.reset();
}

void TCustomDAConnection::Loaded() {
    // Without KeepDesignConnected, a connect read from stored settings is dropped and loading
    // never opens the connection.
    if (!FOptions->KeepDesignConnected()) FStreamedConnected = false;
    TCustomConnection::Loaded();
}

void TCustomDAConnection::SetConnected(bool value) {
    if (Loading()) {
        TCustomConnection::SetConnected(value);
        return;
    }
    if (value) {
        if (GetConnected()) return;
        // The connect counts as one use; InternalConnect relies on this when it finds the
        // connection closed.
        ++FConnectCount;
        // A login prompt needs a connect dialog; this system has none, so
        // the connect goes ahead with the stored credentials.
        try {
            BaseConnect();
        } catch (...) {
            // A failed connect gives back the use counted above. If the session did open and a
            // client or AfterConnect threw, the use is kept.
            if (!GetConnected() && FConnectCount > 0) --FConnectCount;
            throw;
        }
    } else {
        if (!GetConnected()) return;
        // PerformDisconnect is used instead of BaseDisconnect, so clients are told with restarts
        // and the session closes even if one of them fails.
        PerformDisconnect();
    }
}

void TCustomDAConnection::DisconnectClients() {
    // Unlike SetConnected(false), this runs even when the provider connection reads closed; it
    // only needs one to exist.
    if (!FIConnection) return;
    PerformDisconnect();
}

void TCustomDAConnection::PerformDisconnect() {
    // A disconnect ends every counted use at once, so the next InternalConnect starts again at
    // one.
    FConnectCount = 0;
    FShouldShowPrompt = true;
    if (BeforeDisconnect) BeforeDisconnect(this);

    // Tell every client. A client that fails because the connection is
    // already lost makes the sending start again from the first one (those
    // that closed ignore it); each client can cause this once, so a client
    // that keeps failing cannot keep the disconnect from ending.
    std::exception_ptr pending;
    try {
        std::vector<TDAConnectionClient*> clients = ClientsSnapshot();
        size_t restarts = 0;
        // With three clients where the second throws a lost-connection error, i returns to 0 and
        // restarts becomes 1. Three restarts are allowed, and the fourth such error is rethrown.
        for (size_t i = 0; i < clients.size();) {
            try {
                SendConnectEventTo(clients[i], false);
                ++i;
            } catch (const EDAError& e) {
                if (!e.MeansConnectionLost() || restarts >= clients.size()) throw;
                ++restarts;
                i = 0;
            }
        }
    } catch (...) {
        // The first error is kept and rethrown only after the session is closed and
        // AfterDisconnect has run.
        pending = std::current_exception();
    }

    // The base disconnect, without BeforeDisconnect a second time: the
    // event once more (closed clients ignore it), then the session is
    // closed whatever the clients did, so that one client that cannot
    // close does not keep the connection open.
    try {
        SendConnectEvent(false);
    } catch (...) {
        // A later error never replaces the first one.
        if (!pending) pending = std::current_exception();
    }
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(this);
    if (pending) std::rethrow_exception(pending);
}

// No provider connection reads as closed.
bool TCustomDAConnection::GetConnected() const { return FIConnection && FIConnection->GetConnected(); }

void TCustomDAConnection::DoConnect() {
    CreateIConnection();
    // With local failover the connect sits on the operation stack as clConnect, so DoError can see
    // a loss during connect.
    bool pushed = FOptions->LocalFailover();
    if (pushed) PushOperation(clConnect);
    try {
        // No data-type map rules and no default transaction on this road.
        FIConnection->SetUsername(FUsername);
        FIConnection->SetPassword(FPassword);
        FIConnection->SetServer(FServer);
        FIConnection->Connect(std::string());
    } catch (...) {
        // Popped on both paths, so the stack stays balanced.
        if (pushed) PopOperation();
        throw;
    }
    if (pushed) PopOperation();
}

void TCustomDAConnection::DoDisconnect() {
    // Transactions would be ended here; this system's components use none.
    if (!FIConnection || !FIConnection->GetConnected()) return;
    try {
        FIConnection->Disconnect();
    } catch (const EDAError& e) {
        // During destruction a lost-connection error is dropped; any other error, or one raised
        // outside destruction, propagates.
        if (FDestroyed && e.MeansConnectionLost()) return;
        throw;
    }
}

void TCustomDAConnection::AttachIConnection() {
    for (TDAConnectionClient* c : ClientsSnapshot()) c->SetProviderConnection(FIConnection.get());
    FIConnection->SetComponent(this);
    // The hooks capture this; FIConnection is a member, so the provider connection holding them
    // does not outlive this object.
    FIConnection->SetErrorHook([this](EDAError& e, bool& fail, bool& reconnect, bool& reexecute,
                                      int attempt, TConnLostCause& cause) {
        DoError(e, fail, reconnect, reexecute, attempt, cause);
    });
    FIConnection->SetReconnectCallbacks(
        [this] {
            if (AfterConnect) AfterConnect(this);
        },
        [this] { DisconnectClients(); });
}

void TCustomDAConnection::FreeIConnection() {
    if (!FIConnection) return;
    // Clients drop the pointer before it is freed.
    for (TDAConnectionClient* c : ClientsSnapshot()) c->SetProviderConnection(nullptr);
    FIConnection.reset();
}

void TCustomDAConnection::SetServer(const std::string& value) {
    // An equal value leaves an open connection alone; a new value closes the connection first, so
    // it applies at the next connect.
    if (value == FServer) return;
    SetConnected(false);
    FServer = value;
}

void TCustomDAConnection::SetUsername(const std::string& value) {
    if (value == FUsername) return;
    SetConnected(false);
    FUsername = value;
}

void TCustomDAConnection::SetPassword(const std::string& value) {
    if (value == FPassword) return;
    SetConnected(false);
    FPassword = value;
}

void TCustomDAConnection::SetPooling(bool value) {
    if (value == FPooling) return;
    SetConnected(false);
    FPooling = value;
}

void TCustomDAConnection::AssignConnect(const TCustomDAConnection& source) {
    // Each setter may close the connection; the first one whose value changes does so.
    SetServer(source.FServer);
    SetUsername(source.FUsername);
    SetPassword(source.FPassword);
}

void TCustomDAConnection::InternalConnect() {
    // Example: on a closed connection, two calls make the count 2; two InternalDisconnect calls
    // bring it to 0, and in disconnected mode that closes the connection.
    if (!GetConnected())
        SetConnected(true);  // counts this use
    else
        ++FConnectCount;
}

void TCustomDAConnection::InternalDisconnect() {
    // The count never goes below zero, so an extra release is harmless.
    if (FConnectCount > 0) --FConnectCount;
    // Outside disconnected mode the connection stays open at zero.
    if (FConnectCount == 0 && FOptions->DisconnectedMode() && !InTransaction()) SetConnected(false);
}

void TCustomDAConnection::RaiseOnError(EDAError& e, bool& fail) {
    if (OnError) OnError(this, e, fail);
}

void TCustomDAConnection::PushOperation(TConnLostCause operation, bool allowFailover) {
    // A false allowFailover makes GetOperation return clUnknown for as long as this entry is on
    // the stack.
    FOperationsStack.emplace_back(operation, allowFailover);
}

void TCustomDAConnection::PopOperation() {
    // Popping an empty stack does nothing.
    if (!FOperationsStack.empty()) FOperationsStack.pop_back();
}

TConnLostCause TCustomDAConnection::GetOperation() const {
    // The causes are ordered by importance; an operation that may not be
    // retried makes the whole stack unknown.
    TConnLostCause result = clUnknown;
    for (const auto& [operation, allowFailover] : FOperationsStack) {
        if (!allowFailover) return clUnknown;
        // Example: with (clConnect, true) and (clRefresh, true) on the stack, whichever has the
        // higher enum value wins.
        if (operation > result) result = operation;
    }
    return result;
}

bool TCustomDAConnection::ClientWithdrawsReconnect(const TDAConnectionClient& client,
                                                   TConnLostCause operation,
                                                   const EDAError& e) const {
    TClientReconnectState s = client.ReconnectState();
    switch (s.Kind) {
    case TClientReconnectState::ckDataSet:
        // A refresh of the very dataset that raised the error does not block the reconnect.
        if (operation == clRefresh && client.ClientObject() == e.Component()) return false;
        if (s.StorePrepared) return true;
        // Rows still to be read from a cursor of the lost session cannot be
        // read on a new one.
        return s.Active && !s.FetchAll && s.CursorState >= 1 && s.CursorState <= 9;
    case TClientReconnectState::ckSQL:
        // A running statement that may not be sent again blocks the reconnect.
        return s.Executing && !s.Repeatable;
    default:
        return false;
    }
}

void TCustomDAConnection::DoError(EDAError& e, bool& fail, bool& reconnect, bool& reexecute,
                                  int attempt, TConnLostCause& connLostCause) {
    bool fatal = e.MeansConnectionLost();
    if (fatal) {
        TConnLostCause operation = GetOperation();
        connLostCause = operation;
        // Reconnect is considered when the connection reads open, during a failover retry (attempt
        // above 0), or on a failed connect in disconnected mode. Even then it is refused inside a
        // transaction, unless the operation is clConnectionApply.
        reconnect = (GetConnected() || (attempt > 0 && FOptions->LocalFailover()) ||
                     (operation == clConnect && FOptions->DisconnectedMode())) &&
                    (!InTransaction() || operation == clConnectionApply);
        if (reconnect) {
            for (TDAConnectionClient* c : ClientsSnapshot()) {
                // One withdrawing client vetoes the reconnect for all of them.
                if (ClientWithdrawsReconnect(*c, operation, e)) {
                    reconnect = false;
                    break;
                }
            }
        }
        if (FOptions->LocalFailover()) {
            // Example: clRefresh defaults to rmReconnectExecute, giving reconnect and reexecute
            // true and fail false. clExecute defaults to rmRaise, giving reconnect false and fail
            // true, unless OnConnectionLost changes the mode.
            TRetryMode retryMode =
                (operation != clUnknown && operation != clExecute) ? rmReconnectExecute : rmRaise;
            if (OnConnectionLost) {
                // The component is nullptr when the error's component is not a TComponent.
                auto* source = dynamic_cast<TComponent*>(e.Component());
                OnConnectionLost(this, source, operation, retryMode);
            }
            reconnect = retryMode != rmRaise;
            reexecute = (retryMode == rmReconnectExecute && operation != clUnknown) ||
                        (operation == clConnect && retryMode != rmRaise);
            fail = !reexecute;
        }
    }

    // OnError sees only errors that will not be re-executed.
    if (!reexecute) RaiseOnError(e, fail);

    if (fatal) {
        // Every lost-connection error marks the provider connection invalid, whether or not a
        // reconnect follows.
        if (FIConnection) FIConnection->SetIsValid(false);
        // Transactions would forget their active state here on attempt 0.
        if (attempt == 0 && !reconnect && !FInProcessDisconnect) {
            FInProcessDisconnect = true;
            try {
                SetConnected(false);
            } catch (...) {
            }
            FInProcessDisconnect = false;
        }
    }
}

std::unique_ptr<TCustomDASQL> TCustomDAConnection::CreateSQL() {
    throw NotSupportedException("This connection makes no SQL objects");
}

}  // namespace orvane
