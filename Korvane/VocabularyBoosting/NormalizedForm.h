#pragma once

#include <compare>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// The comparison form of a vocabulary term or of one of its aliases.
struct NormalizedForm {
    // Never empty.
    std::string normalized;
    // The pieces of `normalized` between single spaces.
    int wordCount = 0;
    // The alias as written in the vocabulary; absent for the term's own text.
    std::optional<std::string> matchedAlias;

    bool operator==(const NormalizedForm&) const = default;
    auto operator<=>(const NormalizedForm&) const = default;
};

// Identifies a term by what it was written as, so that two terms with the
// same text but different aliases keep separate forms.
struct TermFormKey {
    std::string text;
    // The term's own aliases, in order; empty when it has none.
    std::vector<std::string> aliases;

    bool operator==(const TermFormKey&) const = default;
    auto operator<=>(const TermFormKey&) const = default;
};

} // namespace korvane
