#pragma once

#include <stdexcept>
#include <string>

namespace platform::input {

// A keyboard or pointer facility of the display that could not be set up.
class InputError : public std::runtime_error {
public:
    enum class Kind {
        // No connection to the display server.
        noDisplay,
        // The server lacks a needed extension (XInput 2.2, XTest).
        missingExtension,
        // The server refused a key grab, usually because another client
        // holds the same combination; `status()` is the protocol error code.
        grabRefused,
        // The key has no key code in the server's keyboard map.
        unknownKey,
    };

    InputError(Kind kind, int status, const std::string& message)
        : std::runtime_error(message), kind_(kind), status_(status) {}

    Kind kind() const { return kind_; }
    int status() const { return status_; }

private:
    Kind kind_;
    int status_;
};

} // namespace platform::input
