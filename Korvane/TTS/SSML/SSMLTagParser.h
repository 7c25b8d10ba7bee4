#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvane {

// One recognised element: phoneme, sub or say-as, with the byte range of
// the whole element (start tag to end tag) in the parsed text.
struct SSMLParsedTag {
    struct Phoneme {
        std::string alphabet;
        std::string ph;
        std::string content;
        bool operator==(const Phoneme&) const = default;
    };
    struct Sub {
        std::string alias;
        std::string content;
        bool operator==(const Sub&) const = default;
    };
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
        bool operator==(const SayAs&) const = default;
    };
    using TagType = std::variant<Phoneme, Sub, SayAs>;

    TagType type;
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const SSMLParsedTag&) const = default;
};

// Finds the three SSML elements the synthesizers understand, matched in any
// letter case. An element with a required attribute missing, or whose
// content holds "<", is not recognised.
namespace SSMLTagParser {

// The elements of the text, the last one first.
std::vector<SSMLParsedTag> parse(std::string_view text);

} // namespace SSMLTagParser

} // namespace korvane
