#pragma once

#include "Korvane/Diarizer/Sortformer/Offline/OfflineSortformerConfig.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLComputeUnits.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::coreml {
class MLModel;
class MLMultiArray;
} // namespace platform::coreml

namespace korvane {

class ANEMemoryOptimizer;

// The offline Sortformer model with its two inputs allocated once and
// rewritten by every window. Copies share the model and the arrays, so runs
// on one record and its copies must not overlap.
struct OfflineSortformerModels {
    std::shared_ptr<const platform::coreml::MLModel> mainModel;
    double compilationDuration = 0;
    OfflineSortformerConfig config;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    // "mel": [1, melFeatures, windowMelFrames], band major.
    std::shared_ptr<platform::coreml::MLMultiArray> melArray;
    // "mel_length": [1], 32-bit integer.
    std::shared_ptr<platform::coreml::MLMultiArray> melLengthArray;

    // Category "OfflineSortformerModels".
    static const AppLogger& logger();

    OfflineSortformerModels(const OfflineSortformerConfig& config,
                            std::shared_ptr<const platform::coreml::MLModel> main, double compilationDuration);

    // A path not ending in ".mlmodelc" is compiled first.
    static OfflineSortformerModels load(const OfflineSortformerConfig& config, const std::filesystem::path& modelPath,
                                        platform::coreml::MLComputeUnits computeUnits);
    // Fetches only the configuration's bundle into `<root>/sortformer` when
    // the cache lacks it, then loads it.
    static OfflineSortformerModels loadFromHuggingFace(const OfflineSortformerConfig& config,
                                                       const std::optional<std::filesystem::path>& cacheDirectory,
                                                       platform::coreml::MLComputeUnits computeUnits,
                                                       const DownloadProgressHandler& progressHandler = {});

    // The bundle's model in a hub result (ModelHub::LoadedModels);
    // SortformerError::modelLoadFailed when the result lacks it.
    static std::shared_ptr<const platform::coreml::MLModel>
    requireBundle(const std::map<std::string, std::shared_ptr<const platform::coreml::MLModel>>& loaded,
                  const std::string& bundle);

    // Runs one window: `melTimeMajor` holds `validMelFrames` frames of
    // `melFeatures` values one after another; at most a window's worth is
    // used. Returns "speaker_preds" flattened, frame major. Refuses a buffer
    // shorter than the frames it claims rather than read past it.
    std::vector<float> runOffline(std::span<const float> melTimeMajor, int validMelFrames) const;
};

} // namespace korvane
