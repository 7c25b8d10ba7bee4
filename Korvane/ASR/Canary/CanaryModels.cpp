/*
 * Locates, fetches and loads the Core ML models and vocabulary that the recognizer runs on.
 * downloadAndLoad passes the folder returned by download to load, and download contacts the hub
 * only when forced or when modelsExist reports a gap. The precision picks the encoder and decoder
 * bundles and their compute units, while preprocessor, projection and vocabulary are loaded under
 * the same names for each precision. Nothing is cached in memory between calls except the logger;
 * what persists is the model folder on disk.
 */
#include "Korvane/ASR/Canary/CanaryModels.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ML/BundleOrPackageLoading.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/Streaming/Tokenizer.h"

#include <system_error>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

namespace {

// fp16 leaves the switch and takes the name after it, which also covers a value outside the
// enumeration. Without a default label, compilers can warn when a new precision is not handled
// here.
std::string_view encoderName(CanaryPrecision precision) {
    switch (precision) {
    case CanaryPrecision::int4:
        return ModelNames::Canary::encoderInt4;
    case CanaryPrecision::int8:
        return ModelNames::Canary::encoderInt8;
    case CanaryPrecision::fp16:
        break;
    }
    return ModelNames::Canary::encoder;
}

// Must cover the same precisions as encoderName, since load picks both names from one value.
// ModelNames::Canary::requiredModels has to agree as well, or modelsExist would check for other
// bundles than load opens.
std::string_view decoderName(CanaryPrecision precision) {
    switch (precision) {
    case CanaryPrecision::int4:
        return ModelNames::Canary::decoderInt4;
    case CanaryPrecision::int8:
        return ModelNames::Canary::decoderInt8;
    case CanaryPrecision::fp16:
        break;
    }
    return ModelNames::Canary::decoder;
}

std::shared_ptr<const MLModel> loadModel(std::string_view name, const fs::path& from,
                                         const MLModelConfiguration& configuration) {
    return requireBundleOrPackage(from, name, configuration, "Canary");
}

MLModelConfiguration withUnits(MLComputeUnits units) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    return configuration;
}

fs::path modelsRoot() {
    // No fallback to the shared temporary folder: models kept there could be
    // planted by any local user and would then be run.
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

} // namespace

const AppLogger& CanaryModels::logger() {
    // Built on first use, and that initialization is thread-safe in C++.
    static const AppLogger logger("CanaryModels");
    return logger;
}

fs::path CanaryModels::modelFolder() {
    return modelsRoot() / folderName(Repo::canary1bV2);
}

bool CanaryModels::modelsExist(const fs::path& at, CanaryPrecision precision) {
    for (const std::string& name : ModelNames::Canary::requiredModels(precision)) {
        std::error_code error;
        // This overload of exists reports errors through its argument instead of throwing, so a
        // folder that cannot be read counts as missing.
        if (!fs::exists(at / name, error)) return false;
    }
    return true;
}

fs::path CanaryModels::download(CanaryPrecision precision, bool force, const DownloadProgressHandler& progressHandler) {
    const fs::path root = modelsRoot();
    // The same path as modelFolder(). The root is kept separately because the hub download is
    // given the root, not this folder.
    const fs::path folder = root / folderName(Repo::canary1bV2);
    if (force) {
        std::error_code ignored;
        // This removes the files of the other precisions too, as they share the folder. A failed
        // removal is ignored and the download goes ahead.
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        logger().info("Canary models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading Canary models (" + std::string(rawValue(precision)) + ") from HuggingFace...");
    ModelHub::download(Repo::canary1bV2, root, std::string(rawValue(precision)), {}, DownloadConfig::defaultConfig,
                       progressHandler);
    logger().info("Successfully downloaded Canary models");
    return folder;
}

CanaryModels CanaryModels::load(const fs::path& from, CanaryPrecision precision) {
    const MLModelConfiguration cpuOnly = withUnits(MLComputeUnits::cpuOnly);
    // The 8-bit weights run on the CPU; the others go to the Neural Engine.
    const MLModelConfiguration encoderDecoder =
        withUnits(precision == CanaryPrecision::int8 ? MLComputeUnits::cpuOnly : MLComputeUnits::cpuAndNeuralEngine);
    // Used for the projection whatever the precision: with int8, preprocessor, encoder and decoder
    // are limited to the CPU while the projection may still use the Neural Engine.
    const MLModelConfiguration cpuAndNeuralEngine = withUnits(MLComputeUnits::cpuAndNeuralEngine);

    // Filled step by step; an exception from any load below discards the partial set, so callers
    // get a complete one or none.
    CanaryModels models;
    models.preprocessor = loadModel(ModelNames::Canary::preprocessor, from, cpuOnly);
    models.encoder = loadModel(encoderName(precision), from, encoderDecoder);
    models.decoder = loadModel(decoderName(precision), from, encoderDecoder);
    models.projection = loadModel(ModelNames::Canary::projection, from, cpuAndNeuralEngine);
    models.tokenizer = std::make_shared<const Tokenizer>(from / ModelNames::Canary::vocabularyFile);
    logger().info("Loaded Canary (encoder/decoder: " + std::string(rawValue(precision)) + ")");
    return models;
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, const DownloadProgressHandler& progressHandler) {
    // With force off, a complete folder goes straight to loading without a download.
    return load(download(precision, false, progressHandler), precision);
}

} // namespace korvane
