#pragma once

#include "Korvane/TTS/Morrant/MorrantVariant.h"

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

class MorrantModelStore;

// Turns the token ids of one phoneme chunk into 24 kHz samples: the encoder
// on the ids (512 positions), one duration per token from its predicted log
// duration, the prior mean and log deviation of every token spread over its
// frames with seeded Gaussian noise, the synthesizer model of the smallest
// frame bucket that holds them all, and the waveform cut to the frames,
// faded in and out over at most 5 ms and clipped to [-1, 1]. Keeps nothing
// between calls; the models come from the store.
class MorrantSynthesizer {
public:
    MorrantSynthesizer(std::shared_ptr<MorrantModelStore> store, MorrantVariant variant);

    // Throws MorrantError: inputProcessingFailed for 0 or more than 512 ids,
    // for a speed that is not above 0, and for durations that are not frame
    // counts or add up to none; durationOverflow above 2048 frames;
    // notInitialized without an encoder; predictionFailed when a model run
    // fails or an output is missing, short or of another element type; and
    // the store's errors for the bucket.
    std::vector<float> synthesize(const std::vector<std::int32_t>& tokens, float noiseScale, float speed,
                                  std::uint64_t noiseSeed) const;

    // Frames per token: ceil(exp(logw) / speed), taken in single precision
    // as a length scale of 1 / speed. The same refusals as `synthesize`
    // for speeds and for values that are no frame count, so nothing larger
    // than an integer reaches a bucket.
    static std::vector<std::int64_t> durations(const std::vector<float>& logw, std::size_t tokenCount, float speed);

    // The bucket's waveform made ready to hand out: cut to `totalFrames`
    // frames, faded at both ends, clipped.
    static void shapeWaveform(std::vector<float>& audio, std::int64_t totalFrames);

    const std::shared_ptr<MorrantModelStore>& store() const { return store_; }
    MorrantVariant variant() const { return variant_; }

private:
    using Inputs = std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>>;

    static std::shared_ptr<platform::coreml::MLMultiArray> multiArray(const std::vector<std::int32_t>& values,
                                                                      const std::vector<std::int64_t>& shape);
    static std::shared_ptr<platform::coreml::MLMultiArray> multiArray(const std::vector<float>& values,
                                                                      const std::vector<std::int64_t>& shape);
    static std::unique_ptr<platform::coreml::MLFeatureProvider> predict(const platform::coreml::MLModel& model,
                                                                        const Inputs& inputs);
    static std::vector<float> floats(const platform::coreml::MLFeatureProvider& outputs, std::string_view name);

    std::shared_ptr<MorrantModelStore> store_;
    MorrantVariant variant_;
};

} // namespace korvane
