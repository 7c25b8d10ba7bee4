/*
 * Runs the text model, turns its durations into whole frame counts, and feeds the acoustic model
 * with features stretched to those counts. The sum of the counts fixes the size of the acoustic
 * inputs apart from the voice, and of the audio read back, so it is checked against the frame
 * limit before those arrays are allocated. Model outputs go through `readChannelsByTime()`, which
 * copies them into dense matrices; the later steps rely on that layout and never see strides.
 */
#include "Korvane/TTS/Quillet/QuilletSynthesizer.h"

#include "Korvane/Shared/DecimalText.h"
#include "Korvane/TTS/Morrant/MorrantNoiseSource.h"
#include "Korvane/TTS/Quillet/QuilletConstants.h"
#include "Korvane/TTS/Quillet/QuilletError.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <stdexcept>

namespace korvane {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;
using Inputs = std::map<std::string, std::shared_ptr<MLMultiArray>>;

namespace {

constexpr std::int64_t minimumTokens = 3;
constexpr std::int64_t maximumTokens = 512;

// A dense array over the values themselves, which it keeps alive: inputs of
// up to 2.4 million samples are handed to the model without another copy.
template <class Value>
std::shared_ptr<MLMultiArray> multiArray(std::vector<Value> values, const Shape& shape, MLMultiArrayDataType type) {
    // The values move to the heap first and the pointer is taken from there, since `values` ends
    // with this function. The deallocator's captured copy of `owner` keeps the buffer alive as
    // long as the array needs it. The caller must pass a shape whose product equals the number of
    // values; nothing here compares them.
    auto owner = std::make_shared<std::vector<Value>>(std::move(values));
    void* data = owner->data();
    return std::make_shared<MLMultiArray>(data, shape, type, MLMultiArray::contiguousStrides(shape),
                                          [owner](void*) mutable { owner.reset(); });
}

// Building the provider is inside the try block too, so a failure there is reported as
// predictionFailed just like one in the model.
std::unique_ptr<MLFeatureProvider> predict(const MLModel& model, const Inputs& inputs) {
    try {
        const platform::coreml::MLDictionaryFeatureProvider provider(inputs);
        return model.prediction(provider);
    } catch (const std::exception& error) {
        throw QuilletError::predictionFailed(error.what());
    }
}

std::string shapeText(const Shape& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// The product of the dimensions, or nothing when it overflows or one is
// negative: such an output holds no C x L matrix.
std::optional<std::int64_t> elementCount(const Shape& shape) {
    // The product starts at 1, so an empty shape gives 1 and not 0; `readChannelsByTime()`
    // therefore tests for an empty shape itself. For {1, 2, 3} the result is 6.
    std::int64_t count = 1;
    for (std::int64_t size : shape)
        if (size < 0 || __builtin_mul_overflow(count, size, &count)) return std::nullopt;
    return count;
}

} // namespace

std::vector<float> QuilletSynthesizer::synthesize(const std::vector<std::int32_t>& inputIds,
                                                  std::optional<std::int32_t> voice, float speed,
                                                  std::uint64_t noiseSeed, const MLModel& text,
                                                  const MLModel& acoustic) {
    const auto tokens = static_cast<std::int64_t>(inputIds.size());
    if (tokens < minimumTokens || tokens > maximumTokens)
        throw QuilletError::inputProcessingFailed("token count " + std::to_string(tokens) + " out of range (" +
                                                  std::to_string(minimumTokens) + "..." +
                                                  std::to_string(maximumTokens) + ")");
    // Written as a negated comparison so that NaN is refused as well; `speed <= 0` would let it
    // through.
    if (!(speed > 0.0f)) throw QuilletError::inputProcessingFailed("speed must be > 0, got " + floatDecimalText(speed));

    Inputs textInputs = {{"input_ids", multiArray(inputIds, {1, tokens}, MLMultiArrayDataType::int32)}};
    if (voice) textInputs["voice"] = multiArray(std::vector<std::int32_t>{*voice}, {1}, MLMultiArrayDataType::int32);
    const auto textOutputs = predict(text, textInputs);
    const std::vector<float> durations = readChannelsByTime(*textOutputs, "duration", 1, tokens);
    const std::vector<float> prosody = readChannelsByTime(*textOutputs, "d", QuilletConstants::prosodyChannels, tokens);
    const std::vector<float> textFeatures =
        readChannelsByTime(*textOutputs, "asr_tok", QuilletConstants::textChannels, tokens);

    const std::vector<std::int64_t> counts = frameCounts(durations, speed);
    std::int64_t frames = 0;
    for (std::int64_t count : counts)
        if (__builtin_add_overflow(frames, count, &frames)) {
            // Single counts may be close to 2^63, so the sum can overflow: two counts of 2^62
            // already do. Pinning it to the largest value makes the limit test below refuse it,
            // and the error then reports that value.
            frames = std::numeric_limits<std::int64_t>::max();
            break;
        }
    if (frames > QuilletConstants::maxFrames) throw QuilletError::durationOverflow(frames, QuilletConstants::maxFrames);

    // Cannot overflow after the limit test: 4000 frames give 2,400,000 samples. The least is 1800,
    // from three tokens of one frame each.
    const std::int64_t samples = frames * QuilletConstants::samplesPerFrame;
    Inputs acousticInputs = {
        {"en", multiArray(expand(prosody, QuilletConstants::prosodyChannels, counts),
                          {1, QuilletConstants::prosodyChannels, frames}, MLMultiArrayDataType::float32)},
        {"asr", multiArray(expand(textFeatures, QuilletConstants::textChannels, counts),
                           {1, QuilletConstants::textChannels, frames}, MLMultiArrayDataType::float32)},
        {"noise", multiArray(noise(samples, noiseSeed), {1, 1, samples}, MLMultiArrayDataType::float32)},
    };
    // Both models share one voice array. The entry is sure to exist, as it was added under the
    // same condition above.
    if (voice) acousticInputs["voice"] = textInputs.at("voice");
    const auto acousticOutputs = predict(acoustic, acousticInputs);
    return readChannelsByTime(*acousticOutputs, "audio", 1, samples);
}

// At speed 2, durations of 5, 7 and 0.4 give quotients 2.5, 3.5 and 0.2 and counts 2, 4 and 1. The
// minimum of 1 also catches negative durations, so each token keeps at least one frame.
std::vector<std::int64_t> QuilletSynthesizer::frameCounts(const std::vector<float>& durations, float speed) {
    // 2^63 is exact in single precision; every float below it converts.
    constexpr float limit = 0x1p63f;
    std::vector<std::int64_t> counts;
    counts.reserve(durations.size());
    for (float duration : durations) {
        // The default rounding mode rounds half to even: 2.5 gives 2.
        const float rounded = std::nearbyint(duration / speed);
        // Must come before the cast, because converting a float outside the integer's range is
        // undefined. The bounds are uneven on purpose: -2^63 fits in 64 bits, 2^63 does not. NaN
        // compares false with both, so it needs the separate finiteness test.
        if (!std::isfinite(rounded) || rounded < -limit || rounded >= limit)
            throw QuilletError::inputProcessingFailed("duration " + floatDecimalText(duration) + " at speed " +
                                                      floatDecimalText(speed) + " has no whole frame count");
        counts.push_back(std::max<std::int64_t>(1, static_cast<std::int64_t>(rounded)));
    }
    return counts;
}

// With 2 channels, counts {2, 1} and the matrix {1, 2, 3, 4}, there are 3 frames and the result is
// {1, 1, 2, 3, 3, 4}.
std::vector<float> QuilletSynthesizer::expand(const std::vector<float>& matrix, std::int64_t channels,
                                              const std::vector<std::int64_t>& counts) {
    const auto tokens = static_cast<std::int64_t>(counts.size());
    if (channels < 0 || static_cast<std::int64_t>(matrix.size()) != channels * tokens)
        throw std::invalid_argument("expand: the matrix is not " + std::to_string(channels) + " x " +
                                    std::to_string(tokens));
    std::int64_t frames = 0;
    // Negative counts are taken as 0 here and again in the fill below. The two must agree, or the
    // fill would run past the end of its row.
    for (std::int64_t count : counts) frames += std::max<std::int64_t>(count, 0);
    std::vector<float> expanded(static_cast<std::size_t>(channels * frames));
    for (std::int64_t channel = 0; channel < channels; ++channel) {
        const float* row = matrix.data() + channel * tokens;
        float* out = expanded.data() + channel * frames;
        for (std::int64_t token = 0; token < tokens; ++token)
            out = std::fill_n(out, std::max<std::int64_t>(counts[static_cast<std::size_t>(token)], 0), row[token]);
    }
    return expanded;
}

std::vector<float> QuilletSynthesizer::noise(std::int64_t count, std::uint64_t seed) {
    // Morrant draws the very same stream; a seed of 0 stands for the same
    // fixed seed there.
    static_assert(MorrantNoiseSource::zeroSeedSubstitute == defaultNoiseSeed);
    // A fresh source for each call makes the result depend on count and seed alone, so the same
    // chunk and seed get the same noise. A count of 0 or less gives an empty vector.
    MorrantNoiseSource source(seed);
    std::vector<float> values(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    for (float& value : values) value = source.nextGaussian();
    return values;
}

std::vector<float> QuilletSynthesizer::readChannelsByTime(const MLFeatureProvider& outputs, const std::string& name,
                                                          std::int64_t channels, std::int64_t time) {
    const auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue()) throw QuilletError::predictionFailed("missing output '" + name + "'");
    const MLMultiArray& array = *value->multiArrayValue();
    // Checked before the data pointer is read as float; another element type would be misread
    // without any error.
    if (array.dataType() != MLMultiArrayDataType::float32)
        throw QuilletError::predictionFailed("output '" + name + "' is not float32");
    const Shape& shape = array.shape();
    const auto count = elementCount(shape);
    // The order matters: `back()` needs a shape that is not empty, and `*count` needs a product
    // that exists. Leading dimensions of 1 are accepted, so {1, C, L} and {C, L} both pass.
    if (shape.empty() || shape.back() != time || !count || *count != channels * time)
        throw QuilletError::predictionFailed("output '" + name + "' has shape " + shapeText(shape) + ", expected " +
                                             std::to_string(channels) + "\u00D7" + std::to_string(time));

    const Shape& strides = array.strides();
    const std::int64_t timeStride = strides.back();
    // A one-dimensional output passes the test above only with one channel, so the stride of 0 is
    // never multiplied by anything but channel 0.
    const std::int64_t channelStride = strides.size() >= 2 ? strides[strides.size() - 2] : 0;
    const float* data = static_cast<const float*>(array.dataPointer());
    std::vector<float> matrix(static_cast<std::size_t>(channels * time));
    for (std::int64_t channel = 0; channel < channels; ++channel) {
        const float* row = data + channel * channelStride;
        float* out = matrix.data() + channel * time;
        // Rows are copied one at a time because they may lie further apart than their length. With
        // 3 time steps and strides {8, 4, 1}, channel 1 starts at element 4, not 3.
        if (timeStride == 1) {
            std::memcpy(out, row, static_cast<std::size_t>(time) * sizeof(float));
        } else {
            for (std::int64_t t = 0; t < time; ++t) out[t] = row[t * timeStride];
        }
    }
    return matrix;
}

} // namespace korvane
