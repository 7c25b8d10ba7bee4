#pragma once

#include "platform/accessibility/TextRange.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// What the text around the insertion point may change about a dictated
// text: the dictation's language and the user's custom vocabulary.
struct InsertionAdaptation {
    std::optional<std::string> languageIdentifier;
    std::vector<std::string> vocabulary;
    bool operator==(const InsertionAdaptation&) const = default;
};

// The four reads of a field's text around its selection, bound to one
// element.
struct FieldTextReads {
    std::function<std::optional<platform::accessibility::TextRange>()> selectedRange;
    std::function<std::optional<int64_t>()> characterCount;
    std::function<std::optional<std::string>(platform::accessibility::TextRange)> stringForRange;
    std::function<std::optional<std::string>()> stringValue;
};

// Adapts a text to the field it goes into (a leading space, a lower-cased
// first word) from the field's surroundings, read through `reads` within the
// reader's own time limit. The application binds the insertion-context rules
// here; without a binding the text is inserted as given.
using InsertionContextAdapter = std::function<std::string(const std::string& text, const FieldTextReads& reads,
                                                          const InsertionAdaptation& adaptation)>;

} // namespace velmora
