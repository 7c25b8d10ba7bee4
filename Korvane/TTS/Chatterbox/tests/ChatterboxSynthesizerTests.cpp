/*
 * Runs both synthesizers end to end on small scripted models, and calls their samplers directly on
 * hand-made logits. A script stands in for the decoder: its first row answers the prefill, and
 * after that the token fed back picks the next row, so a test fixes which tokens come out. The
 * fixtures write such a repository into a temporary folder, load it and synthesize, while outcome
 * turns whatever is thrown into a string to compare. Models told to refuse show how far a call got
 * before it failed. The sampler tests read the logits afterwards, because sampling edits them in
 * place.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxConstants.h"
#include "Korvane/TTS/Chatterbox/ChatterboxError.h"
#include "Korvane/TTS/Chatterbox/ChatterboxModels.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoConstants.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoModels.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoSynthesizer.h"
#include "Korvane/TTS/Chatterbox/ChatterboxSynthesizer.h"
#include "Korvane/TTS/Chatterbox/testing/ChatterboxTestModels.h"
#include "platform/coreml/MLModelError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::ChatterboxScript;
using C = ChatterboxConstants;
using N = ChatterboxNanoConstants;

// What a call ends with: "ok", the ChatterboxError's message, or the name
// of another failure.
std::string outcome(const std::function<void()>& call) {
    // ChatterboxError and MLModelError have to be caught ahead of std::exception, or the general
    // handler could take them and the two special answers would be lost. "a model ran" is what a
    // test gets when the checks before a refusing model have passed.
    try {
        call();
    } catch (const ChatterboxError& error) {
        return error.localizedDescription();
    } catch (const platform::coreml::MLModelError&) {
        return "a model ran";
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "ok";
}

// Two alternating tokens that never end: the loop runs to its limit.
ChatterboxScript endless() {
    ChatterboxScript script;
    // Row 0 answers the prefill with 100, 100 leads to row 1 and so to 200, and 200 leads to row 2
    // and back to 100. Row 2 repeats row 0 because 100 has to be reachable from a fed token as
    // well.
    script.rows = {{{100, 60.0f}}, {{200, 60.0f}}, {{100, 60.0f}}};
    script.rowOfToken = {{100, 1}, {200, 2}};
    return script;
}

// Gives 10, 11, 12 and so on without repeats. A script finds its next row by the token fed in, so
// a token that occurred twice could lead to one row only and the chain would lose its place.
std::vector<std::int64_t> distinctTokens(std::int64_t count) {
    std::vector<std::int64_t> tokens;
    for (std::int64_t i = 0; i < count; ++i) tokens.push_back(10 + i);
    return tokens;
}

// Shared set-up for the multilingual tests: load builds a model set from a script, and run
// synthesizes with the default sampling constants, so a test names only the text, language and
// seed it cares about.
class ChatterboxSynthesizerTest : public ::testing::Test {
protected:
    std::shared_ptr<const ChatterboxModels> load(ChatterboxScript script, std::int64_t condRows = 2,
                                                 std::int64_t promptTokens = 0,
                                                 testing::ChatterboxDecoderOptions decoder = {}) {
        // The counter gives each load its own root, so a test can hold several model sets without
        // one overwriting the files of another.
        const fs::path root = folder.path() / std::to_string(sets++);
        const auto dimensions = testing::smallMultilingualDimensions();
        testing::writeMultilingualRepository(root / "chatterbox-multilingual",
                                             {dimensions, std::move(script), condRows, promptTokens, decoder});
        return std::make_shared<const ChatterboxModels>(ChatterboxModels::load(root, {}, dimensions));
    }
    static ChatterboxSynthesizer::Result run(const std::shared_ptr<const ChatterboxModels>& models,
                                             const std::string& text, const std::string& language = "en",
                                             std::uint64_t seed = 1) {
        // The two synthesizers take their settings in different orders: here penalty, min-p,
        // top-p, in Nano top-k, top-p, penalty. Neighbouring floats that are swapped still
        // compile, so check the order when editing either call.
        return ChatterboxSynthesizer(models).synthesize(text, language, C::cfgWeight, C::temperature,
                                                        C::repetitionPenalty, C::minP, C::topP, seed);
    }

    platform::testing::TemporaryDirectory folder;
    int sets = 0;
};

TEST_F(ChatterboxSynthesizerTest, LanguageAndTextBudgetAreCheckedBeforeAnyModel) {
    // 34 conditioning rows; the prefill refuses to run.
    const auto models = load({}, 34, 0, {true, true});
    // Since the prefill refuses, "a model ran" means that language and length were accepted, and
    // any other text means the call ended before the prefill. "EN" passing and "ZH" being reported
    // as "zh" show that the code is lower-cased before it is looked up.
    const auto call = [&](const std::string& text, const std::string& language) {
        return outcome([&] { run(models, text, language); });
    };
    EXPECT_EQ(call("a", "EN"), "a model ran");
    EXPECT_EQ(call("a", "zh"), ChatterboxError::unsupportedLanguage("zh").localizedDescription());
    EXPECT_EQ(call("a", "ZH"), ChatterboxError::unsupportedLanguage("zh").localizedDescription());
    // k letters give k + 4 ids with the tag, the full stop and the framing
    // tokens: 216 letters make 220 ids and fill the window.
    EXPECT_EQ(call(std::string(216, 'a'), "en"), "a model ran");
    // One letter more gives 217 + 4 = 221 ids against the 220 allowed; the error carries both
    // numbers, the count first.
    EXPECT_EQ(call(std::string(217, 'a'), "en"), ChatterboxError::textTooLong(221, 220).localizedDescription());
}

TEST_F(ChatterboxSynthesizerTest, AStopAtTheFirstTokenIsNoSpeech) {
    ChatterboxScript script;
    script.rows = {{{C::stopSpeechToken, 60.0f}}};
    // The prefill runs but a decode step would refuse. Getting the "no speech tokens" message
    // instead of "a model ran" therefore also shows that the stop ended the loop before any step.
    const auto models = load(script, 2, 0, {false, true});
    EXPECT_EQ(outcome([&] { run(models, "a"); }),
              "Chatterbox synthesis failed: no speech tokens generated");
}

TEST_F(ChatterboxSynthesizerTest, TheStepLimitFollowsThePrefillLength) {
    const auto models = load(endless());
    struct Case {
        std::size_t letters;
        std::int64_t steps;
    };
    // Two conditioning rows: P = 2 + (k + 4) + 2.
    for (const auto& c : {Case{192, 823}, Case{12, 1000}}) {
        try {
            run(models, std::string(c.letters, 'a'));
            // The expectations sit in the handler, so without this line a run that threw nothing
            // would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const ChatterboxError& error) {
            // Every sampled token was speech, so the count is the limit.
            EXPECT_EQ(error.kind(), ChatterboxError::Kind::generationTooLong);
            EXPECT_EQ(error.tokens(), c.steps) << c.letters;
            // The voice has no prompt tokens here, so the whole 500 is free for speech. The count
            // above far exceeds it, which shows that this synthesizer compares the two only after
            // its loop has ended.
            EXPECT_EQ(error.max(), 500);
        }
    }
}

TEST_F(ChatterboxSynthesizerTest, SpecialTokensAreFedBackButNotCounted) {
    // Each token of the chain is reached only by feeding back the one before it, so 100 and 101
    // appear only if the start token and 7000 were fed back too.
    const auto models = load(ChatterboxScript::chain({C::startSpeechToken, 7000, 100, 101, C::stopSpeechToken}));
    const auto result = run(models, "a");
    // Five tokens are sampled, the stop included, but only 100 and 101 count as speech. Each of
    // them gives two mel frames of 480 samples, hence four frames below.
    EXPECT_EQ(result.speechTokenCount, 2);
    EXPECT_EQ(result.decodeSteps, 5);
    // The echo flow and vocoder show token j in frame j: frame 0 is silenced,
    // frame 1 faded in.
    ASSERT_EQ(result.samples.size(), 4u * 480u);
    // Sample 959 is the last of frame 1, where the fade has almost reached the full value 101.
    // Frame 2 is zero because the echo has only two tokens to show.
    EXPECT_GT(result.samples[959], 100.9f);
    EXPECT_EQ(result.samples[2 * 480], 0.0f);
    EXPECT_GT(result.prefillSeconds, 0.0);
    EXPECT_GT(result.decodeSeconds, 0.0);
    EXPECT_GT(result.flowSeconds, 0.0);
    EXPECT_GT(result.vocoderSeconds, 0.0);
}

TEST_F(ChatterboxSynthesizerTest, SpeechMustFitTheFlowBesideThePrompt) {
    struct Case {
        std::int64_t speech;
        std::string outcome;
    };
    // Prompt and speech share 500 places, so a prompt of 150 leaves 350. The chain ends in a stop,
    // so the step limit plays no part and 351 is reported as the true length.
    for (const auto& c : {Case{351, ChatterboxError::generationTooLong(351, 350).localizedDescription()},
                          Case{350, "ok"}}) {
        auto tokens = distinctTokens(c.speech);
        tokens.push_back(C::stopSpeechToken);
        const auto models = load(ChatterboxScript::chain(tokens), 2, 150);
        EXPECT_EQ(outcome([&] { run(models, "a"); }), c.outcome) << c.speech;
    }
}

TEST_F(ChatterboxSynthesizerTest, EqualSeedsGiveEqualSamples) {
    // A fixed first token, three equally likely second ones, then the stop.
    ChatterboxScript script;
    // The varying token comes second on purpose: frame 0 is silenced, so a difference in the first
    // token would not show there, while the second lands in frame 1. All three choices lead to the
    // same row, so the outputs differ in content and not in length.
    script.rows = {{{50, 60.0f}}, {{100, 5.0f}, {200, 5.0f}, {300, 5.0f}}, {{C::stopSpeechToken, 60.0f}}};
    script.rowOfToken = {{50, 1}, {100, 2}, {200, 2}, {300, 2}};
    const auto models = load(script);
    std::set<std::vector<float>> outputs;
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        const auto first = run(models, "a", "en", seed);
        EXPECT_EQ(first.samples, run(models, "a", "en", seed).samples) << seed;
        outputs.insert(first.samples);
    }
    EXPECT_GT(outputs.size(), 1u) << "the seed decides the token";
}

TEST(ChatterboxSamplerTest, RepetitionPenaltyDividesOrMultiplies) {
    std::vector<float> logits = {2.0f, -2.0f, 0.0f, 3.0f};
    SplitMix64 rng(1);
    // After the history come temperature, penalty, min-p and top-p; all but the penalty are
    // neutral. 2 is divided to 1 and -2 multiplied to -4, so both become less likely. Index 1 is
    // listed twice but penalised once, or it would be -8. Index 3 is not in the history and stays
    // 3.
    ChatterboxSynthesizer::sample(logits, {0, 1, 2, 1}, 1.0f, 2.0f, 0.0f, 1.0f, rng);
    EXPECT_EQ(logits, (std::vector<float>{1.0f, -4.0f, 0.0f, 3.0f}));
}

TEST(ChatterboxSamplerTest, NeutralSettingsDrawFromTheSoftmax) {
    const std::vector<float> probabilities = {0.2f, 0.3f, 0.5f};
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
        std::vector<float> logits;
        for (float p : probabilities) logits.push_back(std::log(p));
        const auto untouched = logits;
        SplitMix64 rng(seed);
        const auto chosen = ChatterboxSynthesizer::sample(logits, {0, 1, 2}, 1.0f, 1.0f, 0.0f, 1.0f, rng);
        EXPECT_EQ(logits, untouched);
        // The same walk by hand over the normalised softmax.
        float largest = std::max({untouched[0], untouched[1], untouched[2]});
        // The largest logit is subtracted first, giving weights 0.4, 0.6 and 1.0 with sum 2.0. A
        // draw of 0.4 loses 0.2 at index 0, then falls to -0.1 at index 1 and picks it. The walk
        // is kept in float so that it rounds as the sampler does.
        float e[3], sum = 0;
        for (int i = 0; i < 3; ++i) sum += e[i] = std::exp(untouched[i] - largest);
        float x = static_cast<float>(SplitMix64(seed).nextUniform());
        // The last index is the answer when rounding leaves a little of x after all three steps.
        std::int64_t expected = 2;
        for (int i = 0; i < 3; ++i)
            if ((x -= e[i] / sum) <= 0) {
                expected = i;
                break;
            }
        EXPECT_EQ(chosen, expected) << seed;
        // SplitMix64 adds a fixed increment to its state for each number, so a state one increment
        // further on means exactly one draw.
        EXPECT_EQ(rng.state, SplitMix64(seed).state + 0x9E3779B97F4A7C15ull) << "one draw";
    }
}

TEST(ChatterboxSamplerTest, TemperatureZeroActsAsAMillionth) {
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        // Scaled by a million, the gap of 0.00001 between the first two logits grows to about 10,
        // enough for index 1 to win with each of these seeds. A literal zero would divide by zero.
        std::vector<float> logits = {1.0f, 1.00001f, 0.5f};
        SplitMix64 rng(seed);
        EXPECT_EQ(ChatterboxSynthesizer::sample(logits, {}, 0.0f, 1.0f, 0.0f, 1.0f, rng), 1);
        EXPECT_EQ(logits[2], 0.5f * (1.0f / 1e-6f));
    }
}

TEST(ChatterboxSamplerTest, MinPAndTopPRemoveTheTail) {
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        // Probabilities 0.5, 0.3, 0.2: min-p 0.5 keeps 0.5 and 0.3, top-p 0.6
        // keeps the same two.
        for (auto [minP, topP] : {std::pair{0.5f, 1.0f}, std::pair{0.0f, 0.6f}}) {
            // Min-p is measured against the largest probability: 0.5 * 0.5 = 0.25 lies between 0.3
            // and 0.2. Top-p keeps the token that crosses the limit: 0.5 is still below 0.6, so
            // 0.3 is taken in, and at 0.8 the rest goes.
            std::vector<float> logits = {std::log(0.5f), std::log(0.3f), std::log(0.2f)};
            SplitMix64 rng(seed);
            EXPECT_NE(ChatterboxSynthesizer::sample(logits, {}, 1.0f, 1.0f, minP, topP, rng), 2) << seed;
        }
    }
    // Nothing to draw from: index 0, and still one draw.
    std::vector<float> broken = {NAN, NAN};
    SplitMix64 rng(5);
    EXPECT_EQ(ChatterboxSynthesizer::sample(broken, {}, 1.0f, 1.0f, 0.0f, 1.0f, rng), 0);
    EXPECT_EQ(rng.state, SplitMix64(5).state + 0x9E3779B97F4A7C15ull);
}

TEST(ChatterboxSamplerTest, GuidanceWeightZeroUsesTheConditionedRow) {
    // The conditioned row comes first, the unconditioned one after it. The result is cond + w *
    // (cond - uncond): with w = 0.5 the first entry is 1 + 0.5 * (1 - 5) = -1 and the second 2 +
    // 0.5 * (2 + 1) = 3.5.
    const std::vector<float> rows = {1.0f, 2.0f, 3.0f, 5.0f, -1.0f, 0.0f};
    EXPECT_EQ(ChatterboxSynthesizer::guidedLogits(rows, 3, 0.0f), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(ChatterboxSynthesizer::guidedLogits(rows, 3, 0.5f), (std::vector<float>{-1.0f, 3.5f, 4.5f}));
}

// The Nano counterpart of the fixture above. It takes no language and fixes the seed at 1; penalty
// and top-p can be changed because one test needs them out of the usual range.
class ChatterboxNanoSynthesizerTest : public ::testing::Test {
protected:
    std::shared_ptr<const ChatterboxNanoModels> load(ChatterboxScript script, std::int64_t condRows = 2,
                                                     std::int64_t promptTokens = 0,
                                                     testing::ChatterboxDecoderOptions decoder = {}) {
        const fs::path root = folder.path() / std::to_string(sets++);
        const auto dimensions = testing::smallNanoDimensions();
        testing::writeNanoRepository(root / "chatterbox-nano",
                                     {dimensions, std::move(script), condRows, promptTokens, decoder});
        return std::make_shared<const ChatterboxNanoModels>(
            ChatterboxNanoModels::load(root, ChatterboxNanoOutputCapacity::standard, {}, dimensions));
    }
    static ChatterboxNanoSynthesizer::Result run(const std::shared_ptr<const ChatterboxNanoModels>& models,
                                                 const std::string& text, float penalty = N::repetitionPenalty,
                                                 float topP = N::topP) {
        return ChatterboxNanoSynthesizer(models).synthesize(text, N::temperature, N::topK, topP, penalty, 1);
    }

    platform::testing::TemporaryDirectory folder;
    int sets = 0;
};

TEST_F(ChatterboxNanoSynthesizerTest, TheWindowHoldsTheConditioningTheTextAndTheStartToken) {
    // With a refusing prefill, "a model ran" again means the length was accepted. 508 letters give
    // 2 + 509 = 511 rows, and the start token makes 512.
    const auto models = load({}, 2, 0, {true, true});
    // k letters give k + 1 ids (the full stop); C + N = 511 fills the window.
    EXPECT_EQ(outcome([&] { run(models, std::string(508, 'a')); }), "a model ran");
    EXPECT_EQ(outcome([&] { run(models, std::string(509, 'a')); }),
              ChatterboxError::textTooLong(510, 509).localizedDescription());
}

TEST_F(ChatterboxNanoSynthesizerTest, TheBudgetStopsDecodingAtTheTokenThatPassesIt) {
    auto tokens = distinctTokens(349);
    // The budget is 500 - 150 prompt tokens - 3 for the closing silence = 347. The chain offers
    // 349 tokens, so the reported 348 shows that decoding ended at the first one too many, unlike
    // the multilingual loop. A prompt of 497 leaves 500 - 497 - 3 = 0.
    const auto models = load(ChatterboxScript::chain(tokens), 2, 150);
    EXPECT_EQ(outcome([&] { run(models, "a"); }), ChatterboxError::generationTooLong(348, 347).localizedDescription());
    // With 497 prompt tokens nothing fits: the first token fails and no
    // decode step runs.
    const auto full = load(ChatterboxScript::chain({100, 200}), 2, 497, {false, true});
    EXPECT_EQ(outcome([&] { run(full, "a"); }), ChatterboxError::generationTooLong(1, 0).localizedDescription());
}

TEST_F(ChatterboxNanoSynthesizerTest, SilenceFollowsTheSpeechIntoTheFlow) {
    const auto models = load(ChatterboxScript::chain({100, 200, 300, N::stopSpeechToken}));
    const auto result = run(models, "a");
    // Three spoken tokens plus three of silence make six. The silence is appended without
    // decoding, so the steps are the three tokens and the stop.
    EXPECT_EQ(result.speechTokenCount, 6);
    EXPECT_EQ(result.decodeSteps, 4);
    // Two mel frames per flow token; the echo flow shows the tokens frame by
    // frame: 100, 200, 300, then the silence code three times.
    ASSERT_EQ(result.samples.size(), 12u * 480u);
    EXPECT_EQ(result.samples[2 * 480], 300.0f);
    for (int frame = 3; frame < 6; ++frame) EXPECT_EQ(result.samples[frame * 480 + 100], 4299.0f) << frame;
    for (int frame = 6; frame < 12; ++frame) EXPECT_EQ(result.samples[frame * 480 + 100], 0.0f) << frame;
}

TEST_F(ChatterboxNanoSynthesizerTest, TheStartTokenIsPenalisedOnlyBeforeAnythingIsGenerated) {
    // Unpenalised, 6561 would win each time; a heavy penalty shows when it
    // is in the list.
    ChatterboxScript script;
    // With a penalty of 1000, a listed start token falls from 60 to 0.06 and loses to the 50
    // beside it. In the second row 200 is that rival, so it would win if the start token were
    // still penalised there.
    script.rows = {{{N::startSpeechToken, 60.0f}, {100, 50.0f}},
                   {{N::startSpeechToken, 60.0f}, {200, 50.0f}},
                   {{N::startSpeechToken, 60.0f}, {N::stopSpeechToken, 50.0f}}};
    script.rowOfToken = {{100, 1}, {N::startSpeechToken, 2}};
    const auto models = load(script);
    // Top-p would keep 6561 alone before the penalty; it is left out here.
    const auto result = run(models, "a", 1000.0f, 1.0f);
    // 100 first (6561 penalised), then 6561 (not in the list), then the
    // stop (6561 now generated and penalised).
    EXPECT_EQ(result.decodeSteps, 3);
    // The start token generated in the middle is not speech: 100 counts once and the closing
    // silence adds three.
    EXPECT_EQ(result.speechTokenCount, 1 + 3);
}

TEST(ChatterboxNanoSamplerTest, TopKKeepsEverythingAtTheThreshold) {
    std::vector<float> base(6563);
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = static_cast<float>(i);
    // Removed logits are set to minus infinity in place, so counting the finite ones tells how
    // many tokens could still be drawn.
    const auto survivors = [](const std::vector<float>& logits) {
        return std::count_if(logits.begin(), logits.end(), [](float v) { return std::isfinite(v); });
    };
    struct Case {
        std::int64_t topK;
        long kept;
    };
    // Each logit equals its index, so the 1000 largest are 5563 to 6562. Zero and negative values
    // switch top-k off, and a value above the vocabulary size keeps everything instead of reading
    // past the end.
    for (const auto& c : {Case{1000, 1000}, Case{1, 1}, Case{0, 6563}, Case{-5, 6563}, Case{6563, 6563},
                          Case{9000, 6563}}) {
        auto logits = base;
        SplitMix64 rng(1);
        ChatterboxNanoSynthesizer::sample(logits, {}, 1.0f, c.topK, 1.0f, 1.0f, rng);
        EXPECT_EQ(survivors(logits), c.kept) << c.topK;
        if (c.topK == 1000) {
            EXPECT_TRUE(std::isfinite(logits[5563]));
            EXPECT_FALSE(std::isfinite(logits[5562]));
        }
    }
    // Ties at the 1000th largest all stay.
    auto tied = base;
    // This makes 564 entries equal to the threshold, with 999 larger ones above them: 999 + 564 =
    // 1563 survive.
    for (std::size_t i = 5000; i <= 5563; ++i) tied[i] = 5563.0f;
    SplitMix64 rng(1);
    ChatterboxNanoSynthesizer::sample(tied, {}, 1.0f, 1000, 1.0f, 1.0f, rng);
    EXPECT_EQ(survivors(tied), 1000 + 563);
}

TEST(ChatterboxNanoSamplerTest, PenaltyAndTemperatureLeaveRemovedLogitsAlone) {
    const float removed = -std::numeric_limits<float>::infinity();
    std::vector<float> logits = {removed, 2.0f, -2.0f, 1.0f};
    SplitMix64 rng(3);
    // Arguments after the history are temperature, top-k, top-p and penalty, so only the penalty
    // of 2 acts here. Index 0 is in the history and must stay at minus infinity, because a finite
    // value would make it drawable again.
    const auto chosen = ChatterboxNanoSynthesizer::sample(logits, {0, 1, 2}, 1.0f, 0, 1.0f, 2.0f, rng);
    EXPECT_EQ(logits[0], removed);
    EXPECT_EQ(logits[1], 1.0f);
    EXPECT_EQ(logits[2], -4.0f);
    EXPECT_NE(chosen, 0);
    // Zero and negative temperatures leave the logits unscaled here, whereas the multilingual
    // sampler treats zero as a millionth.
    for (float temperature : {0.0f, -1.0f, 1.0f}) {
        std::vector<float> same = {0.25f, 3.0f};
        SplitMix64 draw(3);
        ChatterboxNanoSynthesizer::sample(same, {}, temperature, 0, 1.0f, 1.0f, draw);
        EXPECT_EQ(same, (std::vector<float>{0.25f, 3.0f})) << temperature;
    }
    std::vector<float> scaled = {0.25f, 3.0f};
    SplitMix64 draw(3);
    ChatterboxNanoSynthesizer::sample(scaled, {}, 0.5f, 0, 1.0f, 1.0f, draw);
    EXPECT_EQ(scaled, (std::vector<float>{0.5f, 6.0f}));
}

TEST(ChatterboxNanoSamplerTest, TopPRemovesTheTailAndTheDrawUsesRawWeights) {
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        // The least likely token stands first, so sorted order and index order differ and the
        // removal has to find its way back to the right index. 0.5 is below 0.7, 0.3 brings the
        // sum to 0.8, and 0.2 at index 0 goes.
        std::vector<float> logits = {std::log(0.2f), std::log(0.5f), std::log(0.3f)};
        SplitMix64 rng(seed);
        const auto chosen = ChatterboxNanoSynthesizer::sample(logits, {}, 1.0f, 0, 0.7f, 1.0f, rng);
        EXPECT_TRUE(std::isinf(logits[0]));
        EXPECT_NE(chosen, 0);
        EXPECT_EQ(rng.state, SplitMix64(seed).state + 0x9E3779B97F4A7C15ull);
    }
}

} // namespace
} // namespace korvane
