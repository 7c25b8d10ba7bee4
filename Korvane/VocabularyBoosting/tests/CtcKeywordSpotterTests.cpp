/*
 * Tests the keyword spotter from raw audio down to single helper functions. For the audio tests,
 * two tiny model programs are written to a temporary folder and loaded as the mel and encoder
 * models; they turn loudness into known logits, so the expected frames can be computed by hand.
 * Audio is cut into overlapping windows, each goes through both models, and the joined
 * log-probabilities are searched for vocabulary terms. Tests of layouts, softmax and thresholds
 * skip the models and pass in logits or log-probabilities directly.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/VocabularyBoosting/CtcKeywordSpotter.h"
#include "Korvane/VocabularyBoosting/CtcModels.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyContext.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyTerm.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using korvane::CtcKeywordSpotter;
using korvane::CtcModels;
using korvane::CtcModelVariant;
using korvane::CustomVocabularyContext;
using korvane::CustomVocabularyTerm;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;
using platform::testing::TemporaryDirectory;
using Frames = CtcKeywordSpotter::LogProbFrames;

// Scripted models: the mel model reports the peak magnitude of every
// 3200-sample block of the window (75 blocks per 15 s, so windows 13 s
// apart start on the block grid); the encoder turns a
// block's level (tenths of full scale) into the logits level × weight +
// bias of tokens 0 and 1 and the blank 2, one frame per block.
constexpr std::int64_t window = 240000;
constexpr std::int64_t frames = 75;
// 3200 samples, or 0.2 s at the 16 kHz these tests assume when they work out times.
constexpr std::int64_t block = window / frames;
// Level 0 gives logits 0, 0, 5, so silence reads as blank. Level 10 gives 10, 0, -5, so full scale
// reads as token 0. The two are equal at level 2.5.
const std::vector<double> weights = {1, 0, -1};
const std::vector<double> biases = {0, 0, 5};

// Wraps a body in the program text the bundle writer takes. The body must end with a newline, and
// the outputs must name values that the body defines.
std::string function(const std::string& inputs, const std::string& body, const std::string& outputs) {
    return "program(1.3)\n{\n    func main<ios17>(" + inputs + ") {\n" + body + "        } -> (" + outputs + ");\n}\n";
}

fs::path writeMel(const fs::path& folder) {
    const std::string f = std::to_string(frames);
    const std::string body =
        "            tensor<fp32, [1, 240000]> magnitude = abs(x = audio)[name = string(\"magnitude\")];\n"
        "            tensor<int32, [3]> block_shape = const()[name = string(\"block_shape\"), val = tensor<int32, "
        "[3]>([1, " +
        f + ", " + std::to_string(block) +
        "])];\n"
        "            tensor<fp32, [1, " +
        f + ", " + std::to_string(block) +
        "]> blocks = reshape(shape = block_shape, x = magnitude)[name = string(\"blocks\")];\n"
        "            tensor<int32, [1]> block_axis = const()[name = string(\"block_axis\"), val = tensor<int32, "
        "[1]>([2])];\n"
        "            bool keep = const()[name = string(\"keep\"), val = bool(true)];\n"
        "            tensor<fp32, [1, " +
        f +
        ", 1]> peaks = reduce_max(axes = block_axis, keep_dims = keep, x = "
        "blocks)[name = string(\"peaks\")];\n"
        "            tensor<int32, [3]> mel_shape = const()[name = string(\"mel_shape\"), val = tensor<int32, "
        "[3]>([1, 1, " +
        f +
        "])];\n"
        "            tensor<fp32, [1, 1, " +
        f +
        "]> melspectrogram_features = reshape(shape = mel_shape, x = "
        "peaks)[name = string(\"melspectrogram_features\")];\n"
        "            int32 zero = const()[name = string(\"zero\"), val = int32(0)];\n"
        "            tensor<int32, [1]> mel_length = add(x = audio_length, y = zero)[name = string(\"mel_length\")];\n";
    return TestBundleWriter(function("tensor<fp32, [1, 240000]> audio, tensor<int32, [1]> audio_length", body,
                                     "melspectrogram_features, mel_length"))
        .write(folder, "MelSpectrogram");
}

// With `codesLength`, token 1's logit also carries mel_length / 10000, so
// the frames tell the valid length the window was given.
fs::path writeEncoder(const fs::path& folder, const std::string& outputName, bool codesLength = false) {
    const std::string f = std::to_string(frames);
    // Picks which value the final addition uses: the plain bias or the one with the length term
    // added.
    const std::string bias = codesLength ? "coded_b" : "b";
    const std::string lengthCoding =
        codesLength
            ? "            tensor<fp32, [1]> length = cast(dtype = string(\"fp32\"), x = mel_length)[name = "
              "string(\"length\")];\n"
              "            tensor<fp32, [3]> per_length = const()[name = string(\"per_length\"), val = "
              "{{per_length}}];\n"
              "            tensor<fp32, [3]> length_term = mul(x = length, y = per_length)[name = "
              "string(\"length_term\")];\n"
              "            tensor<fp32, [3]> coded_b = add(x = b, y = length_term)[name = string(\"coded_b\")];\n"
            : "";
    // Multiplying by ten and rounding turns a peak such as 0.3 back into exactly level 3, free of
    // single-precision error. The levels then become a column of shape [1, 75, 1], which
    // broadcasts against three weights to give [1, 75, 3] logits.
    const std::string body =
        "            fp32 tenths = const()[name = string(\"tenths\"), val = fp32(10.0)];\n"
        "            tensor<fp32, [1, 1, " +
        f +
        "]> scaled = mul(x = melspectrogram_features, y = tenths)[name = "
        "string(\"scaled\")];\n"
        "            tensor<fp32, [1, 1, " +
        f +
        "]> level = round(x = scaled)[name = string(\"level\")];\n"
        "            tensor<int32, [3]> column_shape = const()[name = string(\"column_shape\"), val = tensor<int32, "
        "[3]>([1, " +
        f +
        ", 1])];\n"
        "            tensor<fp32, [1, " +
        f +
        ", 1]> column = reshape(shape = column_shape, x = level)[name = "
        "string(\"column\")];\n"
        "            tensor<fp32, [3]> w = const()[name = string(\"w\"), val = {{w}}];\n"
        "            tensor<fp32, [3]> b = const()[name = string(\"b\"), val = {{b}}];\n" +
        lengthCoding + "            tensor<fp32, [1, " + f +
        ", 3]> weighted = mul(x = column, y = w)[name = string(\"weighted\")];\n"
        "            tensor<fp32, [1, " +
        f + ", 3]> " + outputName + " = add(x = weighted, y = " + bias + ")[name = string(\"" + outputName + "\")];\n";
    // Each named weight fills the placeholder of that name in the body. The per_length placeholder
    // is in the body when the length is coded, though its weight is added either way.
    return TestBundleWriter(
               function("tensor<fp32, [1, 1, " + f + "]> melspectrogram_features, tensor<int32, [1]> mel_length", body,
                        outputName))
        .addWeight("w", WeightDataType::fp32, {3}, weights)
        .addWeight("b", WeightDataType::fp32, {3}, biases)
        .addWeight("per_length", WeightDataType::fp32, {3}, {0, 1e-4, 0})
        .write(folder, "AudioEncoder");
}

// Writes both models into the given folder and builds a spotter on them with blank id 2. The
// bundle names are fixed, so spotters with different encoders need separate folders.
CtcKeywordSpotter scriptedSpotter(const fs::path& folder, const std::string& outputName = "ctc_head_raw_output",
                                  bool codesLength = false) {
    auto mel = std::make_shared<const MLModel>(writeMel(folder));
    auto encoder = std::make_shared<const MLModel>(writeEncoder(folder, outputName, codesLength));
    return CtcKeywordSpotter(
        CtcModels(mel, encoder, CtcModels::defaultConfiguration(), {}, CtcModelVariant::ctc110m, folder), 2);
}

// The frame the scripted models make of a block of `level` tenths.
std::vector<float> frameOfLevel(int level) {
    std::vector<float> logits;
    // The same formula as in the encoder program. The softmax comes from the spotter's own
    // function, so comparisons with this frame check windowing and model input, not the softmax;
    // that has its own test below.
    for (std::size_t v = 0; v < 3; ++v) logits.push_back(static_cast<float>(level * weights[v] + biases[v]));
    return CtcKeywordSpotter::applyLogSoftmax({logits}, 2).front();
}

// Audio whose block b has the level `levelOf(b)` (global block index).
std::vector<float> audioOfLevels(std::int64_t samples, const std::function<int(std::int64_t)>& levelOf) {
    std::vector<float> audio(static_cast<std::size_t>(samples));
    // The level is divided by ten to give the sample value, so levels run from 0 to 10 for samples
    // between 0 and 1.
    for (std::int64_t i = 0; i < samples; ++i) audio[static_cast<std::size_t>(i)] = levelOf(i / block) / 10.0f;
    return audio;
}

void expectFramesNear(const Frames& actual, const Frames& expected) {
    // Both size checks stop the helper before a longer expected list could index past the actual
    // one.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t f = 0; f < expected.size(); ++f) {
        ASSERT_EQ(actual[f].size(), expected[f].size()) << f;
        for (std::size_t v = 0; v < expected[f].size(); ++v) EXPECT_NEAR(actual[f][v], expected[f][v], 1e-5) << f;
    }
}

// Returns the message of an ASRError thrown by the body. Any other exception passes through and
// fails the test, and a body that throws nothing gives a text that matches no expected message.
template <class Body>
std::string failureOf(Body body) {
    try {
        body();
    } catch (const korvane::ASRError& error) {
        return error.what();
    }
    return "no failure";
}

TEST(CtcKeywordSpotterTest, WindowsCoverTheAudioAndTrimTheirPadding) {
    TemporaryDirectory tmp;
    const CtcKeywordSpotter spotter = scriptedSpotter(tmp.path());
    // Levels repeat every 11 blocks while windows start 65 blocks apart, and 65 is not a multiple
    // of 11. Frames joined at the wrong offset would therefore show a different level.
    const auto levelOfBlock = [](std::int64_t b) { return static_cast<int>(b % 11); };
    struct Case {
        std::int64_t samples;
        std::int64_t expectedFrames;
    };
    // 3 s: 15 of 75 frames; 15 s: one window; one sample more: a second
    // window of the last 32001 samples, 11 frames of which 10 overlap; 30 s:
    // windows at 0, 13 and 26 s.
    for (const Case& c : std::vector<Case>{{48000, 15}, {240000, 75}, {240001, 76}, {480000, 150}}) {
        SCOPED_TRACE(c.samples);
        // For 240001 samples, block 75 holds a single sample of level 9. The rest of the window is
        // filled with zeros, yet the peak still gives that block level 9.
        const auto audio = audioOfLevels(c.samples, levelOfBlock);
        const auto result = spotter.spotKeywordsWithLogProbs(audio, {});
        EXPECT_EQ(result.totalFrames, c.expectedFrames);
        // The duration stays 0.2 s for 240001 samples as well. Dividing the total samples by the
        // 76 joined frames would give about 0.197 s.
        EXPECT_DOUBLE_EQ(result.frameDuration, 0.2);
        ASSERT_EQ(static_cast<std::int64_t>(result.logProbs.size()), c.expectedFrames);
        // Windows start on the block grid, so overlapping frames agree and
        // stay what one window made of them.
        Frames expected;
        for (std::int64_t b = 0; b < c.expectedFrames; ++b) {
            expected.push_back(frameOfLevel(levelOfBlock(b)));
        }
        expectFramesNear(result.logProbs, expected);
    }
}

TEST(CtcKeywordSpotterTest, SpotsATermInTheAudioAndReportsItsTimes) {
    TemporaryDirectory tmp;
    const CtcKeywordSpotter spotter = scriptedSpotter(tmp.path());
    // Token 0 rises and falls over blocks 40 to 42 of 30 s of silence.
    const auto audio =
        audioOfLevels(480000, [](std::int64_t b) { return b == 41 ? 10 : (b == 40 || b == 42 ? 8 : 0); });
    // The last constructor argument carries the CTC token ids, here token 0 alone.
    CustomVocabularyContext vocabulary;
    vocabulary.terms.push_back(
        CustomVocabularyTerm("Velmora", std::nullopt, std::nullopt, std::nullopt, std::vector<std::int64_t>{0}));
    // Silence scores token 0 at about -5.01, well below the threshold of -1. Blocks 40 and 42 do
    // pass it at about -0.0004, but block 41 is higher at about -0.00005, and one detection at
    // that peak is expected.
    const auto result = spotter.spotKeywordsWithLogProbs(audio, vocabulary, -1.0f);
    ASSERT_EQ(result.detections.size(), 1u);
    const auto& detection = result.detections.front();
    EXPECT_EQ(detection.term.text(), "Velmora");
    EXPECT_EQ(detection.startFrame, 41);
    // The end is exclusive, so a keyword of one frame has its end time 0.2 s after its start.
    EXPECT_EQ(detection.endFrame, 42);
    EXPECT_EQ(detection.totalFrames, 150);
    EXPECT_DOUBLE_EQ(detection.startTime, 41 * 0.2);
    EXPECT_DOUBLE_EQ(detection.endTime, 42 * 0.2);
    EXPECT_FLOAT_EQ(detection.score, frameOfLevel(10)[0]);
}

TEST(CtcKeywordSpotterTest, AShortWindowIsZeroFilledAndGivenItsValidLength) {
    TemporaryDirectory tmp;
    const CtcKeywordSpotter spotter = scriptedSpotter(tmp.path(), "ctc_head_raw_output", true);
    // Token 1's logit reveals the length: 48000 × 0.0001 = 4.8. Had the padded window size been
    // passed instead, it would be 24.
    const auto result = spotter.spotKeywordsWithLogProbs(audioOfLevels(48000, [](std::int64_t) { return 10; }), {});
    // 48000 valid samples reach the model; the 15 frames they cover are kept.
    const std::vector<float> expected = CtcKeywordSpotter::applyLogSoftmax({{10.0f, 4.8f, -5.0f}}, 2).front();
    expectFramesNear(result.logProbs, Frames(15, expected));
    EXPECT_DOUBLE_EQ(result.frameDuration, 48000.0 / 15 / 16000);
}

TEST(CtcKeywordSpotterTest, EmptyAudioRunsNoModel) {
    // Without models, any model run would fail.
    const CtcKeywordSpotter spotter(CtcModels(nullptr, nullptr, {}, {}, CtcModelVariant::ctc110m, std::nullopt), 2);
    // An empty result is returned before either null model is used, and the frame duration is 0,
    // as there are no frames to divide by.
    const auto result = spotter.spotKeywordsWithLogProbs({}, {});
    EXPECT_TRUE(result.logProbs.empty());
    EXPECT_EQ(result.totalFrames, 0);
    EXPECT_EQ(result.frameDuration, 0.0);
}

TEST(CtcKeywordSpotterTest, EncoderOutputsByName) {
    TemporaryDirectory tmp;
    const auto audio = audioOfLevels(48000, [](std::int64_t) { return 10; });
    {
        // The inner folder keeps this encoder apart from the next one, which is written to tmp
        // under the same bundle name.
        TemporaryDirectory folder;
        const auto result = scriptedSpotter(folder.path(), "ctc_head_output").spotKeywordsWithLogProbs(audio, {});
        expectFramesNear(result.logProbs, Frames(15, frameOfLevel(10)));
    }
    // The output name "logits" is not one the spotter looks for, so the run fails with both
    // accepted names in the message.
    EXPECT_EQ(failureOf([&] { scriptedSpotter(tmp.path(), "logits").spotKeywordsWithLogProbs(audio, {}); }),
              "ASR processing failed: Missing CTC head output from encoder model (expected ctc_head_raw_output or "
              "ctc_head_output)");
}

// [1, frames, vocabulary] logits to compare every layout against.
const std::vector<std::vector<float>> logits = {{1.0f, 2.0f, 0.5f}, {-1.0f, 0.0f, 3.0f}};

std::vector<std::vector<float>> referenceFrames() {
    return CtcKeywordSpotter::applyLogSoftmax(logits, 2);
}

TEST(CtcKeywordSpotterTest, OutputLayoutsTypesAndStridesReadTheSameFrames) {
    MLMultiArray rank3({1, 2, 3}, MLMultiArrayDataType::float32);
    MLMultiArray rank4({1, 3, 1, 2}, MLMultiArrayDataType::float32);
    MLMultiArray half({1, 2, 3}, MLMultiArrayDataType::float16);
    // Frames 8 elements apart, tokens 2 apart, in a larger buffer.
    std::vector<float> storage(32, 99.0f);
    // Filled with 99 beforehand, the buffer would betray a read from a slot between the real
    // elements, since one such logit would dominate its frame.
    MLMultiArray strided(storage.data(), {1, 2, 3}, MLMultiArrayDataType::float32, {32, 8, 2});
    for (std::int64_t f = 0; f < 2; ++f) {
        for (std::int64_t v = 0; v < 3; ++v) {
            const float value = logits[f][v];
            rank3.setValue(f * 3 + v, value);
            // In the rank 4 layout tokens come before frames, so the index is token × 2 + frame,
            // the reverse of the others.
            rank4.setValue(v * 2 + f, value);
            half.setValue(f * 3 + v, value);
            // The index is a logical position, not an offset into the buffer. Position 1 × 3 + 2 =
            // 5 lands on element 1 × 8 + 2 × 2 = 12, and makeLogProbs must follow the same strides
            // to find it.
            strided.setValue(f * 3 + v, value);
        }
    }
    for (const MLMultiArray* array : {&rank3, &rank4, &half, &strided}) {
        expectFramesNear(CtcKeywordSpotter::makeLogProbs(*array, 1.0f, 0.0f, 2), referenceFrames());
    }
    // Two dimensions cannot be told apart into frames and tokens, so the shape is refused and
    // printed in the message.
    MLMultiArray rank2({1, 10}, MLMultiArrayDataType::float32);
    EXPECT_EQ(failureOf([&] { CtcKeywordSpotter::makeLogProbs(rank2, 1.0f, 0.0f, 2); }),
              "ASR processing failed: Unexpected CTC output rank: [1, 10]");
}

TEST(CtcKeywordSpotterTest, LogSoftmaxTemperatureAndBlankBias) {
    const auto plain = referenceFrames();
    for (const auto& frame : plain) {
        // The exponentials of a frame must add up to one, the mark of a proper log-softmax.
        float total = 0;
        for (float value : frame) total += std::exp(value);
        EXPECT_NEAR(total, 1.0f, 1e-6);
    }
    // The bias is taken off the blank's log-probability after normalising. Token 1 keeps its
    // value, so a biased frame no longer sums to one.
    const auto biased = CtcKeywordSpotter::applyLogSoftmax(logits, 2, 1.0f, 0.5f);
    EXPECT_FLOAT_EQ(biased[0][2], plain[0][2] - 0.5f);
    EXPECT_FLOAT_EQ(biased[0][1], plain[0][1]);
    // A blank id beyond the frame or below zero leaves the bias without a target, and the frames
    // come out unbiased instead of failing.
    expectFramesNear(CtcKeywordSpotter::applyLogSoftmax(logits, 7, 1.0f, 0.5f), plain);
    expectFramesNear(CtcKeywordSpotter::applyLogSoftmax(logits, -1, 1.0f, 0.5f), plain);
    // The temperature divides the logits before the softmax, so 2.0 must match logits that were
    // halved by hand.
    expectFramesNear(CtcKeywordSpotter::applyLogSoftmax(logits, 2, 2.0f, 0.0f),
                     CtcKeywordSpotter::applyLogSoftmax({{0.5f, 1.0f, 0.25f}, {-0.5f, 0.0f, 1.5f}}, 2));
    EXPECT_TRUE(CtcKeywordSpotter::applyLogSoftmax({{}}, 2).front().empty());
}

TEST(CtcKeywordSpotterTest, TermSearchThresholdsAndSkippedTerms) {
    // The models may be null because spotKeywordsFromLogProbs starts from finished
    // log-probabilities.
    const CtcKeywordSpotter spotter(CtcModels(nullptr, nullptr, {}, {}, CtcModelVariant::ctc110m, std::nullopt), 2);
    // Tokens 0 and 1 have the same log-probability in every frame, so a
    // keyword scores that value per token.
    struct Case {
        std::string name;
        CustomVocabularyTerm term;
        float perToken;
        std::optional<float> minScore;
        std::size_t detections;
    };
    // Keeps the two id lists side by side, since the fallback rows depend on which of them is
    // absent and which is empty.
    const auto term = [](std::string text, std::optional<std::vector<std::int64_t>> tokenIds,
                         std::optional<std::vector<std::int64_t>> ctcTokenIds) {
        return CustomVocabularyTerm(std::move(text), std::nullopt, std::nullopt, std::move(tokenIds),
                                    std::move(ctcTokenIds));
    };
    using Ids = std::vector<std::int64_t>;
    // The threshold applies to the mean per token and is inclusive. Two and three tokens are held
    // to -4, but five are allowed 2 less: -6.0 is found and -6.1 is not. Plain token ids are used
    // when the CTC list is absent; a list that is present but empty counts as given, so the term
    // is skipped. The two-letter text is skipped for its length although its token would score.
    const std::vector<Case> cases = {
        {"without a threshold -15 holds", term("alpha", std::nullopt, Ids{0, 1}), -14.9f, std::nullopt, 1},
        {"without a threshold -15 holds", term("alpha", std::nullopt, Ids{0, 1}), -15.1f, std::nullopt, 0},
        {"two tokens at the threshold", term("alpha", std::nullopt, Ids{0, 1}), -4.0f, -4.0f, 1},
        {"two tokens below it", term("alpha", std::nullopt, Ids{0, 1}), -4.1f, -4.0f, 0},
        {"three tokens below it", term("alpha", std::nullopt, Ids{0, 1, 0}), -4.1f, -4.0f, 0},
        {"five tokens are searched 2 lower", term("alpha", std::nullopt, Ids{0, 1, 0, 1, 0}), -6.0f, -4.0f, 1},
        {"but no lower", term("alpha", std::nullopt, Ids{0, 1, 0, 1, 0}), -6.1f, -4.0f, 0},
        {"token ids when no CTC ids", term("alpha", Ids{0}, std::nullopt), -1.0f, std::nullopt, 1},
        {"empty CTC ids do not fall back", term("alpha", Ids{0}, Ids{}), -1.0f, std::nullopt, 0},
        {"no ids at all", term("alpha", std::nullopt, std::nullopt), -1.0f, std::nullopt, 0},
        {"shorter than the minimum length", term("ab", std::nullopt, Ids{0}), -1.0f, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.perToken));
        CustomVocabularyContext vocabulary;
        vocabulary.terms = {c.term};
        // The blank at -100 keeps paths through it out of reach: five tokens at -6 plus one blank
        // would average -26. Five frames are just enough for the five-token keyword, whose
        // neighbouring ids differ and so need no blank between them.
        const Frames spoken(5, std::vector<float>{c.perToken, c.perToken, -100.0f});
        const auto result = spotter.spotKeywordsFromLogProbs(spoken, 0.08, vocabulary, c.minScore);
        EXPECT_EQ(result.detections.size(), c.detections);
        // The frame count is reported even when the term was skipped.
        EXPECT_EQ(result.totalFrames, 5);
    }
}

} // namespace
