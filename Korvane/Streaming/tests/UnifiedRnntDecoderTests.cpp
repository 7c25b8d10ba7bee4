/*
 * Runs the RNN-T greedy loop against small scripted models instead of real ones. The fixture
 * writes a prediction network that counts its steps and a joint that answers from a frame and step
 * number, then loads both into a decoder. Since the count lives in the h and c states, the emitted
 * tokens reveal whether state was carried over, lost or advanced too far. The decoder keeps its
 * last token and states between decode calls until reset, and the tests cover that continuity, the
 * per-frame limit and the error paths.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/testing/ScriptedTdtModels.h"
#include "Korvane/Streaming/UnifiedConfig.h"
#include "Korvane/Streaming/UnifiedRnntDecoder.h"
#include "StreamingTestModels.h"
#include "platform/coreml/MLModel.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using korvane::UnifiedConfig;
using korvane::UnifiedModelFamily;
using korvane::UnifiedRnntDecoder;
using korvane::testing::CountingDecoder;
using korvane::testing::frameIndexEncoderOutput;
using korvane::testing::ScriptedJoint;
using korvane::testing::ScriptedJointAnswer;
using platform::coreml::MLModel;
using Emission = UnifiedRnntDecoder::Emission;
using Answer = std::function<ScriptedJointAnswer(std::int64_t frame, std::int64_t step)>;

using korvane::testing::nemotron::blank;
constexpr std::int64_t frames = 12;

// With no blank given, the config uses Parakeet's 1024. The scripted joints must answer that same
// id as `blank`, or a frame would end only at the token limit.
UnifiedConfig configWith(std::int64_t maxSymbolsPerFrame, std::optional<std::int64_t> blankIdx = std::nullopt) {
    return UnifiedConfig(70, 13, 13, 16000, 1280, 128, 2, 640, blankIdx, maxSymbolsPerFrame, true,
                         UnifiedModelFamily::parakeetEnglish());
}

class UnifiedRnntDecoderTest : public ::testing::Test {
protected:
    // Step s of the joint is the s-th prediction-network step since the
    // state was zeroed (the first one of a fresh decoder is 1).
    UnifiedRnntDecoder decoder(const Answer& answer, std::int64_t maxSymbolsPerFrame = 10,
                               CountingDecoder counting = {2}, ScriptedJoint joint = {}) const {
        // Sets the script's size, so the frames, steps and answer of a joint passed in are
        // overwritten; just its other settings, such as the omitted outputs, survive. A test's
        // token count should stay under the 60 steps.
        joint.frames = frames;
        joint.steps = 60;
        joint.answer = answer;
        // Several decoders may be made in one test and share the folder, so the running number
        // keeps their model files apart. The counter is mutable because this method is const.
        const std::string name = "Joint" + std::to_string(written_++);
        auto decoderModel = std::make_shared<const MLModel>(counting.write(folder_.path(), name + "Decoder"));
        auto jointModel = std::make_shared<const MLModel>(joint.write(folder_.path(), name));
        return UnifiedRnntDecoder(decoderModel, jointModel, configWith(maxSymbolsPerFrame));
    }

    static std::vector<float> values(const platform::coreml::MLMultiArray& array) {
        std::vector<float> all;
        for (std::int64_t i = 0; i < array.count(); ++i) all.push_back(static_cast<float>(array.value(i)));
        return all;
    }

    platform::testing::TemporaryDirectory folder_;
    mutable int written_ = 0;
    const std::shared_ptr<platform::coreml::MLMultiArray> encoded_ = frameIndexEncoderOutput(4, frames);
};

// Emits token 10 + frame on the first step of a frame and blank after, so
// each frame gives one token.
ScriptedJointAnswer oncePerFrame(std::int64_t frame, std::int64_t step) {
    // Relies on the prediction network advancing on tokens only. Frame 0 sees step 1 (1 <= 1,
    // token 10), then step 2 (blank); frame 1 sees step 2 again (2 <= 2, token 11), then step 3.
    // One step too many would make a frame answer blank at once.
    return {step <= frame + 1 ? 10 + frame : blank, 0.5f + 0.01f * static_cast<float>(frame)};
}

TEST_F(UnifiedRnntDecoderTest, DecodesOneTokenAFrameWithGlobalFrames) {
    auto unified = decoder(oncePerFrame);
    const auto emissions = unified.decode(*encoded_, {0, 5}, 162);
    ASSERT_EQ(emissions.size(), 5u);
    // The last argument of decode is added to the local frame: 3 + 162 = 165. The token is still
    // 13, because the joint is asked with the local frame.
    EXPECT_EQ(emissions[3], (Emission{13, 165, 0.53f}));
    EXPECT_EQ(emissions[4], (Emission{14, 166, 0.54f}));
    EXPECT_EQ(unified.lastToken(), 14);
}

TEST_F(UnifiedRnntDecoderTest, AnEmptyRangeRunsTheDecoderOnceAndKeepsTheState) {
    auto unified = decoder(oncePerFrame);
    const auto h = unified.hState();
    EXPECT_TRUE(unified.decode(*encoded_, {4, 4}, 0).empty());
    EXPECT_EQ(unified.lastToken(), blank);
    // Compares the pointers, so the state must be the very same array and not an equal copy; the
    // next line checks its contents.
    EXPECT_EQ(unified.hState(), h);
    EXPECT_EQ(values(*unified.hState()), std::vector<float>(2 * 640, 0.0f));
}

TEST_F(UnifiedRnntDecoderTest, MostTokensPerFrameBoundTheJoint) {
    // A joint that would fail if asked is never asked with a limit of 0.
    ScriptedJoint withoutToken;
    withoutToken.omitTokenId = true;
    // The answer 7 is never a blank and the joint has no token id to give, so a single query would
    // throw.
    auto silent = decoder([](std::int64_t, std::int64_t) { return ScriptedJointAnswer{7}; }, 0, {2}, withoutToken);
    EXPECT_TRUE(silent.decode(*encoded_, {0, 3}, 0).empty());
    // A joint that never answers the blank gives exactly the limit per frame.
    auto chatty = decoder([](std::int64_t frame, std::int64_t) { return ScriptedJointAnswer{20 + frame}; }, 3);
    const auto emissions = chatty.decode(*encoded_, {0, 2}, 0);
    ASSERT_EQ(emissions.size(), 6u);
    for (std::size_t index = 0; index < emissions.size(); ++index) {
        // Three tokens per frame: indices 0 to 2 belong to frame 0 and 3 to 5 to frame 1.
        EXPECT_EQ(emissions[index].frame, static_cast<std::int64_t>(index / 3));
        EXPECT_EQ(emissions[index].token, 20 + static_cast<std::int64_t>(index / 3));
    }
}

TEST_F(UnifiedRnntDecoderTest, WithoutAProbabilityOutputTokensCarryZero) {
    ScriptedJoint withoutProbability;
    withoutProbability.omitTokenProb = true;
    auto unified = decoder(oncePerFrame, 10, {2}, withoutProbability);
    // The script still answers 0.5 and 0.51, but the model does not output them; a missing
    // probability is tolerated, unlike a missing token id.
    EXPECT_EQ(unified.decode(*encoded_, {0, 2}, 0), (std::vector<Emission>{{10, 0, 0.0f}, {11, 1, 0.0f}}));
}

TEST_F(UnifiedRnntDecoderTest, DecodingInPiecesEqualsDecodingAtOnce) {
    // Tokens and blanks depend on both the frame and the step count.
    const Answer varied = [](std::int64_t frame, std::int64_t step) {
        // Each frame gives two tokens and then a blank. Frame 0 sees steps 1 and 2 (tokens 101,
        // 102) and stops at 3; frame 1 sees steps 3 and 4 (110, 111) and stops at 5. Frame 5 thus
        // starts at step 11, and a second piece that restarted at step 1 would give other tokens.
        return ScriptedJointAnswer{(frame + step) % 3 == 0 ? blank : 100 + frame * 7 + step, 0.9f};
    };
    auto whole = decoder(varied);
    auto pieces = decoder(varied);
    const auto all = whole.decode(*encoded_, {0, 10}, 0);
    auto split = pieces.decode(*encoded_, {0, 5}, 0);
    const auto rest = pieces.decode(*encoded_, {5, 10}, 0);
    split.insert(split.end(), rest.begin(), rest.end());
    EXPECT_GT(all.size(), 5u);
    EXPECT_EQ(split, all);
    EXPECT_EQ(pieces.lastToken(), whole.lastToken());
    EXPECT_EQ(values(*pieces.hState()), values(*whole.hState()));
    EXPECT_EQ(values(*pieces.cState()), values(*whole.cState()));

    // After a reset the blank is consumed from zero states again.
    pieces.reset();
    EXPECT_EQ(pieces.lastToken(), blank);
    EXPECT_EQ(values(*pieces.cState()), std::vector<float>(2 * 640, 0.0f));
    auto fresh = decoder(varied);
    EXPECT_EQ(pieces.decode(*encoded_, {0, 4}, 0), fresh.decode(*encoded_, {0, 4}, 0));
}

// Returns the message, or "no failure" when nothing was thrown, so one comparison covers both.
// Exceptions of other types pass through and fail the test.
std::string failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const korvane::ASRError& error) {
        return error.what();
    }
    return "no failure";
}

TEST_F(UnifiedRnntDecoderTest, FailuresLeaveTheStateAsItWas) {
    ScriptedJoint withoutToken;
    withoutToken.omitTokenId = true;
    auto tokenless = decoder(oncePerFrame, 10, {2}, withoutToken);
    EXPECT_EQ(failureOf([&] {
                  tokenless.decode(*encoded_, {0, 2}, 0);
              }),
              "ASR processing failed: Unified joint decision missing token_id");
    EXPECT_EQ(tokenless.lastToken(), blank);

    // A decoder that fails once the first token is fed back.
    CountingDecoder outputless{2};
    outputless.omitDecoderOutput = true;
    auto broken = decoder(oncePerFrame, 10, outputless);
    EXPECT_EQ(failureOf([&] { broken.decode(*encoded_, {0, 2}, 0); }), "ASR processing failed: Unified decoder failed");

    // A decoder part-way through a stream keeps its place.
    auto working = decoder(oncePerFrame);
    working.decode(*encoded_, {0, 3}, 0);
    const auto h = values(*working.hState());
    EXPECT_EQ(failureOf([&] {
                  // Frames 10 and 11 exist and only the end, 13, lies beyond the 12 encoded
                  // frames. The range is refused as a whole: no token of the existing frames is
                  // kept.
                  working.decode(*encoded_, {10, 13}, 0);
              }),
              "ASR processing failed: Unified decoder frame range outside the encoder output");
    EXPECT_EQ(failureOf([&] {
                  working.decode(*encoded_, {-1, 2}, 0);
              }),
              "ASR processing failed: Unified decoder frame range outside the encoder output");
    EXPECT_EQ(working.lastToken(), 12);
    EXPECT_EQ(values(*working.hState()), h);
    // After tokens 10, 11 and 12 the next step is 4, and frame 3 gives its token only up to step
    // 4. If a refused call had advanced the state, this would come back empty.
    EXPECT_EQ(working.decode(*encoded_, {3, 4}, 0), (std::vector<Emission>{{13, 3, 0.53f}}));
}

TEST_F(UnifiedRnntDecoderTest, ABlankBeyond32BitsOrANegativeLimitIsRefused) {
    platform::testing::TemporaryDirectory folder;
    ScriptedJoint joint;
    joint.frames = frames;
    joint.answer = oncePerFrame;
    auto decoderModel = std::make_shared<const MLModel>(CountingDecoder{2}.write(folder.path()));
    auto jointModel = std::make_shared<const MLModel>(joint.write(folder.path()));
    // Construction succeeds and the refusal comes with decode. The shift is done in 64 bits, since
    // 1 << 33 does not fit an int.
    UnifiedRnntDecoder wideBlank(decoderModel, jointModel, configWith(10, std::int64_t{1} << 33));
    EXPECT_EQ(failureOf([&] {
                  wideBlank.decode(*encoded_, {0, 1}, 0);
              }),
              "ASR processing failed: Unified decoder blank id does not fit in 32 bits");
    // A limit of -1 is an error, whereas 0 is a valid limit that gives no tokens.
    UnifiedRnntDecoder negative(decoderModel, jointModel, configWith(-1));
    EXPECT_EQ(failureOf([&] {
                  negative.decode(*encoded_, {0, 1}, 0);
              }),
              "ASR processing failed: Unified decoder limit of tokens per frame is negative");
}

} // namespace
