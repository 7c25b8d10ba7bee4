#pragma once

#include "platform/text/LexicalClass.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace korvane {

// Word classes a lexical tagger can name.
using LexicalClass = platform::text::LexicalClass;

// Reads the lexical class of a word inside a text, the way a
// natural-language tagger with a lexical-class scheme does.
class LexicalTagger {
public:
    virtual ~LexicalTagger() = default;
    // The class of the word that starts at byte `offset` of `text`; nothing
    // when the tagger cannot tell.
    virtual std::optional<LexicalClass> wordTag(std::string_view text, std::size_t offset) const = 0;
};

} // namespace korvane
