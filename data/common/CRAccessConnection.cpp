/*
 * Implements the base provider connection. It refuses distributed transactions, pooling and
 * session sharing, and runs the reconnect loop behind the error hook. It also copies settings,
 * holds the write-only numbered-property table and records state when a connect succeeds. In
 * HandleServerError the hook decides about each error. When the hook asks for a reconnect, the
 * connection disconnects and connects again, repeating while the hook keeps asking and connects
 * keep failing. When a reconnect succeeds and the hook wants re-execution, EFailOver is raised.
 * FInErrorHandling keeps errors raised inside this work from being handled again.
 */
#include "data/common/CRAccessConnection.h"

#include <chrono>

namespace orvane {

TCRConnection::TCRConnection() = default;

TCRConnection::~TCRConnection() = default;

void TCRConnection::Enlist(TObject*) { throw EDatabaseError("MS DTC transactions not supported"); }

void TCRConnection::UnEnlist(TObject*) { throw EDatabaseError("MS DTC transactions not supported"); }

namespace {

// Sets a flag for the life of a scope, also when it is left by an exception.
class TFlagScope {
public:
    // The destructor writes false, not the earlier value, so an inner scope on the same flag
    // clears it for the outer one too.
    explicit TFlagScope(bool& flag) : FFlag(flag) { FFlag = true; }
    ~TFlagScope() { FFlag = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& FFlag;
};

}  // namespace

void TCRConnection::HandleServerError(EDAError& error, bool& fail) {
    // An error raised from inside the hook or during a reconnect is not
    // handled again: it simply goes to its caller.
    if (FInErrorHandling) return;

    // An additional connection calls the hook once with attempt 0. Any reconnect the hook asks for
    // is ignored.
    if (FAdditional) {
        if (FOnError) {
            bool reconnect = false, reexecute = false;
            TConnLostCause cause = clUnknown;
            TFlagScope inHandling(FInErrorHandling);
            FOnError(error, fail, reconnect, reexecute, 0, cause);
        }
        return;
    }

    int attempt = 0;
    FReconnected = false;
    for (;;) {
        // From the second round on, reconnect is preset true, so the hook must clear it to stop
        // retrying.
        bool reconnect = attempt > 0;
        bool reexecute = false;
        TConnLostCause cause = clUnknown;
        if (FOnError) {
            TFlagScope inHandling(FInErrorHandling);
            FOnError(error, fail, reconnect, reexecute, attempt, cause);
        }

        if (reconnect) {
            FReconnected = false;
            {
                TFlagScope inHandling(FInErrorHandling);
                try {
                    // Only the first attempt disconnects, because later attempts follow a failed
                    // Connect. A failing Disconnect is swallowed so the Connect still runs.
                    if (attempt == 0) {
                        try {
                            Disconnect();
                        } catch (...) {
                        }
                    }
                    Connect(std::string());
                    if (FOnReconnectSuccess) FOnReconnectSuccess();
                    FReconnected = true;
                } catch (...) {
                    // A reconnect that fails leaves the first error to be
                    // reported; its own error is dropped.
                }
            }
            // The throw happens after the flag scope has closed, so FInErrorHandling is already
            // false when EFailOver leaves.
            if (FReconnected && reexecute) throw EFailOver(cause);
            ++attempt;
        }

        // Reached when the hook declined another try after at least one failed reconnect. The
        // failure callback runs once, and its exceptions are dropped.
        if (!reconnect && attempt > 0 && !FReconnected && FOnReconnectError) {
            try {
                FOnReconnectError();
            } catch (...) {
            }
        }

        // Trace: on attempt 0 the hook asks to reconnect and Connect fails, so attempt becomes 1.
        // On attempt 1 the hook clears reconnect, so the failure callback runs and the loop ends.
        // The caller then acts on fail. A successful reconnect without re-execution also ends the
        // loop.
        if (!reconnect || FReconnected) break;
    }
}

// Only these five settings are copied. HTTP options, flags, the component and the connected state
// are not.
void TCRConnection::Assign(const TCRConnection& source) {
    FServer = source.FServer;
    FUsername = source.FUsername;
    FPassword = source.FPassword;
    FOnError = source.FOnError;
    FIOHandler = source.FIOHandler;
}

void TCRConnection::BorrowSession(TCRConnection&) {
    throw NotSupportedException("This connection cannot share another connection's session");
}

bool TCRConnection::ProbeSession() {
    // The base probe only mirrors whether Connect succeeded and never talks to the server.
    FIsValid = FConnected;
    return FIsValid;
}

void TCRConnection::ReturnToPool() { throw NotSupportedException("Connection pooling is not supported"); }

// Write-only here: a provider connection reports what it keeps itself.
const TNumberedProp<TCRConnection> TCRConnection::NumberedProps[] = {
    {.id = prDisconnectedMode, .set = [](TCRConnection& c, const Variant& v) { c.FDisconnectedMode = v.AsBoolean(); }},
    {.id = prEnableBCD, .set = [](TCRConnection& c, const Variant& v) { c.FEnableBCD = v.AsBoolean(); }},
    {.id = prEnableFMTBCD, .set = [](TCRConnection& c, const Variant& v) { c.FEnableFMTBCD = v.AsBoolean(); }},
    {.id = prDefaultSortType, .set = [](TCRConnection& c, const Variant& v) { c.FDefaultSortType = v.AsInteger(); }},
    {.id = prHttpUrl, .set = [](TCRConnection& c, const Variant& v) { c.FHttpOptions.Url = v.AsString(); }},
    {.id = prHttpUsername, .set = [](TCRConnection& c, const Variant& v) { c.FHttpOptions.Username = v.AsString(); }},
    {.id = prHttpPassword, .set = [](TCRConnection& c, const Variant& v) { c.FHttpOptions.Password = v.AsString(); }},
    {.id = prProxyHostname,
     .set = [](TCRConnection& c, const Variant& v) { c.FHttpOptions.ProxyHostname = v.AsString(); }},
    {.id = prProxyPort, .set = [](TCRConnection& c, const Variant& v) { c.FHttpOptions.ProxyPort = v.AsInteger(); }},
    {.id = prProxyUsername,
     .set = [](TCRConnection& c, const Variant& v) { c.FHttpOptions.ProxyUsername = v.AsString(); }},
    {.id = prProxyPassword,
     .set = [](TCRConnection& c, const Variant& v) { c.FHttpOptions.ProxyPassword = v.AsString(); }},
};

void TCRConnection::SetNumberedValue(int prop, const Variant& value) {
    // A property missing from the table raises EAssertionFailed whose text is the number.
    if (!SetNumberedProp(NumberedProps, *this, prop, value)) throw EAssertionFailed(std::to_string(prop));
}

void TCRConnection::GetNumberedValue(int prop, Variant&) const {
    // The base keeps no readable property, so every read raises with the number as text.
    throw EAssertionFailed(std::to_string(prop));
}

void TCRConnection::ConnectionOpened() {
    FConnected = true;
    FOwnsHandle = true;
    FIsValid = true;
    // The value counts from the steady clock's epoch, so it is meaningful only compared with other
    // readings of the same clock.
    FConnectionTime = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace orvane
