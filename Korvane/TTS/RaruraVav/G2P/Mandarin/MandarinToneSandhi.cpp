/*
 * Changes tones in place in two passes over neighbouring syllables, first bu and yi by the tone
 * after them, then runs of third tones; the first pass writes just 2 or 4, so it neither makes nor
 * breaks a third-tone run.
 */
#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinToneSandhi.h"

namespace korvane {

void MandarinToneSandhi::apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables) {
    if (syllables.size() < 2) return;
    // Each decision reads the next syllable's tone as it was on entry: 不一样
    // reads bu4 yi2, not bu2.
    std::vector<int> entryTones;
    entryTones.reserve(syllables.size());
    for (const auto& syllable : syllables) entryTones.push_back(syllable.tone);
    for (std::size_t index = 1; index < syllables.size(); ++index) {
        auto& before = syllables[index - 1];
        int next = entryTones[index];
        if (before.base == "bu" && before.tone == 4 && next == 4) {
            before.tone = 2;
        } else if (before.base == "yi" && before.tone == 1) {
            if (next >= 1 && next <= 3)
                before.tone = 4;
            else if (next == 4)
                before.tone = 2;
        }
    }
    for (std::size_t start = 0; start < syllables.size();) {
        if (syllables[start].tone != 3) {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end + 1 < syllables.size() && syllables[end + 1].tone == 3) ++end;
        // Tones 3 3 3 become 2 2 3: the last of a run keeps its tone, and a lone third tone gives
        // an empty loop.
        for (std::size_t index = start; index < end; ++index) syllables[index].tone = 2;
        start = end + 1;
    }
}

} // namespace korvane
