#pragma once

#include "Korvane/ITN/LexicalTagger.h"
#include "platform/text/LexicalTagger.h"

#include <filesystem>

namespace korvane {

// The platform's English tagger: ICU's words, a closed-class list and the
// WordNet word classes shipped beside the program, with a few rules over
// the neighbouring words ("to dash" is a verb, "a dash" a noun). The lexicon
// is read on the first question that needs it; without it the tagger reads
// nouns by their determiners alone and logs a warning once.
class DefaultLexicalTagger final : public LexicalTagger {
public:
    // The lexicon in the program's resource folder.
    DefaultLexicalTagger();
    explicit DefaultLexicalTagger(std::filesystem::path lexiconFile);

    std::optional<LexicalClass> wordTag(std::string_view text, std::size_t offset) const override;

private:
    platform::text::LexicalTagger tagger_;
};

} // namespace korvane
