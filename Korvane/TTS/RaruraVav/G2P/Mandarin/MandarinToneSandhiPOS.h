#pragma once

#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

// Tone sandhi informed by word ranges and part-of-speech tags, for callers
// that have them: 是不是 keeps bu4, a numeral 一 keeps its first tone, and
// third tones change inside words before they change across them.
struct MandarinToneSandhiPOS {
    // Half-open syllable index ranges, one per word in sentence order.
    using WordRange = std::pair<std::size_t, std::size_t>;

    // `words` and `tags` have one entry per word.
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables, const std::vector<WordRange>& words,
                      const std::vector<std::string>& tags);

private:
    static void applyBuYiSandhi(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                const std::vector<WordRange>& words, const std::vector<std::string>& tags);
    static void applyThirdToneSandhi(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                     const std::vector<WordRange>& words);
};

} // namespace korvane
