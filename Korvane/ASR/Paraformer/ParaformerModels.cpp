/*
 * Resolves where the Paraformer models live, fetches them and loads them. Both download paths hand
 * the same root to ModelHub and then work in the repository's own folder below it. The precision
 * decides the encoder and decoder names in the completeness check as well as in loading, so code
 * that calls download() and load() separately must pass the same value to both. downloadAndLoad()
 * joins the two steps and passes load() to the hub as a callback.
 */
#include "Korvane/ASR/Paraformer/ParaformerModels.h"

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
    return requireBundleOrPackage(folder, name, configuration, "Paraformer");
}

} // namespace

const AppLogger& ParaformerModels::logger() {
    static const AppLogger logger("ParaformerModels");
    return logger;
}

fs::path ParaformerModels::modelsRoot() {
    // No fallback to the shared temporary folder: models kept there could be
    // planted by any local user and would then be run.
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

fs::path ParaformerModels::modelFolder() {
    return modelsRoot() / folderName(Repo::paraformerLargeZh);
}

// The name helpers return bare names, so the compiled-bundle suffix is added here: fp16 gives
// "ParaformerEncoder.mlmodelc". load() passes the same names without a suffix.
std::set<std::string> ParaformerModels::requiredFiles(ParaformerPrecision precision) {
    return {
        std::string(ModelNames::ParaformerZh::preprocessorFile),
        std::string(encoderBundleName(precision)) + ".mlmodelc", std::string(ModelNames::ParaformerZh::cifAlphasFile),
        std::string(decoderBundleName(precision)) + ".mlmodelc", std::string(ModelNames::ParaformerZh::vocabularyFile)};
}

// The answer holds for one precision only: a folder complete for fp16 is still incomplete for
// int8, because two of the five names differ.
bool ParaformerModels::modelsExist(const fs::path& at, ParaformerPrecision precision) {
    return ModelCache::incompleteFiles(at, requiredFiles(precision)).empty();
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force,
                                    const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRoot();
    const fs::path folder = root / folderName(Repo::paraformerLargeZh);
    if (force) {
        std::error_code ignored;
        // This clears the whole folder, so the bundles of the other precision and the vocabulary
        // go too. The overload with an error code does not report a failed removal by throwing,
        // and a folder that is not there is no error at all.
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        logger().info("Paraformer models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading Paraformer models from HuggingFace...");
    // The hub gets the root, not the model folder, while the caller gets back the repository's
    // folder beneath it.
    ModelHub::download(Repo::paraformerLargeZh, root, std::nullopt, {}, DownloadConfig::defaultConfig, progressHandler);
    logger().info("Successfully downloaded Paraformer models");
    return folder;
}

ParaformerModels ParaformerModels::load(const fs::path& from, ParaformerPrecision precision) {
    ParaformerModels models;
    models.preprocessor = loadModel(from, ModelNames::ParaformerZh::preprocessor, MLComputeUnits::cpuOnly);
    models.encoder = loadModel(from, encoderBundleName(precision), MLComputeUnits::cpuAndNeuralEngine);
    models.cifAlphas = loadModel(from, ModelNames::ParaformerZh::cifAlphas, MLComputeUnits::cpuAndNeuralEngine);
    models.decoder = loadModel(from, decoderBundleName(precision), MLComputeUnits::cpuAndNeuralEngine);
    // The vocabulary is read after the four models, so a missing bundle is reported before an
    // unreadable vocab.json.
    models.vocabulary = TokenVocabularyFile::read(from / ModelNames::ParaformerZh::vocabularyFile, [] {
        return ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
    });
    logger().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                  ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                   const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRoot();
    const fs::path folder = root / folderName(Repo::paraformerLargeZh);
    // The lambda may run a second time after a fresh download. Each run builds a new
    // ParaformerModels, so nothing from a failed attempt is kept. It captures locals by reference,
    // which holds because the call returns the loaded models before this function ends.
    return ModelHub::loadWithRecovery(Repo::paraformerLargeZh, root, requiredFiles(precision), std::nullopt,
                                      DownloadConfig::defaultConfig, progressHandler,
                                      [&] { return load(folder, precision); });
}

} // namespace korvane
