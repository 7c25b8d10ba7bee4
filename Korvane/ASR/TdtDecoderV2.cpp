/*
 * Adapts a configuration to the models with the smaller blank id by rebuilding it with that one
 * setting replaced.
 */
#include "Korvane/ASR/TdtDecoderV2.h"

#include <utility>

namespace korvane {

ASRConfig TdtDecoderV2::adaptConfigForV2(const ASRConfig& config) {
    if (config.tdtConfig.blankId == blankId) return config;
    const TdtConfig& tdt = config.tdtConfig;
    TdtConfig adapted(tdt.includeTokenDuration, tdt.maxSymbolsPerStep, tdt.durationBins, blankId,
                      tdt.boundarySearchFrames, tdt.maxTokensPerChunk, tdt.consecutiveBlankLimit);
    // Arguments are positional, so a setting added to ASRConfig has to be passed on here too, or
    // the adapted configuration may lose it.
    return ASRConfig(config.sampleRate, std::move(adapted), config.encoderHiddenSize, config.parallelChunkConcurrency,
                     config.streamingEnabled, config.streamingThreshold, config.melChunkContextOverride,
                     config.dualDecodeArbitration, config.seamGapRepair, config.seamGapRepairMinGapSeconds,
                     config.seamTimingRealignment);
}

} // namespace korvane
