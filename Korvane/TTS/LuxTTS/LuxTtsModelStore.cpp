/*
 * Loads the CoreML models and token table from the folder that LuxTtsResourceDownloader provides
 * and hands them out under a lock. loadIfNeeded has to succeed once before the getters or vocoder
 * can answer, since it also records the folder from which vocoders are loaded later. Slow work
 * runs on local values outside the lock, and results are stored in a short locked step at the end.
 * Models are shared pointers, so a caller's model outlives unload.
 */
#include "Korvane/TTS/LuxTTS/LuxTtsModelStore.h"

#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/LuxTTS/LuxTtsError.h"
#include "Korvane/TTS/LuxTTS/LuxTtsResourceDownloader.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <chrono>
#include <cstdio>

namespace korvane {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;

// Only records the choices; no file is touched before loadIfNeeded.
LuxTtsModelStore::LuxTtsModelStore(std::optional<fs::path> directory, std::string variant,
                                   std::optional<MLComputeUnits> computeUnitsOverride)
    : directory_(std::move(directory)), computeUnitsOverride_(computeUnitsOverride), variant_(std::move(variant)) {}

LuxTtsModelStore::~LuxTtsModelStore() = default;

// An override wins over the variant. Without one, any variant name other than aneVariant gets CPU
// and GPU.
MLComputeUnits LuxTtsModelStore::encoderDecoderComputeUnits() const {
    if (computeUnitsOverride_) return *computeUnitsOverride_;
    return variant_ == ModelNames::LuxTts::aneVariant ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::cpuAndGPU;
}

// The variant plays no part here: without an override the vocoders run on CPU and GPU even when
// the encoder and decoder use the Neural Engine.
MLComputeUnits LuxTtsModelStore::vocoderComputeUnits() const {
    return computeUnitsOverride_.value_or(MLComputeUnits::cpuAndGPU);
}

LuxTtsModelStore::Model LuxTtsModelStore::loadModel(const fs::path& repoDir, const std::string& fileName,
                                                    const MLModelConfiguration& config) const {
    const fs::path bundle = repoDir / fileName;
    std::error_code error;
    // A failed status query is reported like a missing file. symlink_status does not follow links,
    // so a link counts as present even if its target is gone, and the failure then shows up when
    // the model is opened.
    if (fs::symlink_status(bundle, error).type() == fs::file_type::not_found || error)
        throw LuxTtsError::modelFileNotFound(fileName);
    Model model;
    try {
        model = std::make_shared<const platform::coreml::MLModel>(bundle, config);
    } catch (const std::exception& failure) {
        // Any standard exception from opening the model is turned into corruptedModel with the
        // file name, so callers see one error type whatever the cause.
        throw LuxTtsError::corruptedModel(fileName, failure.what());
    }
    logger_.info("Loaded " + fileName);
    return model;
}

void LuxTtsModelStore::loadIfNeeded(const DownloadProgressHandler& progressHandler) {
    {
        std::lock_guard lock(mutex_);
        // The encoder stands for the whole set, because encoder, decoder and tokenizer are stored
        // and dropped together under the lock. Two first callers may both get past this test and
        // load; the later one to finish then replaces the earlier set with its own.
        if (textEncoderModel_) return;
    }
    const fs::path repoDir = LuxTtsResourceDownloader::ensureModels(directory_, variant_, progressHandler);
    logger_.info("Loading LuxTTS CoreML models (" + variant_ + "/) from " + repoDir.string() + "…");
    // The clock starts after ensureModels, so the logged time leaves out any download.
    const auto start = std::chrono::steady_clock::now();

    MLModelConfiguration config;
    config.computeUnits = encoderDecoderComputeUnits();
    // Everything is loaded before anything is kept: a failure part-way leaves
    // the store as it was.
    Model encoder = loadModel(repoDir, ModelNames::LuxTts::textEncoderFile(variant_), config);
    Model decoder = loadModel(repoDir, ModelNames::LuxTts::fmDecoderFile(variant_), config);
    LuxTtsTokenizer tokenizer(repoDir / std::string(ModelNames::LuxTts::tokensFile));
    {
        // The folder and the three loaded values change in one locked step, so no getter can see a
        // new encoder beside an old decoder.
        std::lock_guard lock(mutex_);
        repoDirectory_ = repoDir;
        textEncoderModel_ = std::move(encoder);
        fmDecoderModel_ = std::move(decoder);
        loadedTokenizer_ = std::move(tokenizer);
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    logger_.info(std::string("LuxTTS models loaded in ") + seconds + "s");
}

LuxTtsModelStore::Model LuxTtsModelStore::textEncoder() const {
    std::lock_guard lock(mutex_);
    if (!textEncoderModel_) throw LuxTtsError::notInitialized();
    return textEncoderModel_;
}

LuxTtsModelStore::Model LuxTtsModelStore::fmDecoder() const {
    std::lock_guard lock(mutex_);
    if (!fmDecoderModel_) throw LuxTtsError::notInitialized();
    return fmDecoderModel_;
}

// Returns a copy, which stays usable after unload; the optional form below reports absence instead
// of throwing.
LuxTtsTokenizer LuxTtsModelStore::tokenizer() const {
    std::lock_guard lock(mutex_);
    if (!loadedTokenizer_) throw LuxTtsError::notInitialized();
    return *loadedTokenizer_;
}

std::optional<LuxTtsTokenizer> LuxTtsModelStore::loadedTokenizer() const {
    std::lock_guard lock(mutex_);
    return loadedTokenizer_;
}

std::optional<fs::path> LuxTtsModelStore::repoDirectory() const {
    std::lock_guard lock(mutex_);
    return repoDirectory_;
}

// The lock is taken twice: first to look in the cache and copy the folder, then to store the
// result. The load between them does not block other callers.
LuxTtsModelStore::Model LuxTtsModelStore::vocoder(std::int64_t bucket) {
    fs::path repoDir;
    {
        std::lock_guard lock(mutex_);
        if (auto cached = vocoderModels_.find(bucket); cached != vocoderModels_.end()) return cached->second;
        if (!repoDirectory_) throw LuxTtsError::notInitialized();
        repoDir = *repoDirectory_;
    }
    // Any bucket but 282 gets the 555 file, yet is cached under its own number: requests for 555
    // and 600 would load that file twice.
    const std::string fileName(bucket == 282 ? ModelNames::LuxTts::vocoder282File
                                             : ModelNames::LuxTts::vocoder555File);
    MLModelConfiguration config;
    config.computeUnits = vocoderComputeUnits();
    Model model = loadModel(repoDir, fileName, config);
    std::lock_guard lock(mutex_);
    // Two first requests may both load; every caller then gets the one kept.
    return vocoderModels_.emplace(bucket, std::move(model)).first->second;
}

// repoDirectory_ is kept on purpose of the check in vocoder, which needs only the folder and not a
// loaded encoder.
void LuxTtsModelStore::unload() {
    std::lock_guard lock(mutex_);
    textEncoderModel_.reset();
    fmDecoderModel_.reset();
    loadedTokenizer_.reset();
    vocoderModels_.clear();
}

} // namespace korvane
