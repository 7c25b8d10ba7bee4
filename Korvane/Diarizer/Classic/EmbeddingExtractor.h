#pragma once

#include "Korvane/ML/ANEMemoryOptimizer.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLModel.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace korvane {

// Runs the speaker-embedding model over one chunk: one 256-value embedding
// per local speaker, each given as a per-frame activity mask. The model
// takes a batch of three 10-second windows ("waveform" [3, 160000]) and
// three masks ("mask" [3, F]); only the first row of each is filled and
// only the first row of "embedding" is read.
class EmbeddingExtractor {
public:
    static constexpr std::int64_t windowSamples = 160000;
    static constexpr std::int64_t embeddingSize = 256;
    static constexpr std::int64_t batchRows = 3;

    explicit EmbeddingExtractor(std::shared_ptr<const platform::coreml::MLModel> embeddingModel);

    // One embedding per mask, in order; a mask whose activity (sum) is below
    // the threshold gets zeros without a model run, as does a run without an
    // "embedding" output. Audio shorter than the window is repeated to fill
    // it, and each mask's frames over real audio are repeated alike. Array
    // and prediction failures are thrown; nothing gathered is returned then.
    std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                  const std::vector<std::vector<float>>& masks,
                                                  float minActivityThreshold);

private:
    void fillWaveformBuffer(std::span<const float> audio, platform::coreml::MLMultiArray& buffer);
    std::vector<float> extractEmbeddingOptimized(const std::shared_ptr<platform::coreml::MLMultiArray>& output,
                                                 std::int64_t speakerIndex);

    std::shared_ptr<const platform::coreml::MLModel> wespeakerModel_;
    AppLogger logger_{"EmbeddingExtractor"};
    ANEMemoryOptimizer memoryOptimizer_;
};

} // namespace korvane
