#pragma once

#include "Korvane/Error.h"

namespace korvane {

// Thrown by a blocking operation whose stop token was triggered while it
// waited; it carries nothing else.
class CancellationError : public Error {
public:
    CancellationError() : Error("The operation was cancelled.") {}

    std::string_view typeName() const noexcept override { return "CancellationError"; }
};

} // namespace korvane
