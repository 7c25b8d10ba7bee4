/*
 * Finds, fetches and loads the detector's two models. The repository's folder name is added to the
 * models root, and a completeness check on that folder decides whether a download is needed before
 * loading. Loading from a given folder directly skips both the check and the download.
 */
#include "Korvane/VAD/FsmnVadModels.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ML/BundleOrPackageLoading.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/ModelCache.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelNames.h"

#include <string>
#include <system_error>

namespace korvane {

namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;

std::shared_ptr<const MLModel> loadModel(const fs::path& folder, std::string_view name, MLComputeUnits units) {
    return requireBundleOrPackage(folder, name, MLModelConfigurationUtils::defaultConfiguration(units), "FSMN-VAD");
}

} // namespace

const AppLogger& FsmnVadModels::logger() {
    // Created on first use and shared by later calls; C++ makes this initialisation thread-safe.
    static const AppLogger logger("FsmnVadModels");
    return logger;
}

fs::path FsmnVadModels::modelsRoot() {
    // No fallback to the shared temporary folder: models kept there could be
    // planted by any local user and would then be run.
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

fs::path FsmnVadModels::modelFolder() {
    return modelsRoot() / folderName(Repo::fsmnVad);
}

fs::path FsmnVadModels::download(bool force, const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRoot();
    const fs::path folder = root / folderName(Repo::fsmnVad);
    if (force) {
        // A failed removal is ignored, so the download then runs with whatever is left in the
        // folder.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        logger().info("FSMN-VAD models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading FSMN-VAD models from HuggingFace...");
    // The download is given the root, while the caller gets the model folder below it.
    ModelHub::download(Repo::fsmnVad, root, std::nullopt, {}, DownloadConfig::defaultConfig, progressHandler);
    return folder;
}

FsmnVadModels FsmnVadModels::downloadAndLoad(const DownloadProgressHandler& progressHandler) {
    // With force off, a folder that is already complete is loaded without a download.
    return load(download(false, progressHandler));
}

FsmnVadModels FsmnVadModels::load(const fs::path& from) {
    FsmnVadModels models;
    // The preprocessor is held to the CPU, while the scorer may also use the Neural Engine. A
    // missing model throws, so the caller does not get a half-filled pair.
    models.preprocessor = loadModel(from, ModelNames::FsmnVad::preprocessor, MLComputeUnits::cpuOnly);
    models.scorer = loadModel(from, ModelNames::FsmnVad::scorer, MLComputeUnits::cpuAndNeuralEngine);
    logger().info("Loaded FSMN-VAD models");
    return models;
}

bool FsmnVadModels::modelsExist(const fs::path& at) {
    // A bundle left half written by an interrupted download exists but
    // cannot load; only complete ones count.
    return ModelCache::incompleteFiles(at, ModelNames::FsmnVad::requiredModels()).empty();
}

} // namespace korvane
