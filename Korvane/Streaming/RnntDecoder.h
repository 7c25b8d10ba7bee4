#pragma once

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace korvane {

// Greedy RNN-transducer decoding of one streaming chunk's encoder output
// over a one-layer LSTM prediction network, stopping at the model's
// end-of-utterance token. The prediction network's state carries over from
// chunk to chunk. Each step is one prediction of a fused model, or the
// prediction network followed by the joint decision. Used by one owner from
// inside that owner's serialised operations.
class RnntDecoder {
public:
    using Model = std::shared_ptr<const platform::coreml::MLModel>;

    struct DecodeResult {
        // Without blanks and without the end-of-utterance token.
        std::vector<std::int64_t> tokenIds;
        // For each token, its frame within this call's encoder output.
        std::vector<std::int64_t> tokenFrames;
        bool eouDetected = false;

        bool operator==(const DecodeResult&) const = default;
    };

    // The prediction network's state. The arrays are replaced, never written
    // to, so a copy of a State is a snapshot.
    struct State {
        std::shared_ptr<platform::coreml::MLMultiArray> hState;
        std::shared_ptr<platform::coreml::MLMultiArray> cState;
        // The last non-blank token fed to the prediction network.
        std::int32_t lastToken = 0;
    };

    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr int maxSymbolsPerStep = 2;
    static constexpr std::int64_t hiddenSize = 640;
    static constexpr std::int64_t layers = 1;

    // With a fused model every step runs it alone.
    RnntDecoder(Model decoderModel, Model jointModel, Model fusedModel = nullptr);

    // Zero states and the blank id as the last token, as at creation.
    void resetState();

    // Decodes frames `skipFrames` ..< min(T, validOutLen) of an encoder
    // output [1, width, T] (32- or 16-bit floats, any strides). The state
    // advances only when the whole call succeeds: on a failure it is as
    // before the call, so the chunk decodes the same on a retry.
    // `timeOffset` is not used: token frames stay relative to this output.
    // Throws the models' errors, RnntDecoderError::missingOutput, and
    // ASRError::processingFailed for outputs of an unusable shape or type.
    DecodeResult decodeWithEOU(const platform::coreml::MLMultiArray& encoderOutput, std::int64_t timeOffset,
                               std::int64_t skipFrames, std::optional<std::int64_t> validOutLen);

    const State& state() const { return state_; }
    bool usesFusedModel() const { return fusedModel_ != nullptr; }

    // [layers, 1, hiddenSize] Float32 zeros.
    static std::shared_ptr<platform::coreml::MLMultiArray> makeZeroState(std::int64_t layers, std::int64_t hiddenSize);
    // [1, hiddenDim, 1] Float32 holding element (0, d, timeIndex) of a
    // [1, hiddenDim, T] output for every d.
    static std::shared_ptr<platform::coreml::MLMultiArray>
    extractEncoderStep(const platform::coreml::MLMultiArray& from, std::int64_t timeIndex, std::int64_t hiddenDim);
    // [1, hidden, 1] Float32 holding the last time step of a prediction
    // network output [1, hidden, U].
    static std::shared_ptr<platform::coreml::MLMultiArray>
    sliceDecoderStep(const platform::coreml::MLMultiArray& decoderOutput);

private:
    struct StepResult {
        std::int32_t token = 0;
        std::shared_ptr<platform::coreml::MLMultiArray> hState;
        std::shared_ptr<platform::coreml::MLMultiArray> cState;
    };

    std::unique_ptr<platform::coreml::MLFeatureProvider> prepareDecoderInput(std::int32_t lastToken,
                                                                             const State& state) const;
    StepResult runFusedStep(const State& state,
                            const std::shared_ptr<platform::coreml::MLMultiArray>& encoderStep) const;
    StepResult runReferenceStep(const State& state,
                                const std::shared_ptr<platform::coreml::MLMultiArray>& encoderStep) const;

    Model decoderModel_;
    Model jointModel_;
    Model fusedModel_;
    State state_;
};

} // namespace korvane
