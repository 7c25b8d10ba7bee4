/*
 * Finds, fetches and loads one per-language model set from the values of a Description. download()
 * skips the hub when modelsExist() is satisfied; load() gets the models through the hub and then
 * reads the vocabulary from the folder itself. Both name the encoder through chosenEncoder(), so a
 * caller passes the same useInt8Encoder to both to load the encoder that was fetched. Both also
 * hand the hub the parent of the set's folder.
 */
#include "Korvane/ASR/ParakeetLanguage/ParakeetLanguageModelSupport.h"

#include "Korvane/ASR/AsrModelsError.h"
#include "Korvane/ASR/TokenVocabularyFile.h"
#include "Korvane/ML/MLModelConfigurationUtils.h"
#include "Korvane/ModelHub/ModelHub.h"

#include <list>
#include <mutex>
#include <vector>

namespace korvane::parakeetlanguage {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;

const AppLogger& logger(const Description& description) {
    // One logger per category for the life of the process; a list keeps the
    // references handed out valid.
    static std::mutex mutex;
    static std::list<AppLogger> loggers;
    // Held over search and insertion together, so two threads asking for a new category cannot
    // both add it.
    std::lock_guard lock(mutex);
    for (const AppLogger& existing : loggers)
        if (existing.category() == description.loggerCategory) return existing;
    return loggers.emplace_back(std::string(description.loggerCategory));
}

MLModelConfiguration defaultConfiguration() {
    MLModelConfiguration configuration;
    // Matters when a caller takes this configuration and switches computeUnits to include the GPU;
    // the units chosen below leave it out.
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    return configuration;
}

fs::path defaultCacheDirectory(const Description& description) {
    return MLModelConfigurationUtils::defaultModelsDirectory(description.repo);
}

// Without an int8 variant the flag is ignored and encoderFile is returned. With one, false selects
// fp32EncoderFile, or encoderFile again when no fp32 name is given. The returned view owns no
// text.
std::string_view chosenEncoder(const Description& description, bool useInt8Encoder) {
    if (!description.hasInt8Encoder || useInt8Encoder) return description.encoderFile;
    return description.fp32EncoderFile.value_or(description.encoderFile);
}

std::string_view encoderLabel(const Description& description, bool useInt8Encoder) {
    if (!description.hasInt8Encoder) return "default";
    return useInt8Encoder ? "int8" : "fp32";
}

bool modelsExist(const Description& description, const fs::path& at) {
    std::vector<std::string_view> needed{description.preprocessorFile, description.decoderFile};
    // Where both encoder names are given, one of the two files is enough, say the fp32 encoder
    // alone; otherwise encoderFile joins the required list.
    if (description.hasInt8Encoder && description.fp32EncoderFile) {
        if (!fs::exists(at / description.encoderFile) && !fs::exists(at / *description.fp32EncoderFile)) return false;
    } else {
        needed.push_back(description.encoderFile);
    }
    if (description.jointFile) needed.push_back(*description.jointFile);
    for (std::string_view file : needed)
        if (!fs::exists(at / file)) return false;
    return fs::exists(at / description.vocabularyFile);
}

// Without force, a folder that passes modelsExist() is returned with no call to the hub, whatever
// the two encoder flags ask for.
fs::path download(const Description& description, const std::optional<fs::path>& to, bool useInt8Encoder,
                  bool downloadBothEncoders, bool force, const DownloadProgressHandler& progressHandler) {
    const fs::path folder = to ? *to : defaultCacheDirectory(description);
    const AppLogger& log = logger(description);
    log.info("Preparing " + std::string(description.displayName) + " models at: " + folder.string());
    // The hub is given the parent because it adds the repository's folder name itself: for
    // /models/set it gets /models.
    const fs::path root = folder.parent_path();
    if (force) {
        // The hub fills `<root>/<repository folder>` whatever folder was
        // given, so a folder of another name is never what is being
        // refreshed; removing it would only destroy the caller's files.
        if (folder.filename() != folderName(description.repo))
            throw AsrModelsError::downloadFailed("Refusing to remove " + folder.string() +
                                                 ": a forced download replaces only a folder named " +
                                                 std::string(folderName(description.repo)));
        if (fs::exists(folder)) fs::remove_all(folder);
    } else if (modelsExist(description, folder)) {
        log.info(std::string(description.displayName) + " models already present at: " + folder.string());
        return folder;
    }

    std::vector<std::string> files{std::string(description.preprocessorFile), std::string(description.decoderFile),
                                   std::string(chosenEncoder(description, useInt8Encoder))};
    // Adds the encoder chosenEncoder() did not pick: with useInt8Encoder true that is the fp32
    // file, with false the 8-bit one.
    if (description.hasInt8Encoder && downloadBothEncoders && description.fp32EncoderFile)
        files.emplace_back(useInt8Encoder ? *description.fp32EncoderFile : description.encoderFile);
    if (description.jointFile) files.emplace_back(*description.jointFile);

    // Called for the files it leaves under root; the returned models are dropped, and load()
    // obtains its own later.
    ModelHub::loadModels(description.repo, files, root, MLComputeUnits::cpuAndNeuralEngine, std::nullopt,
                         DownloadConfig::defaultConfig, progressHandler);
    log.info("Successfully downloaded " + std::string(description.displayName) + " models");
    return folder;
}

Loaded load(const Description& description, const fs::path& from, bool useInt8Encoder,
            const std::optional<MLModelConfiguration>& configuration, const DownloadProgressHandler& progressHandler) {
    const AppLogger& log = logger(description);
    log.info("Loading " + std::string(description.displayName) + " models from: " + from.string());
    Loaded loaded;
    loaded.configuration = configuration ? *configuration : defaultConfiguration();

    const std::string encoderFile(chosenEncoder(description, useInt8Encoder));
    // The code below reads files[0] and files[2] by index, so preprocessor and decoder must keep
    // these positions; the optional joint is appended after them.
    std::vector<std::string> files{std::string(description.preprocessorFile), encoderFile,
                                   std::string(description.decoderFile)};
    if (description.jointFile) files.emplace_back(*description.jointFile);
    auto models = ModelHub::loadModels(description.repo, files, from.parent_path(), loaded.configuration.computeUnits,
                                       std::nullopt, DownloadConfig::defaultConfig, progressHandler);

    // Turns a name absent from the hub's result into null, so that the checks below can report it
    // as loadingFailed.
    const auto take = [&](const std::string& file) {
        const auto found = models.find(file);
        return found == models.end() ? nullptr : found->second;
    };
    loaded.preprocessor = take(files[0]);
    loaded.encoder = take(encoderFile);
    loaded.decoder = take(files[2]);
    if (!loaded.preprocessor || !loaded.encoder || !loaded.decoder)
        throw AsrModelsError::loadingFailed("Failed to load " + std::string(description.displayName) +
                                            " models (preprocessor, encoder, or decoder missing)");
    // A null joint is legitimate when the description names none; when it names one, failing to
    // get it is an error.
    if (description.jointFile) {
        loaded.joint = take(std::string(*description.jointFile));
        if (!loaded.joint)
            throw AsrModelsError::loadingFailed("Failed to load " + std::string(description.displayName) +
                                                " joint model");
    }
    log.info("Loaded preprocessor, encoder (" + std::string(encoderLabel(description, useInt8Encoder)) + "), decoder" +
             (loaded.joint ? ", and joint" : ""));

    // Read last, so a missing model is reported before the vocabulary is looked at. The path is
    // the given folder itself, not the parent that went to the hub.
    loaded.vocabulary = loadVocabulary(description, from);
    log.info("Successfully loaded " + std::string(description.displayName) + " models with " +
             std::to_string(loaded.vocabulary.size()) + " tokens");
    return loaded;
}

std::map<std::int64_t, std::string> loadVocabulary(const Description& description, const fs::path& from) {
    const fs::path path = from / description.vocabularyFile;
    // A missing file and malformed content are kept apart: modelNotFound here, loadingFailed from
    // the function below.
    if (!fs::exists(path)) throw AsrModelsError::modelNotFound("vocab.json", path);
    auto vocabulary = TokenVocabularyFile::read(path, [] {
        return AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format");
    });
    logger(description)
        .info("Loaded " + std::string(description.displayName) + " vocabulary with " +
              std::to_string(vocabulary.size()) + " tokens from " + path.string());
    return vocabulary;
}

} // namespace korvane::parakeetlanguage
