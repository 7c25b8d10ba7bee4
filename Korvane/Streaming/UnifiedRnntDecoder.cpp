/*
 * Turns encoder frames into tokens by alternating two models: the joint picks a token from one
 * encoder frame and the prediction network's latest output, and each picked token is fed back
 * through the prediction network before the joint is asked again. What survives between calls is
 * the last token and the state from before that token was consumed, so each decode call first
 * reruns that one step to regain its output. The members are replaced only after the last frame
 * has succeeded.
 */
#include "Korvane/Streaming/UnifiedRnntDecoder.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ML/ModelOutputNumbers.h"
#include "Korvane/Streaming/StreamingModelValues.h"
#include "Korvane/Streaming/UnifiedDecoderFeatureProvider.h"
#include "Korvane/Streaming/UnifiedJointDecisionFeatureProvider.h"

#include <cstring>
#include <limits>
#include <utility>

namespace korvane {

using streamingvalues::int32Array;

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// A missing output becomes null, so callers test one pointer for it.
std::shared_ptr<MLMultiArray> multiArrayOutput(const MLFeatureProvider& output, const char* name) {
    const auto value = output.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

// Both bounds are inclusive: 2147483647 fits, 2147483648 does not.
bool fits32Bits(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

} // namespace

UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<const platform::coreml::MLModel> decoderModel,
                                       std::shared_ptr<const platform::coreml::MLModel> jointDecisionModel,
                                       UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)), jointDecisionModel_(std::move(jointDecisionModel)),
      config_(std::move(config)) {
    reset();
}

// Allocates new arrays instead of clearing the old ones, so a pointer copied earlier from hState()
// or cState() keeps its values.
void UnifiedRnntDecoder::reset() {
    hState_ = zeroState(config_);
    cState_ = zeroState(config_);
    // An id beyond 32 bits cannot be fed to the network; decode refuses it.
    lastToken_ = static_cast<std::int32_t>(config_.blankIdx());
}

std::shared_ptr<MLMultiArray> UnifiedRnntDecoder::zeroState(const UnifiedConfig& config) {
    auto state = std::make_shared<MLMultiArray>(
        std::vector<std::int64_t>{config.decoderLayers(), 1, config.decoderHidden()}, MLMultiArrayDataType::float32);
    // The size is in bytes: 2 layers of 640 units make 1280 floats, 5120 bytes.
    std::memset(state->dataPointer(), 0, static_cast<std::size_t>(state->count()) * sizeof(float));
    return state;
}

std::shared_ptr<MLMultiArray> UnifiedRnntDecoder::extractEncoderStep(const MLMultiArray& encoded,
                                                                     std::int64_t timeIndex) {
    // Relies on decode having checked that there are three dimensions and that the time index lies
    // below the last one. Elements of one frame are a whole row apart: with 10 frames, dimension 2
    // at time 3 is element 2 * 10 + 3 = 23.
    const std::int64_t dimension = encoded.shape()[1];
    const std::int64_t frames = encoded.shape()[2];
    auto step =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, dimension, 1}, MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(step->dataPointer());
    // Logical element (0, i, t), read through the output's strides whatever
    // its element type.
    for (std::int64_t i = 0; i < dimension; ++i) out[i] = static_cast<float>(encoded.value(i * frames + timeIndex));
    return step;
}

UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(std::int32_t token,
                                                               const std::shared_ptr<MLMultiArray>& h,
                                                               const std::shared_ptr<MLMultiArray>& c) const {
    // One token per call: a 1 by 1 token array with a length of 1.
    const UnifiedDecoderFeatureProvider input(h, c, int32Array({1, 1}, token), int32Array({1}, 1));
    const auto output = decoderModel_->prediction(input);
    DecoderStep step{multiArrayOutput(*output, "decoder"), multiArrayOutput(*output, "h_out"),
                     multiArrayOutput(*output, "c_out")};
    // All three are needed: the output goes to the joint, h and c into the next step. Failing here
    // keeps a null from reaching a later prediction.
    if (!step.output || !step.h || !step.c) throw ASRError::processingFailed("Unified decoder failed");
    return step;
}

// Several tokens may come from one frame, since time advances only on a blank or at the token
// limit. A blank does not run the prediction network, so the next frame reuses the same prediction
// output.
std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const MLMultiArray& encoded, FrameRange frameRange,
                                                                     std::int64_t globalFrameOffset) {
    // Checked here, before any model runs, rather than left to the callers:
    // a wrong range would read outside the encoder output, and a blank or
    // limit out of range would decode nonsense.
    const auto& shape = encoded.shape();
    // The dimension count is tested first because shape[2] is read last. Equal bounds pass and
    // give no emissions.
    if (shape.size() != 3 || frameRange.lowerBound < 0 || frameRange.upperBound < frameRange.lowerBound ||
        frameRange.upperBound > shape[2]) {
        throw ASRError::processingFailed("Unified decoder frame range outside the encoder output");
    }
    if (!fits32Bits(config_.blankIdx())) {
        throw ASRError::processingFailed("Unified decoder blank id does not fit in 32 bits");
    }
    // Zero is accepted: the inner loop then never runs and no token is emitted.
    if (config_.maxSymbolsPerFrame() < 0) {
        throw ASRError::processingFailed("Unified decoder limit of tokens per frame is negative");
    }
    const auto blank = static_cast<std::int32_t>(config_.blankIdx());

    // Work on copies of the state: a failure part-way leaves the decoder as
    // it was.
    DecoderStep current = runDecoder(lastToken_, hState_, cState_);
    // The token and the saved states belong together: running the decoder on them reproduces
    // `current`. The loop below keeps that true after every emission.
    std::int32_t token = lastToken_;
    std::shared_ptr<MLMultiArray> savedH = hState_;
    std::shared_ptr<MLMultiArray> savedC = cState_;
    std::vector<Emission> emissions;
    for (std::int64_t t = frameRange.lowerBound; t < frameRange.upperBound; ++t) {
        // Copied once per frame, then shared by all joint calls for that frame.
        const auto encoderStep = extractEncoderStep(encoded, t);
        for (std::int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame(); ++symbol) {
            const auto joint =
                jointDecisionModel_->prediction(UnifiedJointDecisionFeatureProvider(encoderStep, current.output));
            const auto tokenId = multiArrayOutput(*joint, "token_id");
            if (!tokenId) throw ASRError::processingFailed("Unified joint decision missing token_id");
            // The id travels back into the decoder as a 32-bit integer; a NaN
            // or a number beyond that range names no token.
            const std::optional<std::int32_t> id = ModelOutputNumbers::integerElement<std::int32_t>(*tokenId);
            if (!id) throw ASRError::processingFailed("Unified joint decision gave no 32-bit token_id");
            const std::int32_t k = *id;
            if (k == blank) break;
            const auto probability = multiArrayOutput(*joint, "token_prob");
            emissions.push_back(
                {k, t + globalFrameOffset,
                 probability && probability->count() > 0 ? static_cast<float>(probability->value(0)) : 0});
            // Saved before the decoder consumes k, because the next call feeds k again. Saving the
            // states from after that run would make the network consume k twice.
            savedH = current.h;
            savedC = current.c;
            current = runDecoder(k, current.h, current.c);
            token = k;
        }
    }
    // Reached only when every frame succeeded. For a range with nothing but blanks this stores the
    // same token and states that were there before.
    lastToken_ = token;
    hState_ = savedH;
    cState_ = savedC;
    return emissions;
}

} // namespace korvane
