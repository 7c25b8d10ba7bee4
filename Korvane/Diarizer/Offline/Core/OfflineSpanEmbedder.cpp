/*
 * Serializes span embedding behind one mutex and builds the extractor on the first request.
 */
#include "Korvane/Diarizer/Offline/Core/OfflineSpanEmbedder.h"

#include "Korvane/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"

namespace korvane {

OfflineSpanEmbedder::OfflineSpanEmbedder(OfflineDiarizerModels models, OfflineDiarizerConfig config)
    : models_(std::move(models)), config_(std::move(config)) {}

// Defined here because the header only forward-declares the extractor, and unique_ptr needs the
// complete type to delete it.
OfflineSpanEmbedder::~OfflineSpanEmbedder() = default;

std::vector<std::vector<float>> OfflineSpanEmbedder::embedSpans(const AudioSampleSource& audioSource,
                                                                const std::vector<std::pair<double, double>>& spans) {
    std::lock_guard guard(lock_);
    if (!extractor_) {
        // No PLDA transform is passed, since embedSpans never reads one. If construction throws,
        // `extractor_` stays null and the next request tries again.
        extractor_ = std::make_unique<OfflineEmbeddingExtractor>(models_.fbankModel, models_.embeddingModel,
                                                                 std::nullopt, config_);
    }
    return extractor_->embedSpans(audioSource, spans);
}

bool OfflineSpanEmbedder::hasExtractor() const {
    std::lock_guard guard(lock_);
    return extractor_ != nullptr;
}

} // namespace korvane
