#pragma once

#include "Korvane/Audio/AudioSampleSource.h"
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizerModels.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace korvane {

class OfflineEmbeddingExtractor;

// Embeds caller-chosen spans of a recording with the loaded filterbank and
// embedding models, one request at a time. The extractor is built on the
// first request and kept for every later one.
class OfflineSpanEmbedder {
public:
    OfflineSpanEmbedder(OfflineDiarizerModels models, OfflineDiarizerConfig config);
    ~OfflineSpanEmbedder();

    // One embedding per half-open span in seconds, in span order, without
    // PLDA features.
    std::vector<std::vector<float>> embedSpans(const AudioSampleSource& audioSource,
                                               const std::vector<std::pair<double, double>>& spans);

    // Whether the extractor has been built.
    bool hasExtractor() const;

private:
    mutable std::mutex lock_;
    OfflineDiarizerModels models_;
    OfflineDiarizerConfig config_;
    std::unique_ptr<OfflineEmbeddingExtractor> extractor_;
};

} // namespace korvane
