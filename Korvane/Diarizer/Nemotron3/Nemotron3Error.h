#pragma once

#include "Korvane/Error.h"

#include <string>

namespace korvane {

// The one error type of the Nemotron-3 family: a fixed prefix per case
// followed directly by the text the failing step chose.
class Nemotron3Error : public Error {
public:
    enum class Kind {
        modelLoadFailed,
        inferenceFailed,
        invalidState,
    };

    Nemotron3Error(Kind kind, std::string message);

    static Nemotron3Error modelLoadFailed(std::string message);
    static Nemotron3Error inferenceFailed(std::string message);
    static Nemotron3Error invalidState(std::string message);

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    std::string_view typeName() const noexcept override { return "Nemotron3Error"; }

    static std::string describe(Kind kind, const std::string& message);

private:
    Kind kind_;
    std::string message_;
};

} // namespace korvane
