#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/SpeakerEmbedding/CampPlusModels.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace korvane {

// A unit-length speaker embedding of one speaker's recording with CAM++.
// Embeddings are computed one at a time.
class CampPlusEmbedder {
public:
    static constexpr std::size_t embeddingDim = 192;

    explicit CampPlusEmbedder(CampPlusModels models);

    // Fetches the models when they are missing and loads them.
    static std::unique_ptr<CampPlusEmbedder> load(const DownloadProgressHandler& progressHandler = {});

    // The file converted to 16 kHz mono first; conversion errors are passed on.
    std::vector<float> embed(const std::filesystem::path& audioURL);
    // 16 kHz mono samples. ASRError(processingFailed) for a missing output or
    // features of the wrong form; model errors are passed on.
    std::vector<float> embed(std::span<const float> audio);

    // The dot product over the positions both have: the cosine similarity of
    // two unit-length embeddings.
    static float cosine(std::span<const float> a, std::span<const float> b);

    // Subtracts each feature's mean over time, in place through the array's
    // strides. Public so the normalisation can be checked on its own.
    static void subtractUtteranceMean(platform::coreml::MLMultiArray& features);

private:
    CampPlusModels models_;
    std::mutex mutex_;
};

} // namespace korvane
