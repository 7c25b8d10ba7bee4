#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

// Base of every error the application and its workers define. The
// description is the user-facing text; `what()` returns the same.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& description) : std::runtime_error(description) {}

    std::string localizedDescription() const { return what(); }
    // The error type's name, kept with the message when a failure is
    // recorded for later display.
    virtual std::string_view typeName() const noexcept = 0;
};

} // namespace velmora
