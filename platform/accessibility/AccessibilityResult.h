#pragma once

namespace platform::accessibility {

// The result of one accessibility call. The numbers are those that other
// desktops' accessibility interfaces report, so that a log line reads the
// same wherever the field came from.
enum class AccessibilityResult : int {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidElement = -25202,
    cannotComplete = -25204,
    attributeUnsupported = -25205,
    notImplemented = -25208,
    apiDisabled = -25211,
    noValue = -25212,
};

} // namespace platform::accessibility
