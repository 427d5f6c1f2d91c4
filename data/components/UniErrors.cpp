/*
 * Wraps a provider's EDAError by copying its code, message and component (0, empty and none when
 * the inner error is null) and asking it whether the connection was lost or a key was violated.
 */
#include "data/components/UniErrors.h"

namespace orvane {

EUniError::EUniError(const EDAError& inner) : EUniError(inner.Clone()) {}

EUniError::EUniError(std::shared_ptr<EDAError> inner)
    : EDAError(inner ? inner->ErrorCode() : 0, inner ? inner->Message() : std::string(),
               inner ? inner->Component() : nullptr),
      FInnerError(std::move(inner)) {}

bool EUniError::MeansConnectionLost() const {
    return FInnerError && FInnerError->MeansConnectionLost();
}

bool EUniError::MeansKeyViolation() const { return FInnerError && FInnerError->MeansKeyViolation(); }

}  // namespace orvane
