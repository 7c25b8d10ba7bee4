#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::ui {

// The top-level window that has the keyboard focus, as the window system
// names it: its identifier tells one window of a program from another, its
// class tells programs apart that show nothing of themselves elsewhere.
struct ActiveWindow {
    // The window system's identifier of the window (an X window).
    std::uint64_t identifier = 0;
    // The process that owns it, as the window says; absent where it does not.
    std::optional<std::int32_t> processIdentifier;
    // The class and the instance the program gives its windows ("XTerm",
    // "xterm").
    std::optional<std::string> className;
    std::optional<std::string> instanceName;
    bool operator==(const ActiveWindow&) const = default;
};

} // namespace platform::ui
