/*
 * Produces the segmentation and embedding model pair, either through the model hub or straight
 * from two bundles on disk. The hub route has a single implementation, download, to which load and
 * downloadIfNeeded forward; it settles folder and configuration, lets the hub do the work, then
 * has fromLoadedModels pick the pair out of the result. loadLocal bypasses the hub and builds both
 * models itself. Both routes stamp the elapsed time last, so a failure throws before any pair is
 * returned.
 */
#include "Korvane/Diarizer/Classic/DiarizerModels.h"

#include "Korvane/Diarizer/Core/DiarizerError.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/Elapsed.h"

#include <chrono>
#include <cstdlib>
#include <vector>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

const std::set<std::string>& DiarizerModels::requiredModelNames() {
    return ModelNames::Diarizer::requiredModels();
}

fs::path DiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer);
}

MLModelConfiguration DiarizerModels::defaultConfiguration() {
    const bool onCI = std::getenv("CI") != nullptr;
    return MLModelConfigurationUtils::defaultConfiguration(onCI ? MLComputeUnits::cpuAndNeuralEngine
                                                                : MLComputeUnits::all);
}

DiarizerModels DiarizerModels::download(const std::optional<fs::path>& to,
                                        const std::optional<MLModelConfiguration>& configuration,
                                        const DownloadProgressHandler& progressHandler) {
    const AppLogger logger("DiarizerModels");
    logger.info("Checking for diarizer models...");
    // The steady clock keeps the duration right even if the system time is changed during a long
    // download.
    const auto start = std::chrono::steady_clock::now();
    fs::path folder = to.value_or(defaultModelsDirectory());
    // A path with a trailing separator has an empty filename, and its parent_path only strips that
    // separator. Without this step "models/x/" would give the hub "models/x" as its root instead
    // of "models", and the repository's folder would be added one level too deep.
    if (folder.has_parent_path() && folder.filename().empty()) folder = folder.parent_path();
    const MLModelConfiguration chosen = configuration.value_or(defaultConfiguration());
    const std::set<std::string>& names = requiredModelNames();
    // The hub adds the repository's folder to the root it is given.
    const ModelHub::LoadedModels loaded =
        ModelHub::loadModels(Repo::diarizer, std::vector<std::string>(names.begin(), names.end()), folder.parent_path(),
                             chosen.computeUnits, std::nullopt, DownloadConfig::defaultConfig, progressHandler);
    DiarizerModels models = fromLoadedModels(loaded);
    models.compilationDuration = secondsSince(start);
    return models;
}

DiarizerModels DiarizerModels::load(const std::optional<fs::path>& from,
                                    const std::optional<MLModelConfiguration>& configuration,
                                    const DownloadProgressHandler& progressHandler) {
    // Not limited to what is on disk: this takes the same hub route as download, so it may fetch
    // too.
    return download(from.value_or(defaultModelsDirectory()), configuration, progressHandler);
}

DiarizerModels DiarizerModels::downloadIfNeeded(const std::optional<fs::path>& to,
                                                const std::optional<MLModelConfiguration>& configuration,
                                                const DownloadProgressHandler& progressHandler) {
    // No check happens here; whether anything must be fetched is left to the hub.
    return download(to, configuration, progressHandler);
}

DiarizerModels DiarizerModels::loadLocal(const fs::path& localSegmentationModel, const fs::path& localEmbeddingModel,
                                         const std::optional<MLModelConfiguration>& configuration) {
    const AppLogger logger("DiarizerModels");
    logger.info("Loading predownloaded models");
    const MLModelConfiguration chosen = configuration.value_or(defaultConfiguration());
    const auto start = std::chrono::steady_clock::now();
    DiarizerModels models;
    // Should the second model fail to load, the shared pointer releases this one as the exception
    // leaves.
    models.segmentationModel = std::make_shared<const MLModel>(localSegmentationModel, chosen);
    models.embeddingModel = std::make_shared<const MLModel>(localEmbeddingModel, chosen);
    models.compilationDuration = secondsSince(start);
    return models;
}

DiarizerModels DiarizerModels::fromLoadedModels(const ModelHub::LoadedModels& loaded) {
    const auto segmentation = loaded.find(std::string(ModelNames::Diarizer::segmentationFile));
    const auto embedding = loaded.find(std::string(ModelNames::Diarizer::embeddingFile));
    // An entry holding a null model counts as missing, so callers never receive a half-filled
    // pair. Other entries in the map are ignored.
    if (segmentation == loaded.end() || segmentation->second == nullptr || embedding == loaded.end() ||
        embedding->second == nullptr)
        throw DiarizerError::modelDownloadFailed();
    // The duration stays 0 here; download fills it in afterwards.
    DiarizerModels models;
    models.segmentationModel = segmentation->second;
    models.embeddingModel = embedding->second;
    return models;
}

} // namespace korvane
