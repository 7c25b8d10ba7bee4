/*
 * Builds the streaming configurations and derives frame counts from them. The public constructor
 * adjusts inconsistent lengths, while the presets go through a private one that stores values
 * untouched. Each preset is a function-local static, built on first use and shared by reference
 * afterwards. The variant lookup returns these presets, and the compatibility check compares a
 * configuration with them.
 */
#include "Korvane/Diarizer/Sortformer/SortformerConfig.h"

#include <algorithm>

namespace korvane {

// With 3 silence frames per speaker and 4 speakers the cache cannot go below (3+1)*4 = 16 rows, so
// a request for 10 becomes 16.
SortformerConfig::SortformerConfig(std::optional<Variant> modelVariant, ModelPrecision precision, int chunkLen,
                                   int chunkLeftContext, int chunkRightContext, int fifoLen, int spkcacheLen,
                                   int spkcacheUpdatePeriod, float silenceThreshold, int spkcacheSilFramesPerSpk,
                                   float predScoreThreshold, float scoresBoostLatest, float strongBoostRate,
                                   float weakBoostRate, float minPosScoresRate, bool debugMode)
    : modelVariant(modelVariant), precision(precision), chunkLen(std::max(chunkLen, 1)),
      chunkLeftContext(chunkLeftContext), chunkRightContext(chunkRightContext), fifoLen(fifoLen),
      spkcacheLen(std::max(spkcacheLen, (spkcacheSilFramesPerSpk + 1) * numSpeakers)),
      spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpk), debugMode(debugMode), silenceThreshold(silenceThreshold),
      predScoreThreshold(predScoreThreshold), scoresBoostLatest(scoresBoostLatest), strongBoostRate(strongBoostRate),
      weakBoostRate(weakBoostRate), minPosScoresRate(minPosScoresRate) {
    // The parameters hide the members of the same name, so `this->` is needed to read the adjusted
    // chunkLen. With a chunk of 6 and a FIFO of 40, a period of 100 becomes 46 and a period of 2
    // becomes 6. The outer max makes the chunk length win if the bounds ever cross.
    this->spkcacheUpdatePeriod =
        std::max(this->chunkLen, std::min(spkcacheUpdatePeriod, this->fifoLen + this->chunkLen));
}

// Whatever is not listed keeps its in-class default, such as a left context of 1 and a cache of
// 188.
SortformerConfig::SortformerConfig(Stored, Variant variant, int chunkLen, int chunkRightContext, int fifoLen,
                                   int spkcacheUpdatePeriod)
    : modelVariant(variant), chunkLen(chunkLen), chunkRightContext(chunkRightContext), fifoLen(fifoLen),
      spkcacheUpdatePeriod(spkcacheUpdatePeriod) {}

const SortformerConfig& SortformerConfig::defaultPreset() {
    static const SortformerConfig preset{Stored{}, Variant::fastV2_1, 6, 7, 40, 31};
    return preset;
}

const SortformerConfig& SortformerConfig::fastV2() {
    static const SortformerConfig preset{Stored{}, Variant::fastV2, 6, 7, 40, 31};
    return preset;
}

const SortformerConfig& SortformerConfig::fastV2_1() {
    static const SortformerConfig preset{Stored{}, Variant::fastV2_1, 6, 7, 40, 31};
    return preset;
}

const SortformerConfig& SortformerConfig::balancedV2() {
    static const SortformerConfig preset{Stored{}, Variant::balancedV2, 6, 7, 188, 144};
    return preset;
}

const SortformerConfig& SortformerConfig::balancedV2_1() {
    static const SortformerConfig preset{Stored{}, Variant::balancedV2_1, 6, 7, 188, 144};
    return preset;
}

// The period of 340 equals the chunk length, the lowest value the public constructor would accept.
const SortformerConfig& SortformerConfig::highContextV2() {
    static const SortformerConfig preset{Stored{}, Variant::highContextV2, 340, 40, 40, 340};
    return preset;
}

const SortformerConfig& SortformerConfig::highContextV2_1() {
    static const SortformerConfig preset{Stored{}, Variant::highContextV2_1, 340, 40, 40, 340};
    return preset;
}

const SortformerConfig& SortformerConfig::efficientV2_1() {
    static const SortformerConfig preset{Stored{}, Variant::efficientV2_1, 25, 7, 40, 31};
    return preset;
}

float SortformerConfig::frameDurationSeconds() const {
    // 160 * 8 / 16000 gives 0.08; converting before dividing avoids an integer result of 0.
    return static_cast<float>(melStride) * static_cast<float>(subsamplingFactor) / static_cast<float>(sampleRate);
}

int SortformerConfig::chunkMelFrames() const {
    // The default preset gives (6+1+7)*8 = 112 mel frames.
    return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor;
}

int SortformerConfig::coreFrames() const {
    return chunkLen * subsamplingFactor;
}

bool SortformerConfig::isCompatible(const SortformerConfig& other) const {
    // Only the sum of core and contexts is compared, so a chunk of 7 with right context 6 matches
    // 6 with 7. Thresholds and the update period play no part.
    return chunkMelFrames() == other.chunkMelFrames() && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
}

namespace ModelNames::Sortformer {

const SortformerConfig& defaultConfiguration(Variant variant) {
    switch (variant) {
    case Variant::fastV2:
        return SortformerConfig::fastV2();
    case Variant::fastV2_1:
        return SortformerConfig::fastV2_1();
    case Variant::balancedV2:
        return SortformerConfig::balancedV2();
    case Variant::balancedV2_1:
        return SortformerConfig::balancedV2_1();
    case Variant::highContextV2:
        return SortformerConfig::highContextV2();
    case Variant::highContextV2_1:
        return SortformerConfig::highContextV2_1();
    case Variant::efficientV2_1:
        // This case leaves the switch to reach the final return, which also gives a value outside
        // the enumeration a defined result.
        break;
    }
    return SortformerConfig::efficientV2_1();
}

bool isCompatible(Variant variant, const SortformerConfig& config) {
    // The two fast presets share one geometry and accept each other's configuration. The efficient
    // one differs from them by its 264 mel frames per chunk against 112.
    return defaultConfiguration(variant).isCompatible(config);
}

} // namespace ModelNames::Sortformer

} // namespace korvane
