#pragma once

#include <compare>

namespace korvane {

// A release number of the operating system the model runtime behaves like.
struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;

    auto operator<=>(const OperatingSystemVersion&) const = default;
};

} // namespace korvane
