/*
 * Turns prompt and text token ids plus prompt audio into speech by running three Core ML models in
 * turn: text encoder, flow-matching decoder and vocoder. The size checks all come before the first
 * model call, because the inputs are fixed-shape arrays that the later copies fill without further
 * tests. Working buffers are tightly packed, D values per frame, with the P prompt frames ahead of
 * the F generated ones; only the vocoder input is turned to bins by frames. Model outputs come
 * back through one checked row copy, and a failed prediction is rethrown as a LuxTtsError that
 * names its stage.
 */
#include "Korvane/TTS/LuxTTS/LuxTtsSynthesizer.h"

#include "Korvane/Shared/DecimalText.h"
#include "Korvane/TTS/LuxTTS/LuxTtsConstants.h"
#include "Korvane/TTS/LuxTTS/LuxTtsError.h"
#include "Korvane/TTS/LuxTTS/LuxTtsMelExtractor.h"
#include "Korvane/TTS/LuxTTS/LuxTtsModelStore.h"
#include "Korvane/TTS/LuxTTS/LuxTtsSolver.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <string>

namespace korvane {

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>>;
using C = LuxTtsConstants;

// The log-mel floor as the vocoder's padding: ln(1e-7) in single precision.
constexpr float vocoderPadValue = -16.11809539794922f;

std::shared_ptr<MLMultiArray> makeArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType) {
    try {
        return std::make_shared<MLMultiArray>(shape, dataType);
    } catch (const std::exception& error) {
        throw LuxTtsError::inferenceFailed("allocation", error.what());
    }
}

// The cast is unchecked, so the array must have been made as float32. The int32 token array
// therefore gets its own cast in synthesize.
float* floats(const std::shared_ptr<MLMultiArray>& array) {
    return static_cast<float*>(array->dataPointer());
}

// Rewraps a failure with the stage name, so the error tells apart the encoder, a numbered decoder
// step and the vocoder of a given bucket.
std::unique_ptr<platform::coreml::MLFeatureProvider>
predict(const std::string& stage, const platform::coreml::MLModel& model, const Arrays& inputs) {
    try {
        return model.prediction(platform::coreml::MLDictionaryFeatureProvider(inputs));
    } catch (const std::exception& error) {
        throw LuxTtsError::inferenceFailed(stage, error.what());
    }
}

// An absent feature and one that holds no array both end in the `missing` message, so callers can
// dereference the result without a null check.
std::shared_ptr<MLMultiArray> outputArray(const platform::coreml::MLFeatureProvider& outputs, const std::string& name,
                                          const std::string& stage, const std::string& missing) {
    auto value = outputs.featureValue(name);
    if (!value || !value->multiArrayValue()) throw LuxTtsError::inferenceFailed(stage, missing);
    return value->multiArrayValue();
}

std::string numberList(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// rowCount rows of rowLength values out of the last two dimensions of a
// float32 output, whatever its row stride.
void copyRows(const MLMultiArray& from, float* into, std::int64_t rowCount, std::int64_t rowLength,
              const std::string& stage) {
    const auto& shape = from.shape();
    const auto& strides = from.strides();
    const std::size_t rank = shape.size();
    // Rows may have gaps between them, but the values within a row must be adjacent for copy_n.
    // Larger dimensions than asked for are accepted, and the surplus is left unread.
    const bool fits = from.dataType() == MLMultiArrayDataType::float32 && rank >= 2 && strides[rank - 1] == 1 &&
                      shape[rank - 1] >= rowLength && shape[rank - 2] >= rowCount;
    if (!fits)
        throw LuxTtsError::inferenceFailed(
            stage, "unexpected output layout: shape " + numberList(shape) + " strides " + numberList(strides) +
                       " dtype " + std::to_string(static_cast<std::int32_t>(from.dataType())) + " for " +
                       std::to_string(rowCount) + "×" + std::to_string(rowLength) + " read");
    const float* data = static_cast<const float*>(from.dataPointer());
    // With a row stride of 128 and a rowLength of 100, row 2 is read from offset 256 and written
    // at offset 200. Dimensions before the last two stay at index 0.
    const std::int64_t rowStride = strides[rank - 2];
    for (std::int64_t r = 0; r < rowCount; ++r)
        std::copy_n(data + r * rowStride, rowLength, into + r * rowLength);
}

} // namespace

// Each value uses two draws of its own and keeps only the cosine half of the pair, so for one seed
// a shorter result is a prefix of a longer one. A count of zero or less gives an empty vector.
std::vector<float> LuxTtsSynthesizer::initialNoise(std::int64_t count, std::uint64_t seed) {
    std::uint64_t state = seed == 0 ? 0xDEADBEEFCAFEBABEull : seed;
    const auto uniform = [&state] {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // The top 53 bits scaled by 2^-53 fall in [0, 1). Raising 0 to DBL_MIN keeps the logarithm
        // below finite.
        return std::max(static_cast<double>(z >> 11) * 0x1.0p-53, DBL_MIN);
    };
    std::vector<float> noise(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    for (float& value : noise) {
        // Two separate statements fix the order of the draws; inside one expression the compiler
        // could swap them and change the noise for a seed.
        const double u1 = uniform();
        const double u2 = uniform();
        value = static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
    }
    return noise;
}

LuxTtsSynthesisResult LuxTtsSynthesizer::synthesize(const std::vector<std::int64_t>& promptTokenIds,
                                                    const std::vector<std::int64_t>& textTokenIds,
                                                    std::span<const float> promptAudio24k, float speed,
                                                    std::uint64_t seed) const {
    // Besides being unusable input, an empty prompt would make the frame estimate below divide by
    // zero.
    if (promptTokenIds.empty()) throw LuxTtsError::tokenizerFailed("prompt produced no tokens");
    if (textTokenIds.empty()) throw LuxTtsError::tokenizerFailed("text produced no tokens");
    if (promptAudio24k.empty()) throw LuxTtsError::invalidPromptAudio("no samples");
    // Written as a negated comparison so that NaN is refused too.
    if (!(speed > 0.0f))
        throw LuxTtsError::invalidPromptAudio("speed must be > 0 (got " + floatDecimalText(speed) + ")");

    // A private copy, because levelling rewrites the samples in place. Audio past maxPromptSamples
    // is ignored, both for the level and for the mel frames.
    std::vector<float> prompt(promptAudio24k.begin(),
                              promptAudio24k.begin() + std::min<std::int64_t>(promptAudio24k.size(),
                                                                              C::maxPromptSamples));
    double sumOfSquares = 0.0;
    for (float sample : prompt) sumOfSquares += static_cast<double>(sample) * sample;
    const float meanSquare = static_cast<float>(sumOfSquares / static_cast<double>(prompt.size()));
    // Also stops NaN samples, and guards the division by rms below.
    if (!(meanSquare > 0.0f)) throw LuxTtsError::invalidPromptAudio("prompt audio is silent");
    const float rms = std::sqrt(meanSquare);
    const bool levelled = rms < C::targetRms;
    // Only quiet prompts are changed. One at half of targetRms is doubled here, and the finished
    // speech is halved at the end to match its original loudness.
    if (levelled) {
        const float gain = C::targetRms / rms;
        for (float& sample : prompt) sample *= gain;
    }

    const std::vector<std::vector<float>> mel = LuxTtsMelExtractor().extract(prompt);
    const auto P = static_cast<std::int64_t>(mel.size());
    if (P < 1) throw LuxTtsError::invalidPromptAudio("prompt too short for one mel frame");

    const auto Np = static_cast<std::int64_t>(promptTokenIds.size());
    const auto Nt = static_cast<std::int64_t>(textTokenIds.size());
    const std::int64_t N = Np + Nt;
    // One slot past the last token must stay free, because N + 1 embeddings are read back from the
    // encoder. N may therefore be at most maxTokens - 1.
    if (N > C::maxTokens - 1)
        throw LuxTtsError::inputTooLong("prompt + text tokens " + std::to_string(N) + " + pad slot > " +
                                        std::to_string(C::maxTokens));
    // The encoder takes 32-bit ids; a wider one must not wrap into another token.
    for (const auto* ids : {&promptTokenIds, &textTokenIds})
        for (std::int64_t id : *ids)
            if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max())
                throw LuxTtsError::tokenizerFailed("token id " + std::to_string(id) +
                                                   " does not fit the text encoder's 32-bit input");

    // Assumes the text is spoken at the prompt's frames per token. With Np = 50, P = 200, Nt = 30
    // and speed 1.25 that is 30 * 4 / 1.25 = 96 frames.
    const double estimate =
        std::ceil(static_cast<double>(Nt) * (static_cast<double>(P) / static_cast<double>(Np)) / speed);
    // An extremely small speed gives an estimate no frame count can hold.
    if (!std::isfinite(estimate) || estimate >= 9223372036854775807.0)
        throw LuxTtsError::inputTooLong("estimated generated frames are not a usable count at speed " +
                                        floatDecimalText(speed));
    // The cast is defined only because the check above has excluded infinities and values from
    // 2^63 up, which is what the literal rounds to as a double.
    const auto F = static_cast<std::int64_t>(estimate);
    const std::int64_t G = P + F;
    if (G > C::maxFrames)
        throw LuxTtsError::inputTooLong("features length " + std::to_string(G) + " > " +
                                        std::to_string(C::maxFrames) + " frames " +
                                        "(shorter text or shorter prompt required)");
    // The output is cut to F - 1 hops, so a single frame would give no samples. A very high speed
    // also ends up here.
    if (F < 2)
        throw LuxTtsError::tokenizerFailed("estimated only " + std::to_string(F) +
                                           " generated frames — text too short");
    // Takes the first size that holds F, which is the smallest only while vocoderBuckets is in
    // ascending order; the error text relies on the same order for its last entry.
    const auto bucket = std::find_if(C::vocoderBuckets.begin(), C::vocoderBuckets.end(),
                                     [F](std::int64_t size) { return size >= F; });
    if (bucket == C::vocoderBuckets.end())
        throw LuxTtsError::inputTooLong("generated frames " + std::to_string(F) +
                                        " exceed the largest vocoder bucket " + "(" +
                                        std::to_string(C::vocoderBuckets.back()) + ")");
    const std::int64_t B = *bucket;
    const std::int64_t D = C::featDim;

    // Text encoder.
    auto tokens = makeArray({1, C::maxTokens}, MLMultiArrayDataType::int32);
    auto tokenMask = makeArray({1, C::maxTokens}, MLMultiArrayDataType::float32);
    {
        auto* slots = static_cast<std::int32_t*>(tokens->dataPointer());
        std::int64_t slot = 0;
        for (const auto* ids : {&promptTokenIds, &textTokenIds})
            for (std::int64_t id : *ids) slots[slot++] = static_cast<std::int32_t>(id);
        // In both masks 1 marks padding and 0 marks real content, here from slot N on.
        std::fill(floats(tokenMask) + N, floats(tokenMask) + C::maxTokens, 1.0f);
    }
    const auto encoder = store->textEncoder();
    const auto encoded = predict("TextEncoder", *encoder, {{"tokens", tokens}, {"padding_mask", tokenMask}});
    std::vector<float> embeddings(static_cast<std::size_t>((N + 1) * D));
    copyRows(*outputArray(*encoded, "token_embeds", "TextEncoder", "no token_embeds"), embeddings.data(), N + 1, D,
             "TextEncoder");

    // Conditions.
    auto textCondition = makeArray({1, C::maxFrames, D}, MLMultiArrayDataType::float32);
    auto speechCondition = makeArray({1, C::maxFrames, D}, MLMultiArrayDataType::float32);
    auto frameMask = makeArray({1, C::maxFrames}, MLMultiArrayDataType::float32);
    // Gives the embedding row for each of the G frames, prompt and generated alike. The copy below
    // needs every index to lie in 0 to N, the rows held in `embeddings`.
    const std::vector<std::int64_t> slotOfFrame = LuxTtsSolver::tokensIndex(N, G);
    for (std::int64_t f = 0; f < G; ++f)
        std::copy_n(embeddings.data() + slotOfFrame[f] * D, D, floats(textCondition) + f * D);
    // Only the P prompt frames carry known speech, scaled by featScale; the vocoder step divides
    // the same factor out again.
    for (std::int64_t f = 0; f < P; ++f)
        for (std::int64_t b = 0; b < D; ++b) floats(speechCondition)[f * D + b] = mel[f][b] * C::featScale;
    std::fill(floats(frameMask) + G, floats(frameMask) + C::maxFrames, 1.0f);

    // Decoder.
    std::vector<float> x = initialNoise(G * D, seed);
    auto xInput = makeArray({1, C::maxFrames, D}, MLMultiArrayDataType::float32);
    auto tInput = makeArray({1}, MLMultiArrayDataType::float32);
    auto guidance = makeArray({1}, MLMultiArrayDataType::float32);
    floats(guidance)[0] = C::guidanceScale;
    const std::vector<double> times = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);
    const auto decoder = store->fmDecoder();
    // The map shares the arrays rather than copying them, so writing to xInput and tInput in the
    // loop is enough to update the inputs of each step.
    const Arrays decoderInputs = {{"t", tInput},
                                  {"x", xInput},
                                  {"text_condition", textCondition},
                                  {"speech_condition", speechCondition},
                                  {"guidance_scale", guidance},
                                  {"padding_mask", frameMask}};
    std::vector<float> v(x.size());
    std::vector<float> x1(x.size());
    for (std::int64_t i = 0; i < C::numSteps; ++i) {
        const auto t = static_cast<float>(times[i]);
        // The last step reads times[numSteps], so the schedule needs numSteps + 1 entries.
        const auto tNext = static_cast<float>(times[i + 1]);
        std::copy(x.begin(), x.end(), floats(xInput));
        floats(tInput)[0] = t;
        const std::string stage = "FmDecoder step " + std::to_string(i);
        const auto outputs = predict(stage, *decoder, decoderInputs);
        copyRows(*outputArray(*outputs, "v", stage, "no v output"), v.data(), G, D, stage);
        // From the velocity v this extrapolates the clean end point x1 at t = 1, and further down
        // the noise end point x0 at t = 0; the next x is the blend of both at tNext. With x = 2, v
        // = 4, t = 0.5 and tNext = 0.75, x1 is 4, x0 is 0 and the new x is 3.
        for (std::size_t e = 0; e < x.size(); ++e) x1[e] = x[e] + (1.0f - t) * v[e];
        // The last x1 is the result that the vocoder reads, so x is not moved on again.
        if (i == C::numSteps - 1) break;
        for (std::size_t e = 0; e < x.size(); ++e) {
            const float x0 = x[e] - t * v[e];
            x[e] = (1.0f - tNext) * x0 + tNext * x1[e];
        }
    }

    // Vocoder: the generated frames only, bins by frames, back to log-mel scale.
    auto melInput = makeArray({1, D, B}, MLMultiArrayDataType::float32);
    float* melData = floats(melInput);
    const float unscale = 1.0f / C::featScale;
    for (std::int64_t b = 0; b < D; ++b) {
        // Skips the prompt with P + j and transposes, so each bin becomes a row of B values, of
        // which the first F are real and the rest padding.
        for (std::int64_t j = 0; j < F; ++j) melData[b * B + j] = x1[(P + j) * D + b] * unscale;
        std::fill(melData + b * B + F, melData + (b + 1) * B, vocoderPadValue);
    }
    const auto vocoder = store->vocoder(B);
    const std::string vocoderStage = "Vocoder" + std::to_string(B);
    const auto vocoded = predict(vocoderStage, *vocoder, {{"mel", melInput}});
    const auto audio = outputArray(*vocoded, "audio", vocoderStage, "no audio output");

    const std::int64_t available = audio->shape().empty() ? audio->count() : audio->shape().back();
    // F frames span F - 1 hops, so audio made from the bucket's padding is cut off. The minimum
    // guards against a shorter model output.
    const std::int64_t n = std::min(available, (F - 1) * C::hop48k);
    std::vector<float> samples(static_cast<std::size_t>(n));
    copyRows(*audio, samples.data(), 1, n, vocoderStage);
    const float restore = levelled ? rms / C::targetRms : 1.0f;
    for (float& sample : samples) {
        // Clamping comes before the scaling, so the limit applies at the level the vocoder
        // produced, not at the restored one.
        sample = std::clamp(sample, -1.0f, 1.0f);
        if (levelled) sample *= restore;
    }

    logger.info("LuxTTS synth: prompt " + std::to_string(P) + " frames, generated " + std::to_string(F) +
                " frames " + "(bucket " + std::to_string(B) + "), " + std::to_string(n) + " samples @48kHz");
    return LuxTtsSynthesisResult{std::move(samples), C::outputSampleRate, P, F, G, 0, 0};
}

} // namespace korvane
