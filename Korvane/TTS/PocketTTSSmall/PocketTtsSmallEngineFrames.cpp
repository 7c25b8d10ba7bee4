// The engine's two model-driving operations: conditioning prefill in fixed
// windows, and one generation step with its audio frame, fused or through
// the separate Mimi decoder.

#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallEngine.h"

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvane {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Engine = PocketTtsSmallEngine;

namespace {

// Callers depend on a new array starting at zero: paddedArray, the last prefill window and the
// one-hot phase write only some of the elements.
std::shared_ptr<MLMultiArray> floatArray(std::vector<std::int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::float32);
}

// Positions and row counts reach the models as one-element float32 arrays, so integer values are
// cast to float before they come here.
std::shared_ptr<MLMultiArray> scalarArray(float value) {
    auto array = floatArray({1});
    static_cast<float*>(array->dataPointer())[0] = value;
    return array;
}

// The first `count` values, zero-padded when fewer are given.
std::shared_ptr<MLMultiArray> paddedArray(std::vector<std::int64_t> shape, std::span<const float> values,
                                          std::int64_t count) {
    // With a count of 32, a span of 20 values fills the first 20 elements and leaves 12 at zero,
    // while a span of 40 loses its last 8. The shape must hold at least `count` elements, since
    // the copy is bounded by `count` and not by the array.
    auto array = floatArray(std::move(shape));
    const std::size_t copied = std::min(values.size(), static_cast<std::size_t>(count));
    if (copied > 0) std::memcpy(array->dataPointer(), values.data(), copied * sizeof(float));
    return array;
}

// An output that is absent and one that is not a multi-array end in the same missingOutput error,
// so callers can use the returned pointer unchecked.
std::shared_ptr<MLMultiArray> requiredOutput(const MLFeatureProvider& result, const std::string& name) {
    auto value = result.featureValue(name);
    if (!value || !value->multiArrayValue()) throw Engine::EngineError::missingOutput(name);
    return value->multiArrayValue();
}

} // namespace

// Feeds the rows through the prefill model one window at a time, each continuing at position_ with
// the caches kept in mlState_. The capacity and row checks come before the loop, so a refused call
// changes neither the caches nor the position.
void Engine::prefill(std::span<const float> flatConditioning, std::int64_t tokenCount) {
    std::lock_guard guard(lock_);
    if (tokenCount < 1) return;
    const std::int64_t cacheLength = constants_->state.kvCacheLen;
    const auto p = static_cast<std::int64_t>(position_);
    std::int64_t end = 0;
    // Filling the cache exactly is allowed: with 512 slots and position 500, 12 tokens pass and 13
    // throw. The checked addition keeps a huge token count from wrapping round to a small sum that
    // would pass.
    if (__builtin_add_overflow(p, tokenCount, &end) || end > cacheLength)
        throw PocketTTSError::processingFailed("PocketTTS small: conditioning (" + std::to_string(p) + " + " +
                                               std::to_string(tokenCount) + ") exceeds the " +
                                               std::to_string(cacheLength) + "-slot KV cache");
    // The division below counts whole rows only: at a width of 4, 11 values make 2 rows, so a call
    // for 3 is refused and the copy in the loop stays inside the span.
    const std::int64_t width = arch().dModel;
    // Rows the caller does not have would go in as silence of the model's
    // making; a short list is refused before anything is written.
    if (static_cast<std::int64_t>(flatConditioning.size()) / width < tokenCount)
        throw PocketTTSError::processingFailed("PocketTTS small: conditioning holds " +
                                               std::to_string(flatConditioning.size()) + " values, " +
                                               std::to_string(tokenCount) + " rows of " + std::to_string(width) +
                                               " need more");
    // With a window of 128, for example, 300 tokens go in as 128, 128 and 44 rows.
    const std::int64_t window = constants_->state.condPrefillTMax;
    for (std::int64_t start = 0; start < tokenCount;) {
        const std::int64_t rows = std::min(tokenCount - start, window);
        // The array has the full window shape even when fewer rows are left; valid_len carries the
        // number of rows that were really filled.
        auto conditioning = floatArray({1, window, width});
        std::memcpy(conditioning->dataPointer(), flatConditioning.data() + start * width,
                    static_cast<std::size_t>(rows * width) * sizeof(float));
        MLDictionaryFeatureProvider::Dictionary inputs;
        inputs.emplace("conditioning", MLFeatureValue(conditioning));
        inputs.emplace("valid_len", MLFeatureValue(scalarArray(static_cast<float>(rows))));
        inputs.emplace("position", MLFeatureValue(scalarArray(position_)));
        const auto result = models_.prefill->prediction(MLDictionaryFeatureProvider(std::move(inputs)), *mlState_);
        const auto reported = result->featureValue("new_position");
        if (reported && reported->multiArrayValue() && reported->multiArrayValue()->count() > 0) {
            // The test below is negated so that NaN, which fails every comparison, is refused too.
            // The bound 9.0e18 lies under the int64 limit of about 9.22e18, so later casts of the
            // position stay defined.
            const auto value = static_cast<float>(reported->multiArrayValue()->value(0));
            // The position is compared as an integer later; a model that
            // reports no number, or none an integer holds, leaves no
            // position to go on from.
            if (!(std::fabs(value) < 9.0e18f))
                throw PocketTTSError::processingFailed("PocketTTS small: prefill reported no usable position");
            position_ = value;
        } else {
            // Without a reported position, the engine counts the rows it has just submitted.
            position_ += static_cast<float>(rows);
        }
        // The input cursor moves by the rows sent, whatever position the model reported; the two
        // are tracked separately.
        start += rows;
    }
}

// Runs one step at position_ and returns its latent, end-of-speech value and audio. The capacity,
// phase and model checks precede the first prediction, so their errors leave the engine's state as
// it was.
Engine::Frame Engine::generateDecodeFrame(std::span<const float> sequence, std::span<const float> noise) {
    std::lock_guard guard(lock_);
    const std::int64_t cacheLength = constants_->state.kvCacheLen;
    const auto p = static_cast<std::int64_t>(position_);
    // A step needs one free slot: with 512 slots, the last one runs at position 511.
    if (p + 1 > cacheLength)
        throw PocketTTSError::processingFailed("PocketTTS small: KV cache exhausted at position " + std::to_string(p));
    const std::int64_t ldim = arch().ldim;
    const auto sequenceArray = paddedArray({1, 1, ldim}, sequence, ldim);
    const auto latentInit = paddedArray({1, ldim}, noise, ldim);
    const auto positionArray = scalarArray(position_);

    const std::int64_t phases = constants_->state.mimiPhases;
    const std::int64_t phase = constants_->state.mimiPhase(mimiFrame_);
    // The phase is used as a raw index just below, so it has to be in range first. Phase 2 of 4
    // gives the one-hot row 0, 0, 1, 0.
    if (phase < 0 || phase >= phases) throw EngineError::phaseOutOfRange(phase, phases);
    auto phaseArray = floatArray({1, phases});
    static_cast<float*>(phaseArray->dataPointer())[phase] = 1.0f;

    // The presence of the fused model alone picks the path; without it, both the generator and the
    // decoder are required.
    const bool fused = static_cast<bool>(models_.generateDecode);
    if (!fused && (!models_.generate || !models_.mimiDecoder))
        throw EngineError::perFrameModelMissing(PocketTtsSmallMimiPrecision::fp32);

    MLDictionaryFeatureProvider::Dictionary inputs;
    inputs.emplace("sequence", MLFeatureValue(sequenceArray));
    inputs.emplace("latent_init", MLFeatureValue(latentInit));
    inputs.emplace("position", MLFeatureValue(positionArray));
    // Only the fused model decodes audio in this call, so only it takes the phase and convolution
    // inputs here; on the other path they go to the decoder.
    if (fused) {
        inputs.emplace("phase", MLFeatureValue(phaseArray));
        for (const auto& [name, array] : convState_) inputs.emplace(name, MLFeatureValue(array));
    }
    const auto& stepModel = fused ? *models_.generateDecode : *models_.generate;
    const auto generated = stepModel.prediction(MLDictionaryFeatureProvider(std::move(inputs)), *mlState_);
    const auto latentFinal = requiredOutput(*generated, "latent_final");
    const auto eos = requiredOutput(*generated, "is_eos");
    Frame frame;
    // Read before any decoding because the two-model path passes this latent on to the decoder.
    frame.latent = readFloats(*latentFinal, ldim, "latent_final");
    if (eos->count() < 1) throw EngineError::outputShapeMismatch("is_eos", 1, eos->count());

    // The audio and the next convolution state come from the same result
    // on the fused path, from the decoder's on the two-model path.
    std::unique_ptr<MLFeatureProvider> decoded;
    if (!fused) {
        MLDictionaryFeatureProvider::Dictionary decoderInputs;
        decoderInputs.emplace("latent", MLFeatureValue(paddedArray({1, ldim}, frame.latent, ldim)));
        decoderInputs.emplace("phase", MLFeatureValue(phaseArray));
        for (const auto& [name, array] : convState_) decoderInputs.emplace(name, MLFeatureValue(array));
        // This prediction gets no mlState_: what the separate decoder remembers between frames
        // travels through convState_.
        decoded = models_.mimiDecoder->prediction(MLDictionaryFeatureProvider(std::move(decoderInputs)));
    }
    // `decoded` is declared outside the branch so that the result behind this reference lives
    // until the audio has been read.
    const MLFeatureProvider& audioSource = fused ? *generated : *decoded;
    const auto audio = requiredOutput(audioSource, "audio");
    // An input called `x` is replaced by the output `x_out`, which the next frame then passes in
    // again as `x`.
    for (const std::string& name : convNames_) convState_[name] = requiredOutput(audioSource, name + "_out");
    // Both counters move once per step but are separate: position_ also covers the voice prompt,
    // while mimiFrame_ starts at 0 for each utterance and selects the phase.
    position_ += 1.0f;
    mimiFrame_ += 1;
    // Handed on as the model gave it; no stop threshold is applied here.
    frame.eosLogit = static_cast<float>(eos->value(0));
    frame.audio = readFloats(*audio, arch().frameSize, "audio");
    return frame;
}

} // namespace korvane
