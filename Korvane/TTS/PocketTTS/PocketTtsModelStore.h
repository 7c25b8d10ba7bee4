#pragma once

#include "Korvane/ModelHub/PocketTtsModelPlacement.h"
#include "Korvane/ModelHub/PocketTtsPrecision.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/PocketTTS/PocketTtsComputeUnits.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstantsBundle.h"
#include "Korvane/TTS/PocketTTS/PocketTtsLanguage.h"
#include "Korvane/TTS/PocketTTS/PocketTtsLayerKeys.h"
#include "Korvane/TTS/PocketTTS/PocketTtsMimiKeys.h"
#include "Korvane/TTS/PocketTTS/PocketTtsStateEngine.h"
#include "Korvane/TTS/PocketTTS/PocketTtsVoiceCloner.h"
#include "Korvane/TTS/PocketTTS/PocketTtsVoiceData.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace platform::coreml {
class MLModel;
}

namespace korvane {

// Everything one PocketTTS language pack needs at run time: the models of
// the chosen placement with the feature names found in them, the pack's
// constants, the voices loaded so far, and the Mimi encoder and speaker
// projection of voice cloning. The pack is fetched on first load. Every
// operation takes the store's lock, so they run one at a time; the getters
// hand out shared models and copies (or shared immutable values).
//
// Placements: `gpu` loads four models and discovers their feature names,
// `ane` loads the Neural Engine builds with fixed names, `aneState` the
// stateful two-function model and the Mimi decoder.
class PocketTtsModelStore {
public:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    // No I/O; nothing is loaded yet.
    PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                        PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                        PocketTtsComputeUnits computeUnits);
    ~PocketTtsModelStore();
    PocketTtsModelStore(const PocketTtsModelStore&) = delete;
    PocketTtsModelStore& operator=(const PocketTtsModelStore&) = delete;

    PocketTtsLanguage language() const { return language_; }
    PocketTtsPrecision precision() const { return precision_; }
    PocketTtsModelPlacement placement() const { return placement_; }
    const PocketTtsComputeUnits& computeUnits() const { return computeUnits_; }
    // Subsystem "com.korvane.tts", category "PocketTtsModelStore".
    static const AppLogger& logger();

    // Fetches the pack when needed and loads the placement's models, their
    // keys and the constants. They are taken over together only when every
    // one of them loaded, so a failed load leaves the store unloaded and the
    // next call loads again; a loaded store returns at once.
    void loadIfNeeded(std::stop_token stopToken = {});
    bool isLoaded() const;

    // The loaded models, or modelNotFound ("PocketTTS cond_step model not
    // loaded", ...).
    Model condStep() const;
    Model condPrefill() const;
    Model flowlmStep() const;
    Model flowDecoder() const;
    Model mimiDecoder() const;
    bool hasCondPrefill() const;
    // modelNotFound "PocketTTS constants not loaded" before loading.
    std::shared_ptr<const PocketTtsConstantsBundle> constants() const;
    // The pack folder, or modelNotFound "PocketTTS repository not loaded".
    std::filesystem::path repoDir() const;

    // Absent until loaded (the layer keys stay absent on `aneState`, the
    // state models on the other placements).
    std::optional<PocketTtsLayerKeys> condLayerKeys() const;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys() const;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys() const;
    std::optional<PocketTtsMimiKeys> mimiDecoderKeys() const;
    std::optional<PocketTtsStateModels> stateModels() const;
    std::optional<std::filesystem::path> languageRootDirectory() const;

    // A voice of the pack by name, fetched once and then kept. Needs the
    // pack folder that loading records.
    PocketTtsVoiceData voiceData(std::string_view voice, std::stop_token stopToken = {});

    // Loads the pack's own Mimi encoder (non-English packs that have one)
    // or the shared one, once.
    void loadMimiEncoderIfNeeded(std::stop_token stopToken = {});
    // modelNotFound "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded()
    // first." before that.
    Model mimiEncoder() const;
    bool mimiEncoderIsPackLocal() const;
    // Whether an encoder is on disk for this pack; false before loading.
    bool isMimiEncoderAvailable() const;
    // The projection of the shared encoder, read once from
    // "encoder_recover_pinv.bin" and "speaker_proj_weight.bin" (32768 floats
    // each); nothing, with a warning, when they are missing or of another
    // size.
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> loadSpeakerProjection();
    // A voice from reference audio with the loaded encoder (projected unless
    // the encoder is the pack's own).
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile);
    PocketTtsVoiceData cloneVoice(std::span<const float> samples);

private:
    struct Loaded;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> loadSpeakerProjectionLocked();
    std::optional<std::vector<float>> loadFloatBin(const std::filesystem::path& file, std::size_t expectedCount) const;
    PocketTtsVoiceData cloneVoiceLocked(std::span<const float> samples);

    const PocketTtsLanguage language_;
    const std::optional<std::filesystem::path> directory_;
    const PocketTtsPrecision precision_;
    const PocketTtsModelPlacement placement_;
    const PocketTtsComputeUnits computeUnits_;

    mutable std::mutex lock_;
    std::shared_ptr<const Loaded> loaded_;
    std::optional<std::filesystem::path> languageRoot_;
    std::map<std::string, PocketTtsVoiceData, std::less<>> voiceCache_;
    Model mimiEncoder_;
    bool mimiEncoderIsPackLocal_ = false;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjection_;
};

} // namespace korvane
