#pragma once

#include "Korvane/TTS/RaruraVav/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <map>
#include <string>
#include <vector>

namespace korvane {

// What the Mandarin pipeline asks of its polyphone model: for characters
// with several readings, the reading the sentence calls for. Kept apart from
// the model itself so the pipeline builds and runs without the model runtime.
class MandarinPolyphoneDisambiguator {
public:
    virtual ~MandarinPolyphoneDisambiguator() = default;

    // `targets` are positions in `chars`; `dictReadings` holds their
    // dictionary readings. Returns a bopomofo label (tone mark or digit) for
    // each target the model decides; may throw.
    virtual std::map<int, std::string>
    disambiguate(const std::vector<std::string>& chars, const std::vector<int>& targets,
                 const std::map<int, std::vector<MandarinPinyinNormalizer::Syllable>>& dictReadings) = 0;
};

} // namespace korvane
