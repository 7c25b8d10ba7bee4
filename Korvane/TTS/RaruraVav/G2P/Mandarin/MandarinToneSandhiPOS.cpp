/*
 * Changes bu and yi by the tone that follows them, then third tones, with word ranges and tags
 * deciding the exceptions. Both steps edit the caller's syllables in place and tolerate ranges
 * that run past the last syllable. The first step writes just tones 2 and 4, so the third-tone
 * step meets the same third tones that came in.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinToneSandhiPOS.h"

#include <algorithm>
#include <optional>

namespace korvane {

void MandarinToneSandhiPOS::apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                  const std::vector<WordRange>& words, const std::vector<std::string>& tags) {
    if (syllables.size() < 2) return;
    applyBuYiSandhi(syllables, words, tags);
    applyThirdToneSandhi(syllables, words);
}

void MandarinToneSandhiPOS::applyBuYiSandhi(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                            const std::vector<WordRange>& words, const std::vector<std::string>& tags) {
    std::vector<std::optional<std::size_t>> wordOf(syllables.size());
    for (std::size_t word = 0; word < words.size(); ++word)
        for (std::size_t index = words[word].first; index < std::min(words[word].second, syllables.size()); ++index)
            if (!wordOf[index]) wordOf[index] = word;

    // Going forward, each step writes just the current syllable, so `next` still has its entry
    // tone.
    for (std::size_t index = 0; index + 1 < syllables.size(); ++index) {
        auto& current = syllables[index];
        const auto& next = syllables[index + 1];
        if (current.base == "bu" && current.tone == 4 && next.tone == 4) {
            // In 是不是 the syllables on either side share the base shi, so bu stays bu4; their tones
            // are not compared.
            bool aNotA = index > 0 && syllables[index - 1].base == next.base;
            if (!aNotA) current.tone = 2;
        } else if (current.base == "yi" && current.tone == 1) {
            if (auto word = wordOf[index]) {
                const WordRange& range = words[*word];
                // A 一 that is a word by itself with the tag m keeps tone 1; a syllable in no
                // range, or a word without a tag, follows the ordinary rule.
                bool numeral = range.second - range.first == 1 && *word < tags.size() && tags[*word] == "m";
                if (numeral) continue;
            }
            if (next.tone >= 1 && next.tone <= 3)
                current.tone = 4;
            else if (next.tone == 4)
                current.tone = 2;
        }
    }
}

void MandarinToneSandhiPOS::applyThirdToneSandhi(std::vector<MandarinPinyinNormalizer::Syllable>& syllables,
                                                 const std::vector<WordRange>& words) {
    for (const WordRange& word : words) {
        std::size_t end = std::min(word.second, syllables.size());
        for (std::size_t start = word.first; start < end;) {
            if (syllables[start].tone != 3) {
                ++start;
                continue;
            }
            std::size_t last = start;
            while (last + 1 < end && syllables[last + 1].tone == 3) ++last;
            for (std::size_t index = start; index < last; ++index) syllables[index].tone = 2;
            start = last + 1;
        }
    }
    for (std::size_t word = 0; word + 1 < words.size(); ++word) {
        const WordRange& left = words[word];
        const WordRange& right = words[word + 1];
        if (left.first >= left.second || right.first >= right.second) continue;
        if (left.second > syllables.size() || right.first >= syllables.size()) continue;
        auto& last = syllables[left.second - 1];
        // Tones are read as the word pass left them: one-syllable words 3, 3, 3 become 2 2 3, but
        // a word 3 before a word 3 3, by now 2 3, stays 3.
        if (last.tone == 3 && syllables[right.first].tone == 3) last.tone = 2;
    }
}

} // namespace korvane
