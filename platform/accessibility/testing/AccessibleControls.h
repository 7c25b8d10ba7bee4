#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What a screen reader finds of another program. Each call walks the
// accessibility tree in a process of its own, the walker, bounded: a walk
// that does not come back in time has the walker's stacks printed, is ended,
// says so on standard error and reads as nothing found, so the check that
// waited on it fails with its own message instead of hanging.

namespace platform::accessibility::testing {

// A control of another program as a screen reader finds it, with where it
// is on the screen, so that a test can press it as a user would.
struct ControlOnScreen {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool showing = false;
    bool enabled = false;
};

// The first control of the program `processIdentifier` whose role is named
// `role` (AT-SPI's role names: "push button", "check box", ...) and whose
// accessible name is `name`; nothing when the program shows none.
std::optional<ControlOnScreen> findControl(int32_t processIdentifier, std::string_view role, std::string_view name);

// An element of another program as a screen reader walks them: its role
// (AT-SPI's role name) and its accessible name.
struct AccessibleNode {
    std::string role;
    std::string name;
    bool operator==(const AccessibleNode&) const = default;
};

// Every element of the program `processIdentifier` in the order a screen
// reader reads them: depth first, each element before its children, the
// children in their order. Empty when the program shows none.
std::vector<AccessibleNode> accessibleElements(int32_t processIdentifier);

// An element of another program with what it holds: where it is on the
// screen, the names of the labels in it (at any depth, shown or not) in the
// order a screen reader reads them, and its other elements that have a name
// (its buttons, say) with where they are.
struct AccessibleGroup {
    ControlOnScreen place;
    std::vector<std::string> labels;
    std::vector<std::pair<AccessibleNode, ControlOnScreen>> controls;
};

// Every element of the program `processIdentifier` that holds a control of
// `role` and `name` among its children (the rows of a list that each offer
// a "Copy" button, say), in the order a screen reader reads them.
std::vector<AccessibleGroup> groupsHolding(int32_t processIdentifier, std::string_view role, std::string_view name);

// Does, as a screen reader does, the first action (the press) of the shown
// push button `name` of a window of the program `processIdentifier` that
// also holds an element named `besides`, for a desktop where the test has
// no pointer of its own. False when no such window shows one, or the
// button refused.
bool pressButtonBeside(int32_t processIdentifier, std::string_view name, std::string_view besides);

// The walker this build made.
std::filesystem::path accessibleControlsWalkerProgram();

} // namespace platform::accessibility::testing
