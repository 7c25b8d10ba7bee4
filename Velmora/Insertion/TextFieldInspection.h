#pragma once

#include "platform/accessibility/AccessibilityResult.h"

#include <optional>
#include <string>

namespace velmora {

// What accessibility reports about one element.
struct TextFieldInspection {
    bool elementIsPresent = false;
    std::optional<std::string> role;
    platform::accessibility::AccessibilityResult subroleResult =
        platform::accessibility::AccessibilityResult::invalidElement;
    std::optional<std::string> subrole;
    bool selectedTextIsSettable = false;
    bool selectedTextRangeIsSettable = false;
    bool valueIsSettable = false;
    bool operator==(const TextFieldInspection&) const = default;
};

// A field's text length and the length of its selection, in UTF-16 units.
struct TextMetrics {
    int64_t characterCount = 0;
    int64_t selectedLength = 0;
    bool operator==(const TextMetrics&) const = default;
};

} // namespace velmora
