#pragma once

#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <vector>

namespace korvane {

// The tone changes of spoken Mandarin over a run of syllables: 不 and 一
// before other tones, and runs of third tones. No state.
struct MandarinToneSandhi {
    static void apply(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
};

} // namespace korvane
