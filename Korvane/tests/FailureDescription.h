#pragma once

#include <exception>
#include <functional>
#include <string>

namespace korvane::testing {

// What the action threw, or "no failure" when it returned.
inline std::string describe(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

} // namespace korvane::testing
