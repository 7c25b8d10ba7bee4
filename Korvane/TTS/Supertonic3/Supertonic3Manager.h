#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/Supertonic3/Supertonic3VectorEstimator.h"
#include "Korvane/TTS/Supertonic3/Supertonic3VoiceStyle.h"
#include "platform/coreml/MLComputeUnits.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class Supertonic3ModelStore;
class Supertonic3Synthesizer;

// The public entry of Supertonic3: text in one of 32 languages to 44.1 kHz
// mono samples in a voice style. `initialize()` loads a new model store
// (fetching the models on first use) and reads the character indexer;
// `synthesize` cuts the text into chunks (57 characters for "ko" and "ja",
// 70 otherwise), speaks them one after another and joins them with silence;
// `cleanup()` unloads, and a later `initialize()` loads again. The manager's
// state is guarded by a lock that is not held while a request synthesizes,
// so requests may overlap; a clean-up during a request makes it fail with
// notInitialized at its next model.
class Supertonic3Manager {
public:
    struct Result {
        std::vector<float> samples;
        // The predicted speech of every chunk plus one silence per gap, in
        // seconds; not derived from the sample count.
        float duration = 0.0f;
    };

    // Loads nothing.
    Supertonic3Manager(std::optional<std::filesystem::path> directory, platform::coreml::MLComputeUnits computeUnits,
                       Supertonic3VectorEstimator vectorEstimator);
    ~Supertonic3Manager();
    Supertonic3Manager(const Supertonic3Manager&) = delete;
    Supertonic3Manager& operator=(const Supertonic3Manager&) = delete;

    // A manager made and initialised; the error of `initialize()` passes
    // through and no manager is returned.
    static std::unique_ptr<Supertonic3Manager> downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                                 platform::coreml::MLComputeUnits computeUnits,
                                                                 Supertonic3VectorEstimator vectorEstimator,
                                                                 std::stop_token stopToken = {});

    // Category "Supertonic3Manager".
    static const AppLogger& logger();

    // Nothing when ready. Otherwise loads a new store and reads
    // "unicode_indexer.json" (a JSON array of integers); the manager is
    // ready only when both succeed. Throws the store's errors,
    // notInitialized when the store found no folder, or
    // unicodeIndexerLoadFailed.
    void initialize(std::stop_token stopToken = {});
    bool isAvailable() const;

    // Every value is explicit; Supertonic3Constants holds suggestions (8
    // steps, speed 1.05, 0.05 s of silence). Throws notInitialized before
    // `initialize()`, emptyText for text without a chunk, inferenceFailed at
    // "silence" for a silence whose length in samples is not a finite 64-bit
    // number, and the synthesizer's errors (the language
    // is checked by the first chunk). A failure in any chunk fails the whole
    // request. A silence of zero samples or less joins the chunks directly,
    // while the duration still counts it.
    Result synthesize(std::string_view text, std::string_view language, const Supertonic3VoiceStyle& style,
                      int totalSteps, float speed, float silenceDuration);

    // Unloads the store and forgets the synthesizer; never fails.
    void cleanup();

    // "Supertonic-3 ready (compute units: cpuAndGPU)".
    static std::string readyLine(platform::coreml::MLComputeUnits computeUnits);

private:
    const std::optional<std::filesystem::path> directory_;
    const platform::coreml::MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator vectorEstimatorOption_;

    mutable std::mutex mutex_;
    std::shared_ptr<Supertonic3ModelStore> store_;
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer_;
};

} // namespace korvane
