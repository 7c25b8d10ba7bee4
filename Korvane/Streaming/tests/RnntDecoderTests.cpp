/*
 * Checks the greedy decoding loop of a streaming RNNT against small scripted models. A counting
 * prediction network tracks how many tokens were fed in, and the joint, or a fused step in its
 * place, looks up its answer by frame and step, so a script fixes the expected tokens exactly. The
 * decoder's state outlives a call, which is why tests either reset it or rely on the carry-over
 * between chunks. The rest covers a failed call, absent model outputs, and encoder output in half
 * precision with unusual strides.
 */
#include "Korvane/ASR/testing/ScriptedTdtModels.h"
#include "Korvane/Streaming/RnntDecoder.h"
#include "Korvane/Streaming/RnntDecoderError.h"
#include "StreamingTestModels.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

using korvane::RnntDecoder;
using korvane::RnntDecoderError;
using korvane::testing::blank;
using korvane::testing::endOfUtterance;
using korvane::testing::TokenScript;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::testing::TemporaryDirectory;

namespace {

// The hidden size of the encoder output; the scripted models and the arrays fed to them must agree
// on it.
constexpr std::int64_t width = 4;

// A decoder over the counting prediction network and a joint (or fused
// step) that answers from `script`, keyed by frame and by one more than the
// tokens emitted so far.
class RnntDecoderTest : public ::testing::Test {
protected:
    std::unique_ptr<RnntDecoder> decoderFor(const TokenScript& script, bool fused = false, std::int64_t frames = 8) {
        // The script is captured by value, so the answer does not depend on the caller's map. A
        // frame and step without an entry answer blank, which lets a script list just its tokens.
        auto answer = [script](std::int64_t frame, std::int64_t step) {
            const auto found = script.find({frame, step});
            return korvane::testing::ScriptedJointAnswer{found == script.end() ? blank : found->second};
        };
        // Every decoder gets a numbered folder of its own, so bundles written for a second decoder
        // in one test do not overwrite the first one's.
        const auto folder = tmp.path() / std::to_string(folders++);
        auto load = [](const std::filesystem::path& path) { return std::make_shared<const MLModel>(path); };
        korvane::testing::ScriptedJoint joint;
        joint.encoderHiddenSize = width;
        joint.frames = frames;
        joint.steps = 8;
        joint.answer = answer;
        // Stays null unless a fused step is asked for, and the decoder then works with the
        // separate joint.
        RnntDecoder::Model fusedModel;
        if (fused) {
            korvane::testing::ScriptedFusedStep step;
            step.encoderHiddenSize = width;
            step.frames = frames;
            step.steps = 8;
            step.answer = answer;
            fusedModel = load(step.write(folder));
        }
        return std::make_unique<RnntDecoder>(load(korvane::testing::CountingDecoder{}.write(folder)),
                                             load(joint.write(folder)), fusedModel);
    }

    TemporaryDirectory tmp;
    int folders = 0;
};

RnntDecoder::DecodeResult decode(RnntDecoder& decoder, std::int64_t frames, std::int64_t skip = 0,
                                 std::optional<std::int64_t> valid = std::nullopt) {
    return decoder.decodeWithEOU(*korvane::testing::frameIndexEncoderOutput(width, frames), 0, skip, valid);
}

float first(const std::shared_ptr<MLMultiArray>& array) {
    return static_cast<float>(array->value(0));
}

TEST_F(RnntDecoderTest, DecodesTheValidFramesWithAtMostTwoTokensEach) {
    // Non-blank at every step of frame 1: only two of them are taken.
    const TokenScript script{{{0, 1}, 5}, {{1, 2}, 6}, {{1, 3}, 7}, {{1, 4}, 8}, {{1, 5}, 9}, {{2, 4}, 8}};
    for (bool fused : {false, true}) {
        auto decoder = decoderFor(script, fused);
        EXPECT_EQ(decoder->usesFusedModel(), fused);
        // A valid count of 10 exceeds the 3 frames present and has to be cut down to them, giving
        // the same result as no count at all.
        EXPECT_EQ(decode(*decoder, 3, 0, 10), (RnntDecoder::DecodeResult{{5, 6, 7, 8}, {0, 1, 1, 2}, false}));
        // The script is keyed by the tokens emitted so far, so without a reset the next call would
        // start at step 5 and find none of its entries.
        decoder->resetState();
        EXPECT_EQ(decode(*decoder, 3), (RnntDecoder::DecodeResult{{5, 6, 7, 8}, {0, 1, 1, 2}, false}));
        decoder->resetState();
        // Frames past the valid count, and before the skip, are not decoded;
        // token frames stay relative to the output.
        EXPECT_EQ(decode(*decoder, 3, 0, 1), (RnntDecoder::DecodeResult{{5}, {0}, false}));
        decoder->resetState();
        // Only frame 2 is left, and at step 1 it has no entry, so nothing is emitted. Skipping all
        // 3 frames is allowed and also gives an empty result.
        EXPECT_EQ(decode(*decoder, 3, 2), (RnntDecoder::DecodeResult{}));
        EXPECT_EQ(decode(*decoder, 3, 3), (RnntDecoder::DecodeResult{}));
    }
}

TEST_F(RnntDecoderTest, StopsAtTheEndOfUtteranceWithTheStateBeforeIt) {
    // Token 7, then the end on the frame's second step; frame 1 would give 8.
    const TokenScript script{{{0, 1}, 7}, {{0, 2}, endOfUtterance}, {{1, 2}, 8}};
    for (bool fused : {false, true}) {
        auto decoder = decoderFor(script, fused);
        EXPECT_EQ(decode(*decoder, 2), (RnntDecoder::DecodeResult{{7}, {0}, true}));
        // One step taken: the counting network's hidden state is 1, and the
        // token fed into that step, held in the cell state, was the blank.
        EXPECT_EQ(decoder->state().lastToken, 7);
        EXPECT_EQ(first(decoder->state().hState), 1.0f);
        EXPECT_EQ(first(decoder->state().cState), static_cast<float>(blank));

        // The state carries into the next chunk.
        EXPECT_EQ(decode(*decoder, 2), (RnntDecoder::DecodeResult{{}, {}, true}));
        EXPECT_EQ(decoder->state().lastToken, 7);

        decoder->resetState();
        // Reset restores the start token and zeroes the hidden state, so the next call begins at
        // step 1 and yields 7 again.
        EXPECT_EQ(decoder->state().lastToken, 1026);
        EXPECT_EQ(first(decoder->state().hState), 0.0f);
        EXPECT_EQ(decode(*decoder, 1), (RnntDecoder::DecodeResult{{7}, {0}, true}));
        EXPECT_EQ(first(decoder->state().cState), static_cast<float>(blank));
    }
}

TEST_F(RnntDecoderTest, AFailedCallLeavesTheStateAsBefore) {
    // The joint's table covers two frames; frame 2 makes it fail after
    // frame 0 gave a token.
    auto decoder = decoderFor({{{0, 1}, 5}, {{1, 2}, 6}}, false, 2);
    EXPECT_EQ(decode(*decoder, 1), (RnntDecoder::DecodeResult{{5}, {0}, false}));
    // Copying the state copies shared pointers. The comparisons below therefore ask for the very
    // same arrays and not merely equal contents.
    const RnntDecoder::State before = decoder->state();
    EXPECT_ANY_THROW(decode(*decoder, 3));
    EXPECT_EQ(decoder->state().hState, before.hState);
    EXPECT_EQ(decoder->state().cState, before.cState);
    EXPECT_EQ(decoder->state().lastToken, 5);
    // Token 6 was already found at frame 1 in the failed call. It appears again only because that
    // call's progress was dropped; otherwise frame 1 would be asked at step 3 and answer blank.
    EXPECT_EQ(decode(*decoder, 2), (RnntDecoder::DecodeResult{{6}, {1}, false}));
}

TEST_F(RnntDecoderTest, MissingOutputsAreNamed) {
    const auto folder = tmp.path() / "broken";
    const auto decoderModel = std::make_shared<const MLModel>(korvane::testing::CountingDecoder{}.write(folder));
    // This joint accepts the right inputs but calls its output token, so the decoder runs it and
    // then finds no token_id.
    const auto noToken = std::make_shared<const MLModel>(
        platform::coreml::testing::TestBundleWriter(
            "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, 640, 1]> decoder_step, tensor<fp32, [1, 4, 1]> "
            "encoder_step) {\n            tensor<fp32, [1, 4, 1]> token = identity(x = encoder_step)[name = "
            "string(\"token\")];\n        } -> (token);\n}\n")
            .write(folder, "NoToken"));
    RnntDecoder decoder(decoderModel, noToken);
    try {
        decode(decoder, 1);
        ADD_FAILURE() << "decoded";
    } catch (const RnntDecoderError& error) {
        EXPECT_STREQ(error.what(), "RNNT decoder missing expected output: token_id");
        EXPECT_EQ(error.outputName(), "token_id");
    }
    korvane::testing::CountingDecoder withoutDecoder;
    withoutDecoder.omitDecoderOutput = true;
    // The same joint is reused, yet the error must name decoder: the prediction network's output
    // is needed before the joint can run.
    RnntDecoder silent(std::make_shared<const MLModel>(withoutDecoder.write(folder, "Silent")), noToken);
    EXPECT_THROW(
        {
            try {
                // The inner catch checks the name and rethrows, so that EXPECT_THROW can still
                // check the type.
                decode(silent, 1);
            } catch (const RnntDecoderError& error) {
                EXPECT_EQ(error.outputName(), "decoder");
                throw;
            }
        },
        RnntDecoderError);
}

TEST_F(RnntDecoderTest, HalfPrecisionOutputsAreReadThroughTheirStrides) {
    // [1, width, 3] stored frame-major (strides 12, 1, width) in Float16.
    constexpr std::int64_t frames = 3;
    auto storage = std::make_shared<std::vector<std::uint16_t>>(width * frames);
    for (std::int64_t t = 0; t < frames; ++t)
        for (std::int64_t d = 0; d < width; ++d)
            (*storage)[t * width + d] = platform::coreml::floatToHalfBits(static_cast<float>(t));
    // Channel d of frame t lies at t × 4 + d, so channel 3 of frame 2 is element 11, the last of
    // the 12. Each element holds its frame number, which tells the scripted joint which frame it
    // was given.
    const MLMultiArray encoded(storage->data(), {1, width, frames}, MLMultiArrayDataType::float16,
                               {width * frames, 1, width});
    // Only frame 2 has an entry, so the token appears at frame 2 only if the strides are followed.
    auto decoder = decoderFor({{{2, 1}, 9}});
    EXPECT_EQ(decoder->decodeWithEOU(encoded, 0, 0, std::nullopt), (RnntDecoder::DecodeResult{{9}, {2}, false}));

    const auto step = RnntDecoder::extractEncoderStep(encoded, 1, width);
    EXPECT_EQ(step->shape(), (std::vector<std::int64_t>{1, width, 1}));
    EXPECT_EQ(step->dataType(), MLMultiArrayDataType::float32);
    // Read as if densely packed, channel 3 of frame 1 would be element 3 × 3 + 1 = 10, which holds
    // 2.0. The extracted step is converted to float32 whatever the source precision.
    EXPECT_EQ(step->value(3), 1.0);

    // The shape is right and only the element type is wrong, so the refusal comes from the type.
    const MLMultiArray integers({1, width, frames}, MLMultiArrayDataType::int32);
    EXPECT_ANY_THROW(decoder->decodeWithEOU(integers, 0, 0, std::nullopt));
}

} // namespace
