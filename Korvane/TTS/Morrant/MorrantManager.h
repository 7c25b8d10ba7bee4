#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/Morrant/MorrantConstants.h"
#include "Korvane/TTS/Morrant/MorrantVariant.h"
#include "platform/coreml/MLComputeUnits.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace korvane {

class MorrantModelStore;
class MorrantSynthesizer;
class StyleTTS2Phonemizer;

// The public entry of Morrant synthesis: English text or an IPA phoneme
// string to mono 24 kHz samples within [-1, 1]. `initialize()` fetches what
// is missing and loads the encoder, then builds the English front end (the
// StyleTTS2 phonemizer over the American lexicon and the G2P model); a front
// end that cannot be built only disables text input. Long phoneme strings
// are cut into chunks of at most 240 characters, chunk i is synthesised with
// the seed plus i, and the chunks are joined with a silence that follows the
// punctuation ending the chunk before.
//
// Operations may be called from several threads. The manager's state sits
// behind a lock that is never held while models load or a synthesis runs;
// a synthesis keeps the synthesizer it started with, so `cleanup()` during
// one makes its next chunk fail with notInitialized. Calls to `initialize()`
// run one after the other.
class MorrantManager {
public:
    static constexpr int sampleRate = MorrantConstants::sampleRate;

    // Loads nothing.
    MorrantManager(MorrantVariant variant, std::optional<std::filesystem::path> directory,
                   platform::coreml::MLComputeUnits computeUnits, float noiseScale, float speed);
    ~MorrantManager();
    MorrantManager(const MorrantManager&) = delete;
    MorrantManager& operator=(const MorrantManager&) = delete;

    // A manager with the default noise scale (0.667) and speed (1.0),
    // initialised; initialisation errors reach the caller.
    static std::unique_ptr<MorrantManager> downloadAndCreate(MorrantVariant variant,
                                                             std::optional<std::filesystem::path> directory,
                                                             platform::coreml::MLComputeUnits computeUnits);

    // True from a successful `initialize()` until `cleanup()`.
    bool isAvailable() const;
    // Does nothing once initialised. Model errors are thrown and leave the
    // manager as it was; front-end errors are logged as a warning.
    void initialize();

    // Phonemizer errors become MorrantError::phonemizationFailed; the rest
    // is `synthesizeIpa`'s.
    std::vector<float> synthesizeText(std::string_view text, std::uint64_t noiseSeed);
    // inputProcessingFailed "no speakable phonemes in input" when nothing is
    // left after chunking, "synthesis produced no audio" when no chunk held a
    // symbol; any chunk's error ends the whole call.
    std::vector<float> synthesizeIpa(std::string_view ipa, std::uint64_t noiseSeed);

    // Unloads the models and forgets them and the front end.
    void cleanup();

    // Zero samples after a chunk: by its last character once spaces and
    // tabs are trimmed, 6720 for "?", 5760 "!", 5280 ".", 3840 ";", 3120
    // ":", 2160 ",", else 1920.
    static int pauseSamples(std::string_view afterChunk);

    MorrantVariant variant() const { return variant_; }
    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    platform::coreml::MLComputeUnits computeUnits() const { return computeUnits_; }
    float noiseScale() const { return noiseScale_; }
    float speed() const { return speed_; }

private:
    std::shared_ptr<const StyleTTS2Phonemizer> buildFrontEnd() const;

    AppLogger logger_;
    const MorrantVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const platform::coreml::MLComputeUnits computeUnits_;
    const float noiseScale_;
    const float speed_;

    std::mutex initializeMutex_;
    mutable std::mutex mutex_;
    std::shared_ptr<MorrantModelStore> store_;
    std::shared_ptr<const MorrantSynthesizer> synthesizer_;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer_;
};

} // namespace korvane
