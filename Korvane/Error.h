#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace korvane {

// Base of every error the speech package defines. The description is the
// English text callers show; `what()` returns the same.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& description) : std::runtime_error(description) {}

    std::string localizedDescription() const { return what(); }
    // The error type's name, for logs and recorded failures.
    virtual std::string_view typeName() const noexcept = 0;
};

} // namespace korvane
