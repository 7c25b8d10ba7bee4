#pragma once

#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/Supertonic3/Supertonic3LatentSampler.h"
#include "Korvane/TTS/Supertonic3/Supertonic3UnicodeProcessor.h"
#include "Korvane/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::coreml {
class MLFeatureProvider;
class MLModel;
class MLMultiArray;
} // namespace platform::coreml

namespace korvane {

class Supertonic3ModelStore;

// One chunk of text to speech: the duration predictor fixes how long the
// chunk is spoken, the text encoder embeds it, the vector estimator refines
// Gaussian noise for the chosen number of steps (padded to a Neural Engine
// bucket and cut back when the store's estimator is bucketed), and the
// vocoder turns the latent into samples, trimmed to the predicted duration.
// Keeps no state between calls; each model is fetched from the store when
// it is needed, so a store unloaded meanwhile ends the call with
// notInitialized. Several calls may run at once.
class Supertonic3Synthesizer {
public:
    using Inputs = std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>>;

    struct Result {
        std::vector<float> samples;
        // Seconds: the first scaled predicted duration.
        float duration = 0.0f;
    };

    // Noise comes from `noise` (uniform draws), the system's source when
    // none is given.
    Supertonic3Synthesizer(std::shared_ptr<Supertonic3ModelStore> store, Supertonic3UnicodeProcessor processor,
                           Supertonic3LatentSampler::UniformSource noise = {});

    // Category "Supertonic3Synthesizer".
    static const AppLogger& logger();

    const std::shared_ptr<Supertonic3ModelStore>& store() const { return store_; }
    const Supertonic3UnicodeProcessor& processor() const { return processor_; }

    // Durations are divided by max(speed, 0.05) and kept at 0.05 s or more.
    // Throws Supertonic3Error: unsupportedLanguage, emptyText,
    // notInitialized, inferenceFailed (a prediction, a missing output, the
    // bucket overflow; a negative step count is refused before anything
    // runs, a duration with no representable sample count before the text
    // encoder), invalidTensorShape ("tensor" for values that do not fit a
    // shape, "vector_estimator" for an estimator output of the wrong size).
    Result infer(std::string_view text, std::string_view language, const Supertonic3VoiceStyle& style, int totalSteps,
                 float speed) const;

    // Runs one model; inferenceFailed(stage, the runtime's text) when it
    // fails.
    static std::unique_ptr<platform::coreml::MLFeatureProvider>
    predict(const std::string& stage, const platform::coreml::MLModel& model, const Inputs& inputs);
    // The array itself when it already is float32 of `shape`, else a
    // float32 copy; invalidTensorShape at "vector_estimator" (expected
    // "[1, 144, 256]", got "count=<n>") when the counts differ.
    static std::shared_ptr<platform::coreml::MLMultiArray>
    reshape(const std::shared_ptr<platform::coreml::MLMultiArray>& array, const std::vector<std::int64_t>& shape);
    // The array builders, failing as invalidTensorShape at "tensor"
    // (expected the shape, got "len=<n> (<builder's message>)").
    static std::shared_ptr<platform::coreml::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values,
                                                                     const std::vector<std::int64_t>& shape);
    static std::shared_ptr<platform::coreml::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                                       const std::vector<std::int64_t>& shape);

private:
    std::shared_ptr<Supertonic3ModelStore> store_;
    Supertonic3UnicodeProcessor processor_;
    Supertonic3LatentSampler::UniformSource noise_;
};

} // namespace korvane
