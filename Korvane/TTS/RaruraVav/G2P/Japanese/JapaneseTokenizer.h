#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class JapaneseMecabDictionary;

// Splits Japanese text into words along the cheapest path through a lattice
// of dictionary words and unknown words guessed from character categories,
// the way MeCab does with the same dictionary. White space never becomes a
// word. Holds only the immutable dictionary, so any thread may call it.
struct JapaneseTokenizer {
    struct Word {
        std::string surface;
        // From the dictionary's feature text; empty for unknown words.
        std::string pron;
        std::string kana;
        // The char.bin category index of the word's first character.
        int charType = 0;
        bool isUnknown = false;
        bool operator==(const Word&) const = default;
    };

    explicit JapaneseTokenizer(std::shared_ptr<const JapaneseMecabDictionary> dictionary);

    // The words in text order; empty for an empty text or when no path
    // reaches the end of it.
    std::vector<Word> tokenize(std::string_view text) const;

    std::shared_ptr<const JapaneseMecabDictionary> dictionary;
};

} // namespace korvane
