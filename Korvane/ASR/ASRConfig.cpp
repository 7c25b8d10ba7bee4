/*
 * Builds the settings record, raising two values to their lower bounds on the way in, and holds
 * the shared default. The bounds are applied only here: the fields stay public, and a later
 * assignment is not checked.
 */
#include "Korvane/ASR/ASRConfig.h"

#include <cmath>
#include <utility>

namespace korvane {

// NaN needs its own test because NaN < 0.5 is false and would pass through. A gap of 0.2 becomes
// 0.5, while 0.75 stays.
ASRConfig::ASRConfig(std::int64_t sampleRate, TdtConfig tdtConfig, std::int64_t encoderHiddenSize,
                     std::int64_t parallelChunkConcurrency, bool streamingEnabled, std::int64_t streamingThreshold,
                     std::optional<bool> melChunkContext, bool dualDecodeArbitration, bool seamGapRepair,
                     double seamGapRepairMinGapSeconds, bool seamTimingRealignment)
    : sampleRate(sampleRate), tdtConfig(std::move(tdtConfig)), encoderHiddenSize(encoderHiddenSize),
      parallelChunkConcurrency(parallelChunkConcurrency < 2 ? 1 : parallelChunkConcurrency),
      streamingEnabled(streamingEnabled), streamingThreshold(streamingThreshold),
      melChunkContextOverride(melChunkContext), dualDecodeArbitration(dualDecodeArbitration),
      seamGapRepair(seamGapRepair),
      seamGapRepairMinGapSeconds(std::isnan(seamGapRepairMinGapSeconds) || seamGapRepairMinGapSeconds < 0.5
                                     ? 0.5
                                     : seamGapRepairMinGapSeconds),
      seamTimingRealignment(seamTimingRealignment) {}

const ASRConfig& ASRConfig::defaultConfig() {
    // Initialised once, even when several threads make the first call.
    static const ASRConfig config;
    return config;
}

} // namespace korvane
