/*
 * Runs two Core ML models in sequence and does the arithmetic between them. The encoder's outputs
 * are copied out as plain floats, durations turns one of them into frame counts, and their sum
 * picks the second model and sizes its input. Each output is checked for length or finite values
 * before it is used, so a bad prediction ends in a MorrantError rather than in noise. The random
 * generator is created anew in each call, so no call affects the next one's draws.
 */
#include "Korvane/TTS/Morrant/MorrantSynthesizer.h"

#include "Korvane/Shared/DecimalText.h"
#include "Korvane/TTS/Morrant/MorrantConstants.h"
#include "Korvane/TTS/Morrant/MorrantError.h"
#include "Korvane/TTS/Morrant/MorrantModelStore.h"
#include "Korvane/TTS/Morrant/MorrantNoiseSource.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace korvane {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Constants = MorrantConstants;

namespace {

// 24 samples per millisecond over 5 ms makes 120; the cast drops any fraction.
constexpr int fadeSamples = static_cast<int>(Constants::edgeFadeMs * Constants::sampleRate / 1000.0);

// The count check compares elements, not bytes, so Value must have the width and format of
// dataType. The two multiArray overloads keep that pairing and are the way to call this.
template <class Value>
std::shared_ptr<MLMultiArray> filledArray(const std::vector<Value>& values, const std::vector<std::int64_t>& shape,
                                          MLMultiArrayDataType dataType) {
    auto array = std::make_shared<MLMultiArray>(shape, dataType);
    if (array->count() != static_cast<std::int64_t>(values.size()))
        throw std::invalid_argument("multi-array of " + std::to_string(array->count()) + " elements filled with " +
                                    std::to_string(values.size()) + " values");
    if (!values.empty()) std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(Value));
    return array;
}

// An output the next step reads `needed` values of.
void requireValues(const std::vector<float>& values, std::size_t needed, std::string_view name) {
    if (values.size() < needed)
        throw MorrantError::predictionFailed("output '" + std::string(name) + "' holds " +
                                             std::to_string(values.size()) + " values, expected at least " +
                                             std::to_string(needed));
}

// The first `count` values of a model output, which go into the audio: one
// that is not a number (or infinite) would come out as a sample no clipping
// makes a sound of.
void requireFinite(const std::vector<float>& values, std::size_t count, std::string_view name) {
    // The smaller of the two lengths keeps the range inside an output shorter than count; length
    // itself is not judged here.
    const auto end = values.begin() + static_cast<std::ptrdiff_t>(std::min(count, values.size()));
    if (!std::all_of(values.begin(), end, [](float value) { return std::isfinite(value); }))
        throw MorrantError::predictionFailed("output '" + std::string(name) +
                                             "' holds values that are not finite numbers");
}

void requirePositiveSpeed(float speed) {
    // Written as a negated comparison so that NaN is refused too, which speed <= 0 would let
    // through.
    if (!(speed > 0.0f))
        throw MorrantError::inputProcessingFailed("speed must be greater than 0 (got " + floatDecimalText(speed) + ")");
}

} // namespace

// The variant sets how many channels are read from the encoder and given to the second model, so
// the store must hold models of the same variant.
MorrantSynthesizer::MorrantSynthesizer(std::shared_ptr<MorrantModelStore> store, MorrantVariant variant)
    : store_(std::move(store)), variant_(variant) {}

std::shared_ptr<MLMultiArray> MorrantSynthesizer::multiArray(const std::vector<std::int32_t>& values,
                                                             const std::vector<std::int64_t>& shape) {
    return filledArray(values, shape, MLMultiArrayDataType::int32);
}

std::shared_ptr<MLMultiArray> MorrantSynthesizer::multiArray(const std::vector<float>& values,
                                                             const std::vector<std::int64_t>& shape) {
    return filledArray(values, shape, MLMultiArrayDataType::float32);
}

// Whatever is thrown while the inputs are wrapped or the model runs comes out as predictionFailed,
// with the original failure kept as text.
std::unique_ptr<MLFeatureProvider> MorrantSynthesizer::predict(const MLModel& model, const Inputs& inputs) {
    try {
        const platform::coreml::MLDictionaryFeatureProvider provider(inputs);
        return model.prediction(provider);
    } catch (...) {
        throw MorrantError::predictionFailed(MorrantError::debugText(std::current_exception()));
    }
}

std::vector<float> MorrantSynthesizer::floats(const MLFeatureProvider& outputs, std::string_view name) {
    const auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue())
        throw MorrantError::predictionFailed("missing output '" + std::string(name) + "'");
    // The array is reached through value, which therefore has to stay in scope until the copy is
    // done.
    const MLMultiArray& array = *value->multiArrayValue();
    const MLMultiArrayDataType type = array.dataType();
    if (type != MLMultiArrayDataType::float32 && type != MLMultiArrayDataType::float16 &&
        type != MLMultiArrayDataType::float64)
        throw MorrantError::predictionFailed("unsupported dtype for '" + std::string(name) + "'");
    std::vector<float> result(static_cast<std::size_t>(array.count()));
    if (result.empty()) return result;
    // Only an unpadded float32 array has the layout of the result and can be copied in one block;
    // half, double or strided arrays go through readDense.
    if (type == MLMultiArrayDataType::float32 && array.isContiguous())
        std::memcpy(result.data(), array.dataPointer(), result.size() * sizeof(float));
    else
        platform::coreml::readDense(array, result.data(), MLMultiArrayDataType::float32);
    return result;
}

std::vector<std::int64_t> MorrantSynthesizer::durations(const std::vector<float>& logw, std::size_t tokenCount,
                                                        float speed) {
    requirePositiveSpeed(speed);
    requireValues(logw, tokenCount, "logw");
    const float lengthScale = 1.0f / speed;
    // The largest float below 2^63: anything from there on has no int64.
    constexpr float integerLimit = 0x1.0p63f;
    std::vector<std::int64_t> frames(tokenCount);
    for (std::size_t i = 0; i < tokenCount; ++i) {
        // For exp(logw) = 2.5, speed 1 gives 3 frames and speed 2 gives ceil(1.25) = 2. Rounding
        // up means any product above 0 lasts at least one frame, so 0 comes only from an underflow
        // or a scale of 0.
        const float rounded = std::ceil(std::exp(logw[i]) * lengthScale);
        // Has to come before the cast, because converting NaN, infinity or a float beyond the
        // int64 range is undefined behaviour.
        if (!std::isfinite(rounded) || rounded >= integerLimit)
            throw MorrantError::inputProcessingFailed("predicted duration of token " + std::to_string(i) + " (" +
                                                      floatDecimalText(rounded) + " frames) is not a frame count");
        frames[i] = std::max<std::int64_t>(0, static_cast<std::int64_t>(rounded));
    }
    return frames;
}

void MorrantSynthesizer::shapeWaveform(std::vector<float>& audio, std::int64_t totalFrames) {
    // A negative frame count is taken as 0 and empties the audio. Audio shorter than the limit
    // keeps its length; nothing is padded.
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(0, totalFrames) * Constants::hopLength);
    if (audio.size() > limit) audio.resize(limit);
    const std::size_t length = audio.size();
    if (length >= 2) {
        // Half the length caps the fade so that the two ramps never overlap. Four samples get a
        // fade of 2 and the gains 0, 0.5, 0.5, 0. The cut comes first, since otherwise the closing
        // ramp would be cut off with the tail.
        const std::size_t fade = std::min<std::size_t>(length / 2, fadeSamples);
        for (std::size_t k = 0; k < fade; ++k) {
            const float gain = static_cast<float>(k) / static_cast<float>(fade);
            audio[k] *= gain;
            audio[length - 1 - k] *= gain;
        }
    }
    for (float& sample : audio) sample = std::clamp(sample, -1.0f, 1.0f);
}

std::vector<float> MorrantSynthesizer::synthesize(const std::vector<std::int32_t>& tokens, float noiseScale,
                                                  float speed, std::uint64_t noiseSeed) const {
    const std::size_t n = tokens.size();
    constexpr std::size_t positions = Constants::encoderTokens;
    if (n < 1 || n > positions)
        throw MorrantError::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1..." +
                                                  std::to_string(positions) + ")");
    // durations checks this again, but here a bad speed is refused before the encoder has run.
    requirePositiveSpeed(speed);

    // The encoder input has a fixed length, so the ids are padded with the blank's 0; the mask, 1
    // for the first n places, is what tells padding from a real blank.
    std::vector<std::int32_t> paddedTokens(positions, 0);
    std::copy(tokens.begin(), tokens.end(), paddedTokens.begin());
    std::vector<float> tokenMask(positions, 0.0f);
    std::fill_n(tokenMask.begin(), n, 1.0f);
    const auto encoder = store_->encoder();
    const auto encoded = predict(*encoder, {{"tokens", multiArray(paddedTokens, {1, positions})},
                                            {"x_mask", multiArray(tokenMask, {1, 1, positions})}});
    const std::size_t channels = Constants::interChannels(variant_);
    const std::vector<float> mean = floats(*encoded, "m_p");
    const std::vector<float> logDeviation = floats(*encoded, "logs_p");
    const std::vector<float> logw = floats(*encoded, "logw");
    // Both outputs are read channel by channel with a stride of 512, not n: token i of channel c
    // is at c * 512 + i.
    requireValues(mean, channels * positions, "m_p");
    requireValues(logDeviation, channels * positions, "logs_p");

    const std::vector<std::int64_t> frames = durations(logw, n, speed);
    std::int64_t total = 0;
    // Each count fits an int64 but their sum need not: two tokens of 2^62 frames already overflow
    // it.
    for (std::int64_t count : frames)
        if (__builtin_add_overflow(total, count, &total))
            throw MorrantError::inputProcessingFailed("predicted total duration is not a frame count");
    if (total <= 0) throw MorrantError::inputProcessingFailed("predicted zero total duration");
    // Checked before the store is asked for a model, so the request stays within the largest
    // bucket.
    if (total > Constants::maxFrames) throw MorrantError::durationOverflow(total, Constants::maxFrames);

    const auto [model, bucket] = store_->synthesizer(total);
    // The writes below rely on the bucket being at least total. A total of 300 goes into the
    // bucket of 384, where the mask is 1 for 300 frames and 0 for the last 84.
    const auto length = static_cast<std::size_t>(bucket);
    auto prior = std::make_shared<MLMultiArray>(
        std::vector<std::int64_t>{1, static_cast<std::int64_t>(channels), bucket}, MLMultiArrayDataType::float32);
    float* z = static_cast<float*>(prior->dataPointer());
    std::vector<float> frameMask(length, 0.0f);
    std::fill_n(frameMask.begin(), total, 1.0f);

    // Token by token, frame by frame, channel by channel: the order the
    // noise is drawn in is part of what a seed means.
    MorrantNoiseSource noise(noiseSeed);
    std::vector<float> tokenMean(channels), tokenDeviation(channels);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A token without frames draws no noise, and its mean and deviation are not checked
        // either, since they reach no sample.
        if (frames[i] == 0) continue;
        for (std::size_t c = 0; c < channels; ++c) {
            tokenMean[c] = mean[c * positions + i];
            tokenDeviation[c] = std::exp(logDeviation[c * positions + i]);
        }
        requireFinite(tokenMean, channels, "m_p");
        requireFinite(tokenDeviation, channels, "logs_p");
        // k runs on across tokens: counts of 2, 0 and 3 fill frames 0 to 1 from the first token
        // and 2 to 4 from the third. Memory is laid out by channel, but swapping the loops to
        // follow it would hand the draws to other places and change the audio of every seed.
        for (std::int64_t frame = 0; frame < frames[i]; ++frame, ++k)
            for (std::size_t c = 0; c < channels; ++c)
                z[c * length + k] = tokenMean[c] + tokenDeviation[c] * noise.nextGaussian() * noiseScale;
    }

    const auto synthesized =
        predict(*model, {{"z_p", prior}, {"y_mask", multiArray(frameMask, {1, 1, static_cast<std::int64_t>(bucket)})}});
    std::vector<float> audio = floats(*synthesized, "audio");
    // Only the samples that survive the cut are checked, and before the clipping, which does not
    // turn NaN into a number.
    requireFinite(audio, static_cast<std::size_t>(total) * Constants::hopLength, "audio");
    shapeWaveform(audio, total);
    return audio;
}

} // namespace korvane
