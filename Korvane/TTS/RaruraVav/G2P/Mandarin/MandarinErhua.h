#pragma once

#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace korvane {

// Decides whether a word's final 儿 (兒) is the rhotic suffix of the syllable
// before it (玩儿) or a syllable of its own (女儿), and folds suffixes into
// their syllables. No state; the word lists are built once on first use.
struct MandarinErhua {
    static const std::set<std::string, std::less<>>& mustErhua();
    static const std::set<std::string, std::less<>>& notErhua();

    // `word` and `preceding` are lists of characters; `preceding` holds the
    // characters before the word in the current stretch.
    static bool isSuffix(const std::vector<std::string>& word, const std::vector<std::string>& preceding);
    // Keeps `slashes` (one flag per syllable) aligned: a separator that
    // stood before a removed 儿 moves to the syllable after it.
    static void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, std::vector<bool>& slashes);
    static void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);

private:
    // The removed indices, highest first.
    static std::vector<std::size_t> mergeReportingRemovals(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
};

} // namespace korvane
