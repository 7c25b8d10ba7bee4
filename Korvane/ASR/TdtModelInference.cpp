/*
 * Carries data across the boundary between the greedy search and its models. For a joint step, the
 * encoder frame is copied into the array behind the input provider, the model predicts with the
 * caller's backings installed, and the returned arrays are checked and turned into a
 * TdtJointDecision. Separately, a prediction network output is brought into the fixed [1, 640, 1]
 * step layout that the joint input uses. Both paths turn a malformed shape they detect into a
 * processingFailed error, and the options object is shared state that each joint step rewrites.
 */
#include "Korvane/ASR/TdtModelInference.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ML/ANEMemoryUtils.h"

#include <limits>
#include <string>

namespace korvane {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLPredictionOptions;

namespace {

// Writes a shape for error messages: {1, 640, 1} becomes "[1, 640, 1]", and a shape without
// dimensions becomes "[]".
std::string shapeList(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

// The same {1, 640, 1} reads "1x640x1" here; an empty shape gives empty text.
std::string shapeDimensions(const std::vector<std::int64_t>& shape) {
    std::string text;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += "x";
        text += std::to_string(shape[i]);
    }
    return text;
}

// Both Int32 limits are accepted. Negative values pass too, so this bounds a stride's size and not
// its sign.
bool fitsInInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

std::string typeCode(MLMultiArrayDataType dataType) {
    return std::to_string(static_cast<std::int32_t>(dataType));
}

// Null stands for a missing feature as well as for one that holds no array. Callers decide what
// that means: requiredOutput throws, while the top-K readers report absence.
std::shared_ptr<MLMultiArray> outputArray(const MLFeatureProvider& output, std::string_view key) {
    const auto value = output.featureValue(key);
    if (!value) return nullptr;
    return value->multiArrayValue();
}

std::shared_ptr<MLMultiArray> requiredOutput(const MLFeatureProvider& output, std::string_view key) {
    auto array = outputArray(output, key);
    if (!array) throw ASRError::processingFailed("Joint decision output missing " + std::string(key));
    return array;
}

} // namespace

TdtModelInference::TdtModelInference() : predictionOptions(std::make_shared<MLPredictionOptions>()) {}

TdtModelInference::TdtModelInference(std::shared_ptr<MLPredictionOptions> predictionOptions)
    : predictionOptions(std::move(predictionOptions)) {}

TdtJointDecision TdtModelInference::runJointPrepared(
    const EncoderFrameView& encoderFrames, std::int64_t timeIndex,
    [[maybe_unused]] const std::shared_ptr<MLMultiArray>& preparedDecoderStep, const MLModel& model,
    [[maybe_unused]] const std::shared_ptr<MLMultiArray>& encoderStep, float* encoderDestPtr,
    std::int64_t encoderDestStride, const MLFeatureProvider& inputProvider,
    const std::shared_ptr<MLMultiArray>& tokenIdBacking, const std::shared_ptr<MLMultiArray>& tokenProbBacking,
    const std::shared_ptr<MLMultiArray>& durationBacking, bool needsTopK) const {
    // Must precede the prediction: the input provider serves the array behind this pointer, so a
    // later copy would have the model score the previous frame's values.
    encoderFrames.copyFrame(timeIndex, encoderDestPtr, encoderDestStride);

    // The options object outlives this call and may still hold backings of another prediction.
    // Clearing removes those, and it also lets emplace install the new arrays, since emplace
    // leaves an entry that already exists under a key unchanged.
    auto& backings = predictionOptions->outputBackings;
    backings.clear();
    backings.emplace("token_id", tokenIdBacking);
    backings.emplace("token_prob", tokenProbBacking);
    backings.emplace("duration", durationBacking);
    const auto output = model.prediction(inputProvider, *predictionOptions);

    // The answers are taken from the returned provider and not from the backings, so they are read
    // from whichever arrays the model actually returned.
    const auto tokenId = requiredOutput(*output, "token_id");
    const auto tokenProb = requiredOutput(*output, "token_prob");
    const auto duration = requiredOutput(*output, "duration");
    // With exactly one element, the value sits at the data pointer whatever the rank or strides,
    // so the reads below need no index arithmetic.
    if (tokenId->count() != 1 || tokenProb->count() != 1 || duration->count() != 1)
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");

    TdtJointDecision decision;
    decision.tokenId = *static_cast<const std::int32_t*>(tokenId->dataPointer());
    decision.probability = *static_cast<const float*>(tokenProb->dataPointer());
    decision.durationBin = *static_cast<const std::int32_t*>(duration->dataPointer());
    if (!needsTopK) return decision;

    auto ids = extractInt32Array(*output, "top_k_ids");
    auto logits = extractFloat32Array(*output, "top_k_logits");
    // A model without top-K outputs is accepted even when they were asked for; both optionals then
    // stay empty. Only one of the two is an error, because ids and logits are matched by position.
    if (!ids && !logits) return decision;
    if (!ids || !logits)
        throw ASRError::processingFailed(
            "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)");
    if (ids->size() != logits->size())
        throw ASRError::processingFailed("Joint decision top-K length mismatch: " + std::to_string(ids->size()) +
                                         " vs " + std::to_string(logits->size()));
    decision.topKIds = std::move(ids);
    decision.topKLogits = std::move(logits);
    return decision;
}

std::shared_ptr<MLMultiArray>
TdtModelInference::normalizeDecoderProjection(const MLMultiArray& projection,
                                              std::shared_ptr<MLMultiArray> destination) const {
    const auto& shape = projection.shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid decoder projection rank: " + shapeList(shape));
    if (shape[0] != 1)
        throw ASRError::processingFailed("Unsupported decoder batch dimension: " + std::to_string(shape[0]));
    if (projection.dataType() != MLMultiArrayDataType::float32)
        throw ASRError::processingFailed("Unsupported decoder projection type: " + typeCode(projection.dataType()));
    std::size_t hiddenAxis = 0;
    std::size_t timeAxis = 0;
    // The last axis is tried first: [1, 1, 640] gives hidden axis 2 and time axis 1, while [1,
    // 640, 1] gives 1 and 2. A [1, 640, 640] projection also takes axis 2 as hidden and is then
    // rejected by the time axis check.
    if (shape[2] == decoderHiddenSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else if (shape[1] == decoderHiddenSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " + shapeList(shape));
    }
    if (shape[timeAxis] != 1)
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " + shapeList(shape));

    const std::vector<std::int64_t> stepShape{1, decoderHiddenSize, 1};
    // A given array is overwritten in place and returned, so a caller can reuse one step array.
    // Its shape must match exactly, but its strides are free because the copy below follows them.
    if (destination) {
        if (destination->dataType() != MLMultiArrayDataType::float32 || destination->shape() != stepShape)
            throw ASRError::processingFailed("Prepared decoder step shape mismatch: " +
                                             shapeDimensions(destination->shape()));
    } else {
        destination = ANEMemoryUtils::createAlignedArray(stepShape, MLMultiArrayDataType::float32, true);
    }

    // Axis 1 is the hidden axis of the step layout, whichever axis it was in the projection.
    const std::int64_t destinationStride = destination->strides()[1];
    if (!fitsInInt32(destinationStride))
        throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    const std::int64_t sourceStride = projection.strides()[hiddenAxis];
    if (!fitsInInt32(sourceStride)) throw ASRError::processingFailed("Decoder projection stride exceeds supported range");

    const auto* source = static_cast<const float*>(projection.dataPointer());
    auto* target = static_cast<float*>(destination->dataPointer());
    // Batch and time have index 0 on both sides, so the hidden stride alone gives the offset. With
    // a source stride of 1 and a destination stride of 16, element 3 goes from source[3] to
    // target[48].
    for (std::int64_t i = 0; i < decoderHiddenSize; ++i) target[i * destinationStride] = source[i * sourceStride];
    return destination;
}

std::optional<std::vector<std::int64_t>> TdtModelInference::extractInt32Array(const MLFeatureProvider& provider,
                                                                              std::string_view key) {
    const auto array = outputArray(provider, key);
    if (!array) return std::nullopt;
    if (array->dataType() != MLMultiArrayDataType::int32)
        throw ASRError::processingFailed("Expected Int32 for " + std::string(key) + ", got " +
                                         typeCode(array->dataType()));
    // Read in logical order through the array's strides, so an output laid
    // out with padding still gives its own values.
    std::vector<std::int32_t> raw(static_cast<std::size_t>(array->count()));
    platform::coreml::readDense(*array, raw.data(), MLMultiArrayDataType::int32);
    // Widens the ids to the 64-bit type that TdtJointDecision uses for tokens.
    return std::vector<std::int64_t>(raw.begin(), raw.end());
}

std::optional<std::vector<float>> TdtModelInference::extractFloat32Array(const MLFeatureProvider& provider,
                                                                         std::string_view key) {
    const auto array = outputArray(provider, key);
    if (!array) return std::nullopt;
    // A wrong element type throws, whereas a missing array is reported as nothing.
    if (array->dataType() != MLMultiArrayDataType::float32)
        throw ASRError::processingFailed("Expected Float32 for " + std::string(key) + ", got " +
                                         typeCode(array->dataType()));
    std::vector<float> values(static_cast<std::size_t>(array->count()));
    platform::coreml::readDense(*array, values.data(), MLMultiArrayDataType::float32);
    return values;
}

} // namespace korvane
