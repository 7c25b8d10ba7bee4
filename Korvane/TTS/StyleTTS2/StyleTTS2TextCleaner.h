#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Maps phoneme strings to the symbol ids of the StyleTTS2 text encoder: the
// pad, 16 punctuation marks, the Latin letters and 108 IPA symbols, 177 in
// all. A symbol is one user-perceived character (the apostrophe with a
// syllabic mark below is one), and characters match by canonical
// equivalence, so a decomposed letter finds its precomposed symbol.
struct StyleTTS2TextCleaner {
    StyleTTS2TextCleaner() = delete;

    static constexpr std::string_view padSymbol = "$";
    // Space last.
    static const std::string& punctuation();
    static const std::string& letters();
    static const std::string& ipaLetters();

    // The pad, the punctuation, the letters and the IPA symbols, in this
    // order: the symbol at index i has id i.
    static const std::vector<std::string>& symbols();
    // Symbol (in NFC) to id; built once.
    static const std::map<std::string, std::int32_t, std::less<>>& dictionary();
    static int vocabularySize();

    // The id 0 first when `prependPad`, then the id of every character found
    // in the dictionary; other characters are skipped.
    static std::vector<std::int32_t> encode(std::string_view text, bool prependPad);
};

} // namespace korvane
