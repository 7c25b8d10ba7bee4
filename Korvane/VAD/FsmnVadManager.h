#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/VAD/FsmnVadModels.h"
#include "Korvane/VAD/FsmnVadSegment.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace korvane {

// Voice activity with the FSMN models: silence probabilities per 10 ms frame
// over windows of 30.52 s, then the frame rule. Keeps nothing between calls;
// operations run one at a time.
class FsmnVadManager {
public:
    // Scorer input lengths in frames.
    static constexpr std::array<std::int64_t, 4> buckets = {512, 1024, 2048, 3072};
    static constexpr std::int64_t windowSamples = 488320;
    static constexpr std::int64_t samplesPerFrame = 160;

    explicit FsmnVadManager(FsmnVadModels models);

    // Loads from the models folder, fetching what is missing or incomplete
    // and, when a load fails for a reason the cache may be to blame, purging
    // the folder and fetching it once more (never in offline mode).
    static std::unique_ptr<FsmnVadManager> load(const DownloadProgressHandler& progressHandler = {});
    // The same with another models root (holding "fsmn-vad").
    static std::unique_ptr<FsmnVadManager> load(const std::filesystem::path& modelsRoot,
                                                const DownloadProgressHandler& progressHandler = {});

    std::vector<FsmnVadSegment> detect(const std::filesystem::path& audioURL);
    std::vector<FsmnVadSegment> detect(std::span<const float> audio);

    // The frame rule over silence probabilities.
    static std::vector<FsmnVadSegment> decide(std::span<const float> silence);

    const FsmnVadModels& models() const { return models_; }

private:
    std::vector<float> silenceProbabilities(std::span<const float> audio) const;
    std::vector<float> windowProbabilities(std::span<const float> window) const;

    FsmnVadModels models_;
    std::mutex mutex_;
};

} // namespace korvane
