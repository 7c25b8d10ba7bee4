#pragma once

#include "platform/foundation/JsonCoding.h"

#include <string>
#include <tuple>

namespace velmora {

// A spoken shortcut and the text that replaces it in every transcript.
struct TextSnippet {
    std::string shortcut;
    // May hold line feeds.
    std::string replacement;

    // The lookup key of the shortcut; empty when it does not normalise.
    std::string id() const;

    bool operator==(const TextSnippet&) const = default;

    static constexpr auto jsonFields() {
        return std::tuple{platform::foundation::jsonField("shortcut", &TextSnippet::shortcut),
                          platform::foundation::jsonField("replacement", &TextSnippet::replacement)};
    }
};

} // namespace velmora

template <>
struct std::hash<velmora::TextSnippet> {
    std::size_t operator()(const velmora::TextSnippet& snippet) const noexcept {
        const std::size_t first = std::hash<std::string>{}(snippet.shortcut);
        return first ^
               (std::hash<std::string>{}(snippet.replacement) + 0x9e3779b97f4a7c15ull + (first << 6) + (first >> 2));
    }
};
