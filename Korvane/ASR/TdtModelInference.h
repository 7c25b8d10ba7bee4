#pragma once

#include "Korvane/ASR/EncoderFrameView.h"
#include "Korvane/ASR/TdtJointDecision.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLPredictionOptions.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace korvane {

// The code around one joint-model call of the greedy decoder: the inputs
// go in through arrays prepared once per decoder call, the three answers
// come back in caller-owned backings, so a step allocates nothing.
struct TdtModelInference {
    // Width of the prediction network's output.
    static constexpr std::int64_t decoderHiddenSize = 640;

    // Used for every decoder-model and joint-model prediction of a decoder
    // call; only its output backings change between predictions. Shared by
    // copies of this record.
    std::shared_ptr<platform::coreml::MLPredictionOptions> predictionOptions;

    // New options without output backings.
    TdtModelInference();
    explicit TdtModelInference(std::shared_ptr<platform::coreml::MLPredictionOptions> predictionOptions);

    // One joint step at frame `timeIndex`: copies that frame to
    // `encoderDestPtr` (the data of `encoderStep`, `encoderDestStride`
    // elements apart), predicts from `inputProvider`, which serves
    // `encoderStep` and `preparedDecoderStep`, with the three backings, and
    // reads the answer. Top-K outputs are read only when `needsTopK`.
    // Throws ASRError(processingFailed) for a missing or malformed answer,
    // and passes the model's own errors on.
    TdtJointDecision runJointPrepared(const EncoderFrameView& encoderFrames, std::int64_t timeIndex,
                                      const std::shared_ptr<platform::coreml::MLMultiArray>& preparedDecoderStep,
                                      const platform::coreml::MLModel& model,
                                      const std::shared_ptr<platform::coreml::MLMultiArray>& encoderStep,
                                      float* encoderDestPtr, std::int64_t encoderDestStride,
                                      const platform::coreml::MLFeatureProvider& inputProvider,
                                      const std::shared_ptr<platform::coreml::MLMultiArray>& tokenIdBacking,
                                      const std::shared_ptr<platform::coreml::MLMultiArray>& tokenProbBacking,
                                      const std::shared_ptr<platform::coreml::MLMultiArray>& durationBacking,
                                      bool needsTopK) const;

    // Copies the prediction network's output, [1, 1, 640] or [1, 640, 1]
    // Float32 with any strides, into a [1, 640, 1] Float32 step array: the
    // given one, or a new aligned one when none is given. Returns that
    // array. Throws ASRError(processingFailed) for any other shape or type.
    std::shared_ptr<platform::coreml::MLMultiArray>
    normalizeDecoderProjection(const platform::coreml::MLMultiArray& projection,
                               std::shared_ptr<platform::coreml::MLMultiArray> destination) const;

private:
    // A feature's values in logical order; nothing when the feature or its
    // array is missing. Throws for an array of another element type.
    static std::optional<std::vector<std::int64_t>>
    extractInt32Array(const platform::coreml::MLFeatureProvider& provider, std::string_view key);
    static std::optional<std::vector<float>> extractFloat32Array(const platform::coreml::MLFeatureProvider& provider,
                                                                 std::string_view key);
};

} // namespace korvane
