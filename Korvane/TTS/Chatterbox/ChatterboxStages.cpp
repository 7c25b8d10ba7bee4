/*
 * Builds the fixed-size input arrays for the flow and vocoder models, runs each model and trims
 * and fades the resulting audio. runFlow gives the mel array that the caller passes on to
 * runVocoder, with the same buckets and prompt token count, or the generated frames would be
 * looked for in the wrong place. Both input builders draw from the caller's generator, so the flow
 * has to run first for a seed to repeat its result. Sizes are checked before data is copied, and a
 * misfit throws.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxStages.h"

#include "Korvane/TTS/Chatterbox/ChatterboxError.h"
#include "Korvane/TTS/Chatterbox/ChatterboxMLSupport.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvane {

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Pi rounded toward zero to single precision (bit pattern 0x40490FDA).
constexpr float piFloat = 3.14159250259399414f;

std::shared_ptr<MLMultiArray> floats(std::vector<std::int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
}
std::shared_ptr<MLMultiArray> int32s(std::vector<std::int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
}
// The cast is unchecked, so the array must have been made as float32, as floats does.
float* floatData(const std::shared_ptr<MLMultiArray>& array) {
    return static_cast<float*>(array->dataPointer());
}
std::int32_t* intData(const std::shared_ptr<MLMultiArray>& array) {
    return static_cast<std::int32_t*>(array->dataPointer());
}

// Throws with the caller's message both when the output is absent and when it is not an array, so
// the returned pointer is never null.
std::shared_ptr<MLMultiArray> predictOutput(const platform::coreml::MLModel& model, ChatterboxStages::Arrays inputs,
                                            const char* output, const char* missing) {
    const auto result = model.prediction(platform::coreml::MLDictionaryFeatureProvider(inputs));
    auto value = result->featureValue(output);
    if (!value || !value->multiArrayValue()) throw ChatterboxError::processingFailed(missing);
    return value->multiArrayValue();
}

} // namespace

ChatterboxStages::Arrays ChatterboxStages::flowInputs(const ChatterboxTables::Voice& voice,
                                                      const std::vector<std::int64_t>& speechTokens, Buckets buckets,
                                                      SplitMix64& rng) {
    const std::int64_t f = buckets.flowTokens;
    const std::int64_t e = buckets.melFrames;
    const auto q = static_cast<std::int64_t>(voice.promptTokens.size());
    // Prompt and speech tokens share one bucket. With 150 prompt tokens and 103 speech tokens L is
    // 253, which needs 253 token slots and 506 mel frames.
    const std::int64_t l = q + static_cast<std::int64_t>(speechTokens.size());
    // The synthesizers' budget checks keep L within the bucket; a longer
    // list is no input these models take.
    if (l > f || 2 * l > e || static_cast<std::int64_t>(voice.promptFeat.values.size()) > e * melBands)
        throw ChatterboxError::processingFailed("flow input of " + std::to_string(l) + " tokens exceeds the bucket of " +
                                                std::to_string(f));

    Arrays inputs;
    // Prompt first, speech right behind it; slots from L on are not written here, and token_len
    // marks where the real tokens end.
    auto tokens = int32s({1, f});
    for (std::int64_t i = 0; i < q; ++i) intData(tokens)[i] = voice.promptTokens[static_cast<std::size_t>(i)];
    for (std::size_t i = 0; i < speechTokens.size(); ++i)
        intData(tokens)[q + static_cast<std::int64_t>(i)] = static_cast<std::int32_t>(speechTokens[i]);
    inputs["tokens"] = tokens;

    auto tokenLength = int32s({1});
    intData(tokenLength)[0] = static_cast<std::int32_t>(l);
    inputs["token_len"] = tokenLength;
    auto promptLength = int32s({1});
    intData(promptLength)[0] = static_cast<std::int32_t>(q);
    inputs["prompt_len"] = promptLength;

    auto promptFeat = floats({1, e, melBands});
    // memcpy must not be given a null pointer even for zero bytes, and an empty vector's data may
    // be null.
    if (!voice.promptFeat.values.empty())
        std::memcpy(floatData(promptFeat), voice.promptFeat.values.data(), voice.promptFeat.values.size() * sizeof(float));
    inputs["prompt_feat"] = promptFeat;

    auto embedding = floats({1, static_cast<std::int64_t>(voice.embedding.size())});
    if (!voice.embedding.empty())
        std::memcpy(floatData(embedding), voice.embedding.data(), voice.embedding.size() * sizeof(float));
    inputs["embedding"] = embedding;

    // Bands come first here, while prompt_feat above has frames first, so the two arrays need
    // different index sums.
    auto z = floats({1, melBands, e});
    float* noise = floatData(z);
    for (std::int64_t band = 0; band < melBands; ++band)
        for (std::int64_t frame = 0; frame < 2 * l; ++frame)
            noise[band * e + frame] = static_cast<float>(rng.nextNormal());
    inputs["z"] = z;
    return inputs;
}

std::shared_ptr<MLMultiArray> ChatterboxStages::runFlow(const platform::coreml::MLModel& flow,
                                                        const ChatterboxTables::Voice& voice,
                                                        const std::vector<std::int64_t>& speechTokens,
                                                        Buckets buckets, SplitMix64& rng) {
    return predictOutput(flow, flowInputs(voice, speechTokens, buckets, rng), "mel", "flow output missing");
}

ChatterboxStages::Arrays ChatterboxStages::vocoderInputs(const MLMultiArray& flowMel, std::int64_t melFrames,
                                                         std::int64_t promptTokens, Buckets buckets,
                                                         SplitMix64& rng) {
    const std::int64_t e = buckets.melFrames;
    const std::int64_t g = melFrames;
    // Keeps the copy below within a band's row; a longer range would run on into the next band.
    if (g < 0 || 2 * promptTokens + g > e)
        throw ChatterboxError::processingFailed(std::to_string(g) + " mel frames after a prompt of " +
                                                std::to_string(promptTokens) + " tokens exceed the bucket of " +
                                                std::to_string(e));
    const std::vector<float> source = ChatterboxMLSupport::floatBuffer(flowMel, melBands * e, "flow output");

    Arrays inputs;
    auto mel = floats({1, melBands, e});
    for (std::int64_t band = 0; band < melBands; ++band)
        std::copy_n(source.begin() + band * e + 2 * promptTokens, g, floatData(mel) + band * e);
    inputs["mel"] = mel;

    auto phase = floats({1, harmonics, 1});
    // Starts at 1, so element 0 gets no random phase and uses up no draw.
    for (std::int64_t k = 1; k < harmonics; ++k) {
        const auto u = static_cast<float>(rng.nextUniform());
        // Maps the uniform value linearly from 0..1 to -pi..pi: 0.5 gives 0 and 0.25 gives about
        // -1.571.
        floatData(phase)[k] = (u + u) * piFloat + (-piFloat);
    }
    inputs["phase_vec"] = phase;

    auto noise = floats({1, harmonics, samplesPerMelFrame * e});
    float* values = floatData(noise);
    // Noise covers the whole bucket whatever melFrames is: 9 x 480 x 1000 = 4,320,000 draws at the
    // default size. The phases are drawn before it, and swapping the two would change the audio
    // for a given seed.
    const std::int64_t count = harmonics * samplesPerMelFrame * e;
    for (std::int64_t i = 0; i < count; ++i) values[i] = static_cast<float>(rng.nextNormal());
    inputs["noise"] = noise;
    return inputs;
}

// The model's audio spans the fixed bucket, so melFrames must be the generated frame count for
// finishAudio to cut the unused tail.
std::vector<float> ChatterboxStages::runVocoder(const platform::coreml::MLModel& vocoder, const MLMultiArray& flowMel,
                                                std::int64_t melFrames, std::int64_t promptTokens, Buckets buckets,
                                                SplitMix64& rng) {
    auto audio = predictOutput(vocoder, vocoderInputs(flowMel, melFrames, promptTokens, buckets, rng), "audio",
                               "vocoder output missing");
    std::vector<float> samples = ChatterboxMLSupport::floatBuffer(*audio);
    finishAudio(samples, melFrames);
    return samples;
}

void ChatterboxStages::finishAudio(std::vector<float>& samples, std::int64_t melFrames) {
    // The floor of zero keeps a negative frame count from turning into a huge unsigned limit.
    // Audio is shortened to the limit but never padded up to it.
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(0, melFrames * samplesPerMelFrame));
    if (samples.size() > limit) samples.resize(limit);
    // A clip shorter than the silent stretch becomes zero throughout.
    const std::size_t silent = std::min<std::size_t>(samples.size(), fadeSamples);
    std::fill_n(samples.begin(), silent, 0.0f);
    for (std::int64_t i = 0; i < fadeSamples; ++i) {
        const auto at = static_cast<std::size_t>(fadeSamples + i);
        // Clips that end inside the ramp stop here, before an index past the end is used.
        if (at >= samples.size()) break;
        // At i = 0 the cosine is that of pi, so w is 0; at i = 479 the angle has come back to
        // about 0 and w is about 1. The gain therefore joins the untouched audio without a step.
        const float w = (std::cos(static_cast<float>(i) * piFloat / -479.0f + piFloat) + 1.0f) * 0.5f;
        samples[at] *= w;
    }
}

} // namespace korvane
