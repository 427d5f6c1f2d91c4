// The provider-level connection: the base of every provider's connection
// object (the MySQL one is TMySQLConnection). The connection component
// creates one, hands it the parameters and options through direct setters
// and numbered properties, opens and closes it, and installs an error hook
// through which it decides what happens when the server is lost.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "data/common/NumberedProps.h"
#include "data/common/DAErrors.h"
#include "runtime/Classes.h"
#include "runtime/Variants.h"

namespace orvane {

// Settings of the HTTP tunnel; empty unless a tunnel is configured.
struct THttpOptions {
    std::string Url;
    std::string Username;
    std::string Password;
    std::string ProxyHostname;
    int ProxyPort = 0;
    std::string ProxyUsername;
    std::string ProxyPassword;
};

class TCRConnection : public TObject {
public:
    // Numbered properties every provider connection knows.
    enum : int {
        prDisconnectedMode = 31,
        prDatabase = 38,
        prPort = 39,
        prEnableBCD = 41,
        prEnableFMTBCD = 42,
        prDefaultSortType = 48,
        prLastInsertId = 49,
        prHttpUrl = 57,
        prHttpUsername = 58,
        prHttpPassword = 59,
        prProxyHostname = 60,
        prProxyPort = 61,
        prProxyUsername = 62,
        prProxyPassword = 63,
    };

    // The error hook: called with the error, the in/out fail flag, the
    // in/out reconnect and re-execute flags, the attempt number and the
    // in/out cause of the loss.
    using TErrorProc = std::function<void(EDAError& error, bool& fail, bool& reconnect,
                                          bool& reexecute, int attempt, TConnLostCause& cause)>;
    using TReconnectProc = std::function<void()>;

    TCRConnection();
    ~TCRConnection() override;
    TCRConnection(const TCRConnection&) = delete;
    TCRConnection& operator=(const TCRConnection&) = delete;

    // Distributed transactions are not offered: both raise "MS DTC
    // transactions not supported".
    virtual void Enlist(TObject* transaction);
    virtual void UnEnlist(TObject* transaction);

    // Lets the error hook decide about an error before it is raised, and
    // reconnects when the hook asks for it. May raise EFailOver when a
    // reconnect succeeded and the caller is to repeat its operation.
    virtual void HandleServerError(EDAError& error, bool& fail);

    virtual void Connect(const std::string& connectString) = 0;
    // Never raises a protocol error.
    virtual void Disconnect() = 0;
    // Copies server, user name, password, the error hook and the I/O handler.
    virtual void Assign(const TCRConnection& source);
    // Disconnects, copies the settings and shares the source's session
    // without owning it.
    virtual void BorrowSession(TCRConnection& source);

    virtual void SetUsername(const std::string& value) { FUsername = value; }
    virtual void SetPassword(const std::string& value) { FPassword = value; }
    virtual void SetServer(const std::string& value) { FServer = value; }

    // Whether the session still answers; also kept as IsValid.
    virtual bool ProbeSession();
    // Connection pools are not offered: raises.
    virtual void ReturnToPool();

    virtual std::string ServerVersionLong() const { return std::string(); }
    virtual std::string ServerVersionShort() const { return std::string(); }
    virtual std::string ClientVersionText() const { return std::string(); }
    virtual bool CanChangeDatabase() const { return true; }

    // Numbered properties. An identifier that no class of the chain knows
    // is an internal error (an assertion whose text is the number).
    virtual void SetNumberedValue(int prop, const Variant& value);
    virtual void GetNumberedValue(int prop, Variant& value) const;
    // The numbered properties of every provider connection, id -> member.
    static const TNumberedProp<TCRConnection> NumberedProps[];
    Variant GetNumberedValue(int prop) const {
        Variant v;
        GetNumberedValue(prop, v);
        return v;
    }

    bool GetConnected() const { return FConnected; }
    bool OwnsHandle() const { return FOwnsHandle; }
    const std::string& Username() const { return FUsername; }
    const std::string& Password() const { return FPassword; }
    const std::string& Server() const { return FServer; }

    // Callbacks installed by the connection component.
    void SetErrorHook(TErrorProc hook) { FOnError = std::move(hook); }
    const TErrorProc& ErrorHook() const { return FOnError; }
    void SetReconnectCallbacks(TReconnectProc onSuccess, TReconnectProc onError) {
        FOnReconnectSuccess = std::move(onSuccess);
        FOnReconnectError = std::move(onError);
    }

    // The component reported in the errors this connection raises.
    TObject* Component() const { return FComponent; }
    void SetComponent(TObject* component) { FComponent = component; }
    // The optional transport component; none on the service's road.
    TComponent* IOHandler() const { return FIOHandler; }
    void SetIOHandler(TComponent* handler) { FIOHandler = handler; }
    const THttpOptions& HttpOptions() const { return FHttpOptions; }

    // Milliseconds on a steady clock, taken when the last connect succeeded.
    uint64_t ConnectionTime() const { return FConnectionTime; }
    // False once an error meant the connection was lost.
    bool IsValid() const { return FIsValid; }
    void SetIsValid(bool value) { FIsValid = value; }

    bool DisconnectedMode() const { return FDisconnectedMode; }
    bool EnableBCD() const { return FEnableBCD; }
    bool EnableFMTBCD() const { return FEnableFMTBCD; }
    int DefaultSortType() const { return FDefaultSortType; }

    // A connection made internally for a second fetch beside the main one:
    // its errors go to the hook once and it never reconnects.
    bool Additional() const { return FAdditional; }
    void SetAdditional(bool value) { FAdditional = value; }

protected:
    // Marks the connection open, owning its session, and takes the time.
    void ConnectionOpened();

    bool FConnected = false;
    bool FOwnsHandle = true;
    std::string FUsername;
    std::string FPassword;
    std::string FServer;
    TErrorProc FOnError;
    TReconnectProc FOnReconnectSuccess;
    TReconnectProc FOnReconnectError;
    bool FInErrorHandling = false;
    bool FReconnected = false;
    TObject* FComponent = nullptr;
    TComponent* FIOHandler = nullptr;
    THttpOptions FHttpOptions;
    uint64_t FConnectionTime = 0;
    bool FIsValid = true;
    bool FDisconnectedMode = false;
    bool FEnableBCD = false;
    bool FEnableFMTBCD = false;
    int FDefaultSortType = 0;
    bool FAdditional = false;
};

}  // namespace orvane
