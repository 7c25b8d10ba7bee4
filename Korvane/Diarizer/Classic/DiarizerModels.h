#pragma once

#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace korvane {

// The classic diarizer's loaded model pair: speaker segmentation
// ("pyannote_segmentation.mlmodelc": "audio" [1, 1, 160000] to "segments"
// [1, F, 7]) and speaker embedding ("wespeaker_v2.mlmodelc": "waveform"
// [3, 160000] and "mask" [3, F] to "embedding" rows of 256), with the time
// their loading took.
struct DiarizerModels {
    std::shared_ptr<const platform::coreml::MLModel> segmentationModel;
    std::shared_ptr<const platform::coreml::MLModel> embeddingModel;
    // Seconds from the start of the load to both models in hand, any
    // download and compilation included.
    double compilationDuration = 0;

    static const std::set<std::string>& requiredModelNames();
    // The diarizer repository's folder under the package's model root.
    static std::filesystem::path defaultModelsDirectory();
    // Low-precision GPU accumulation allowed; CPU and Neural Engine when the
    // environment has "CI" (any value), all compute units otherwise.
    static platform::coreml::MLModelConfiguration defaultConfiguration();

    // Finds or fetches both bundles in `to` (default: defaultModelsDirectory())
    // through the model hub with its recovery, and loads them with the
    // configuration's compute units (nothing else of it reaches the hub).
    // Hub failures are passed on; DiarizerError(modelDownloadFailed) when
    // the hub's result lacks a bundle.
    static DiarizerModels
    download(const std::optional<std::filesystem::path>& to = std::nullopt,
             const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
             const DownloadProgressHandler& progressHandler = {});
    static DiarizerModels
    load(const std::optional<std::filesystem::path>& from = std::nullopt,
         const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
         const DownloadProgressHandler& progressHandler = {});
    static DiarizerModels
    downloadIfNeeded(const std::optional<std::filesystem::path>& to = std::nullopt,
                     const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt,
                     const DownloadProgressHandler& progressHandler = {});
    // Two compiled bundles already on disk, loaded with the whole
    // configuration, segmentation first; loading errors are passed on.
    static DiarizerModels
    loadLocal(const std::filesystem::path& localSegmentationModel, const std::filesystem::path& localEmbeddingModel,
              const std::optional<platform::coreml::MLModelConfiguration>& configuration = std::nullopt);

    // The pair out of what the hub loaded (without a duration);
    // DiarizerError(modelDownloadFailed) when either bundle is missing.
    static DiarizerModels fromLoadedModels(const ModelHub::LoadedModels& loaded);
};

// The namespace under which the diarizer's Core ML pieces were grouped;
// it holds nothing.
struct CoreMLDiarizer {
    CoreMLDiarizer() = delete;
};

} // namespace korvane
