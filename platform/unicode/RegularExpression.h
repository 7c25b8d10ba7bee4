#pragma once

#include "platform/unicode/Utf16Range.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::unicode {

// A compiled ICU regular expression over UTF-8 text. Match ranges are in
// UTF-16 code units of the searched text. Immutable once made, so one
// expression may be used from several threads at once.
class RegularExpression {
public:
    struct Options {
        bool caseInsensitive = false;
    };

    // Nothing when `pattern` is not a valid ICU pattern.
    static std::optional<RegularExpression> make(std::string_view pattern, Options options);
    static std::optional<RegularExpression> make(std::string_view pattern) { return make(pattern, Options{}); }

    // A pattern that matches `text` literally, every character of it.
    static std::string escapedPattern(std::string_view text);

    const std::string& pattern() const;

    // The non-overlapping matches in `text`, from the start, in order. An
    // empty match advances the search by one character.
    std::vector<Utf16Range> matches(std::string_view text) const;

    // The first match that lies within `range` of `text` (UTF-16 units; a
    // range past the end is cut at the end).
    std::optional<Utf16Range> firstMatch(std::string_view text, Utf16Range range) const;

    struct Compiled;

private:
    explicit RegularExpression(std::shared_ptr<const Compiled> compiled);

    std::shared_ptr<const Compiled> compiled_;
};

} // namespace platform::unicode
