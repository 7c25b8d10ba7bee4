/*
 * Runs one decoding step in four ways, depending on which models are loaded: three fused decoder
 * and joint models, and a separate decoder and joint pair. Each way feeds the last token and the h
 * and c state, checks that the outputs are there, and returns the chosen token with the new state.
 * The caller's state is not touched, so it can drop h and c after a blank and adopt them after a
 * real token. A missing output becomes a processing error with the caller's own text, which tells
 * the decoding paths apart.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ML/ModelOutputNumbers.h"
#include "Korvane/Streaming/StreamingModelValues.h"
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"

#include <map>

namespace korvane {

using streamingvalues::optionsOr;
using streamingvalues::outputArray;

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLPredictionOptions;

namespace {

using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>>;

} // namespace

StreamingNemotronMultilingualAsrManager::StepOutput
StreamingNemotronMultilingualAsrManager::runProjectionStep(const Array& token, const Array& length, const Array& h,
                                                           const Array& c, const Array& projectionStep,
                                                           std::string_view failure) {
    // The caller must have checked that this model is loaded; the pointer is used without a test,
    // as in the other steps.
    const auto result = decoderJointNoEncProj_->prediction(
        MLDictionaryFeatureProvider(Arrays{
            {"token", token}, {"token_length", length}, {"h_in", h}, {"c_in", c}, {"encoder_proj", projectionStep}}),
        optionsOr(decoderJointNoEncProjOptions_));
    const Array logits = outputArray(*result, "logits");
    Array hOut = outputArray(*result, "h_out");
    Array cOut = outputArray(*result, "c_out");
    if (!logits || !hOut || !cOut) throw ASRError::processingFailed(std::string(failure));
    // The token is picked from the logits here and not inside the model, which leaves room for a
    // vocabulary bias.
    return {selectToken(*logits), std::move(hOut), std::move(cOut)};
}

// The model has already picked the token, so there are no logits left to bias. Callers that need
// the bias take runLogitsStep instead.
StreamingNemotronMultilingualAsrManager::StepOutput
StreamingNemotronMultilingualAsrManager::runArgmaxStep(const Array& token, const Array& length, const Array& h,
                                                       const Array& c, const Array& encoderStep,
                                                       std::string_view failure) {
    const auto result = decoderJointArgmax_->prediction(
        MLDictionaryFeatureProvider(
            Arrays{{"token", token}, {"token_length", length}, {"h_in", h}, {"c_in", c}, {"encoder", encoderStep}}),
        optionsOr(decoderJointArgmaxOptions_));
    const Array tokenId = outputArray(*result, "token_id");
    Array hOut = outputArray(*result, "h_out");
    Array cOut = outputArray(*result, "c_out");
    // An empty token_id array counts as a missing output, because its first element is read next.
    if (!tokenId || !hOut || !cOut || tokenId->count() < 1) throw ASRError::processingFailed(std::string(failure));
    // The model's number loses its fraction, as a conversion to a 32-bit
    // id does; a NaN or a number beyond 32 bits names no token.
    const std::optional<std::int32_t> id = ModelOutputNumbers::integerElement<std::int32_t>(*tokenId);
    if (!id) throw ASRError::processingFailed(std::string(failure) + ": token_id is no 32-bit id");
    return {*id, std::move(hOut), std::move(cOut)};
}

// Differs from runProjectionStep in its input: this model takes the encoder frame itself, under
// the name "encoder", and not its projection.
StreamingNemotronMultilingualAsrManager::StepOutput
StreamingNemotronMultilingualAsrManager::runLogitsStep(const Array& token, const Array& length, const Array& h,
                                                       const Array& c, const Array& encoderStep,
                                                       std::string_view failure) {
    const auto result = decoderJoint_->prediction(
        MLDictionaryFeatureProvider(
            Arrays{{"token", token}, {"token_length", length}, {"h_in", h}, {"c_in", c}, {"encoder", encoderStep}}),
        optionsOr(decoderJointOptions_));
    const Array logits = outputArray(*result, "logits");
    Array hOut = outputArray(*result, "h_out");
    Array cOut = outputArray(*result, "c_out");
    if (!logits || !hOut || !cOut) throw ASRError::processingFailed(std::string(failure));
    return {selectToken(*logits), std::move(hOut), std::move(cOut)};
}

StreamingNemotronMultilingualAsrManager::StepOutput StreamingNemotronMultilingualAsrManager::runSeparateStep(
    const Model& decoder, const Array& token, const Array& length, const Array& h, const Array& c,
    const Array& encoderStep, std::string_view decoderFailure, std::string_view jointFailure, bool storedOptions) {
    // Default options shared by all calls that do not ask for the stored ones. They are const, so
    // one call cannot change them for the next.
    static const MLPredictionOptions fresh;
    const auto decoded = decoder->prediction(
        MLDictionaryFeatureProvider(Arrays{{"token", token}, {"token_length", length}, {"h_in", h}, {"c_in", c}}),
        storedOptions ? optionsOr(decoderOptions_) : fresh);
    const Array decoderOut = outputArray(*decoded, "decoder_out");
    Array hOut = outputArray(*decoded, "h_out");
    Array cOut = outputArray(*decoded, "c_out");
    // Checked before the joint runs, so a decoder failure is reported under its own text and not
    // as a joint failure.
    if (!decoderOut || !hOut || !cOut) throw ASRError::processingFailed(std::string(decoderFailure));
    // A copy: the decoder's output buffer is reused by its next prediction.
    const Array decoderStep = sliceDecoderOutput(*decoderOut);
    const auto joined =
        joint_->prediction(MLDictionaryFeatureProvider(Arrays{{"encoder", encoderStep}, {"decoder", decoderStep}}),
                           storedOptions ? optionsOr(jointOptions_) : fresh);
    const Array logits = outputArray(*joined, "logits");
    if (!logits) throw ASRError::processingFailed(std::string(jointFailure));
    // h and c come from the decoder alone; the joint only scores its output against the encoder
    // frame and keeps no state here.
    return {selectToken(*logits), std::move(hOut), std::move(cOut)};
}

} // namespace korvane
