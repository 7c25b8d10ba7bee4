/*
 * Sets up and clears the buffers carried between steps.
 */
#include "Korvane/Diarizer/Sortformer/SortformerStreamingState.h"

#include <cstddef>

namespace korvane {

SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : meanSilenceEmbedding(static_cast<std::size_t>(SortformerConfig::preEncoderDims), 0.0f) {
    const auto dims = static_cast<std::size_t>(SortformerConfig::preEncoderDims);
    // Popped frames join the cache before it is compressed, so it needs room beyond spkcacheLen.
    spkcache.reserve(static_cast<std::size_t>(config.spkcacheLen + config.spkcacheUpdatePeriod) * dims);
    fifo.reserve(static_cast<std::size_t>(config.fifoLen + config.chunkLen) * dims);
}

void SortformerStreamingState::cleanup() {
    spkcache = {};
    fifo = {};
    // Leaves the mean with no elements, unlike the constructor, which gives it preEncoderDims
    // zeros.
    meanSilenceEmbedding = {};
    spkcachePreds.reset();
    fifoPreds.reset();
    spkcacheLength = 0;
    fifoLength = 0;
    silenceFrameCount = 0;
}

} // namespace korvane
