#pragma once

#include "Korvane/Diarizer/Sortformer/Offline/OfflineSortformerConfig.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimelineConfig.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLComputeUnits.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace korvane {

class AudioMelSpectrogram;
class DiarizerTimeline;
struct OfflineSortformerModels;

// Diarizes a whole recording at once: mel features of the recording
// computed once, the model run over overlapping windows, every window's
// speaker columns aligned to the speakers found so far, overlapping frames
// averaged, and the merged matrix handed to a complete timeline.
class OfflineSortformerDiarizer {
public:
    // The timeline configuration must use the model's four speakers: the
    // matrix is handed over four values per frame. Throws
    // SortformerError::configurationError otherwise.
    explicit OfflineSortformerDiarizer(const OfflineSortformerConfig& config = OfflineSortformerConfig::offlineV2_1,
                                       std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    ~OfflineSortformerDiarizer();
    OfflineSortformerDiarizer(const OfflineSortformerDiarizer&) = delete;
    OfflineSortformerDiarizer& operator=(const OfflineSortformerDiarizer&) = delete;

    // Category "OfflineSortformerDiarizer".
    static const AppLogger& logger();

    const OfflineSortformerConfig& config() const { return config_; }
    const DiarizerTimelineConfig& timelineConfig() const { return timelineConfig_; }
    bool isAvailable() const;

    // Loading runs outside the lock, so a failed load keeps the earlier set.
    void initialize(const std::filesystem::path& modelPath, platform::coreml::MLComputeUnits computeUnits);
    void initializeFromHuggingFace(platform::coreml::MLComputeUnits computeUnits,
                                   const DownloadProgressHandler& progressHandler = {});
    void initialize(const OfflineSortformerModels& models);

    // Mono samples; an absent source rate means they are at the model's rate.
    // Calls on one diarizer run one at a time.
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate = std::nullopt);
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL);

private:
    std::vector<float> normalizeSamples(std::span<const float> samples, std::optional<double> sourceSampleRate) const;

    OfflineSortformerConfig config_;
    DiarizerTimelineConfig timelineConfig_;
    std::unique_ptr<AudioMelSpectrogram> melSpectrogram_;
    mutable std::mutex lock_;
    std::unique_ptr<OfflineSortformerModels> models_;
};

} // namespace korvane
