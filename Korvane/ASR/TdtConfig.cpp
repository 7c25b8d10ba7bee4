/*
 * Builds the decoder limits from explicit values and hands out one shared default record. The bins
 * are taken by value and moved in, so the caller's vector is untouched unless it was itself moved.
 */
#include "Korvane/ASR/TdtConfig.h"

#include <utility>

namespace korvane {

TdtConfig::TdtConfig(bool includeTokenDuration, std::int64_t maxSymbolsPerStep, std::vector<std::int64_t> durationBins,
                     std::int64_t blankId, std::int64_t boundarySearchFrames, std::int64_t maxTokensPerChunk,
                     std::int64_t consecutiveBlankLimit)
    : includeTokenDuration(includeTokenDuration), maxSymbolsPerStep(maxSymbolsPerStep),
      durationBins(std::move(durationBins)), blankId(blankId), boundarySearchFrames(boundarySearchFrames),
      maxTokensPerChunk(maxTokensPerChunk), consecutiveBlankLimit(consecutiveBlankLimit) {}

const TdtConfig& TdtConfig::defaultConfig() {
    // Initialisation of a local static is thread-safe, and later calls return the same object.
    static const TdtConfig config;
    return config;
}

} // namespace korvane
