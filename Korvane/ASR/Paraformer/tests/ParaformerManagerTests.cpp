/*
 * Runs recognition end to end on tiny model bundles, and checks the encoder bucket choice and the
 * firing integration on their own. The fixture writes a model folder, loads it with
 * ParaformerModels::load and returns a manager over it. A test steers the result from two sides:
 * the weights placed in the audio decide how many tokens fire, and the logits table decides which
 * id each token position picks. The expected text follows from those two.
 */
#include "Korvane/ASR/Paraformer/ParaformerManager.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/Paraformer/ParaformerCif.h"
#include "Korvane/ASR/Paraformer/ParaformerConfig.h"
#include "Korvane/tests/AudioFixtures.h"
#include "Korvane/tests/FailureDescription.h"
#include "Korvane/tests/StandardStreamCapture.h"
#include "ParaformerModelStandIns.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace korvane {
namespace {

using platform::testing::TemporaryDirectory;
using testing::describe;

// Vocabulary: 0–2 special, then the pieces the tests decode to.
constexpr std::string_view vocabulary =
    R"(["<blank>", "<s>", "</s>", "a", "b", "▁hello", "▁world", "你", "好", "hel@@", "lo"])";
// Must equal the number of entries in the vocabulary above, because it sets the width of each
// logits row. Ids given to picking() have to stay below it, as they index the row directly.
constexpr std::size_t vocabularySize = 11;

// Logits whose row r picks `ids[r]`.
std::vector<std::vector<float>> picking(const std::vector<int>& ids) {
    std::vector<std::vector<float>> rows;
    for (const int id : ids) {
        std::vector<float> row(vocabularySize, 0.0f);
        row[static_cast<std::size_t>(id)] = 1.0f;
        rows.push_back(row);
    }
    return rows;
}

class ParaformerManagerTest : public ::testing::Test {
protected:
    // The decoder is written twice on purpose. The first call lays down a complete folder, and the
    // second writes the decoder under the same name with the requested output name and gate, so
    // the order matters. The counter gives each manager its own folder, which keeps the cases of a
    // loop apart.
    ParaformerManager manager(const std::vector<std::vector<float>>& logits, std::string_view decoderOutput = "logits",
                              const std::vector<float>& tokenCountGate = {}) {
        const auto folder = tmp / std::to_string(written++);
        testing::writeParaformerModels(folder, logits, vocabulary);
        testing::writeParaformerDecoder(folder, logits, "ParaformerDecoder", decoderOutput, tokenCountGate);
        return ParaformerManager(ParaformerModels::load(folder));
    }

    TemporaryDirectory tmp;
    int written = 0;
};

TEST(ParaformerConfigTest, EncoderBucketIsTheFirstThatHoldsTheFrames) {
    // Covers both sides of a bucket edge, 128 and 129, as well as the two ends: no frames still
    // take the smallest bucket, and 2000 frames get the largest one although they do not fit.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {0, 128}, {128, 128}, {129, 256}, {512, 512}, {513, 1024}, {1800, 1800}, {2000, 1800}};
    for (const auto& [frames, bucket] : cases) EXPECT_EQ(ParaformerConfig::pickEncoderBucket(frames), bucket) << frames;
}

TEST(ParaformerCifTest, FiresWhenTheIntegralReachesOneAndCarriesTheRest) {
    const std::vector<float> x0 = {1.0f, 10.0f};
    const std::vector<float> x1 = {100.0f, 1000.0f};
    const auto expectEmbeddings = [](const ParaformerCif::Firing& firing,
                                     const std::vector<std::vector<float>>& expected,
                                     const std::vector<std::int64_t>& frames) {
        EXPECT_EQ(firing.fireFrames, frames);
        // The size check has to stop the lambda, since the loops below index the embeddings by the
        // expected count.
        ASSERT_EQ(firing.embeds.size(), expected.size());
        for (std::size_t e = 0; e < expected.size(); ++e)
            for (std::size_t d = 0; d < expected[e].size(); ++d)
                EXPECT_NEAR(firing.embeds[e][d], expected[e][d], 1e-3f * std::abs(expected[e][d]) + 1e-5f);
    };
    // 0.6 + 0.6: fires at step 1 with 0.6·x0 + 0.4·x1; the carried 0.2 and
    // the final 0.45 stay below 1.
    expectEmbeddings(ParaformerCif::integrateAndFireWithFireFrames({x0, x1}, {0.6f, 0.6f}),
                     {{0.6f * 1 + 0.4f * 100, 0.6f * 10 + 0.4f * 1000}}, {1});
    // 0.3 + 0.3 + 0.45 fires only at the final step, which adds nothing.
    expectEmbeddings(ParaformerCif::integrateAndFireWithFireFrames({x0, x1}, {0.3f, 0.3f}),
                     {{0.3f * 1 + 0.3f * 100, 0.3f * 10 + 0.3f * 1000}}, {2});
    // 2.5 fires once with x0 and carries 1.5, fired at the final step.
    expectEmbeddings(ParaformerCif::integrateAndFireWithFireFrames({x0}, {2.5f}), {{1, 10}, {1.5f, 15}}, {0, 1});
    EXPECT_TRUE(ParaformerCif::integrateAndFireWithFireFrames({}, {}).embeds.empty());
}

TEST_F(ParaformerManagerTest, DecodesPiecesIntoText) {
    struct Case {
        std::vector<int> ids;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{5, 6}, "hello world"}, // word starts: one space between, none leading
        {{7, 8}, "你好"},        // characters join without spaces
        {{9, 10}, "hel@@lo"},    // continuation marks stay in the plain text
        {{0, 3, 1, 2, 4}, "ab"}, // special ids never become text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto recognizer = manager(picking(c.ids));
        // One weight of 1.0 per id makes one token fire for each. The decoder table repeats its
        // rows, so an extra firing would show up as the text starting over rather than as an
        // error.
        std::vector<float> alphas(c.ids.size(), 1.0f);
        EXPECT_EQ(recognizer.transcribe(testing::paraformerAudio(alphas)), c.text);
    }
}

TEST_F(ParaformerManagerTest, AtMost128TokensAreDecoded) {
    // Every row picks "a", unless the decoder is told of more than 128
    // tokens, when "b" wins.
    std::vector<float> gate(vocabularySize, 0.0f);
    // Scores "b" just below or above the 1.0 that "a" has in each row. With 128 tokens it gets 128
    // / 128.5, about 0.996, and loses; with 129 it gets about 1.004 and wins. The 200 firings
    // below thus reveal a token count that was not capped.
    gate[4] = 1.0f / 128.5f;
    auto recognizer = manager(picking({3}), "logits", gate);
    EXPECT_EQ(recognizer.transcribe(testing::paraformerAudio(std::vector<float>(200, 1.0f))), std::string(128, 'a'));
}

TEST_F(ParaformerManagerTest, NoFiringMeansNoTextAndNoDecoderRun) {
    // The decoder lacks its output, so running it would fail.
    auto recognizer = manager(picking({3}), "other");
    // 0.1 + 0.2 and the final 0.45 make 0.75, which is short of a firing. The next check uses a
    // weight of 1.0 to show that this decoder does fail once it is run, so the empty text proves
    // that it was skipped.
    EXPECT_EQ(recognizer.transcribe(testing::paraformerAudio({0.1f, 0.2f})), "");
    EXPECT_EQ(describe([&] { recognizer.transcribe(testing::paraformerAudio({1.0f})); }),
              "ASR processing failed: Paraformer decoder produced no `logits`");
}

TEST_F(ParaformerManagerTest, OnlyTheFirst512FeatureFramesAreRecognized) {
    // Weight only beyond frame 512: cut off, nothing fires.
    std::vector<float> alphas(600, 0.0f);
    for (std::size_t f = 512; f < 600; ++f) alphas[f] = 1.0f;
    auto recognizer = manager(picking({3}));
    // The warning goes to standard error, so the capture has to be open before transcribe runs.
    testing::StandardStreamCapture errors(STDERR_FILENO);
    const std::string text = recognizer.transcribe(testing::paraformerAudio(alphas));
    const std::string logged = errors.finish();
    EXPECT_EQ(text, "");
    EXPECT_NE(logged.find("audio too long (600 frames); truncating to 512"), std::string::npos) << logged;
}

TEST_F(ParaformerManagerTest, TimestampedRecognitionGivesOneSegmentPerToken) {
    auto recognizer = manager(picking({7, 8}));
    const auto segments = recognizer.transcribeWithTimestamps(testing::paraformerAudio({1.0f, 1.0f}));
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, "你");
    EXPECT_EQ(segments[1].text, "好");
    // Equality is allowed because a token without a loud run starts exactly where the previous one
    // ended.
    EXPECT_LE(segments[0].endTime, segments[1].startTime);
    EXPECT_TRUE(recognizer.transcribeWithTimestamps(testing::paraformerAudio({0.2f})).empty());
}

TEST_F(ParaformerManagerTest, AudioFilesAreConvertedFirst) {
    auto recognizer = manager(picking({7, 8}));
    // Float samples at 16 kHz come through the conversion unchanged.
    const auto path = tmp / "speech.wav";
    // The file uses the recognizer's own rate because each weight sits in a single sample, which
    // resampling would spread over its neighbours.
    testing::writeAudioFile(path, 16000, {testing::paraformerAudio({1.0f, 1.0f})},
                            platform::audio::CommonFormat::pcmFloat32);
    EXPECT_EQ(recognizer.transcribe(path), "你好");
    EXPECT_EQ(recognizer.transcribeWithTimestamps(path).size(), 2u);
    // Any exception type is accepted here; only the failure itself is checked.
    EXPECT_ANY_THROW(recognizer.transcribe(tmp / "missing.wav"));
}

TEST_F(ParaformerManagerTest, AModelWithoutItsOutputIsAProcessingFailure) {
    struct Case {
        std::string model;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"preprocessor", "ASR processing failed: Paraformer preprocessor produced no `features`"},
        {"encoder", "ASR processing failed: Paraformer encoder produced no `enc_out`"},
        {"alphas", "ASR processing failed: Paraformer CifAlphas produced no `alphas`"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // Starts from a complete folder and then rewrites one bundle with an output called
        // "other". Since the remaining models are intact, the message has to name that very stage.
        const auto folder = tmp / ("missing-" + c.model);
        testing::writeParaformerModels(folder, picking({3}), vocabulary);
        if (c.model == "preprocessor") testing::writeParaformerPreprocessor(folder, "other");
        if (c.model == "encoder") testing::writeParaformerEncoder(folder, "ParaformerEncoder", "other");
        if (c.model == "alphas") testing::writeParaformerCifAlphas(folder, "other");
        ParaformerManager recognizer(ParaformerModels::load(folder));
        EXPECT_EQ(describe([&] { recognizer.transcribe(testing::paraformerAudio({1.0f})); }), c.message);
    }
}

} // namespace
} // namespace korvane
