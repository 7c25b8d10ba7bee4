#pragma once

#include "platform/unicode/Utf16Range.h"

#include <functional>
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
        // "^" and "$" match at the start and end of every line as well.
        bool anchorsMatchLines = false;
    };

    // One match: the whole match at index 0, then every capture group;
    // a group that took no part in the match has no range.
    struct Match {
        std::vector<std::optional<Utf16Range>> groups;
    };

    // Given the texts of a match's groups (index 0 the whole match, an empty
    // text for a group that took no part), the replacement, or nothing to
    // leave the match in place.
    using Rewrite = std::function<std::optional<std::string>(const std::vector<std::string>& groups)>;

    // Nothing when `pattern` is not a valid ICU pattern.
    static std::optional<RegularExpression> make(std::string_view pattern, Options options);
    static std::optional<RegularExpression> make(std::string_view pattern) { return make(pattern, Options{}); }

    // A pattern that matches `text` literally, every character of it.
    static std::string escapedPattern(std::string_view text);

    const std::string& pattern() const;

    // The non-overlapping matches in `text`, from the start, in order. An
    // empty match advances the search by one character.
    std::vector<Utf16Range> matches(std::string_view text) const;

    // Like matches, with the range of every capture group.
    std::vector<Match> matchesWithGroups(std::string_view text) const;

    // `text` with every match replaced as `rewrite` decides. The matches are
    // all found in the original text first and rewritten from the last one
    // backwards, so a replacement never shifts a range still to be visited
    // and groups are always read from the original. Without a match the text
    // comes back as it was.
    std::string replacingMatches(std::string_view text, const Rewrite& rewrite) const;

    // The first match that lies within `range` of `text` (UTF-16 units; a
    // range past the end is cut at the end).
    std::optional<Utf16Range> firstMatch(std::string_view text, Utf16Range range) const;

    struct Compiled;

private:
    explicit RegularExpression(std::shared_ptr<const Compiled> compiled);

    std::shared_ptr<const Compiled> compiled_;
};

} // namespace platform::unicode
