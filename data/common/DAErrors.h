// The provider-independent database errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/Classes.h"
#include "runtime/SysUtils.h"

namespace orvane {

// Generic dataset and connection errors.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// The base of the provider errors: an error number and the object that
// caused the error (borrowed, may be null).
class EDAError : public EDatabaseError {
public:
    EDAError(int errorCode, std::string message, TObject* component = nullptr)
        : EDatabaseError(std::move(message)), FErrorCode(errorCode), FComponent(component) {}

    int ErrorCode() const { return FErrorCode; }
    TObject* Component() const { return FComponent; }
    void SetComponent(TObject* component) { FComponent = component; }

    // The error means that the connection to the server is lost.
    virtual bool MeansConnectionLost() const { return false; }
    // The error is a unique-key violation.
    virtual bool MeansKeyViolation() const { return false; }

    // A copy of the same dynamic class, for an owner that keeps the error
    // after the handler that caught it has returned.
    virtual std::shared_ptr<EDAError> Clone() const { return std::make_shared<EDAError>(*this); }
    // Raises a copy of the same dynamic class.
    [[noreturn]] virtual void Raise() const { throw *this; }

private:
    int FErrorCode;
    TObject* FComponent;
};

// The cause of a lost connection: what the connection was doing.
enum TConnLostCause : uint8_t {
    clUnknown,
    clExecute,
    clOpen,
    clRefresh,
    clApply,
    clServiceQuery,
    clTransStart,
    clConnectionApply,
    clConnect,
};

// Raised after a successful reconnect when the caller is to repeat its
// operation.
class EFailOver : public Exception {
public:
    explicit EFailOver(TConnLostCause cause) : Exception(), FConnLostCause(cause) {}
    TConnLostCause ConnLostCause() const { return FConnLostCause; }

private:
    TConnLostCause FConnLostCause;
};

// Raised by a transport while connecting, with a ready message.
class SocketException : public Exception {
public:
    using Exception::Exception;
};

// Raises EDatabaseError; a component with a non-empty name prefixes the
// message as "%s: %s".
[[noreturn]] void DatabaseError(const std::string& message, const TComponent* component = nullptr);

}  // namespace orvane
