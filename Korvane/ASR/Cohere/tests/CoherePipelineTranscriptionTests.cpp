/*
 * Runs the pipeline on synthetic tones against scripted encoder and decoder models, so the
 * expected tokens, text and log lines are known exactly. The fixture writes and loads a model
 * folder whose decoder emits a chosen script, and the tests pass it to transcribe for one window
 * or transcribeLong for overlapping ones. Log checks repeat the call inside captureLog, whose body
 * runs in a forked child and can't hand its results back. The merge test needs no model.
 */
#include "Korvane/ASR/Cohere/CohereAsrError.h"
#include "Korvane/ASR/Cohere/CoherePipeline.h"
#include "Korvane/ASR/Cohere/testing/ScriptedCohereModels.h"
#include "Korvane/ASR/Cohere/tests/CohereMelConfig.h"
#include "Korvane/Shared/AppLogger.h"

#include "platform/coreml/IntraOpThreads.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

namespace {

namespace fs = std::filesystem;
using korvane::CohereAsrConfig;
using korvane::CohereAsrError;
using korvane::CohereMelSpectrogram;
using korvane::CoherePipeline;
using korvane::testing::melConfig;
using korvane::testing::ScriptedCohereDecoder;
using korvane::testing::ScriptedCohereEncoder;
using platform::testing::TemporaryDirectory;
using Language = CohereAsrConfig::Language;
using Ids = std::vector<std::int64_t>;

// A 440 Hz sine at 16000 samples per second. Expected tokens come from the script, so the tests
// vary just the length.
std::vector<float> tone(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] =
            static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000));
    return samples;
}

// Messages of the pipeline's logger, and its warnings as they reach
// standard error.
struct PipelineLog {
    std::vector<std::string> messages;
    std::string standardError;
};

// The body runs in a child process, so the thread count and log level set here don't reach the
// test's own process. Returns nullopt when nothing could be captured, which callers must check
// first.
template <typename Body>
std::optional<PipelineLog> captureLog(Body body) {
    const auto capture = platform::log::testing::captureJournal([&] {
        // libtorch rebuilds its thread pool in a forked child on first use;
        // one thread keeps that simple.
        platform::coreml::setIntraOpThreadCount(1);
        korvane::AppLogger::setMinimumLevel(korvane::AppLogger::Level::debug);
        body();
    });
    if (!capture) return std::nullopt;
    PipelineLog log{{}, capture->standardError};
    for (auto entry : capture->entries)
        if (entry["LOG_CATEGORY"] == "CoherePipeline") log.messages.push_back(entry["MESSAGE"]);
    return log;
}

class CohereTranscriptionTest : public ::testing::Test {
protected:
    TemporaryDirectory folder;
    CoherePipeline pipeline{CohereMelSpectrogram(melConfig())};

    // A model set whose decoder scripts `script` with a cache of `cacheLength`.
    CoherePipeline::LoadedModels load(const Ids& script, std::int64_t cacheLength = 24) {
        // Each call gets its own numbered folder, so a second model set can't overwrite the first.
        const fs::path root = folder / std::to_string(loads_++);
        fs::create_directories(root);
        ScriptedCohereEncoder{}.write(root);
        ScriptedCohereDecoder{.cacheLength = cacheLength, .vocabularySize = 128, .script = script}.write(root);
        // This temporary stream closes at the end of the statement, so the file is complete before
        // loadModels reads it.
        std::ofstream(root / "vocab.json")
            << R"({"3": "<|endoftext|>", "40": "\u2581hel", "41": "lo", "42": "\u2581world"})";
        return CoherePipeline::loadModels(root, root, root, CoherePipeline::DecoderVariant::v3);
    }

    // Places the tokens from slot 11 on, with zeros around them: {40, 3} lands in slots 11 and 12.
    // The length must be at least 11 plus the token count, or the copy runs past the end.
    static Ids scriptOf(const Ids& tokens, std::int64_t length) {
        Ids script(static_cast<std::size_t>(length), 0);
        std::copy(tokens.begin(), tokens.end(), script.begin() + 11);
        return script;
    }

private:
    int loads_ = 0;
};

TEST_F(CohereTranscriptionTest, OneWindowBecomesText) {
    const auto models = load(scriptOf({40, 41, 42, 3}, 24));
    const auto result = pipeline.transcribe(tone(16000), models, Language::english, std::nullopt, 1.0f, 0);
    EXPECT_EQ(result.text, "hello world");
    EXPECT_EQ(result.tokenIds, (Ids{40, 41, 42}));
    EXPECT_EQ(result.cappedWindows, 0);
    EXPECT_GE(result.totalSeconds, result.encoderSeconds + result.decoderSeconds);
    EXPECT_GT(result.decoderSeconds, 0.0);
}

// 160 samples, or 10 ms, are enough for a result, while 159 raise an error instead of giving an
// empty one. The long path refuses empty audio with the same error type.
TEST_F(CohereTranscriptionTest, NeedsOneHopOfAudio) {
    const auto models = load(scriptOf({40, 3}, 24));
    try {
        pipeline.transcribe(tone(159), models, Language::english, std::nullopt, 1.0f, 0);
        ADD_FAILURE() << "transcribed 159 samples";
    } catch (const CohereAsrError& error) {
        EXPECT_EQ(error.errorDescription(), "Invalid input: Audio too short to extract mel features");
    }
    EXPECT_THROW(pipeline.transcribeLong({}, models, Language::english, std::nullopt, 1.0f, 0), CohereAsrError);
    EXPECT_EQ(pipeline.transcribe(tone(160), models, Language::english, std::nullopt, 1.0f, 0).tokenIds, Ids{40});
}

// Without a limit the budget is the cache length less the 11 leading slots: 108 - 11 = 97. A limit
// can lower it, as 50 does, but not raise it, so 200 still gives 97, and -1 counts as 0. Even with
// a budget of 0 the window counts as capped, because no end token was seen.
TEST_F(CohereTranscriptionTest, TokenBudgetFollowsTheCacheAndTheLimit) {
    // A 108-slot cache and a decoder that never ends.
    Ids script(108, 0);
    std::fill(script.begin() + 11, script.end(), 41);
    const auto models = load(script, 108);
    struct Case {
        std::optional<std::int64_t> limit;
        std::size_t tokens;
    };
    for (const auto& [limit, tokens] : {Case{std::nullopt, 97}, Case{50, 50}, Case{200, 97}, Case{0, 0}, Case{-1, 0}}) {
        // -99 marks the case without a limit, since -1 is a case of its own.
        SCOPED_TRACE(limit.value_or(-99));
        const auto result = pipeline.transcribe(tone(1600), models, Language::english, limit, 1.0f, 0);
        EXPECT_EQ(result.tokenIds, Ids(tokens, 41));
        EXPECT_EQ(result.cappedWindows, 1);
    }
    const auto log = captureLog([&] { pipeline.transcribe(tone(1600), models, Language::english, -1, 1.0f, 0); });
    if (!log) GTEST_SKIP() << "no private mount namespace for a journal socket";
    const std::string warning = "Window hit the 0-token decode cap without EOS (108-slot cache); trailing speech in "
                                "this window was dropped.";
    EXPECT_EQ(log->messages, std::vector<std::string>{warning});
    EXPECT_NE(log->standardError.find(warning), std::string::npos) << log->standardError;
}

TEST_F(CohereTranscriptionTest, OneWindowCallSaysWhenItLeavesAudioOut) {
    const auto models = load(scriptOf({40, 41, 42, 3}, 24));
    const auto sixty = tone(960000);
    const auto result = pipeline.transcribe(sixty, models, Language::english, std::nullopt, 1.0f, 0);
    EXPECT_EQ(result.tokenIds, (Ids{40, 41, 42}));
    const auto log = captureLog([&] { pipeline.transcribe(sixty, models, Language::english, std::nullopt, 1.0f, 0); });
    if (!log) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(log->messages, std::vector<std::string>{"Audio of 960000 samples is longer than the 35 s one window "
                                                      "holds (560000 samples); only the first 35 s are transcribed."});
    // Exactly 35 s says nothing.
    const auto exact = captureLog([&] { pipeline.transcribe(tone(560000), models, Language::english, 0, 1.0f, 0); });
    // The capture above worked, so a missing one here is a failure and not a reason to skip. The
    // limit of 0 forces one cap warning, which proves that logging was live.
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->messages.size(), 1u) << "only the cap warning";
}

// Windows start every 480000 samples and span up to 35 s, so neighbours overlap by 5 s. At 560001
// samples a single extra sample brings a second window, starting at 30 s. At 1100000 samples,
// 68.75 s, the third window starts at 960000 and its logged end is cut down to 68s.
TEST_F(CohereTranscriptionTest, LongAudioRunsWindowsEveryThirtySeconds) {
    const auto models = load(scriptOf({40, 41, 42, 40, 41, 3}, 24));
    struct Case {
        std::size_t samples;
        std::vector<std::string> windows;
    };
    // Exactly 560000 samples fit one window, and then no Window line is logged.
    const Case cases[] = {
        {560000, {}},
        {560001, {"Window 0 [0s, 35s)", "Window 1 [30s, 35s)"}},
        {1100000, {"Window 0 [0s, 35s)", "Window 1 [30s, 65s)", "Window 2 [60s, 68s)"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.samples);
        const auto audio = tone(test.samples);
        const auto result = pipeline.transcribeLong(audio, models, Language::english, std::nullopt, 1.0f, 0);
        // Every window decodes the same five tokens, which the merge joins.
        EXPECT_EQ(result.tokenIds, (Ids{40, 41, 42, 40, 41}));
        EXPECT_EQ(result.text, "hello world hello");
        EXPECT_EQ(result.cappedWindows, 0);
        const auto log =
            captureLog([&] { pipeline.transcribeLong(audio, models, Language::english, std::nullopt, 1.0f, 0); });
        if (!log) continue;
        std::vector<std::string> windows;
        for (const auto& message : log->messages) {
            ASSERT_TRUE(message.starts_with("Window ")) << message;
            EXPECT_NE(message.find("): 5 tokens, encoder "), std::string::npos) << message;
            EXPECT_FALSE(message.ends_with("hit cap")) << message;
            // Keeps the label up to the first closing bracket, because the timings after it vary
            // between runs.
            windows.push_back(message.substr(0, message.find(')') + 1));
        }
        EXPECT_EQ(windows, test.windows);
    }
}

// The limit of 5 applies to each window and not to the whole audio. It lies below the 24 - 11 = 13
// tokens that the cache allows, so the limit is what stops each of the three windows.
TEST_F(CohereTranscriptionTest, LongAudioCountsEveryCappedWindow) {
    Ids script(24, 0);
    std::fill(script.begin() + 11, script.end(), 41);
    const auto models = load(script);
    const auto audio = tone(1100000);
    const auto result = pipeline.transcribeLong(audio, models, Language::english, 5, 1.0f, 0);
    EXPECT_EQ(result.cappedWindows, 3);
    // Three windows of five equal tokens agree completely and merge into one.
    EXPECT_EQ(result.tokenIds, Ids(5, 41));
    const auto log = captureLog([&] { pipeline.transcribeLong(audio, models, Language::english, 5, 1.0f, 0); });
    if (!log) GTEST_SKIP() << "no private mount namespace for a journal socket";
    std::size_t capped = 0;
    for (const auto& message : log->messages) capped += message.ends_with("s, hit cap") ? 1 : 0;
    EXPECT_EQ(capped, 3u);
}

// The arguments 48 and 4 bound the distance from the seam and the shortest run. A join keeps the
// prefix through the run and the suffix after it: 1..8 and 5..10 share 5..8 and give 1..10. Three
// shared ids are too few, so 6, 7, 8 appear twice. If the run occurs twice in the prefix, the
// later one is used, which cuts less away.
TEST(CohereMerge, JoinsStreamsWhereConsecutiveWindowsAgree) {
    auto ids = [](std::int64_t from, std::int64_t to) {
        Ids result;
        for (std::int64_t id = from; id <= to; ++id) result.push_back(id);
        return result;
    };
    auto concatenated = [](Ids a, const Ids& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A run ending 38 ids before the end of a 48-id tail and 20 ids into the
    // head: 38 + 20 > 48.
    Ids farPrefix = concatenated(ids(1, 10), ids(500, 537));
    Ids farSuffix = concatenated(ids(700, 715), ids(7, 10));
    farSuffix.insert(farSuffix.end(), {800, 801});
    // The same run 38 before the end but 10 into the head (38 + 10 = 48):
    // joined, keeping the prefix up to the run and the suffix after it.
    const Ids nearSuffix = concatenated(concatenated(ids(700, 705), ids(7, 10)), {800});
    struct Case {
        const char* name;
        Ids prefix, suffix, merged;
    };
    // The near case drops 500..537 and 700..705, as both lie between the run and the seam.
    const Case cases[] = {
        {"overlap of four", ids(1, 8), ids(5, 10), ids(1, 10)},
        {"run of three", ids(1, 8), {6, 7, 8, 9}, concatenated(ids(1, 8), {6, 7, 8, 9})},
        {"the later run", {7, 8, 9, 0, 7, 8, 9, 0}, {7, 8, 9, 0, 5}, {7, 8, 9, 0, 7, 8, 9, 0, 5}},
        {"too far from the seam", farPrefix, farSuffix, concatenated(farPrefix, farSuffix)},
        {"near enough", farPrefix, nearSuffix, concatenated(ids(1, 10), {800})},
        {"empty prefix", {}, {1, 2}, {1, 2}},
        {"empty suffix", {1, 2}, {}, {1, 2}},
        {"nothing shared", {1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(CoherePipeline::mergeTokenStreams(test.prefix, test.suffix, 48, 4), test.merged);
    }
    // Streams with nothing in common are concatenated whatever the minimum
    // run: there is no run to cut the prefix at.
    EXPECT_EQ(CoherePipeline::mergeTokenStreams(Ids{1, 2, 3, 4}, Ids{5, 6}, 48, 0), (Ids{1, 2, 3, 4, 5, 6}));
    // With a minimum of 1, the single shared 4 is enough to join on.
    EXPECT_EQ(CoherePipeline::mergeTokenStreams(Ids{1, 2, 3, 4}, Ids{4, 6}, 48, 1), (Ids{1, 2, 3, 4, 6}));
}

} // namespace
