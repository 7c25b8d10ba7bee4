/*
 * Finds, fetches and loads the two Core ML models behind the speaker embedding. The calls that
 * fetch ask modelsRoot first, so an error there ends them before the model folder or the network
 * is touched. download fills the folder and returns it unloaded, load reads a given folder without
 * fetching, and downloadAndLoad joins the two through the hub's recovery. Nothing but the logger
 * is kept between calls, so completeness is read from the disk again each time.
 */
#include "Korvane/SpeakerEmbedding/CampPlusModels.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ML/BundleOrPackageLoading.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/ModelCache.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelNames.h"

#include <system_error>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

namespace {

// The last argument names the model family in errors, as in "CAM++ model not found:
// CamPlusPlus_v2".
std::shared_ptr<const MLModel> loadModel(const fs::path& folder, std::string_view name, MLComputeUnits units) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return requireBundleOrPackage(folder, name, configuration, "CAM++");
}

} // namespace

const AppLogger& CampPlusModels::logger() {
    static const AppLogger logger("CampPlusModels");
    return logger;
}

fs::path CampPlusModels::modelsRoot() {
    // No fallback to the shared temporary folder: models kept there could be
    // planted by any local user and would then be run.
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

fs::path CampPlusModels::modelFolder() {
    return modelsRoot() / folderName(Repo::campPlus);
}

std::set<std::string> CampPlusModels::requiredFiles() {
    return {std::string(ModelNames::CampPlus::preprocessorFile), std::string(ModelNames::CampPlus::modelFile)};
}

bool CampPlusModels::modelsExist(const fs::path& at) {
    return ModelCache::incompleteFiles(at, requiredFiles()).empty();
}

fs::path CampPlusModels::download(bool force, const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRoot();
    const fs::path folder = root / folderName(Repo::campPlus);
    if (force) {
        // With an error code given, a failed removal does not throw, and the download below is
        // still tried.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        logger().info("CAM++ models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading CAM++ models from HuggingFace...");
    // The hub gets the root, not the model folder: the files land in the repository's own folder
    // below it.
    ModelHub::download(Repo::campPlus, root, std::nullopt, {}, DownloadConfig::defaultConfig, progressHandler);
    return folder;
}

CampPlusModels CampPlusModels::load(const fs::path& from) {
    CampPlusModels models;
    models.preprocessor = loadModel(from, ModelNames::CampPlus::preprocessor, MLComputeUnits::cpuOnly);
    models.model = loadModel(from, ModelNames::CampPlus::model, MLComputeUnits::cpuAndGPU);
    logger().info("Loaded CAM++ speaker-embedding models");
    return models;
}

CampPlusModels CampPlusModels::downloadAndLoad(const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRoot();
    const fs::path folder = root / folderName(Repo::campPlus);
    // The lambda may run a second time after a fresh download, so it reads the folder anew on each
    // run and keeps nothing of a failed load.
    return ModelHub::loadWithRecovery(Repo::campPlus, root, requiredFiles(), std::nullopt,
                                      DownloadConfig::defaultConfig, progressHandler, [&] { return load(folder); });
}

} // namespace korvane
