#pragma once

#include "Korvane/Diarizer/Nemotron3/Nemotron3Config.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3StreamingState.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLPredictionOptions.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace korvane {

class ANEMemoryOptimizer;

// The loaded Nemotron-3 diarization network with everything one streaming
// step needs. Inputs and output buffers are allocated once and overwritten
// by every step; copies share them, so steps of one set must not overlap.
struct Nemotron3Models {
    struct Output {
        std::vector<float> predictions;
        std::vector<float> highResPredictions;
        std::vector<float> chunkEmbeddings;
        int chunkLength = 0;
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
    };

    static constexpr std::string_view weightsRelease = "ga-2026-09-23";
    static constexpr std::string_view weightsMarkerFileName = ".korvane-nemotron3-weights";
    static constexpr std::string_view silenceEmbeddingFileName = "learnable_sil_emb.bin";
    static constexpr std::string_view projectionFileName = "pre_encode_proj_t.bin";
    static constexpr std::size_t projectionBytes = 1024 * 512 * 4;

    std::shared_ptr<const platform::coreml::MLModel> model;
    std::vector<float> silenceEmbedding;
    std::optional<std::vector<float>> preEncodeProjection;
    double compilationDuration = 0;
    std::shared_ptr<platform::coreml::MLMultiArray> chunkArray;
    std::shared_ptr<platform::coreml::MLMultiArray> chunkLengthArray;
    std::shared_ptr<platform::coreml::MLMultiArray> spkcacheArray;
    std::shared_ptr<platform::coreml::MLMultiArray> spkcacheLengthArray;
    std::shared_ptr<platform::coreml::MLMultiArray> fifoArray;
    std::shared_ptr<platform::coreml::MLMultiArray> fifoLengthArray;
    std::shared_ptr<platform::coreml::MLMultiArray> packedArray;
    std::shared_ptr<platform::coreml::MLMultiArray> attnBiasArray;
    std::shared_ptr<platform::coreml::MLMultiArray> outputMaskArray;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    std::shared_ptr<platform::coreml::MLMultiArray> predsBacking;
    std::shared_ptr<platform::coreml::MLMultiArray> hiresBacking;
    std::shared_ptr<platform::coreml::MLMultiArray> embsBacking;
    std::shared_ptr<platform::coreml::MLPredictionOptions> predictionOptions;

    // Category "Nemotron3Models".
    static const AppLogger& logger();

    // Fetches what the cache lacks into `<base>/nemotron-3-diarization` and
    // loads from there. `progressHandler` sees the bundle's download only; a
    // stop request ends a download with the hub client's cancellation.
    static Nemotron3Models loadFromHuggingFace(const Nemotron3Config& config,
                                               const std::optional<std::filesystem::path>& cacheDirectory,
                                               platform::coreml::MLComputeUnits computeUnits,
                                               const DownloadProgressHandler& progressHandler = {},
                                               std::stop_token stopToken = {});
    // The bundle and side assets directly in `directory`; no network.
    static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& directory,
                                platform::coreml::MLComputeUnits computeUnits);

    Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<const platform::coreml::MLModel> model,
                    std::vector<float> silenceEmbedding, std::optional<std::vector<float>> preEncodeProjection,
                    double compilationDuration);

    Output run(const std::vector<float>& chunk, int chunkLength, const Nemotron3StreamingState& state,
               const Nemotron3Config& config) const;
    Output runSplit(const std::vector<float>& chunk, int chunkLength, const Nemotron3StreamingState& state,
                    const Nemotron3Config& config) const;

    // Dense row-major values of any layout and element type.
    static std::vector<float> floats(const platform::coreml::MLMultiArray& array);

    // Removes the repository folder unless its marker names the current
    // weights release.
    static void discardStaleCache(const std::filesystem::path& repositoryFolder);
    static std::shared_ptr<platform::coreml::MLMultiArray> outputBacking(const platform::coreml::MLModel& model,
                                                                         const std::string& name,
                                                                         const std::vector<std::int64_t>& shape);

private:
    static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& modelURL,
                                const std::filesystem::path& assetsDirectory,
                                platform::coreml::MLComputeUnits computeUnits);
    std::unique_ptr<platform::coreml::MLFeatureProvider>
    predict(const platform::coreml::MLFeatureProvider& input) const;
    static std::vector<float> floatsViaSubscript(const platform::coreml::MLMultiArray& array, std::int64_t count);
};

} // namespace korvane
