/*
 * Raises EDatabaseError, prefixing the message with the component's name when the component has
 * one.
 */
#include "data/common/DAErrors.h"

namespace orvane {

void DatabaseError(const std::string& message, const TComponent* component) {
    if (component && !component->Name().empty())
        throw EDatabaseError(Format("%s: %s", {component->Name(), message}));
    throw EDatabaseError(message);
}

}  // namespace orvane
