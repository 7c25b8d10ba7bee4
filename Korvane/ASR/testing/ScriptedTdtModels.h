#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// Tiny decoder and joint bundles for driving the greedy decoder through the
// real ML-program runtime with answers the test chooses.
namespace korvane::testing {

// What the scripted joint answers at one (frame, step).
struct ScriptedJointAnswer {
    std::int64_t tokenId = 0;
    float probability = 1;
    std::int64_t durationClass = 0;
    // Used when the joint has top-K outputs; empty means all zeros,
    // otherwise the lengths must be the joint's.
    std::vector<std::int64_t> topKIds;
    std::vector<float> topKLogits;
};

// A joint model ("encoder_step" [1, hidden, 1] and "decoder_step"
// [1, 640, 1] in; "token_id", "token_prob", "duration" [1, 1, 1] out) that
// looks its answer up in a constant table. The row is chosen by the frame
// index, read from the first value of the encoder step (see
// frameIndexEncoderOutput), and by the step, read from the first value of
// the decoder step (see CountingDecoder); steps at or past `steps` read the
// last column.
struct ScriptedJoint {
    enum class TopK {
        none,
        // "top_k_ids" and "top_k_logits".
        pair,
        // "top_k_ids" alone.
        idsOnly,
    };

    std::int64_t encoderHiddenSize = 4;
    std::int64_t frames = 1;
    std::int64_t steps = 1;
    std::function<ScriptedJointAnswer(std::int64_t frame, std::int64_t step)> answer;
    TopK topK = TopK::none;
    std::int64_t topKIdCount = 0;
    std::int64_t topKLogitCount = 0;
    // "top_k_logits" as Float16 instead of Float32.
    bool logitsInFloat16 = false;
    // Leave "token_id" or "token_prob" out of the outputs.
    bool omitTokenId = false;
    // "token_id" as a 32-bit float holding this value at every step instead
    // of the scripted id: NaN, an infinity or a number beyond 32 bits, as a
    // damaged joint gives.
    std::optional<double> tokenIdValue;
    bool omitTokenProb = false;
    // Both steps are read through a linear layer whose weight is a
    // single-precision identity over one row (a weight a runtime may hold in
    // reduced precision), rounded to whole numbers: the same answers, as long
    // as the products are right to within half a unit.
    bool throughOneRowProducts = false;

    // Writes `<folder>/<name>.mlmodelc` and returns its path.
    std::filesystem::path write(const std::filesystem::path& folder, std::string_view name = "JointDecision") const;
};

// A prediction network ("targets" [1, 1] and "target_length" [1] Int32,
// "h_in" and "c_in" [layers, 1, 640] Float32 in) that counts: "h_out" is
// "h_in" + 1, so the hidden state holds the number of steps since it was
// zeroed; "c_out" holds the token just fed in every value; "decoder" is the
// first layer of "h_out".
struct CountingDecoder {
    std::int64_t layers = 1;
    // "decoder" as [1, 1, 640] instead of [1, 640, 1].
    bool timeMajorOutput = false;
    // Leaves the "decoder" output out.
    bool omitDecoderOutput = false;
    // "decoder" leaves through a linear layer whose weight is a
    // single-precision identity over one row, rounded to whole numbers.
    bool throughOneRowProduct = false;

    std::filesystem::path write(const std::filesystem::path& folder, std::string_view name = "Decoder") const;
};

// A fused prediction-network-and-joint step ("targets" [1, 1] Int32,
// "h_in" and "c_in" [1, 1, 640] and "encoder_step" [1, hidden, 1] Float32
// in; "token_id" [1, 1, 1] Int32, "h_out" and "c_out" out) that behaves as
// the CountingDecoder followed by a ScriptedJoint with the same table: the
// step is the first value of "h_out", the frame the first value of
// "encoder_step".
struct ScriptedFusedStep {
    std::int64_t encoderHiddenSize = 4;
    std::int64_t frames = 1;
    std::int64_t steps = 1;
    std::function<ScriptedJointAnswer(std::int64_t frame, std::int64_t step)> answer;

    std::filesystem::path write(const std::filesystem::path& folder, std::string_view name = "FusedStep") const;
};

// A Float32 encoder output whose frame t holds t in every value:
// [1, hidden, frames], or [1, frames, hidden] when not `hiddenFirst`.
std::shared_ptr<platform::coreml::MLMultiArray> frameIndexEncoderOutput(std::int64_t hiddenSize, std::int64_t frames,
                                                                        bool hiddenFirst = true);

} // namespace korvane::testing
