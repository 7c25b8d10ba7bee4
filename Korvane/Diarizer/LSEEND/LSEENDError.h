#pragma once

#include "Korvane/Error.h"

#include <string>

namespace korvane {

// The one error type of the LS-EEND family. It adds no text of its own: the
// carried message is the whole description.
class LSEENDError : public Error {
public:
    enum class Kind {
        initializationFailed,
        inferenceFailed,
        invalidInputSize,
        notInitialized,
    };

    LSEENDError(Kind kind, std::string message);

    static LSEENDError initializationFailed(std::string message);
    static LSEENDError inferenceFailed(std::string message);
    static LSEENDError invalidInputSize(std::string message);
    static LSEENDError notInitialized();

    Kind kind() const { return kind_; }
    // Empty for `notInitialized`.
    const std::string& message() const { return message_; }
    std::string_view typeName() const noexcept override { return "LSEENDError"; }

private:
    Kind kind_;
    std::string message_;
};

} // namespace korvane
