#pragma once

#include "Korvane/Streaming/UnifiedConfig.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace korvane {

// Greedy transducer decoding with the unified one-step prediction network
// and joint decision: each frame asks the joint for its best token until
// it answers the blank or the frame has its most tokens. The prediction
// state carries over between calls, so a stream may be decoded in pieces.
class UnifiedRnntDecoder {
public:
    struct Emission {
        std::int64_t token = 0;
        // Global encoder frame.
        std::int64_t frame = 0;
        // The joint's probability of the token, 0 when it gives none.
        float prob = 0;

        bool operator==(const Emission&) const = default;
    };

    // Local frames of the encoder output, `lowerBound` up to but excluding
    // `upperBound`.
    struct FrameRange {
        std::int64_t lowerBound = 0;
        std::int64_t upperBound = 0;
    };

    UnifiedRnntDecoder(std::shared_ptr<const platform::coreml::MLModel> decoderModel,
                       std::shared_ptr<const platform::coreml::MLModel> jointDecisionModel, UnifiedConfig config);

    // Zero states, and the blank as the first token consumed.
    void reset();

    // Decodes `frameRange` of a Float32 [1, D, T] encoder output; emission
    // frames are local frames plus `globalFrameOffset`. A range outside the
    // output, a blank id beyond 32 bits or a negative most-tokens-per-frame
    // fail with ASRError::processingFailed; any failure leaves the state as
    // it was.
    std::vector<Emission> decode(const platform::coreml::MLMultiArray& encoded, FrameRange frameRange,
                                 std::int64_t globalFrameOffset);

    std::int32_t lastToken() const { return lastToken_; }
    const std::shared_ptr<platform::coreml::MLMultiArray>& hState() const { return hState_; }
    const std::shared_ptr<platform::coreml::MLMultiArray>& cState() const { return cState_; }

private:
    struct DecoderStep {
        std::shared_ptr<platform::coreml::MLMultiArray> output;
        std::shared_ptr<platform::coreml::MLMultiArray> h;
        std::shared_ptr<platform::coreml::MLMultiArray> c;
    };

    DecoderStep runDecoder(std::int32_t token, const std::shared_ptr<platform::coreml::MLMultiArray>& h,
                           const std::shared_ptr<platform::coreml::MLMultiArray>& c) const;
    static std::shared_ptr<platform::coreml::MLMultiArray> zeroState(const UnifiedConfig& config);
    static std::shared_ptr<platform::coreml::MLMultiArray>
    extractEncoderStep(const platform::coreml::MLMultiArray& encoded, std::int64_t timeIndex);

    std::shared_ptr<const platform::coreml::MLModel> decoderModel_;
    std::shared_ptr<const platform::coreml::MLModel> jointDecisionModel_;
    UnifiedConfig config_;
    std::shared_ptr<platform::coreml::MLMultiArray> hState_;
    std::shared_ptr<platform::coreml::MLMultiArray> cState_;
    std::int32_t lastToken_ = 0;
};

} // namespace korvane
