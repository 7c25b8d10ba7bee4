#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace korvane {

// Word classes a lexical tagger can name.
enum class LexicalClass { noun, verb, adjective, adverb, pronoun, determiner, preposition, conjunction, number, other };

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
