/*
 * Locates, downloads and loads the recognizer's two models, vocabulary and mel tables. The
 * download path wraps the plain load in the hub's recovery, so both ways end in the same checks. A
 * set is returned after the table and vocabulary sizes match the configuration, which lets the
 * recognizer rely on them; a failure on the way throws and leaves no partial set behind.
 */
#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteModels.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteConfig.h"
#include "Korvane/ML/BundleOrPackageLoading.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/Shared/PlatformSupport.h"
#include "platform/foundation/JsonReader.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
namespace Names = ModelNames::NemotronTranscribeLite;

namespace {

// Called first by both loading functions: before a download so that nothing is fetched in vain,
// and again in load because that can be called directly.
void requireRuntime() {
    if (!PlatformSupport::hasIOS18Runtime())
        throw ASRError::unsupportedPlatform("Nemotron 3.5 Transcribe Lite needs macOS 15 / iOS 18 or newer");
}

// `relativePath` names the compiled bundle; its package beside it is
// compiled when the bundle is missing.
std::shared_ptr<const MLModel> loadModel(std::string_view relativePath, const fs::path& folder,
                                         const MLModelConfiguration& configuration) {
    // The loader wants a folder and a bare name, so the extension is cut off: "models/a.mlmodelc"
    // becomes "models" and "a".
    const fs::path compiled = folder / fs::path(relativePath);
    auto model = loadBundleOrPackage(compiled.parent_path(), compiled.stem().string(), configuration);
    if (model == nullptr)
        throw ASRError::processingFailed("Nemotron 3.5 Transcribe Lite model not found: " + std::string(relativePath));
    return model;
}

} // namespace

// Created on first use and shared from then on; the language makes this initialisation
// thread-safe.
const AppLogger& NemotronTranscribeLiteModels::logger() {
    static const AppLogger logger("NemotronTranscribeLiteModels");
    return logger;
}

fs::path NemotronTranscribeLiteModels::modelsRootDirectory() {
    // No fallback to the shared temporary folder: models kept there could be
    // planted by any local user and would then be run.
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

// Must stay the same path that downloadAndLoad builds from the root, or callers would look in a
// different folder than the one filled.
fs::path NemotronTranscribeLiteModels::modelFolder() {
    return modelsRootDirectory() / folderName(Repo::nemotron35TranscribeLite);
}

NemotronTranscribeLiteModels
NemotronTranscribeLiteModels::downloadAndLoad(MLComputeUnits computeUnits,
                                              const DownloadProgressHandler& progressHandler) {
    requireRuntime();
    const fs::path root = modelsRootDirectory();
    const fs::path folder = root / folderName(Repo::nemotron35TranscribeLite);
    // The callback may run a second time after a fresh download. That works because load builds a
    // new set on each call and keeps nothing from a failed one.
    return ModelHub::loadWithRecovery(Repo::nemotron35TranscribeLite, root, Names::requiredModels(), std::nullopt,
                                      DownloadConfig::defaultConfig, progressHandler,
                                      [&] { return load(folder, computeUnits); });
}

NemotronTranscribeLiteModels NemotronTranscribeLiteModels::load(const fs::path& from, MLComputeUnits computeUnits) {
    requireRuntime();
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    NemotronTranscribeLiteModels models;
    models.encoder = loadModel(Names::encoderFile, from, configuration);
    models.ctcHead = loadModel(Names::ctcHeadFile, from, configuration);
    models.vocabulary = loadVocabulary(from / fs::path(Names::vocabularyFile));
    models.melWindow = loadFloats(from / fs::path(Names::melWindowFile));
    models.melFilterbank = loadFloats(from / fs::path(Names::melFilterbankFile));
    // The window needs one value per sample of the 400-sample frame, and the filter bank 128 mel
    // rows × (512 / 2 + 1 = 257) frequency bins = 32896 values.
    if (std::ssize(models.melWindow) != NemotronTranscribeLiteConfig::melWindowValues ||
        std::ssize(models.melFilterbank) != NemotronTranscribeLiteConfig::melFilterbankValues)
        throw ASRError::processingFailed("Unexpected mel table sizes: window " +
                                         std::to_string(models.melWindow.size()) + ", filterbank " +
                                         std::to_string(models.melFilterbank.size()));
    // With exactly 23862 pieces the last id is 23861 and the blank id 23862 lies just outside the
    // vocabulary.
    if (std::ssize(models.vocabulary) != NemotronTranscribeLiteConfig::vocabularySize)
        throw ASRError::processingFailed("Unexpected vocabulary size " + std::to_string(models.vocabulary.size()) +
                                         ", expected " + std::to_string(NemotronTranscribeLiteConfig::vocabularySize));
    logger().info("Loaded Nemotron 3.5 Transcribe Lite (vocab " +
                  std::to_string(NemotronTranscribeLiteConfig::vocabularySize) + ")");
    return models;
}

// Accepts the array form alone, where the position of a piece is its id.
std::vector<std::string> NemotronTranscribeLiteModels::loadVocabulary(const fs::path& file) {
    const auto value = platform::foundation::parseJson(readModelFile(file, ModelFileLimits::vocabularyBytes));
    const auto refuse = [&] {
        return ASRError::processingFailed("Failed to parse " + file.filename().string() + " (expected a JSON array)");
    };
    const auto* array = value.asArray();
    if (array == nullptr) throw refuse();
    std::vector<std::string> pieces;
    pieces.reserve(array->size());
    for (const auto& entry : *array) {
        const std::string* text = entry.asString();
        // One entry that is no string refuses the whole file. Skipping it would move the later
        // pieces down by one id and produce wrong text without an error.
        if (text == nullptr) throw refuse();
        pieces.push_back(*text);
    }
    return pieces;
}

// An empty table passes here and yields no values; load then rejects it by its size.
std::vector<float> NemotronTranscribeLiteModels::loadFloats(const fs::path& file) {
    const std::string bytes = readModelFile(file, ModelFileLimits::tensorBytes);
    if (bytes.size() % 4 != 0) throw ASRError::processingFailed(file.filename().string() + " is not a float32 table");
    std::vector<float> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Bytes are combined from lowest to highest, which gives the same value whatever the byte
        // order of the machine: 00 00 80 3F becomes 0x3F800000, which is 1.0. Reading them as
        // unsigned char matters, since a negative char would be sign-extended and spill into the
        // higher bits.
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * i;
        const std::uint32_t bits =
            std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
        values[i] = std::bit_cast<float>(bits);
    }
    return values;
}

} // namespace korvane
