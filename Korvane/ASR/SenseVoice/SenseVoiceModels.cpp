/*
 * Locates, downloads and loads the SenseVoice preprocessor, encoder and vocabulary below the
 * default models directory. download reuses a complete folder or fills it, load reads a folder it
 * is given, and downloadAndLoad hands load to the hub's recovery as a callback. The precision must
 * be the same throughout, since it selects the required encoder file, the variant asked of the hub
 * and the compute units.
 */
#include "Korvane/ASR/SenseVoice/SenseVoiceModels.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/TokenVocabularyFile.h"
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

std::shared_ptr<const MLModel> loadModel(const fs::path& folder, std::string_view name, MLComputeUnits units) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return requireBundleOrPackage(folder, name, configuration, "SenseVoice");
}

} // namespace

const AppLogger& SenseVoiceModels::logger() {
    // Built on first use, and by the language rules just once even when several threads arrive
    // together.
    static const AppLogger logger("SenseVoiceModels");
    return logger;
}

fs::path SenseVoiceModels::modelsRoot() {
    // No fallback to the shared temporary folder: models kept there could be
    // planted by any local user and would then be run.
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

fs::path SenseVoiceModels::modelFolder() {
    return modelsRoot() / folderName(Repo::senseVoiceSmall);
}

// Names the encoder of the given precision alone, so a folder filled for int8 does not count as
// complete for fp16.
std::set<std::string> SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision precision) {
    return {std::string(ModelNames::SenseVoice::preprocessorFile),
            std::string(encoderBundleName(precision)) + ".mlmodelc",
            std::string(ModelNames::SenseVoice::vocabularyFile)};
}

bool SenseVoiceModels::modelsExist(const fs::path& at, SenseVoiceEncoderPrecision precision) {
    // Complete means that the cache finds no required file wanting; other files in the folder do
    // not matter.
    return ModelCache::incompleteFiles(at, requiredFiles(precision)).empty();
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                    const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRoot();
    const fs::path folder = root / folderName(Repo::senseVoiceSmall);
    if (force) {
        std::error_code ignored;
        // Removes the whole repository folder, including encoders of other precisions. With an
        // error_code the call reports failure without throwing, and the download goes ahead either
        // way.
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        logger().info("SenseVoice models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading SenseVoice models from HuggingFace...");
    // The hub is given the root and not the repository folder; the path returned below is the root
    // with the folder name added.
    ModelHub::download(Repo::senseVoiceSmall, root, std::string(rawValue(precision)), {}, DownloadConfig::defaultConfig,
                       progressHandler);
    logger().info("Successfully downloaded SenseVoice models");
    return folder;
}

// Throws instead of returning a partly filled set when the vocabulary cannot be parsed.
SenseVoiceModels SenseVoiceModels::load(const fs::path& from, SenseVoiceEncoderPrecision precision) {
    SenseVoiceModels models;
    models.preprocessor = loadModel(from, ModelNames::SenseVoice::preprocessor, MLComputeUnits::cpuOnly);
    // The fp32 encoder may run on all compute units, while fp16 and int8 are kept to the CPU and
    // the Neural Engine.
    models.encoder = loadModel(from, encoderBundleName(precision),
                               precision == SenseVoiceEncoderPrecision::fp32 ? MLComputeUnits::all
                                                                             : MLComputeUnits::cpuAndNeuralEngine);
    // The error is passed as a callable, which lets the shared reader fail with this model's own
    // message.
    models.vocabulary = TokenVocabularyFile::read(from / ModelNames::SenseVoice::vocabularyFile, [] {
        return ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
    });
    logger().info("Loaded SenseVoice (encoder: " + std::string(rawValue(precision)) +
                  ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRoot();
    const fs::path folder = root / folderName(Repo::senseVoiceSmall);
    // The callback reads the folder anew on each call, so it can be repeated after a re-download.
    // It captures locals by reference and must not outlive this call.
    return ModelHub::loadWithRecovery(Repo::senseVoiceSmall, root, requiredFiles(precision),
                                      std::string(rawValue(precision)), DownloadConfig::defaultConfig, progressHandler,
                                      [&] { return load(folder, precision); });
}

} // namespace korvane
