#pragma once

#include "Korvane/Diarizer/Sortformer/SortformerConfig.h"
#include "Korvane/ModelHub/DownloadProgress.h"
#include "Korvane/Shared/AppLogger.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace korvane {

class ANEMemoryOptimizer;

// The streaming Sortformer network with its six inputs allocated once and
// overwritten by every chunk. Copies share the model and the arrays, so runs
// on one set and its copies must not overlap.
struct SortformerModels {
    struct MainModelOutput {
        // As the model returns them, flattened.
        std::vector<float> predictions;
        // Frame after frame of preEncoderDims values; may hold more rows
        // than are valid.
        std::vector<float> chunkEmbeddings;
        int chunkLength = 0;
    };

    // The chunk geometry a bundle declares in its own metadata.
    struct EmbeddedConfig {
        int chunkLen = 0;
        int chunkLeftContext = 0;
        int chunkRightContext = 0;
        int fifoLen = 0;
        int spkcacheLen = 0;
        bool operator==(const EmbeddedConfig&) const = default;
    };

    std::shared_ptr<const platform::coreml::MLModel> mainModel;
    double compilationDuration = 0;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    std::shared_ptr<platform::coreml::MLMultiArray> chunkArray;
    std::shared_ptr<platform::coreml::MLMultiArray> chunkLengthArray;
    std::shared_ptr<platform::coreml::MLMultiArray> fifoArray;
    std::shared_ptr<platform::coreml::MLMultiArray> fifoLengthArray;
    std::shared_ptr<platform::coreml::MLMultiArray> spkcacheArray;
    std::shared_ptr<platform::coreml::MLMultiArray> spkcacheLengthArray;

    // Category "SortformerModels".
    static const AppLogger& logger();

    SortformerModels(const SortformerConfig& config, std::shared_ptr<const platform::coreml::MLModel> main,
                     double compilationDuration);

    // Compiles the model package at `mainModelPath` and loads the result.
    static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                 std::optional<platform::coreml::MLComputeUnits> computeUnits = std::nullopt);
    // Fetches the configuration's bundle into `<base>/sortformer` when the
    // cache lacks it, then loads it.
    static SortformerModels loadFromHuggingFace(const SortformerConfig& config,
                                                const std::optional<std::filesystem::path>& cacheDirectory = {},
                                                std::optional<platform::coreml::MLComputeUnits> computeUnits = {},
                                                const DownloadProgressHandler& progressHandler = {},
                                                std::stop_token stopToken = {});

    // Large fp16 high-context heads stay off the accelerator compiler on
    // machines under 8 GiB, where it takes minutes; the memory is the
    // machine's unless given (unknown memory counts as enough).
    static platform::coreml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config);
    static platform::coreml::MLComputeUnits recommendedComputeUnits(const SortformerConfig& config,
                                                                    std::optional<std::uint64_t> physicalMemoryBytes);
    static platform::coreml::MLModelConfiguration defaultConfiguration();

    std::optional<EmbeddedConfig> embeddedConfig() const;

    MainModelOutput runMainModel(const std::vector<float>& chunk, int chunkLength, const std::vector<float>& spkcache,
                                 int spkcacheLength, const std::vector<float>& fifo, int fifoLength,
                                 const SortformerConfig& config) const;
};

} // namespace korvane
