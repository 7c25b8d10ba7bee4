/*
 * Downloads, loads and hands out what one language pack needs: the CoreML models, the constants,
 * the voices and the encoder for cloning. loadIfNeeded() finds the pack's root directory, builds a
 * complete Loaded object and publishes it as its last step, so the accessors see either nothing or
 * a full set. The Mimi encoder and the speaker projection are loaded separately, when cloning asks
 * for them. A single lock_ guards all of this state and is held through downloads, loads and
 * cloning, so other calls on the store wait meanwhile. Methods ending in "Locked" expect the
 * caller to hold it already.
 */
#include "Korvane/TTS/PocketTTS/PocketTtsModelStore.h"

#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/Shared/ModelFileContents.h"
#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstantsLoader.h"
#include "Korvane/TTS/PocketTTS/PocketTtsResourceDownloader.h"
#include "platform/coreml/MLModel.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace korvane {

namespace fs = std::filesystem;
namespace Names = ModelNames::PocketTTS;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

// What one successful load brings; taken over whole or not at all.
struct PocketTtsModelStore::Loaded {
    Model condStep;
    Model condPrefill;
    Model flowlmStep;
    Model flowDecoder;
    Model mimiDecoder;
    std::optional<PocketTtsStateModels> stateModels;
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    std::optional<PocketTtsLayerKeys> condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys;
    std::optional<PocketTtsMimiKeys> mimiKeys;
};

namespace {

using Clock = std::chrono::steady_clock;

std::string secondsSince(Clock::time_point start) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", std::chrono::duration<double>(Clock::now() - start).count());
    return text;
}

// The function name picks one entry point of a multifunction bundle; without it the model's
// default function is used.
PocketTtsModelStore::Model loadModel(const fs::path& bundle, MLComputeUnits units,
                                     std::optional<std::string> function = std::nullopt) {
    MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.functionName = std::move(function);
    return std::make_shared<const MLModel>(bundle, configuration);
}

// The error_code overload does not throw, so a path that cannot be examined counts as absent.
bool existsAt(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

std::string raw(PocketTtsLanguage language) {
    return std::string(PocketTtsLanguages::rawValue(language));
}

} // namespace

PocketTtsModelStore::PocketTtsModelStore(PocketTtsLanguage language, std::optional<fs::path> directory,
                                         PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                         PocketTtsComputeUnits computeUnits)
    : language_(language), directory_(std::move(directory)), precision_(precision), placement_(placement),
      computeUnits_(computeUnits) {}

PocketTtsModelStore::~PocketTtsModelStore() = default;

const AppLogger& PocketTtsModelStore::logger() {
    static const AppLogger instance("com.korvane.tts", "PocketTtsModelStore");
    return instance;
}

// Holding lock_ for the whole load makes a second caller wait and then return at the loaded_ check
// instead of loading again. Until the last line everything sits in a local object, so an exception
// leaves loaded_ null and the next call starts over. The stop token is passed to the download step
// only.
void PocketTtsModelStore::loadIfNeeded(std::stop_token stopToken) {
    std::lock_guard guard(lock_);
    if (loaded_) return;
    const fs::path root =
        PocketTtsResourceDownloader::ensureModels(language_, directory_, precision_, placement_, {}, stopToken);
    // Set before the models load, because voiceData(), isMimiEncoderAvailable() and the speaker
    // projection need just the directory. It therefore stays set even if a later step throws.
    languageRoot_ = root;
    logger().info("Loading PocketTTS CoreML models (language=" + raw(language_) +
                  ", precision=" + std::string(caseName(precision_)) + ")...");

    auto loaded = std::make_shared<Loaded>();
    // In this placement one stateful bundle replaces the conditioner, flow LM and flow decoder
    // models. Their accessors then throw modelNotFound, hasCondPrefill() is false and the layer
    // keys are nullopt, so users of the store have to look at stateModels() first.
    if (placement_ == PocketTtsModelPlacement::aneState) {
        if (!PlatformSupport::hasIOS18Runtime())
            throw PocketTTSError::processingFailed(
                "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML "
                "models).");
        const auto start = Clock::now();
        const MLComputeUnits stateUnits = computeUnits_.flowLM.value_or(MLComputeUnits::cpuAndNeuralEngine);
        const fs::path stateBundle = root / std::string(Names::pocketStateFile);
        // The same bundle is opened twice, once per function, with the same compute units for
        // both.
        PocketTtsStateModels models{loadModel(stateBundle, stateUnits, std::string(Names::StateFunction::prefill)),
                                    loadModel(stateBundle, stateUnits, std::string(Names::StateFunction::generate))};
        logger().info("Loaded " + std::string(Names::pocketStateFile) +
                      " (functions: prefill, generate; computeUnits=" + pocketTtsLabel(stateUnits) + ")");
        const MLComputeUnits mimiUnits = computeUnits_.mimiDecoder.value_or(MLComputeUnits::cpuOnly);
        loaded->mimiDecoder = loadModel(root / std::string(Names::mimiDecoderFile), mimiUnits);
        loaded->mimiKeys = PocketTtsMimiKeys::discover(loaded->mimiDecoder->modelDescription());
        logger().info("Loaded " + std::string(Names::mimiDecoderFile) + " (computeUnits=" + pocketTtsLabel(mimiUnits) +
                      ")");
        logger().info("PocketTTS state-pipeline models loaded in " + secondsSince(start) + "s");
        loaded->stateModels = std::move(models);
    } else {
        const auto units = computeUnits_.resolved(placement_);
        const bool ane = placement_ == PocketTtsModelPlacement::ane;
        // The ANE placement has its own conditioner and flow LM files. precision_ affects the
        // choice of file here only for the flow LM outside ANE.
        const std::string condFile(ane ? Names::condPrefillAneFile : Names::condPrefillFile);
        const std::string flowFile(ane ? Names::flowlmStepAneFile : Names::flowlmStepFileFor(precision_));
        const auto start = Clock::now();
        auto load = [&](const std::string& file, MLComputeUnits unitsForRole) {
            auto model = loadModel(root / file, unitsForRole);
            logger().info("Loaded " + file + " (computeUnits=" + pocketTtsLabel(unitsForRole) + ")");
            return model;
        };
        loaded->condPrefill = load(condFile, units.conditioner);
        loaded->flowlmStep = load(flowFile, units.flowLM);
        loaded->flowDecoder = load(std::string(Names::flowDecoderFusedFile), units.flowDecoder);
        loaded->mimiDecoder = load(std::string(Names::mimiDecoderFile), units.mimiDecoder);
        // No separate step model is loaded: both roles point to the same model, which is why they
        // also share one set of layer keys below.
        loaded->condStep = loaded->condPrefill;

        const std::int64_t layers = PocketTtsLanguages::transformerLayers(language_);
        using Kind = PocketTtsLayerKeys::ModelKind;
        // For ANE models the key names follow from the layer count alone. For the others they are
        // read from the description of the loaded model, so this has to come after the loads
        // above.
        if (ane) {
            loaded->condLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::conditioner);
            loaded->flowlmLayerKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::flowLM);
        } else {
            loaded->condLayerKeys = PocketTtsLayerKeys::discover(loaded->condPrefill->modelDescription(),
                                                                 Kind::conditioner, layers, "cond_prefill");
            loaded->flowlmLayerKeys = PocketTtsLayerKeys::discover(loaded->flowlmStep->modelDescription(), Kind::flowLM,
                                                                   layers, "flowlm_step");
        }
        loaded->condPrefillLayerKeys = loaded->condLayerKeys;
        loaded->mimiKeys = PocketTtsMimiKeys::discover(loaded->mimiDecoder->modelDescription());
        logger().info("All PocketTTS models loaded in " + secondsSince(start) + "s");
    }
    // Loaded before anything is published, so a pack with unreadable constants does not count as
    // loaded.
    loaded->constants = std::make_shared<const PocketTtsConstantsBundle>(PocketTtsConstantsLoader::load(root));
    logger().info("PocketTTS constants loaded");
    loaded_ = std::move(loaded);
}

bool PocketTtsModelStore::isLoaded() const {
    std::lock_guard guard(lock_);
    return loaded_ != nullptr;
}

namespace {

// Turns a missing model into an error that names the role. That covers both a store that is not
// loaded yet and a placement that does not use the model.
PocketTtsModelStore::Model require(const PocketTtsModelStore::Model& model, const std::string& name) {
    if (!model) throw PocketTTSError::modelNotFound("PocketTTS " + name + " model not loaded");
    return model;
}

} // namespace

// Like the accessors after it, returns a shared pointer, so the caller can run the model after
// lock_ is released and the model stays alive while in use.
PocketTtsModelStore::Model PocketTtsModelStore::condStep() const {
    std::lock_guard guard(lock_);
    return require(loaded_ ? loaded_->condStep : nullptr, "cond_step");
}

PocketTtsModelStore::Model PocketTtsModelStore::condPrefill() const {
    std::lock_guard guard(lock_);
    return require(loaded_ ? loaded_->condPrefill : nullptr, "cond_prefill");
}

PocketTtsModelStore::Model PocketTtsModelStore::flowlmStep() const {
    std::lock_guard guard(lock_);
    return require(loaded_ ? loaded_->flowlmStep : nullptr, "flowlm_step");
}

PocketTtsModelStore::Model PocketTtsModelStore::flowDecoder() const {
    std::lock_guard guard(lock_);
    return require(loaded_ ? loaded_->flowDecoder : nullptr, "flow_decoder");
}

PocketTtsModelStore::Model PocketTtsModelStore::mimiDecoder() const {
    std::lock_guard guard(lock_);
    return require(loaded_ ? loaded_->mimiDecoder : nullptr, "mimi_decoder");
}

bool PocketTtsModelStore::hasCondPrefill() const {
    std::lock_guard guard(lock_);
    return loaded_ && loaded_->condPrefill;
}

// The bundle is shared and const, so several syntheses can read it at once without holding lock_.
std::shared_ptr<const PocketTtsConstantsBundle> PocketTtsModelStore::constants() const {
    std::lock_guard guard(lock_);
    if (!loaded_ || !loaded_->constants) throw PocketTTSError::modelNotFound("PocketTTS constants not loaded");
    return loaded_->constants;
}

fs::path PocketTtsModelStore::repoDir() const {
    std::lock_guard guard(lock_);
    if (!languageRoot_) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
    return *languageRoot_;
}

// Gives nullopt instead of throwing, both before loading and in the aneState placement. A caller
// that needs the keys has to check.
std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condLayerKeys() const {
    std::lock_guard guard(lock_);
    return loaded_ ? loaded_->condLayerKeys : std::nullopt;
}

std::optional<PocketTtsLayerKeys> PocketTtsModelStore::condPrefillLayerKeys() const {
    std::lock_guard guard(lock_);
    return loaded_ ? loaded_->condPrefillLayerKeys : std::nullopt;
}

std::optional<PocketTtsLayerKeys> PocketTtsModelStore::flowlmLayerKeys() const {
    std::lock_guard guard(lock_);
    return loaded_ ? loaded_->flowlmLayerKeys : std::nullopt;
}

std::optional<PocketTtsMimiKeys> PocketTtsModelStore::mimiDecoderKeys() const {
    std::lock_guard guard(lock_);
    return loaded_ ? loaded_->mimiKeys : std::nullopt;
}

std::optional<PocketTtsStateModels> PocketTtsModelStore::stateModels() const {
    std::lock_guard guard(lock_);
    return loaded_ ? loaded_->stateModels : std::nullopt;
}

std::optional<fs::path> PocketTtsModelStore::languageRootDirectory() const {
    std::lock_guard guard(lock_);
    return languageRoot_;
}

// Looks in the cache first, then has the downloader provide the voice and remembers it under the
// exact name asked for. Only a successful fetch is cached, so a failed one is tried again next
// time. The pack must have been located by loadIfNeeded(), otherwise a voice that is not cached
// throws modelNotFound.
PocketTtsVoiceData PocketTtsModelStore::voiceData(std::string_view voice, std::stop_token stopToken) {
    std::lock_guard guard(lock_);
    if (auto cached = voiceCache_.find(voice); cached != voiceCache_.end()) return cached->second;
    if (!languageRoot_) throw PocketTTSError::modelNotFound("PocketTTS repository not loaded");
    PocketTtsVoiceData data = PocketTtsResourceDownloader::ensureVoice(voice, language_, *languageRoot_, stopToken);
    voiceCache_.emplace(std::string(voice), data);
    return data;
}

// Works without loadIfNeeded(), as it finds its files through directory_ and not languageRoot_.
// For a language that is not English it tries the pack's own encoder first and falls back to the
// shared one if there is none; English goes straight to the shared one.
void PocketTtsModelStore::loadMimiEncoderIfNeeded(std::stop_token stopToken) {
    std::lock_guard guard(lock_);
    if (mimiEncoder_) return;
    const MLComputeUnits units = computeUnits_.mimiEncoder.value_or(MLComputeUnits::cpuAndGPU);
    if (!PocketTtsLanguages::isEnglish(language_)) {
        if (auto own = PocketTtsResourceDownloader::ensurePackMimiEncoder(language_, directory_, stopToken)) {
            logger().info("Loading pack-local Mimi encoder (" + raw(language_) + ")...");
            const auto start = Clock::now();
            auto encoder = loadModel(*own, units);
            // Assigned only after the model has loaded, together with the flag, so the two always
            // describe the same encoder. If loading throws, mimiEncoder_ stays null and a later
            // call tries again.
            mimiEncoder_ = std::move(encoder);
            mimiEncoderIsPackLocal_ = true;
            logger().info("Mimi encoder loaded in " + secondsSince(start) + "s");
            return;
        }
    }
    const fs::path shared = PocketTtsResourceDownloader::ensureMimiEncoder(directory_, stopToken);
    logger().info("Loading Mimi encoder for voice cloning...");
    const auto start = Clock::now();
    auto encoder = loadModel(shared, units);
    mimiEncoder_ = std::move(encoder);
    mimiEncoderIsPackLocal_ = false;
    logger().info("Mimi encoder loaded in " + secondsSince(start) + "s");
}

PocketTtsModelStore::Model PocketTtsModelStore::mimiEncoder() const {
    std::lock_guard guard(lock_);
    if (!mimiEncoder_)
        throw PocketTTSError::modelNotFound("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    return mimiEncoder_;
}

// False also while no encoder is loaded, so it says something about the encoder only after
// loadMimiEncoderIfNeeded().
bool PocketTtsModelStore::mimiEncoderIsPackLocal() const {
    std::lock_guard guard(lock_);
    return mimiEncoderIsPackLocal_;
}

// Looks only at the disk and downloads nothing, so false does not mean that
// loadMimiEncoderIfNeeded() would fail.
bool PocketTtsModelStore::isMimiEncoderAvailable() const {
    std::lock_guard guard(lock_);
    if (!languageRoot_) return false;
    if (existsAt(*languageRoot_ / std::string(Names::mimiEncoderV3File))) return true;
    // The shared encoder lies two levels above the language root: for a root of /m/a/b this looks
    // in /m.
    return existsAt(languageRoot_->parent_path().parent_path() / std::string(Names::mimiEncoderFile));
}

// Reads a file of raw floats, or gives nullopt if it cannot be used. A failed read is silent here,
// since the caller reports missing assets itself; a wrong size is logged, because it points to a
// damaged or mismatched file. For 32768 values the file must have exactly 131072 bytes.
std::optional<std::vector<float>> PocketTtsModelStore::loadFloatBin(const fs::path& file,
                                                                     std::size_t expectedCount) const {
    std::string bytes;
    try {
        bytes = readModelFile(file, ModelFileLimits::tensorBytes);
    } catch (...) {
        return std::nullopt;
    }
    if (bytes.size() != expectedCount * 4) {
        logger().warning("PocketTTS projection file " + file.filename().string() + " has " +
                         std::to_string(bytes.size()) + " bytes, expected " + std::to_string(expectedCount * 4) +
                         "; ignoring.");
        return std::nullopt;
    }
    std::vector<float> values(expectedCount);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::loadSpeakerProjection() {
    std::lock_guard guard(lock_);
    return loadSpeakerProjectionLocked();
}

// Needs lock_ held by the caller. A complete pair of matrices is cached, but a failure is not, so
// files that turn up later are picked up by the next clone.
std::optional<PocketTtsVoiceCloner::SpeakerProjection> PocketTtsModelStore::loadSpeakerProjectionLocked() {
    if (speakerProjection_) return speakerProjection_;
    if (!languageRoot_) return std::nullopt;
    constexpr std::size_t count = 32768;
    // The two halves come from different places: the first is shared and lies two levels up, the
    // second belongs to the language pack. One without the other is of no use, so both must load.
    auto pinv = loadFloatBin(languageRoot_->parent_path().parent_path() / std::string(Names::encoderRecoverPinvFile),
                             count);
    auto target = loadFloatBin(*languageRoot_ / std::string(Names::constantsBinDir) /
                                   std::string(Names::speakerProjWeightFile),
                               count);
    if (pinv && target) {
        speakerProjection_ = PocketTtsVoiceCloner::SpeakerProjection{std::move(*pinv), std::move(*target)};
        return speakerProjection_;
    }
    const std::string name = raw(language_);
    // Only the log message depends on the language; each case ends in nullopt. The four packs
    // listed first need their own encoder, so their warning speaks of that and not of projection
    // files, while english2026Apr logs nothing.
    switch (language_) {
    case PocketTtsLanguage::german:
    case PocketTtsLanguage::italian:
    case PocketTtsLanguage::portuguese:
    case PocketTtsLanguage::spanish:
        logger().warning("PocketTTS live voice cloning for the " + name +
                         " (6-layer) pack requires the pack-local mimi_encoderv3.mlmodelc, which is unavailable — the "
                         "shared-encoder fallback produces garbled/truncated output for this pack. Retry once the "
                         "encoder can be downloaded, or use the 24-layer variant (" +
                         name + "_24l).");
        break;
    case PocketTtsLanguage::english2026Apr:
        break;
    default:
        logger().warning("PocketTTS speaker projection assets missing for " + name +
                         " (need encoder_recover_pinv.bin at repo root and speaker_proj_weight.bin in constants_bin). "
                         "Live voice cloning will not place the voice correctly until they are available.");
        break;
    }
    return std::nullopt;
}

// Needs lock_ held by the caller, and runs the encoder while it is held.
PocketTtsVoiceData PocketTtsModelStore::cloneVoiceLocked(std::span<const float> samples) {
    if (!mimiEncoder_)
        throw PocketTTSError::modelNotFound("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> projection;
    // The projection is looked up only for the shared encoder; a voice from a pack-local encoder
    // is passed on without one. It may also be nullopt for the shared encoder when its files are
    // missing, and cloning still goes ahead.
    if (!mimiEncoderIsPackLocal_) projection = loadSpeakerProjectionLocked();
    return PocketTtsVoiceCloner::cloneVoice(samples, *mimiEncoder_, projection);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(std::span<const float> samples) {
    std::lock_guard guard(lock_);
    return cloneVoiceLocked(samples);
}

PocketTtsVoiceData PocketTtsModelStore::cloneVoice(const fs::path& audioFile) {
    std::lock_guard guard(lock_);
    // Checked before the audio is read, so a missing encoder is reported at once and not after
    // decoding a possibly long file.
    if (!mimiEncoder_)
        throw PocketTTSError::modelNotFound("Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first.");
    const std::vector<float> samples = PocketTtsVoiceCloner::loadAudio(audioFile);
    return cloneVoiceLocked(samples);
}

} // namespace korvane
