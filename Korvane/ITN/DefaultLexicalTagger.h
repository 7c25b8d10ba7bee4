#pragma once

#include "Korvane/ITN/LexicalTagger.h"

namespace korvane {

// A small tagger for English dictation without a language model: a word is
// a noun after a determiner, a possessive or a number word, or before "of";
// any other word gets no tag.
class DefaultLexicalTagger final : public LexicalTagger {
public:
    std::optional<LexicalClass> wordTag(std::string_view text, std::size_t offset) const override;
};

} // namespace korvane
