#pragma once

#include "worker-protocol/Error.h"

namespace velmora {

// Thrown by a blocking operation of the application whose stop token was
// triggered; it carries nothing else and is never shown to the user.
class CancellationError : public Error {
public:
    CancellationError() : Error("Der Vorgang wurde abgebrochen.") {}

    std::string_view typeName() const noexcept override { return "CancellationError"; }
};

} // namespace velmora
