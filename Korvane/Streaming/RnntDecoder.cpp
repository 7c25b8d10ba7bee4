/*
 * Walks the encoder frames in order and, for each, asks the models for tokens until they answer
 * blank or the limit per frame is reached. A step takes the current state and one encoder column,
 * and returns a token with the state that would follow it; decodeWithEOU decides whether that
 * state is adopted. The fused and the two-model paths return the same kind of result, so the loop
 * does not depend on which one ran. Helpers at the top copy columns out of strided arrays and turn
 * missing or unusable model outputs into exceptions, which leave the stored state untouched.
 */
#include "Korvane/Streaming/RnntDecoder.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/Streaming/RnntDecoderError.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace korvane {

namespace {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// An output that is absent and one that holds something other than an array are reported as the
// same error.
std::shared_ptr<MLMultiArray> requiredOutput(const MLFeatureProvider& output, const std::string& name) {
    const auto value = output.featureValue(name);
    if (!value || !value->multiArrayValue()) throw RnntDecoderError::missingOutput(name);
    return value->multiArrayValue();
}

// Only the first element is written, so the shape must hold exactly one element, as {1} and {1, 1}
// do.
std::shared_ptr<MLMultiArray> scalarInt32(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::int32);
    *static_cast<std::int32_t*>(array->dataPointer()) = value;
    return array;
}

// [1, dim, 1] Float32 from element (0, d, t) of a rank-3 source, read
// through its strides; a Float16 source is widened.
std::shared_ptr<MLMultiArray> column(const MLMultiArray& source, std::int64_t t, std::int64_t dim, const char* what) {
    const auto& strides = source.strides();
    auto step = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, dim, 1}, MLMultiArrayDataType::float32);
    auto* out = static_cast<float*>(step->dataPointer());
    // Strides count elements, not bytes. With shape [1, 640, 4] and strides {2560, 4, 1}, frame 2
    // has base 2 and its element d = 3 is read at 2 + 3 * 4 = 14. Neither t nor dim is checked
    // here, so both must lie within the source's shape.
    const std::int64_t base = t * strides[2];
    switch (source.dataType()) {
    case MLMultiArrayDataType::float32: {
        const auto* in = static_cast<const float*>(source.dataPointer());
        for (std::int64_t d = 0; d < dim; ++d) out[d] = in[base + d * strides[1]];
        break;
    }
    case MLMultiArrayDataType::float16: {
        const auto* in = static_cast<const std::uint16_t*>(source.dataPointer());
        for (std::int64_t d = 0; d < dim; ++d) out[d] = platform::coreml::halfBitsToFloat(in[base + d * strides[1]]);
        break;
    }
    default:
        throw ASRError::processingFailed(std::string("RNNT decoder needs a 32- or 16-bit float ") + what);
    }
    return step;
}

// Only the rank and a non-empty first dimension are checked: column reads index 0 of that
// dimension and uses strides 1 and 2. The frame count may be zero.
void requireRank3(const MLMultiArray& array, const char* what) {
    if (array.shape().size() != 3 || array.shape()[0] < 1)
        throw ASRError::processingFailed(std::string("RNNT decoder needs a [1, width, frames] ") + what);
}

std::int32_t tokenOf(const MLFeatureProvider& output) {
    const auto tokens = requiredOutput(output, "token_id");
    if (tokens->count() < 1) throw RnntDecoderError::missingOutput("token_id");
    // The value is read as a double, which holds every 32-bit integer exactly, so the range test
    // below is exact at both ends. A fraction would be cut off by the final cast.
    const double value = tokens->value(0);
    // A token id outside 32 bits cannot name a vocabulary entry; taking it
    // as one would be undefined.
    if (!std::isfinite(value) || value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed("RNNT decoder got a token id outside the 32-bit range");
    return static_cast<std::int32_t>(value);
}

} // namespace

RnntDecoder::RnntDecoder(Model decoderModel, Model jointModel, Model fusedModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)), fusedModel_(std::move(fusedModel)) {
    // Gives the first step real zero arrays to feed to the model; a default State holds null
    // pointers.
    resetState();
}

void RnntDecoder::resetState() {
    // The blank id serves as the start symbol, as no token has been emitted yet. New arrays are
    // made instead of clearing the old ones, so copies of the earlier state keep their contents.
    state_ = State{makeZeroState(layers, hiddenSize), makeZeroState(layers, hiddenSize), blankId};
}

std::shared_ptr<MLMultiArray> RnntDecoder::makeZeroState(std::int64_t layers, std::int64_t hiddenSize) {
    // A new dense array is zero-filled.
    return std::make_shared<MLMultiArray>(std::vector<std::int64_t>{layers, 1, hiddenSize},
                                          MLMultiArrayDataType::float32);
}

// The caller must keep timeIndex below the frame count and hiddenDim within the width.
std::shared_ptr<MLMultiArray> RnntDecoder::extractEncoderStep(const MLMultiArray& from, std::int64_t timeIndex,
                                                              std::int64_t hiddenDim) {
    requireRank3(from, "encoder output");
    return column(from, timeIndex, hiddenDim, "encoder output");
}

std::shared_ptr<MLMultiArray> RnntDecoder::sliceDecoderStep(const MLMultiArray& decoderOutput) {
    requireRank3(decoderOutput, "decoder output");
    // The last time step is the one that has seen the whole target sequence. The output needs at
    // least one step, or the index would be -1.
    return column(decoderOutput, decoderOutput.shape()[2] - 1, decoderOutput.shape()[1], "decoder output");
}

// The target is a single token, hence the length of 1; everything before it is carried by the two
// state arrays.
std::unique_ptr<MLFeatureProvider> RnntDecoder::prepareDecoderInput(std::int32_t lastToken, const State& state) const {
    return std::make_unique<platform::coreml::MLDictionaryFeatureProvider>(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{
            {"targets", scalarInt32({1, 1}, lastToken)},
            {"target_length", scalarInt32({1}, 1)},
            {"h_in", state.hState},
            {"c_in", state.cState},
        });
}

RnntDecoder::StepResult RnntDecoder::runFusedStep(const State& state,
                                                  const std::shared_ptr<MLMultiArray>& encoderStep) const {
    const platform::coreml::MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"targets", scalarInt32({1, 1}, state.lastToken)},
        {"h_in", state.hState},
        {"c_in", state.cState},
        {"encoder_step", encoderStep},
    });
    const auto output = fusedModel_->prediction(input);
    // The new state is only returned, not stored, so the caller can still discard it.
    return {tokenOf(*output), requiredOutput(*output, "h_out"), requiredOutput(*output, "c_out")};
}

RnntDecoder::StepResult RnntDecoder::runReferenceStep(const State& state,
                                                      const std::shared_ptr<MLMultiArray>& encoderStep) const {
    const auto decoded = decoderModel_->prediction(*prepareDecoderInput(state.lastToken, state));
    std::shared_ptr<MLMultiArray> decoderStep = requiredOutput(*decoded, "decoder");
    // The joint model gets one decoder step: an output with two or more is cut to its last, and
    // one with a single step is passed on unchanged.
    if (decoderStep->shape().size() == 3 && decoderStep->shape()[2] >= 2) decoderStep = sliceDecoderStep(*decoderStep);
    const platform::coreml::MLDictionaryFeatureProvider jointInput(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"encoder_step", encoderStep}, {"decoder_step", decoderStep}});
    const auto joint = jointModel_->prediction(jointInput);
    // The token comes from the joint model but the state from the prediction network, the only one
    // of the two that is recurrent here.
    return {tokenOf(*joint), requiredOutput(*decoded, "h_out"), requiredOutput(*decoded, "c_out")};
}

RnntDecoder::DecodeResult RnntDecoder::decodeWithEOU(const MLMultiArray& encoderOutput, std::int64_t /*timeOffset*/,
                                                     std::int64_t skipFrames, std::optional<std::int64_t> validOutLen) {
    requireRank3(encoderOutput, "encoder output");
    const std::int64_t width = encoderOutput.shape()[1];
    const std::int64_t frames = encoderOutput.shape()[2];
    // A valid length above the frame count is ignored, and one of zero or less decodes nothing.
    // With 8 frames, skipFrames 2 and validOutLen 5, frames 2, 3 and 4 are decoded.
    const std::int64_t end = validOutLen && *validOutLen < frames ? *validOutLen : frames;

    DecodeResult result;
    // Worked on a copy and committed at the end, so that a failing step
    // leaves the stream where the previous chunk left it.
    State working = state_;
    for (std::int64_t t = std::max<std::int64_t>(skipFrames, 0); t < end; ++t) {
        const auto encoderStep = column(encoderOutput, t, width, "encoder output");
        // The same column is offered again after a token, so one frame can yield two tokens, both
        // recorded with the same t. The limit also ends a frame on which the model never answers
        // blank.
        for (int symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
            StepResult step = fusedModel_ ? runFusedStep(working, encoderStep) : runReferenceStep(working, encoderStep);
            if (step.token == eouId) {
                // The state stays as before the end-of-utterance step.
                result.eouDetected = true;
                // Tokens found earlier in this call have already advanced the working state, and
                // that progress is kept. Later frames of the chunk are not decoded.
                state_ = std::move(working);
                return result;
            }
            // The state returned with a blank is dropped: the prediction network advances only on
            // emitted tokens, so the next frame starts from the same state and last token.
            if (step.token == blankId) break;
            result.tokenIds.push_back(step.token);
            result.tokenFrames.push_back(t);
            working = State{std::move(step.hState), std::move(step.cState), step.token};
        }
    }
    // Reached also when no frame was decoded; the state is then put back unchanged.
    state_ = std::move(working);
    return result;
}

} // namespace korvane
