#pragma once

#include "Korvane/Diarizer/LSEEND/LSEENDMetadata.h"
#include "Korvane/Diarizer/LSEEND/LSEENDState.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLPredictionOptions.h"

#include <optional>
#include <span>

namespace korvane {

// Everything one LS-EEND call reads and writes. The prediction options
// direct each state output into the array of its state input and "probs"
// into `outputProbs`, so a call updates the state in place and copies no
// tensor. Not synchronised: the feature provider and the model lock it.
class LSEENDInput : public platform::coreml::MLFeatureProvider {
public:
    // Names the bundle uses for the encoder scale state and the two encoder
    // state outputs.
    static constexpr const char* encoderScaleName = "enc_scale";
    static constexpr const char* encoderKvOutputName = "enc_kv_new";
    static constexpr const char* encoderScaleOutputName = "enc_scale_new";

    explicit LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

    const LSEENDState& state() const { return state_; }
    // The new arrays replace the old ones and receive the next writes.
    void setState(LSEENDState state);

    const std::shared_ptr<platform::coreml::MLMultiArray>& melFeatures() const { return melFeatures_; }
    const std::shared_ptr<platform::coreml::MLMultiArray>& decoderMask() const { return decoderMask_; }
    const std::shared_ptr<platform::coreml::MLMultiArray>& outputProbs() const { return outputProbs_; }
    const platform::coreml::MLPredictionOptions& predictionOptions() const { return predictionOptions_; }

    std::int64_t warmupFrames = 0;

    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(std::string_view featureName) const override;

    void resetState();
    // Copies a mel window and a mask into the arrays and sets the warm-up:
    // the given value, or the mask's zeros. Throws LSEENDError
    // (invalidInputSize) for a buffer of the wrong length.
    void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                    std::optional<std::int64_t> warmupFrames = std::nullopt);

private:
    void installOutputBackings();

    LSEENDState state_;
    std::shared_ptr<platform::coreml::MLMultiArray> melFeatures_;
    std::shared_ptr<platform::coreml::MLMultiArray> decoderMask_;
    std::shared_ptr<platform::coreml::MLMultiArray> outputProbs_;
    platform::coreml::MLPredictionOptions predictionOptions_;
};

} // namespace korvane
