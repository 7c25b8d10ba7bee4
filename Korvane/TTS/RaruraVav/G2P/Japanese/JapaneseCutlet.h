#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvane {

struct JapaneseTokenizer;

// Japanese text to the phoneme alphabet of the Kokoro Japanese voices:
// rewriting (range tildes, digits read in hiragana), tokenizing, merging
// word-list entries, mapping kana to phonemes and laying out the spacing.
// Stateless; the tables are built once on first use and only read.
struct JapaneseCutlet {
    struct Word {
        std::string surface;
        // The reading in hiragana.
        std::string hira;
        // 6: read through `hira`; 3: a symbol mapped character by character;
        // anything else is silent unless the surface is ASCII.
        int charType = 0;
    };

    // Kana, kana digraphs and punctuation to phonemes.
    static const std::unordered_map<std::string, std::string>& kanaTable();

    // One word to phonemes, possibly empty.
    static std::string romajiWord(const Word& word);

    // The whole text to one spaced phoneme string; empty for empty text.
    static std::string phonemize(std::string_view text, const JapaneseTokenizer& tokenizer,
                                 const std::unordered_set<std::string>& words);

    // The rewriting before tokenization: 〜/～ before a digit becomes から,
    // small katakana extensions become full size, NFKC, and every ASCII
    // digit run becomes a space and its hiragana reading.
    static std::string normalize(std::string_view text);

    // Half-width katakana runs become full width (a sound mark joins its
    // kana), ～ before a digit becomes 〜; nothing else is touched.
    static std::string foldingHalfWidthForms(std::string_view text);
};

} // namespace korvane
