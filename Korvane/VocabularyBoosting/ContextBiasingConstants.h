#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

// The minimum similarity and context-biasing weight a session falls back on
// for a vocabulary of a given size.
struct VocabSizeConfig {
    float minSimilarity = 0;
    float cbw = 0;

    bool operator==(const VocabSizeConfig&) const = default;
};

// The tuning values of vocabulary boosting, in one place so that the
// spotter, the rescorer and the loaders agree on them.
struct ContextBiasingConstants {
    static constexpr int wildcardTokenId = -1;
    static constexpr int defaultBlankId = 1024;
    static constexpr float defaultMinSpotterScore = -15.0f;
    static constexpr float defaultMinVocabCtcScore = -12.0f;
    static constexpr float ctcTemperature = 1.0f;
    static constexpr float blankBias = 0.0f;
    static constexpr float minSimilarityFloor = 0.5f;
    static constexpr float defaultMinSimilarity = 0.52f;
    static constexpr float defaultMinCombinedConfidence = 0.54f;
    static constexpr float lengthRatioThreshold = 0.75f;
    static constexpr float shortWordSimilarity = 0.8f;
    static constexpr int shortWordMaxLength = 4;
    static constexpr float stopwordSpanSimilarity = 0.85f;
    static constexpr float confidentWordMinConfidence = 0.99f;
    static constexpr float closeSpellingSimilarity = 0.8f;
    static constexpr float defaultCbw = 3.0f;
    static constexpr float defaultAlpha = 0.5f;
    static constexpr double defaultMarginSeconds = 0.1;
    static constexpr int largeVocabThreshold = 10;
    static constexpr int extraLargeVocabThreshold = 100;
    static constexpr int baselineTokenCountForThreshold = 3;
    static constexpr float thresholdRelaxationPerToken = 1.0f;
    static constexpr int defaultReferenceTokenCount = 3;
    static constexpr bool defaultUseAdaptiveThresholds = true;
    static constexpr bool useBkTree = false;
    static constexpr int bkTreeMaxDistance = 3;

    // Tunable from the environment without a rebuild. Each read looks at the
    // environment again, so a change during the run shows at the next read;
    // an unset or malformed value gives the default.
    static std::int64_t defaultShortTermCbwTaperPivot();       // "KORV_CBW_TAPER_PIVOT", 1
    static float defaultShortTermCbwTaperExponent();           // "KORV_CBW_TAPER_EXP", 2.0
    static float defaultSpotterRescueMinSimilarity();          // "KORV_SPOTTER_MIN_SIM", 0.0
    static float defaultSpotterRescueMultiWordMinSimilarity(); // "KORV_SPOTTER_MIN_SIM_MULTI", 0.0
    static bool defaultSpotterRescueEnabled();                 // "KORV_SPOTTER_RESCUE", true

    // Band edges belong to the lower band: 10 terms are small, 100 middle.
    static VocabSizeConfig rescorerConfig(std::int64_t vocabSize);

private:
    static std::optional<std::int64_t> envInt(const std::string& name);
    static std::optional<float> envFloat(const std::string& name);
    static std::optional<bool> envBool(const std::string& name);
};

} // namespace korvane
