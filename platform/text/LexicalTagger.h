#pragma once

#include "platform/text/LexicalClass.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

class WordClassLexicon;

// Lexical classes of English words in running text, the way a
// natural-language tagger with a lexical-class scheme answers them: words
// come from ICU's word breaking, closed-class words (determiners, pronouns,
// prepositions, conjunctions, auxiliaries, number words) from a list of our
// own, and the open classes a word can take from the WordNet lexicon. An
// open-class word gets a class only where its neighbours in the same clause
// decide among them:
// - after "to", a modal or auxiliary ("can", "will", "don't", "I'll") or a
//   subject pronoun ("I", "we", "they"): a verb;
// - after a determiner, a possessive or an ordinal, with at most two words
//   between that can be adjectives: a noun (an adjective where the word
//   cannot be a noun, or can be an adjective and a noun follows);
// - before "of": a noun;
// - first in its clause and before a determiner or possessive: a verb.
// Anywhere else it gets none. The lexicon is mapped on the first question
// that needs it, never before; without it (a missing or damaged file) every
// open-class word counts as a possible noun only, so the noun rules still
// hold and the verb rules never fire, and the warning is given once.
// Safe to use from several threads.
class LexicalTagger {
public:
    using Warning = std::function<void(const std::string&)>;

    // The lexicon at `lexiconFile`, or the running program's own
    // (`WordClassLexicon::programFile()`) when it is absent.
    explicit LexicalTagger(std::optional<std::filesystem::path> lexiconFile = std::nullopt, Warning warning = {});
    ~LexicalTagger();
    LexicalTagger(const LexicalTagger&) = delete;
    LexicalTagger& operator=(const LexicalTagger&) = delete;

    // The class of the word that holds byte `offset` of the UTF-8 `text`;
    // nothing between words or where the tagger cannot tell.
    std::optional<LexicalClass> wordTag(std::string_view text, std::size_t offset) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace platform::text
