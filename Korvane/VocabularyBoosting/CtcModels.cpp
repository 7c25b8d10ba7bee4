/*
 * Builds CtcModels from disk or through the model hub, and reads the vocabulary that goes with the
 * two models. The hub route fetches the mel front end first and the encoder second, folding the
 * progress of both into one range, while loadDirect opens the bundles in the given folder and
 * compiles one only when it won't load as it is. Both routes read the vocabulary last, so a
 * missing vocabulary file surfaces after the models have loaded. The functions share no mutable
 * state besides the file system.
 */
#include "Korvane/VocabularyBoosting/CtcModels.h"

#include "Korvane/ASR/AsrModelsError.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/DownloadConfig.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/ModelNames.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/Shared/ModelFileContents.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonValue.h"

#include <charconv>
#include <system_error>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
using platform::foundation::JsonValue;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("CtcModels");
    return instance;
}

// The error_code overload makes a path that cannot be examined, for instance for lack of
// permission, count as absent instead of throwing.
bool existsAt(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

// An optional sign followed by decimal digits only, within 64 bits.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Catches the empty string and a lone sign. A second sign, as in "--5", fails the digit check
    // below.
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Parse with the sign so that the lowest value stays in range.
    const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    // from_chars accepts a leading minus but no plus, which is why the plus was stripped: "+7" is
    // parsed as "7". A number beyond 64 bits sets the error and gives nullopt.
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
    return value;
}

// Requests a single model per call, so that each gets its own compute units and its own share of
// the progress. A name missing from the hub's result becomes null, which load turns into an error.
CtcModels::Model loadFromHub(CtcModelVariant variant, const std::string& modelName, const fs::path& modelsRoot,
                             MLComputeUnits computeUnits, const DownloadProgressHandler& progressHandler) {
    ModelHub::LoadedModels models = ModelHub::loadModels(repo(variant), {modelName}, modelsRoot, computeUnits,
                                                         std::nullopt, DownloadConfig::defaultConfig, progressHandler);
    const auto found = models.find(modelName);
    return found == models.end() ? nullptr : found->second;
}

// Loads a bundle as it is; when that fails, compiles it and loads the
// compiled copy, which is removed again once the model is in memory.
CtcModels::Model loadBundleDirectly(const fs::path& folder, std::string_view name,
                                    const MLModelConfiguration& configuration) {
    const fs::path file = folder / (std::string(name) + ".mlmodelc");
    if (!existsAt(file)) throw AsrModelsError::modelNotFound(std::string(name), file);
    try {
        auto model = std::make_shared<const MLModel>(file, configuration);
        logger().info("Loaded " + std::string(name) + " directly from: " + file.string());
        return model;
    } catch (const std::exception&) {
        logger().info("Direct load failed, attempting compilation...");
    }
    const fs::path compiled = MLModel::compileModel(file);
    // A destructor does the cleanup so that it runs after the return expression has built the
    // model, and also when that construction throws. The error codes keep a failed removal from
    // throwing out of the destructor.
    struct RemoveCompiled {
        fs::path bundle;
        ~RemoveCompiled() {
            std::error_code ignored;
            fs::remove_all(bundle, ignored);
            // The compiler's private folder, only once it is empty.
            fs::remove(bundle.parent_path(), ignored);
        }
    } removeCompiled{compiled};
    return std::make_shared<const MLModel>(compiled, configuration);
}

} // namespace

CtcModels::CtcModels(Model melSpectrogram, Model encoder, MLModelConfiguration configuration, Vocabulary vocabulary,
                     CtcModelVariant variant, std::optional<fs::path> directory)
    : melSpectrogram_(std::move(melSpectrogram)), encoder_(std::move(encoder)),
      configuration_(std::move(configuration)), vocabulary_(std::move(vocabulary)), variant_(variant),
      directory_(std::move(directory)) {}

CtcModels CtcModels::load(const fs::path& folder, CtcModelVariant variant,
                          const DownloadProgressHandler& progressHandler) {
    const std::string name(displayName(variant));
    logger().info("Loading CTC models (" + name + ") from: " + folder.string());
    const fs::path modelsRoot = folder.parent_path();
    // The hub works from the parent of the given folder and uses the repository's own folder name.
    // With "/m/custom" the models therefore belong to a folder beside "custom", and that folder is
    // what directory() reports, while the vocabulary still comes from "/m/custom".
    const fs::path repositoryFolder = modelsRoot / fs::path(folderName(repo(variant)));

    const std::string melName(ModelNames::CTC::melSpectrogramPath);
    const std::string encoderName(ModelNames::CTC::audioEncoderPath);
    Model melSpectrogram = loadFromHub(variant, melName, modelsRoot, melSpectrogramConfiguration().computeUnits,
                                       scaledProgressHandler(progressHandler, 0, 2));
    Model encoder = loadFromHub(variant, encoderName, modelsRoot, defaultConfiguration().computeUnits,
                                scaledProgressHandler(progressHandler, 1, 2));
    // The hub route signals a missing model by null, so both pointers are checked here, before the
    // constructor, which accepts them unchecked.
    if (!melSpectrogram || !encoder) {
        throw AsrModelsError::loadingFailed("Failed to load CTC MelSpectrogram or AudioEncoder models");
    }

    Vocabulary vocabulary = loadVocabulary(folder);
    logger().info("Successfully loaded CTC models (" + name + ") and vocabulary");
    return CtcModels(std::move(melSpectrogram), std::move(encoder), defaultConfiguration(), std::move(vocabulary),
                     variant, repositoryFolder);
}

CtcModels CtcModels::downloadAndLoad(const std::optional<fs::path>& folder, CtcModelVariant variant,
                                     const DownloadProgressHandler& progressHandler) {
    return load(folder.value_or(defaultCacheDirectory(variant)), variant, progressHandler);
}

fs::path CtcModels::download(const std::optional<fs::path>& folder, CtcModelVariant variant, bool force,
                             const DownloadProgressHandler& progressHandler) {
    const fs::path target = folder.value_or(defaultCacheDirectory(variant));
    const std::string name(displayName(variant));
    logger().info("Preparing CTC models (" + name + ") at: " + target.string());

    if (force) {
        // symlink_status looks at the link itself, so a link whose target is gone is still found
        // and removed. These overloads throw, so a failed removal ends the download before the hub
        // is asked for anything.
        if (fs::exists(fs::symlink_status(target))) fs::remove_all(target);
    } else if (modelsExist(target)) {
        logger().info("CTC models already present at: " + target.string());
        return target;
    }

    const fs::path modelsRoot = target.parent_path();
    loadFromHub(variant, std::string(ModelNames::CTC::melSpectrogramPath), modelsRoot,
                melSpectrogramConfiguration().computeUnits, scaledProgressHandler(progressHandler, 0, 2));
    loadFromHub(variant, std::string(ModelNames::CTC::audioEncoderPath), modelsRoot,
                defaultConfiguration().computeUnits, scaledProgressHandler(progressHandler, 1, 2));
    logger().info("Successfully downloaded CTC models (" + name + ")");
    return target;
}

CtcModels CtcModels::loadDirect(const fs::path& folder, CtcModelVariant variant) {
    logger().info("Loading CTC models directly from: " + folder.string());
    const MLModelConfiguration encoderConfiguration = defaultConfiguration();
    const MLModelConfiguration melConfiguration = melSpectrogramConfiguration();

    Model melSpectrogram = loadBundleDirectly(folder, ModelNames::CTC::melSpectrogram, melConfiguration);
    // Unlike the hub route, a missing bundle throws inside the helper, so neither pointer needs a
    // null check here.
    Model encoder = loadBundleDirectly(folder, ModelNames::CTC::audioEncoder, encoderConfiguration);
    logger().info("CTC encoder loaded with computeUnits: " +
                  std::string(platform::coreml::computeUnitsName(encoderConfiguration.computeUnits)) +
                  " (MelSpectrogram: cpuOnly)");

    Vocabulary vocabulary = loadVocabulary(folder);
    logger().info("Successfully loaded CTC models directly (" + std::to_string(vocabulary.size()) + " vocab tokens)");
    // Only the encoder's configuration is kept; the mel model's CPU-only setting isn't visible
    // through configuration().
    return CtcModels(std::move(melSpectrogram), std::move(encoder), encoderConfiguration, std::move(vocabulary),
                     variant, folder);
}

bool CtcModels::modelsExist(const fs::path& folder) {
    for (const std::string& required : ModelNames::CTC::requiredModels()) {
        if (!existsAt(folder / required)) return false;
    }
    return existsAt(folder / std::string(ModelNames::CTC::vocabularyPath));
}

fs::path CtcModels::defaultCacheDirectory(CtcModelVariant variant) {
    return MLModelConfigurationUtils::defaultModelsDirectory(repo(variant));
}

MLModelConfiguration CtcModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine);
}

MLModelConfiguration CtcModels::melSpectrogramConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuOnly);
}

// Throws when the file is absent, yet returns an empty vocabulary when the JSON is not an object,
// so callers cannot take a non-empty map for granted.
CtcModels::Vocabulary CtcModels::loadVocabulary(const fs::path& folder) {
    const fs::path file = folder / std::string(ModelNames::CTC::vocabularyPath);
    if (!existsAt(file)) throw AsrModelsError::modelNotFound(std::string(ModelNames::CTC::vocabularyPath), file);
    const JsonValue document = platform::foundation::parseJson(readModelFile(file, ModelFileLimits::vocabularyBytes));

    Vocabulary vocabulary;
    if (const JsonValue::Object* members = document.asObject()) {
        // One value that isn't a string discards the whole table: {"0": "a", "1": 5} gives no
        // tokens at all.
        bool allTexts = true;
        for (const auto& [key, value] : *members) allTexts = allTexts && value.asString() != nullptr;
        if (allTexts) {
            for (const auto& [key, value] : *members) {
                // A key that isn't an integer is skipped alone, so {"0": "a", "x": "b"} keeps just
                // id 0. Keys with the same number, such as "7" and "07", share one entry and the
                // later one visited wins.
                if (const std::optional<std::int64_t> id = decimalInteger(key)) vocabulary[*id] = *value.asString();
            }
        }
    }
    logger().info("Loaded CTC vocabulary with " + std::to_string(vocabulary.size()) + " tokens from " + file.string());
    return vocabulary;
}

// Maps the progress of one step onto its slice of the total. An empty handler stays empty, and the
// lambda holds a copy of the handler because it may outlive the reference passed in.
DownloadProgressHandler CtcModels::scaledProgressHandler(const DownloadProgressHandler& handler, int step, int count) {
    if (!handler) return {};
    return [handler, step, count](const DownloadProgress& progress) {
        const auto* compiling = std::get_if<DownloadPhaseCompiling>(&progress.phase);
        // A compiling phase without a model name is passed on from the last step only; with two
        // steps, the mel model's is dropped and the encoder's goes through.
        if (compiling != nullptr && compiling->modelName.empty() && step + 1 != count) return;
        // The cast keeps step / count from being an integer division, which would make 1 / 2 zero.
        // Halfway through step 0 of 2 reports 0 + 0.25 = 0.25, and halfway through step 1 reports
        // 0.5 + 0.25 = 0.75.
        handler({static_cast<double>(step) / count + progress.fractionCompleted / count, progress.phase});
    };
}

} // namespace korvane
