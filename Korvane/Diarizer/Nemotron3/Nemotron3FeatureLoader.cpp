/*
 * Walks through a finished mel matrix one core chunk at a time and copies out each core with as
 * much left and right context as the clip has there. Each window gets a buffer of full capacity,
 * zero past its real frames, and startFeat carries the position between calls.
 */
#include "Korvane/Diarizer/Nemotron3/Nemotron3FeatureLoader.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace korvane {

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config& config, std::vector<float> featSeq,
                                               int featLength, int featSeqLength)
    : lcMel(config.subsamplingFactor * config.chunkLeftContext),
      rcMel(config.subsamplingFactor * config.chunkRightContext), coreMel(config.subsamplingFactor * config.chunkLen),
      melFeatures(config.melFeatures), capacityMel(config.chunkMelFrames()), featSeq(std::move(featSeq)),
      featLength(featLength), featSeqLength(featSeqLength) {}

std::optional<Nemotron3FeatureLoader::Window> Nemotron3FeatureLoader::next() {
    if (startFeat >= featLength) {
        return std::nullopt;
    }
    const int end = std::min(startFeat + coreMel, featLength);
    Window window;
    // With lcMel 8, coreMel 16, rcMel 8 and 40 frames, the windows span frames 0 to 24, 8 to 40
    // and 24 to 40.
    window.leftOffset = std::min(lcMel, startFeat);
    window.rightOffset = std::min(featLength - end, rcMel);
    const int begin = startFeat - window.leftOffset;
    const int frames = end + window.rightOffset - begin;
    const std::size_t width = static_cast<std::size_t>(melFeatures);

    window.features.assign(static_cast<std::size_t>(capacityMel) * width, 0.0f);
    std::copy_n(featSeq.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(begin) * width),
                static_cast<std::ptrdiff_t>(static_cast<std::size_t>(frames) * width), window.features.begin());
    // Counted from begin, so left context is included; a window starting past featSeqLength gets
    // 0.
    window.length = std::max(0, std::min(frames, featSeqLength - startFeat + window.leftOffset));
    startFeat = end;
    return window;
}

} // namespace korvane
