#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Maps the transcript's language onto the spell checker's languages.
struct SpellingLanguagePolicy {
    // The available languages to check in, in their own order and spelling:
    // the one that equals the identifier (ignoring case and "_" against
    // "-"); otherwise those of the same base language, and only region-less
    // ones when a region or script was asked for. Empty for no, a blank or
    // the automatic identifier.
    static std::vector<std::string> resolve(const std::optional<std::string>& identifier,
                                            const std::vector<std::string>& availableLanguages);
};

} // namespace velmora
