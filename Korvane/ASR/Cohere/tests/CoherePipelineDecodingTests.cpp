/*
 * Drives the decoding half of the pipeline with scripted models in place of real ones. The static
 * helpers for penalties, masks and frame counts are tested first on small arrays. The fixture then
 * writes a scripted decoder to a temporary folder, loads it and runs the whole decode loop, where
 * the script fixes the token for each position and so makes the step order visible in the output.
 * The last tests feed marked mel cells to a scripted encoder and check which inputs and outputs
 * are refused.
 */
#include "Korvane/ASR/Cohere/CohereAsrError.h"
#include "Korvane/ASR/Cohere/CoherePipeline.h"
#include "Korvane/ASR/Cohere/testing/ScriptedCohereModels.h"
#include "Korvane/ASR/Cohere/tests/CohereMelConfig.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/MLModel.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <numeric>

namespace korvane {

// Must live in korvane, where argument-dependent lookup finds it for the nested DecodeOutput, so a
// failed comparison prints tokens and ending and not raw bytes.
void PrintTo(const CoherePipeline::DecodeOutput& output, std::ostream* out) {
    *out << ::testing::PrintToString(output.tokens) << (output.hitCap ? " capped" : " ended");
}

} // namespace korvane

namespace {

namespace fs = std::filesystem;
using korvane::CohereAsrConfig;
using korvane::CohereAsrError;
using korvane::CohereMelSpectrogram;
using korvane::CoherePipeline;
using korvane::testing::melConfig;
using korvane::testing::ScriptedCohereDecoder;
using korvane::testing::ScriptedCohereEncoder;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::testing::TemporaryDirectory;
using Language = CohereAsrConfig::Language;
using Ids = std::vector<std::int64_t>;

// Reads through value(i) and not the raw buffer, so arrays of different element types can be
// compared as doubles.
std::vector<double> valuesOf(const MLMultiArray& array) {
    std::vector<double> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array.value(i));
    return values;
}

// 0 for the open positions, −10000 for the blocked ones.
std::vector<double> maskOf(std::int64_t open, std::int64_t length) {
    // A count above the length is cut to it, but a negative count would step before the vector, so
    // callers pass 0 for that case.
    std::vector<double> values(static_cast<std::size_t>(length), -10000.0);
    std::fill(values.begin(), values.begin() + std::min(open, length), 0.0);
    return values;
}

TEST(CohereDecodingStatics, RepetitionPenaltyTouchesEachHistoryIdOnce) {
    std::vector<float> scores = {2.4f, -1.0f, 0.0f, 5.0f};
    // Positive scores are divided and negative ones multiplied, so both fall: 2.4 / 1.2 = 2 and −1
    // × 1.2 = −1.2. Ids 0 and 1 occur twice; penalised twice they would be 1.67 and −1.44. Ids 9
    // and −1 lie outside the four scores and must be skipped.
    CoherePipeline::applyRepetitionPenalty(scores, Ids{0, 1, 0, 1, 2, 9, -1}, 1.2f);
    EXPECT_FLOAT_EQ(scores[0], 2.0f);
    EXPECT_FLOAT_EQ(scores[1], -1.2f);
    EXPECT_EQ(scores[2], 0.0f);
    EXPECT_EQ(scores[3], 5.0f);
    std::vector<float> untouched = {2.4f, -1.0f};
    // A penalty of 1 switches the step off.
    CoherePipeline::applyRepetitionPenalty(untouched, Ids{0, 1}, 1.0f);
    EXPECT_EQ(untouched, (std::vector<float>{2.4f, -1.0f}));
}

TEST(CohereDecodingStatics, NoRepeatNgramBansWhatWouldRepeat) {
    struct Case {
        Ids history;
        std::int64_t n;
        std::vector<std::size_t> banned;
    };
    // The last n − 1 ids are looked up earlier in the history, and whatever followed them there is
    // banned. With n = 3, the ending 5, 6 was followed by 7. With n = 1 nothing needs to match, so
    // each id in the history is banned; n = 0 turns the rule off, and a history shorter than n
    // bans nothing.
    const Case cases[] = {
        {{5, 6, 7, 5, 6}, 3, {7}},
        {{5, 6}, 3, {}},
        {{5, 6, 5, 6}, 2, {5}},
        {{10, 20, 13, 7}, 1, {7, 10, 13, 20}},
        {{5, 6, 7, 5, 6}, 0, {}},
        {{5, 6, 7, 5, 6, 7}, 2, {5}},
        {{1}, 3, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(::testing::PrintToString(test.history) + " n=" + std::to_string(test.n));
        std::vector<float> scores(32, 1.0f);
        CoherePipeline::applyNoRepeatNgram(scores, test.history, test.n);
        std::vector<std::size_t> banned;
        // Scanning by id collects the bans in ascending order, which is why the expected list for
        // 10, 20, 13, 7 is sorted.
        for (std::size_t id = 0; id < scores.size(); ++id) {
            if (scores[id] == -1000000000.0f) {
                banned.push_back(id);
            } else {
                EXPECT_EQ(scores[id], 1.0f);
            }
        }
        EXPECT_EQ(banned, test.banned);
    }
}

// −10000 is exactly representable in all three formats, float16 included, so the masks can be
// compared without a tolerance.
TEST(CohereDecodingStatics, MasksBlockWithMinusTenThousandInTheCacheFormat) {
    for (const auto type :
         {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32, MLMultiArrayDataType::float64}) {
        SCOPED_TRACE(platform::coreml::dataTypeName(type));
        const auto cross = CoherePipeline::buildCrossAttentionMask(438, 13, type);
        EXPECT_EQ(cross->shape(), (Ids{1, 1, 1, 438}));
        EXPECT_EQ(cross->dataType(), type);
        EXPECT_EQ(valuesOf(*cross), maskOf(13, 438));
        // More open positions than the mask holds open all of it, and a negative count blocks all
        // of it.
        EXPECT_EQ(valuesOf(*CoherePipeline::buildCrossAttentionMask(438, 500, type)), maskOf(438, 438));
        EXPECT_EQ(valuesOf(*CoherePipeline::buildCrossAttentionMask(4, -2, type)), maskOf(0, 4));

        // The static mask spans the whole cache, and step s opens slots 0 to s: one slot at step
        // 0, all 108 at step 107.
        const auto first = CoherePipeline::buildSelfAttentionMask(0, 108, true, type);
        EXPECT_EQ(first->shape(), (Ids{1, 1, 1, 108}));
        EXPECT_EQ(valuesOf(*first), maskOf(1, 108));
        EXPECT_EQ(valuesOf(*CoherePipeline::buildSelfAttentionMask(107, 108, true, type)), maskOf(108, 108));
        // The growing mask is s + 1 long, so at step 5 it has 6 entries and none to block.
        const auto growing = CoherePipeline::buildSelfAttentionMask(5, 108, false, type);
        EXPECT_EQ(growing->shape(), (Ids{1, 1, 1, 6}));
        EXPECT_EQ(valuesOf(*growing), maskOf(6, 6));
    }
    // Compares the stored bits themselves, independent of the conversion that value(i) does when
    // reading.
    const auto half = CoherePipeline::buildSelfAttentionMask(0, 2, true, MLMultiArrayDataType::float16);
    EXPECT_EQ(static_cast<const std::uint16_t*>(half->dataPointer())[1], platform::coreml::floatToHalfBits(-10000.0f));
}

TEST(CohereDecodingStatics, ZeroFillAndLogitsHonourTypeAndLayout) {
    // A strided view: every other element of a buffer.
    std::vector<double> storage = {1, 9, 2, 9, 3, 9};
    // Three elements with stride 2 over six doubles. The nines between them belong to no element
    // and must survive, which a fill of the contiguous memory would not ensure.
    MLMultiArray strided(storage.data(), {3}, MLMultiArrayDataType::float64, {2});
    CoherePipeline::zeroFill(strided);
    EXPECT_EQ(storage, (std::vector<double>{0, 9, 0, 9, 0, 9}));
    MLMultiArray half({2, 2}, MLMultiArrayDataType::float16);
    // −1.5, −0.5, 0.5 and 1.5 are exact in float16, so the copy to float can be compared for
    // equality.
    for (std::int64_t i = 0; i < 4; ++i) half.setValue(i, static_cast<double>(i) - 1.5);
    EXPECT_EQ(CoherePipeline::copyLogitsFloat32(half), (std::vector<float>{-1.5f, -0.5f, 0.5f, 1.5f}));
    CoherePipeline::zeroFill(half);
    EXPECT_EQ(valuesOf(half), (std::vector<double>{0, 0, 0, 0}));
}

// Mel frames are scaled by 438 / 3500: 100 × 438 / 3500 = 12.51 gives 13. The result is at least
// 1, even for 0 mel frames, and at most the length of the hidden states, so 3500 frames against
// 400 states give 400.
TEST(CohereDecodingStatics, EncoderValidFramesScaleMelFramesToEncoderFrames) {
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 438, 3500, 438), 438);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(1, 438, 3500, 438), 1);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(100, 438, 3500, 438), 13);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(0, 438, 3500, 438), 1);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 400, 3500, 438), 400);
}

// gtest builds a new fixture for each test, so no scripted model is left over from another test.
class CohereDecodingTest : public ::testing::Test {
protected:
    CoherePipeline pipeline{CohereMelSpectrogram(melConfig())};
    TemporaryDirectory folder;

    // The hidden states of a 438-frame encoder.
    static std::shared_ptr<MLMultiArray> hidden() {
        return std::make_shared<MLMultiArray>(Ids{1, 438, 4}, MLMultiArrayDataType::float32);
    }

    // Cache length, element type and mask kind are taken from the script, so the loop builds
    // inputs that fit what the written decoder declares. The defaults, penalty 1 and n-gram size
    // 0, leave the scores untouched.
    CoherePipeline::DecodeOutput decode(const ScriptedCohereDecoder& scripted, std::int64_t maxNewTokens,
                                        float penalty = 1.0f, std::int64_t ngram = 0) {
        // The model has to be on disk before MLModel opens it. Tests that call this repeatedly use
        // one folder, so a later write has to replace the earlier decoder of the same variant.
        const fs::path path = scripted.write(folder.path());
        const MLModel decoder(path);
        const auto type = scripted.float32Caches ? MLMultiArrayDataType::float32 : MLMultiArrayDataType::float16;
        return pipeline.decodeCacheExternal(hidden(), 438, Language::english, maxNewTokens, penalty, ngram, decoder,
                                            scripted.cacheLength, type,
                                            scripted.variant != ScriptedCohereDecoder::Variant::v1);
    }
};

// Position p ≥ 11 scripts token 100 + p: the tokens show every step.
Ids countingScript(std::int64_t length) {
    // Positions below 11 keep 0. With 24 positions the largest token is 123, which fits the
    // vocabulary of 128 used below.
    Ids script(static_cast<std::size_t>(length), 0);
    for (std::int64_t p = 11; p < length; ++p) script[static_cast<std::size_t>(p)] = 100 + p;
    return script;
}

// The end is exclusive: range(111, 124) holds the 13 ids 111 to 123.
Ids range(std::int64_t from, std::int64_t to) {
    Ids ids(static_cast<std::size_t>(to - from));
    std::iota(ids.begin(), ids.end(), from);
    return ids;
}

TEST_F(CohereDecodingTest, FullBudgetFillsEveryCacheSlotOnceWithTheCachesItGotBack) {
    using Variant = ScriptedCohereDecoder::Variant;
    for (const auto variant : {Variant::v3, Variant::v2, Variant::v1}) {
        for (const bool float32 : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(variant)) + (float32 ? " Float32" : " Float16"));
            const ScriptedCohereDecoder scripted{.variant = variant,
                                                 .cacheLength = 24,
                                                 .float32Caches = float32,
                                                 .vocabularySize = 128,
                                                 .script = countingScript(24)};
            // Budget C − 11: prompt positions 0 … 11, then one token per slot.
            EXPECT_EQ(decode(scripted, 13), (CoherePipeline::DecodeOutput{range(111, 124), true}));
        }
    }
}

TEST_F(CohereDecodingTest, ADecoderThatLosesItsCachesIsCaught) {
    // The scripted decoder ends the transcript when the caches it is given
    // are not the ones it returned.
    const ScriptedCohereDecoder forgetful{
        .cacheLength = 24, .vocabularySize = 128, .script = countingScript(24), .forgetsCaches = true};
    // The end token arrives before any token has been given, so the output is empty and counts as
    // ended, not capped.
    EXPECT_EQ(decode(forgetful, 13), (CoherePipeline::DecodeOutput{{}, false}));
}

TEST_F(CohereDecodingTest, BudgetsAndEndTokens) {
    struct Case {
        const char* name;
        Ids script;
        std::int64_t budget;
        CoherePipeline::DecodeOutput expected;
    };
    Ids endInPrompt = countingScript(24);
    // Token 3 ends a transcript. Here it is scripted for positions 0 to 10 only, whose answers are
    // not taken as output.
    std::fill(endInPrompt.begin(), endInPrompt.begin() + 11, 3);
    Ids endFirst = countingScript(24);
    endFirst[11] = 3;
    Ids endLater = countingScript(24);
    // Positions 11, 12 and 13 still give 111, 112 and 113; the end token from position 14 is not
    // part of the output.
    endLater[14] = 3;
    // A budget of 0 or below still counts as capped, although no token was given. A budget of 500
    // stops at 13 tokens because the 24 cache slots are used up.
    const Case cases[] = {
        {"budget 0: the prompt alone", countingScript(24), 0, {{}, true}},
        {"budget 1", countingScript(24), 1, {{111}, true}},
        {"budget past the cache", countingScript(24), 500, {range(111, 124), true}},
        {"negative budget", countingScript(24), -5, {{}, true}},
        {"end token in the prompt is ignored", endInPrompt, 13, {range(111, 124), true}},
        {"end token first", endFirst, 13, {{}, false}},
        {"end token later", endLater, 13, {{111, 112, 113}, false}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(decode({.cacheLength = 24, .vocabularySize = 128, .script = test.script}, test.budget),
                  test.expected);
    }
}

TEST_F(CohereDecodingTest, NgramBlockSeesThePromptAndEveryTokenGivenBefore) {
    // From position 11 on only token 50 scores. With n = 1 every id given
    // at an earlier step is banned, the prompt's included (4, 5, 7, 9, 10,
    // 11, 13, 16, 20, 62 of 64); the id given at the current step joins the
    // history only after it, so each choice comes twice: 50, then the lowest
    // free ids 0, 1, 2, until 3, the end token.
    Ids script(24, 0);
    std::fill(script.begin() + 11, script.end(), 50);
    // The ninth choice is 3, which ends the run below the budget of 13, so hitCap is false.
    EXPECT_EQ(decode({.cacheLength = 24, .vocabularySize = 64, .script = script}, 13, 1.0f, 1),
              (CoherePipeline::DecodeOutput{{50, 50, 0, 0, 1, 1, 2, 2}, false}));
    // Without the block the script repeats itself to the cap.
    EXPECT_EQ(decode({.cacheLength = 24, .vocabularySize = 64, .script = script}, 13),
              (CoherePipeline::DecodeOutput{Ids(13, 50), true}));
}

TEST_F(CohereDecodingTest, MissingOutputsFailTheWindow) {
    struct Case {
        ScriptedCohereDecoder scripted;
        std::string description;
    };
    // Each scripted decoder leaves out one output that the loop needs: the updated cache of one
    // layer, which the next step would take as input, or the logits. The message names the missing
    // one.
    const Case cases[] = {
        {{.omitCacheOutputOfLayer = 3}, "Decoding failed: Missing updated cache for layer 3"},
        {{.omitLogits = true}, "Decoding failed: Decoder output missing 'logits'"},
    };
    for (const auto& test : cases) {
        try {
            decode(test.scripted, 5);
            ADD_FAILURE() << "decoded";
        } catch (const CohereAsrError& error) {
            EXPECT_EQ(error.kind(), CohereAsrError::Kind::decodingFailed);
            EXPECT_EQ(error.errorDescription(), test.description);
        }
    }
}

TEST_F(CohereDecodingTest, HiddenStatesWithoutASequenceDimensionAreRefused) {
    const ScriptedCohereDecoder scripted;
    const MLModel decoder(scripted.write(folder.path()));
    // With a single dimension there is no second axis to read the encoder length from. The error
    // is reported as an encoding failure although the decode call raises it, because the encoder's
    // output is at fault.
    const auto flat = std::make_shared<MLMultiArray>(Ids{4}, MLMultiArrayDataType::float32);
    try {
        pipeline.decodeCacheExternal(flat, 1, Language::english, 5, 1.0f, 0, decoder, scripted.cacheLength,
                                     MLMultiArrayDataType::float16, true);
        ADD_FAILURE() << "decoded";
    } catch (const CohereAsrError& error) {
        EXPECT_EQ(error.errorDescription(), "Encoding failed: Encoder 'hidden_states' has no sequence dimension");
    }
}

TEST_F(CohereDecodingTest, EncoderTakesTheFirst3500FramesOf128RowsInOrder) {
    ScriptedCohereEncoder{}.write(folder.path());
    const MLModel encoder(folder / "cohere_encoder.mlmodelc");
    // The rows are 100 frames longer than the encoder takes. Three marked cells lie at the corners
    // of the accepted area and at the start of row 1, so swapped axes or a wrong row stride would
    // move them; 99 sits one frame past the end and must not appear.
    std::vector<std::vector<float>> mel(128, std::vector<float>(3600, 0.0f));
    mel[0][0] = 0.25f;
    mel[127][3499] = 0.5f;
    mel[1][0] = 0.75f;
    mel[127][3500] = 99.0f;
    // The second argument is the count of valid mel frames. 100 of 3500 correspond to 13 of the
    // 438 encoder frames, and the scripted encoder returns the 100 in its hidden states.
    const auto output = pipeline.runEncoder(mel, 100, encoder);
    EXPECT_EQ(output.encoderValidFrames, 13);
    ASSERT_EQ(output.hidden->shape(), (Ids{1, 438, 4}));
    EXPECT_EQ(valuesOf(*output.hidden).front(), 100.0);
    const auto values = valuesOf(*output.hidden);
    // The last four hidden values repeat the length and the three marked cells, which shows what
    // reached the encoder. 0.25, 0.5 and 0.75 are exact in binary, so equality is fair.
    EXPECT_EQ(std::vector<double>(values.end() - 4, values.end()), (std::vector<double>{100.0, 0.25, 0.5, 0.75}));

    // A full input maps to all 438 encoder frames.
    const auto full = pipeline.runEncoder(mel, 3500, encoder);
    EXPECT_EQ(full.encoderValidFrames, 438);
}

TEST_F(CohereDecodingTest, EncoderRefusesMelItCannotFill) {
    ScriptedCohereEncoder{}.write(folder.path());
    const MLModel encoder(folder / "cohere_encoder.mlmodelc");
    struct Case {
        std::vector<std::vector<float>> mel;
        std::string description;
    };
    auto shortRow = std::vector<std::vector<float>>(128, std::vector<float>(3500, 0.0f));
    // A short row in the middle shows that the rows are checked one by one and not just the first.
    shortRow[77].resize(3499);
    const Case cases[] = {
        {std::vector<std::vector<float>>(127, std::vector<float>(3500, 0.0f)),
         "Invalid input: Padded mel has 127 rows; the encoder needs 128"},
        {shortRow, "Invalid input: Padded mel row 77 has 3499 frames; the encoder needs 3500"},
        {{}, "Invalid input: Padded mel has 0 rows; the encoder needs 128"},
    };
    for (const auto& test : cases) {
        try {
            pipeline.runEncoder(test.mel, 10, encoder);
            ADD_FAILURE() << "encoded";
        } catch (const CohereAsrError& error) {
            EXPECT_EQ(error.kind(), CohereAsrError::Kind::invalidInput);
            EXPECT_EQ(error.errorDescription(), test.description);
        }
    }
    // This encoder gets its own folder because both are loaded under the same file name. The mel
    // has the right shape here, so the failure has to come from the encoder's output and not from
    // the input check.
    TemporaryDirectory other;
    ScriptedCohereEncoder{.omitHiddenStates = true}.write(other.path());
    const MLModel unnamed(other / "cohere_encoder.mlmodelc");
    try {
        pipeline.runEncoder(std::vector<std::vector<float>>(128, std::vector<float>(3500, 0.0f)), 10, unnamed);
        ADD_FAILURE() << "encoded";
    } catch (const CohereAsrError& error) {
        EXPECT_EQ(error.errorDescription(), "Encoding failed: Encoder output missing 'hidden_states'");
    }
}

} // namespace
