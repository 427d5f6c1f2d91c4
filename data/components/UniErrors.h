// The error the connection, SQL and dataset components raise: it wraps the
// provider's error and answers through it.
#pragma once

#include <memory>

#include "data/common/DAErrors.h"

namespace orvane {

class EUniError : public EDAError {
public:
    // Takes a copy of the inner error of its dynamic class and owns it.
    explicit EUniError(const EDAError& inner);
    // Shares the inner error; with a non-owning pointer this is the wrapper
    // handed to an error event for the duration of the call.
    explicit EUniError(std::shared_ptr<EDAError> inner);

    const EDAError* InnerError() const { return FInnerError.get(); }

    bool MeansConnectionLost() const override;
    bool MeansKeyViolation() const override;
    std::shared_ptr<EDAError> Clone() const override { return std::make_shared<EUniError>(*this); }
    [[noreturn]] void Raise() const override { throw *this; }

private:
    std::shared_ptr<EDAError> FInnerError;
};

}  // namespace orvane
