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

// The same, saying "no error" when the body returned.
inline std::string failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// The message of the `Error` the body throws, or "no failure" when it
// returns.
template <class Error>
std::string failureAs(const std::function<void()>& body) {
    try {
        body();
    } catch (const Error& error) {
        return error.what();
    }
    return "no failure";
}

// What the body gave, or "error: " and the message of what it threw: one
// text for the rows of a table whose cases end either way.
inline std::string resultOrFailure(const std::function<std::string()>& body) {
    try {
        return body();
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

} // namespace korvane::testing
