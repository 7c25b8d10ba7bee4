/*
 * Exercises the two halves of a joint step: bringing a decoder projection into the prepared [1,
 * 640, 1] array, and running the joint on one encoder frame. A scripted model whose answers are
 * computed from the frame number stands in for a real one, so a wrong frame, stride or output
 * buffer shows up as a wrong number. The harness shares its step arrays between the input provider
 * and the inference call, and the failure tests compare exact error messages.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/EncoderFrameView.h"
#include "Korvane/ASR/ReusableJointInputProvider.h"
#include "Korvane/ASR/TdtModelInference.h"
#include "Korvane/ASR/testing/ScriptedTdtModels.h"
#include "Korvane/ML/ANEMemoryUtils.h"
#include "Korvane/tests/RecognizerTestSupport.h"
#include "platform/coreml/MLModel.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

using korvane::ASRError;
using korvane::EncoderFrameView;
using korvane::ReusableJointInputProvider;
using korvane::TdtJointDecision;
using korvane::TdtModelInference;
using korvane::testing::frameIndexEncoderOutput;
using korvane::testing::ScriptedJoint;
using korvane::testing::ScriptedJointAnswer;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::testing::TemporaryDirectory;

namespace {

using korvane::testing::processingFailure;

// The allocator chooses the strides, so tests read these arrays through value() or strides() and
// do not assume neighbouring elements are adjacent.
std::shared_ptr<MLMultiArray> aligned(std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
    return korvane::ANEMemoryUtils::createAlignedArray(shape, type, true);
}

// A [1, 640, 1] or [1, 1, 640] projection whose value i is i + 0.5, laid
// out with padded strides so the copy has to honour them.
std::shared_ptr<MLMultiArray> paddedProjection(bool hiddenLast, std::vector<float>& memory) {
    // The gaps hold -1, a value no element has, so a copy that ignores the stride picks up visible
    // garbage.
    memory.assign(640 * 3, -1.0f);
    // Element 2, for example, sits at memory[6] and holds 2.5.
    for (std::size_t i = 0; i < 640; ++i) memory[i * 3] = static_cast<float>(i) + 0.5f;
    const std::vector<std::int64_t> shape =
        hiddenLast ? std::vector<std::int64_t>{1, 1, 640} : std::vector<std::int64_t>{1, 640, 1};
    // Just the 640-long axis steps through memory, by 3 floats; the other axes have length 1 and
    // their index stays 0. The last element lands at 639 * 3 = 1917, inside the 1920 floats.
    const std::vector<std::int64_t> strides =
        hiddenLast ? std::vector<std::int64_t>{1920, 1920, 3} : std::vector<std::int64_t>{1920, 3, 1};
    // The pointer leads into the caller's vector, which must be neither resized nor destroyed
    // while the array is in use.
    return std::make_shared<MLMultiArray>(memory.data(), shape, MLMultiArrayDataType::float32, strides);
}

// Reads in logical order, so arrays with different padding compare equal when their elements do.
std::vector<double> valuesOf(const MLMultiArray& array) {
    std::vector<double> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array.value(i));
    return values;
}

// One call's joint buffers around a scripted joint, as the decoder makes them.
struct JointHarness {
    static constexpr std::int64_t hidden = 4;
    static constexpr std::int64_t frames = 6;

    // Members are initialized in declaration order: the folder must exist before the model is
    // written into it, and both step arrays before the provider that takes them.
    TemporaryDirectory folder;
    MLModel model;
    // Each hidden value of a frame equals the frame's index, so the contents of the encoder step
    // tell which frame was copied.
    EncoderFrameView view{frameIndexEncoderOutput(hidden, frames), frames, hidden};
    std::shared_ptr<MLMultiArray> encoderStep = aligned({1, hidden, 1}, MLMultiArrayDataType::float32);
    std::shared_ptr<MLMultiArray> decoderStep = aligned({1, 640, 1}, MLMultiArrayDataType::float32);
    ReusableJointInputProvider provider{encoderStep, decoderStep};
    std::shared_ptr<MLMultiArray> tokenId = aligned({1, 1, 1}, MLMultiArrayDataType::int32);
    std::shared_ptr<MLMultiArray> tokenProb = aligned({1, 1, 1}, MLMultiArrayDataType::float32);
    std::shared_ptr<MLMultiArray> duration = aligned({1, 1, 1}, MLMultiArrayDataType::int32);
    TdtModelInference inference;

    explicit JointHarness(ScriptedJoint joint) : model(write(joint, folder)) {}

    // The joint is taken by value, so fitting its sizes to the harness leaves the caller's script
    // unchanged.
    static std::filesystem::path write(ScriptedJoint joint, const TemporaryDirectory& folder) {
        joint.encoderHiddenSize = hidden;
        joint.frames = frames;
        return joint.write(folder.path());
    }

    TdtJointDecision run(std::int64_t frame, bool needsTopK) {
        // The step is passed both as an array and as a raw pointer with the stride of its hidden
        // axis, and the provider holds the same array, so a frame written through the pointer is
        // what the model gets as input.
        return inference.runJointPrepared(view, frame, decoderStep, model, encoderStep,
                                          static_cast<float*>(encoderStep->dataPointer()), encoderStep->strides()[1],
                                          provider, tokenId, tokenProb, duration, needsTopK);
    }
};

// The id and logit counts are separate so that a test can script outputs of unequal length.
ScriptedJoint jointWithTopK(ScriptedJoint::TopK topK, std::int64_t ids, std::int64_t logits, bool float16 = false) {
    ScriptedJoint joint;
    joint.topK = topK;
    joint.topKIdCount = ids;
    joint.topKLogitCount = logits;
    joint.logitsInFloat16 = float16;
    // The counts are captured by value because the lambda is called after this function has
    // returned.
    joint.answer = [ids, logits](std::int64_t frame, std::int64_t) {
        // Frame 2 with three candidates gives token 102, duration 2, ids 20, 21, 22 and logits
        // -1.5, -0.5, 0.5.
        ScriptedJointAnswer answer{100 + frame, 0.25f, frame % 3};
        for (std::int64_t i = 0; i < ids; ++i) answer.topKIds.push_back(frame * 10 + i);
        for (std::int64_t i = 0; i < logits; ++i) answer.topKLogits.push_back(static_cast<float>(i) - 1.5f);
        return answer;
    };
    return joint;
}

} // namespace

TEST(TdtModelInference, NormalizesBothProjectionLayoutsIntoThePreparedStep) {
    const TdtModelInference inference;
    std::vector<double> expected;
    for (int i = 0; i < 640; ++i) expected.push_back(i + 0.5);
    for (const bool hiddenLast : {true, false}) {
        std::vector<float> memory;
        const auto projection = paddedProjection(hiddenLast, memory);
        auto destination = aligned({1, 640, 1}, MLMultiArrayDataType::float32);
        // With a stride of 1 a plain block copy would pass too, and the test would no longer prove
        // that destination strides are honoured.
        ASSERT_NE(destination->strides()[1], 1) << "the step array is expected to be padded";
        const auto result = inference.normalizeDecoderProjection(*projection, destination);
        // Compares pointers: the prepared array itself comes back, not a fresh one with equal
        // contents.
        EXPECT_EQ(result, destination);
        EXPECT_EQ(valuesOf(*destination), expected) << hiddenLast;

        // Without a destination the call allocates one, in the same shape and type and on a
        // 64-byte boundary.
        const auto made = inference.normalizeDecoderProjection(*projection, nullptr);
        EXPECT_EQ(made->shape(), (std::vector<std::int64_t>{1, 640, 1}));
        EXPECT_EQ(made->dataType(), MLMultiArrayDataType::float32);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(made->dataPointer()) % 64, 0u);
        EXPECT_EQ(valuesOf(*made), expected) << hiddenLast;
    }
}

TEST(TdtModelInference, RefusesProjectionsAndStepsOfTheWrongForm) {
    const TdtModelInference inference;
    const auto projection = [](std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
        return std::make_shared<MLMultiArray>(std::move(shape), type);
    };
    const auto fp32 = MLMultiArrayDataType::float32;
    struct Case {
        std::shared_ptr<MLMultiArray> projection;
        std::shared_ptr<MLMultiArray> destination;
        std::string message;
    };
    // The first six rows have no destination, so the projection alone causes the failure. In [1,
    // 640, 640] either axis could be the hidden one, yet the other is still not 1. The last three
    // pair a valid projection with a bad destination: [1, 1, 640] is accepted as input but not as
    // the step, and a wrong element type is reported through the shape message. 65552 is the
    // numeric value of float16.
    const std::vector<Case> cases{
        {projection({640, 1}, fp32), nullptr, "Invalid decoder projection rank: [640, 1]"},
        {projection({2, 640, 1}, fp32), nullptr, "Unsupported decoder batch dimension: 2"},
        {projection({1, 640, 1}, MLMultiArrayDataType::float16), nullptr, "Unsupported decoder projection type: 65552"},
        {projection({1, 320, 2}, fp32), nullptr, "Decoder projection hidden size mismatch: [1, 320, 2]"},
        {projection({1, 640, 640}, fp32), nullptr, "Decoder projection time axis must be 1: [1, 640, 640]"},
        {projection({1, 2, 640}, fp32), nullptr, "Decoder projection time axis must be 1: [1, 2, 640]"},
        {projection({1, 640, 1}, fp32), projection({1, 640, 2}, fp32), "Prepared decoder step shape mismatch: 1x640x2"},
        {projection({1, 1, 640}, fp32), projection({1, 1, 640}, fp32), "Prepared decoder step shape mismatch: 1x1x640"},
        {projection({1, 1, 640}, fp32), projection({1, 640, 1}, MLMultiArrayDataType::int32),
         "Prepared decoder step shape mismatch: 1x640x1"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(processingFailure(
                      [&] { inference.normalizeDecoderProjection(*testCase.projection, testCase.destination); }),
                  testCase.message);
    }
}

TEST(TdtModelInference, JointStepReadsTheAnswerIntoTheBackings) {
    ScriptedJoint joint;
    joint.answer = [](std::int64_t frame, std::int64_t) {
        return ScriptedJointAnswer{7000 + frame, 0.125f * static_cast<float>(frame), frame % 5};
    };
    JointHarness harness(joint);
    // First, middle and last of the six frames, on one harness, so results left over from an
    // earlier run would be noticed. Frame 3 gives 7003, 0.375 and 3; frame 5 gives 7005, 0.625 and
    // 0. These fractions are exact in binary, so plain equality works.
    for (const std::int64_t frame : {0, 3, 5}) {
        EXPECT_EQ(harness.run(frame, false),
                  (TdtJointDecision{7000 + frame, 0.125f * static_cast<float>(frame), frame % 5, {}, {}}));
        // The answer went into the caller's arrays, and the frame into the
        // encoder step at its own stride.
        EXPECT_EQ(harness.tokenId->value(0), static_cast<double>(7000 + frame));
        EXPECT_EQ(harness.duration->value(0), static_cast<double>(frame % 5));
        // All four hidden values must equal the frame index, which fails if the copy misses the
        // step's stride.
        EXPECT_EQ(valuesOf(*harness.encoderStep), std::vector<double>(4, static_cast<double>(frame)));
    }
    // One backing per requested output; the pointer comparison below shows that the harness's own
    // array is registered.
    EXPECT_EQ(harness.inference.predictionOptions->outputBackings.size(), 3u);
    EXPECT_EQ(harness.inference.predictionOptions->outputBackings.at("token_prob"), harness.tokenProb);
    // Valid frames are 0 to 5, so 6 is the first one refused.
    EXPECT_EQ(processingFailure([&] { harness.run(6, false); }), "Encoder frame index out of range: 6");
}

TEST(TdtModelInference, TopKIsReadOnlyWhenWantedAndMustComeAsAMatchingPair) {
    {
        JointHarness harness(jointWithTopK(ScriptedJoint::TopK::pair, 3, 3));
        const auto decision = harness.run(2, true);
        EXPECT_EQ(decision.topKIds, (std::vector<std::int64_t>{20, 21, 22}));
        EXPECT_EQ(decision.topKLogits, (std::vector<float>{-1.5f, -0.5f, 0.5f}));
        // The same model still offers both outputs here; the flag alone leaves the optionals
        // empty, while the token is decoded as before.
        const auto without = harness.run(2, false);
        EXPECT_EQ(without.topKIds, std::nullopt);
        EXPECT_EQ(without.topKLogits, std::nullopt);
        EXPECT_EQ(without.tokenId, 102);
    }
    {
        // A joint without top-K outputs answers without them even when asked.
        JointHarness harness(jointWithTopK(ScriptedJoint::TopK::none, 0, 0));
        EXPECT_EQ(harness.run(1, true).topKIds, std::nullopt);
    }
    struct Case {
        ScriptedJoint joint;
        std::string message;
    };
    // One output without its partner, lengths that differ, and logits in float16, which are
    // refused rather than converted.
    const std::vector<Case> cases{
        {jointWithTopK(ScriptedJoint::TopK::idsOnly, 4, 0),
         "Joint decision top-K outputs must be present as a pair (top_k_ids + top_k_logits)"},
        {jointWithTopK(ScriptedJoint::TopK::pair, 8, 7), "Joint decision top-K length mismatch: 8 vs 7"},
        {jointWithTopK(ScriptedJoint::TopK::pair, 4, 4, true), "Expected Float32 for top_k_logits, got 65552"},
    };
    for (const auto& testCase : cases) {
        JointHarness harness(testCase.joint);
        EXPECT_EQ(processingFailure([&] { harness.run(1, true); }), testCase.message);
        // Not asked for, the outputs are not looked at.
        EXPECT_EQ(harness.run(1, false).tokenId, 101);
    }
}

TEST(TdtModelInference, ProviderServesTheTwoStepArraysItself) {
    const auto encoder = aligned({1, 4, 1}, MLMultiArrayDataType::float32);
    const auto decoder = aligned({1, 640, 1}, MLMultiArrayDataType::float32);
    const ReusableJointInputProvider provider(encoder, decoder);
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"decoder_step", "encoder_step"}));
    // Identity matters here: because the provider hands out the very arrays it was given, new
    // values written into them reach the next prediction without building another provider.
    EXPECT_EQ(provider.featureValue("encoder_step")->multiArrayValue(), encoder);
    EXPECT_EQ(provider.featureValue("decoder_step")->multiArrayValue(), decoder);
    // A name the provider does not list yields an empty optional, not an exception.
    EXPECT_EQ(provider.featureValue("h_in"), std::nullopt);
}
