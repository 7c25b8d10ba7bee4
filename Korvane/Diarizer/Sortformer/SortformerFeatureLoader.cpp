/*
 * Computes the features of the whole clip once, in the constructor, and then hands them out window
 * by window. Each call to next() starts where the previous core ended, so cores never overlap
 * while their contexts may. There is no rewind: a second pass needs a new loader.
 */
#include "Korvane/Diarizer/Sortformer/SortformerFeatureLoader.h"

#include "Korvane/Audio/AudioMelSpectrogram.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace korvane {

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config, std::span<const float> audio)
    : lc_(config.chunkLeftContext * SortformerConfig::subsamplingFactor),
      rc_(config.chunkRightContext * SortformerConfig::subsamplingFactor),
      chunkLen_(config.chunkLen * SortformerConfig::subsamplingFactor), melFeatures_(SortformerConfig::melFeatures) {
    // The models were trained on this front end whatever the configuration's
    // mel fields say, so its parameters are fixed here. It lives only for
    // this clip.
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, AudioMelSpectrogram::defaultPreemph, 1, std::ldexp(1.0f, -24),
                            AudioMelSpectrogram::LogFloorMode::additive, false, std::nullopt, std::nullopt);
    AudioMelSpectrogram::FlatResult features =
        mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
    featSeq_ = std::move(features.mel);
    featLength_ = features.melLength;
    featSeqLength_ = features.numFrames;
    // Rounds up so a partial last chunk counts: 10 frames in chunks of 4 give (10 + 3) / 4 = 3.
    numChunks_ = chunkLen_ > 0 ? (featLength_ + chunkLen_ - 1) / chunkLen_ : 0;
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::next() {
    const int end = std::min(startFeat_ + chunkLen_, featLength_);
    endFeat_ = end;
    // Also ends at once for an empty clip or a zero chunk length.
    if (startFeat_ >= end) {
        return std::nullopt;
    }
    Chunk chunk;
    chunk.leftOffset = std::min(lc_, startFeat_);
    chunk.rightOffset = std::min(rc_, featLength_ - end);
    const auto width = static_cast<std::size_t>(melFeatures_);
    const auto first = static_cast<std::size_t>(startFeat_ - chunk.leftOffset) * width;
    const auto last = std::min(static_cast<std::size_t>(end + chunk.rightOffset) * width, featSeq_.size());
    chunk.chunkFeatures.assign(featSeq_.begin() + static_cast<std::ptrdiff_t>(first),
                               featSeq_.begin() + static_cast<std::ptrdiff_t>(last));
    const int frames = static_cast<int>(chunk.chunkFeatures.size() / width);
    // Counts the frames that featSeqLength_ covers from the window's first frame on. With
    // featSeqLength_ 10, start 8, left context 2 and 6 copied frames, that is min(6, 4) = 4.
    chunk.chunkLength = std::max(0, std::min(frames, featSeqLength_ - startFeat_ + chunk.leftOffset));
    startFeat_ = end;
    return chunk;
}

} // namespace korvane
