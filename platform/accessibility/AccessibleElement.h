#pragma once

#include "platform/accessibility/AccessibilityResult.h"
#include "platform/accessibility/TextRange.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::accessibility {

// One user-interface element of another application, as its accessibility
// interface reports it. Every read may fail or time out; a failure reads as
// an absent value or a false flag. Roles use the common names "AXTextField",
// "AXTextArea", "AXComboBox" for the three kinds of text input, so that the
// rules that judge a field do not depend on one desktop's vocabulary.
class AccessibleElement {
public:
    virtual ~AccessibleElement() = default;

    // The process that owns the element.
    virtual std::optional<int32_t> processIdentifier() const = 0;
    virtual std::optional<std::string> role() const = 0;
    // The subrole with the result of reading it; a secure (password) field
    // has a subrole that contains "secure".
    struct SubroleRead {
        AccessibilityResult result = AccessibilityResult::failure;
        std::optional<std::string> value;
    };
    virtual SubroleRead subrole() const = 0;
    virtual bool isSelectedTextSettable() const = 0;
    virtual bool isSelectedTextRangeSettable() const = 0;
    virtual bool isValueSettable() const = 0;

    // The whole text of the field.
    virtual std::optional<std::string> value() const = 0;
    // The length of the text in UTF-16 units.
    virtual std::optional<int64_t> numberOfCharacters() const = 0;
    virtual std::optional<TextRange> selectedTextRange() const = 0;
    virtual std::optional<std::string> stringForRange(TextRange range) const = 0;
    // Replaces the selection (or inserts at the caret) with `text`.
    virtual AccessibilityResult setSelectedText(std::string_view text) = 0;

    // Bounds every later call on this element.
    virtual void setMessagingTimeout(double seconds) = 0;
    // Whether both handles name the same element.
    virtual bool isEqual(const AccessibleElement& other) const = 0;
};

} // namespace platform::accessibility
