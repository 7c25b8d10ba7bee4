#include "Korvane/ASR/ASRError.h"
#include "Korvane/Streaming/StreamingUnifiedAsrManager.h"
#include "Korvane/VocabularyBoosting/tests/ScriptedCtcBundle.h"
#include "StreamingTestModels.h"
#include "platform/foundation/FileContents.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using korvane::ASRError;
using korvane::StreamingUnifiedAsrManager;
using korvane::TokenTiming;
using korvane::UnifiedConfig;
using korvane::UnifiedEncoderPrecision;
using korvane::UnifiedModelFamily;
using korvane::UnifiedStreamingWindower;
using korvane::testing::CountingDecoder;
using korvane::testing::ScriptedJoint;
using korvane::testing::ScriptedJointAnswer;
using korvane::testing::ScriptedOfflineEncoder;
using korvane::testing::tokensAtFrames;
using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;
using platform::testing::TemporaryDirectory;
using Answer = std::function<ScriptedJointAnswer(std::int64_t frame, std::int64_t step)>;

using korvane::testing::buffer;
using korvane::testing::tone;
using korvane::testing::nemotron::blank;

UnifiedConfig geometry(std::int64_t chunk, std::int64_t right,
                       UnifiedModelFamily family = UnifiedModelFamily::parakeetEnglish()) {
    return UnifiedConfig(70, chunk, right, 16000, 1280, 128, 2, 640, std::nullopt, 10, true, family);
}

// Id 9 has no piece.
const std::string vocabJson =
    R"({"1": "\u2581hello", "2": "\u2581world", "3": "\u2581al", "4": "pha", "5": "s", "6": "\u2581cubernetes"})";

fs::path writeFolder(const fs::path& folder, const UnifiedConfig& config, const Answer& answer,
                     std::int64_t steps = 12) {
    return korvane::testing::writeUnifiedStreamingFolder(folder, config, answer, vocabJson, steps);
}

// One decoded window as the encoder-output callback reports it, in global
// frames.
struct Decoded {
    std::int64_t startFrame;
    std::int64_t from;
    std::int64_t to;

    bool operator==(const Decoded&) const = default;
};

class StreamingUnifiedAsrManagerTest : public ::testing::Test {
protected:
    std::unique_ptr<StreamingUnifiedAsrManager> loaded(const Answer& answer, UnifiedConfig config = geometry(13, 13)) {
        auto manager =
            std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, config, UnifiedEncoderPrecision::int8);
        manager->loadModels(writeFolder(tmp_ / ("models" + std::to_string(written_++)), config, answer));
        manager->setEncoderOutputCallback([this](const auto& outputs, auto frames, std::int64_t startFrame) {
            EXPECT_TRUE(outputs.count("encoder"));
            EXPECT_TRUE(outputs.count("encoder_length"));
            decoded_.push_back({startFrame, startFrame + frames.lowerBound, startFrame + frames.upperBound});
        });
        return manager;
    }

    std::vector<Decoded> takeDecoded() { return std::exchange(decoded_, {}); }

    TemporaryDirectory tmp_;
    int written_ = 0;
    std::vector<Decoded> decoded_;
};

TEST_F(StreamingUnifiedAsrManagerTest, WindowsWaitForTheirAudioAndHoldTheLookAheadBack) {
    auto manager = loaded(tokensAtFrames({{5, {{1, 0.9f}}}, {20, {{2, 0.8f}}}}, blank));
    EXPECT_EQ(manager->displayName(), "Parakeet Unified 0.6B (2080ms)");
    manager->appendAudio(*buffer(tone(33279)));
    manager->processBufferedAudio();
    EXPECT_EQ(manager->processedChunks(), 0);
    EXPECT_TRUE(takeDecoded().empty());

    manager->appendAudio(*buffer(tone(1)));
    manager->processBufferedAudio();
    // Of the 26 valid frames the last 13 are look-ahead.
    EXPECT_EQ(takeDecoded(), (std::vector<Decoded>{{0, 0, 13}}));
    EXPECT_EQ(manager->getPartialTranscript(), "hello");

    manager->appendAudio(*buffer(tone(16639)));
    manager->processBufferedAudio();
    EXPECT_TRUE(takeDecoded().empty());
    manager->appendAudio(*buffer(tone(1)));
    manager->processBufferedAudio();
    // The left context is not full yet: the window starts at 0 again.
    EXPECT_EQ(takeDecoded(), (std::vector<Decoded>{{0, 13, 26}}));
    EXPECT_EQ(manager->getPartialTranscript(), "hello world");
    EXPECT_EQ(manager->processedChunks(), 2);
    EXPECT_EQ(manager->windower().decodedFrames, 26);
}

TEST_F(StreamingUnifiedAsrManagerTest, SmallPiecesDecodeEveryFrameOnceAndTheBufferStaysBounded) {
    struct Case {
        std::int64_t chunk;
        std::int64_t right;
        std::size_t piece;
        std::int64_t seconds;
    };
    for (const Case& test : {Case{7, 1, 1000, 20}, Case{13, 13, 16000, 600}}) {
        const UnifiedConfig config = geometry(test.chunk, test.right);
        auto manager = loaded(tokensAtFrames({}, blank), config);
        const std::vector<float> piece = tone(test.piece);
        std::int64_t appended = 0;
        std::size_t largest = 0;
        while (appended < test.seconds * 16000) {
            manager->appendAudio(*buffer(piece));
            appended += static_cast<std::int64_t>(test.piece);
            manager->processBufferedAudio();
            const UnifiedStreamingWindower windower = manager->windower();
            // One window before the end of the last planned window, plus
            // what came after it.
            const std::int64_t bound = config.windowSamples() + (appended - windower.consumedSamples);
            EXPECT_LE(static_cast<std::int64_t>(manager->bufferedSampleCount()), bound);
            EXPECT_EQ(manager->samplesGlobalStart() + static_cast<std::int64_t>(manager->bufferedSampleCount()),
                      appended);
            largest = std::max(largest, manager->bufferedSampleCount());
        }
        // Less than a chunk waits beyond the last window.
        EXPECT_LE(largest, static_cast<std::size_t>(config.windowSamples() + config.chunkSamples()) + test.piece);
        const auto decoded = takeDecoded();
        ASSERT_FALSE(decoded.empty());
        std::int64_t next = 0;
        for (const Decoded& window : decoded) {
            EXPECT_EQ(window.from, next) << "frames skipped or decoded twice";
            // Never more than the chunk, and never reaching back into the
            // window's left context.
            EXPECT_LE(window.to - window.from, test.chunk);
            EXPECT_GE(window.from - window.startFrame, 0);
            next = window.to;
        }
        // Everything up to the look-ahead of the last window.
        EXPECT_EQ(next, manager->windower().consumedSamples / 1280 - test.right);
        EXPECT_GT(decoded.back().startFrame, 0);

        // Finishing decodes the held-back frames and the rest of the audio.
        manager->finish();
        const auto last = takeDecoded();
        ASSERT_EQ(last.size(), 1u);
        EXPECT_EQ(last[0].from, next);
        EXPECT_EQ(last[0].to, appended / 1280);
    }
}

TEST_F(StreamingUnifiedAsrManagerTest, FinishingPlansOneLastWindowWithoutLookAhead) {
    auto manager = loaded(tokensAtFrames({{3, {{1, 0.9f}}}, {14, {{2, 0.9f}}}}, blank));
    manager->appendAudio(*buffer(tone(20000)));
    // 20000 samples: 15 valid frames, all decoded.
    EXPECT_EQ(manager->finish(), "hello world");
    EXPECT_EQ(takeDecoded(), (std::vector<Decoded>{{0, 0, 15}}));
    // A finished stream plans nothing more; a second finish gives the same.
    manager->appendAudio(*buffer(tone(40000)));
    EXPECT_EQ(manager->finish(), "hello world");
    EXPECT_TRUE(takeDecoded().empty());

    // Right after a regular window that ended on the last sample.
    manager->reset();
    manager->appendAudio(*buffer(tone(33280)));
    manager->processBufferedAudio();
    EXPECT_EQ(takeDecoded(), (std::vector<Decoded>{{0, 0, 13}}));
    EXPECT_EQ(manager->finish(), "hello world");
    EXPECT_EQ(takeDecoded(), (std::vector<Decoded>{{0, 13, 26}}));

    // An empty stream plans nothing and stays open.
    manager->reset();
    EXPECT_EQ(manager->finish(), "");
    EXPECT_TRUE(takeDecoded().empty());
    manager->appendAudio(*buffer(tone(33280)));
    manager->processBufferedAudio();
    EXPECT_EQ(takeDecoded(), (std::vector<Decoded>{{0, 0, 13}}));
    EXPECT_EQ(manager->getPartialTranscript(), "hello");
}

TEST_F(StreamingUnifiedAsrManagerTest, TokensBecomeTextAndTimingsInStreamTime) {
    // Two tokens on frame 2, an id without a piece on frame 4, a word
    // split in two pieces on frames 6 and 7.
    auto manager = loaded(
        tokensAtFrames({{2, {{1, 0.9f}, {2, 0.8f}}}, {4, {{9, 0.7f}}}, {6, {{3, 0.6f}}}, {7, {{4, 0.5f}}}}, blank));
    std::vector<std::string> heard;
    manager->setPartialTranscriptCallback([&](const std::string& text) { heard.push_back(text); });
    manager->appendAudio(*buffer(tone(33280)));
    manager->processBufferedAudio();
    // Leading blank of " hello" trimmed.
    EXPECT_EQ(manager->getPartialTranscript(), "hello world alpha");
    EXPECT_EQ(heard, std::vector<std::string>{"hello world alpha"});
    EXPECT_EQ(manager->accumulatedTokenIds(), (std::vector<std::int64_t>{1, 2, 9, 3, 4}));
    const std::vector<TokenTiming> expected{{" hello", 1, 0.16, 0.16, 0.9f},
                                            {" world", 2, 0.16, 0.24, 0.8f},
                                            {" al", 3, 0.48, 0.56, 0.6f},
                                            {"pha", 4, 0.56, 0.64, 0.5f}};
    const auto timings = manager->consumeTokenTimings();
    ASSERT_EQ(timings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(timings[i].token, expected[i].token);
        EXPECT_EQ(timings[i].tokenId, expected[i].tokenId);
        EXPECT_NEAR(timings[i].startTime, expected[i].startTime, 1e-12);
        EXPECT_NEAR(timings[i].endTime, expected[i].endTime, 1e-12);
        EXPECT_FLOAT_EQ(timings[i].confidence, expected[i].confidence);
    }
    // Either call takes the timings from the other.
    EXPECT_TRUE(manager->consumeWordTimings().empty());
    EXPECT_TRUE(manager->consumeTokenTimings().empty());

    // After a reset windows and times start at 0 again.
    manager->reset();
    EXPECT_EQ(manager->getPartialTranscript(), "");
    EXPECT_TRUE(manager->accumulatedTokenIds().empty());
    takeDecoded();
    manager->appendAudio(*buffer(tone(33280)));
    manager->processBufferedAudio();
    EXPECT_EQ(takeDecoded(), (std::vector<Decoded>{{0, 0, 13}}));
    const auto words = manager->consumeWordTimings();
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].word, "hello");
    EXPECT_NEAR(words[0].startTime, 0.16, 1e-12);
    EXPECT_EQ(words[2].word, "alpha");
    EXPECT_NEAR(words[2].endTime, 0.64, 1e-12);
    EXPECT_TRUE(manager->consumeTokenTimings().empty());
}

TEST_F(StreamingUnifiedAsrManagerTest, NothingRunsWithoutModelsAndCleanupReleasesThem) {
    StreamingUnifiedAsrManager unloaded(std::nullopt, geometry(7, 1), UnifiedEncoderPrecision::int8);
    EXPECT_EQ(unloaded.displayName(), "Parakeet Unified 0.6B (640ms)");
    unloaded.appendAudio(*buffer(tone(20000)));
    EXPECT_EQ(unloaded.bufferedSampleCount(), 20000u);
    for (const auto& run : {std::function<void()>([&] { unloaded.processBufferedAudio(); }),
                            std::function<void()>([&] { unloaded.finish(); })}) {
        try {
            run();
            ADD_FAILURE() << "ran without models";
        } catch (const ASRError& error) {
            EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
        }
    }

    auto manager = loaded(tokensAtFrames({{3, {{1, 0.9f}}}}, blank));
    manager->appendAudio(*buffer(tone(33280)));
    manager->processBufferedAudio();
    manager->cleanup();
    EXPECT_EQ(manager->getPartialTranscript(), "");
    EXPECT_EQ(manager->bufferedSampleCount(), 0u);
    manager->appendAudio(*buffer(tone(33280)));
    EXPECT_THROW(manager->processBufferedAudio(), ASRError);
    manager->loadModels(tmp_ / "models0");
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "hello");
}

TEST_F(StreamingUnifiedAsrManagerTest, TheMultilingualEncoderReceivesItsPrompt) {
    const auto family = UnifiedModelFamily::nemotronMultilingual(korvane::NemotronUnifiedLanguage::de);
    const UnifiedConfig config = geometry(13, 13, family);
    StreamingUnifiedAsrManager manager(std::nullopt, config, UnifiedEncoderPrecision::int8);
    manager.loadModels(
        writeFolder(tmp_ / "multilingual", config, tokensAtFrames({{3, {{2, 0.9f}}}}, family.blankIdx())));
    EXPECT_EQ(manager.displayName(), "Nemotron Unified ASR 0.6B (de) (2080ms)");
    manager.appendAudio(*buffer(tone(20000)));
    EXPECT_EQ(manager.finish(), "world");
}

// "kubernetes" spelled from 2.2 s to 5.3 s and heard by the recognizer as
// the near miss "cubernetes" at frame 67 (5.36 s), after "hello" at frame
// 3; 120000 samples keep every window at sample 0, so frames are global.
class StreamingUnifiedVocabularyTest : public StreamingUnifiedAsrManagerTest {
protected:
    std::unique_ptr<StreamingUnifiedAsrManager> heardNearMiss() {
        return loaded(tokensAtFrames({{3, {{1, 0.9f}}}, {67, {{6, 0.5f}}}}, blank));
    }

    void configure(StreamingUnifiedAsrManager& manager) {
        manager.configureVocabularyBoosting(korvane::testing::kubernetesVocabulary(),
                                            korvane::testing::writeSpellingCtcModels(ctc_.path()), std::nullopt, {});
    }

    const std::vector<float> audio_ = korvane::testing::spelledTerm(120000, 35000);
    TemporaryDirectory ctc_;
};

TEST_F(StreamingUnifiedVocabularyTest, SegmentsAreRescoredAtTheEndOfAShortStreamWithAudioHeardSinceConfiguring) {
    struct Case {
        const char* name;
        // Samples streamed and processed before the vocabulary is set.
        std::int64_t before;
        std::string final;
        std::size_t replacements;
    };
    // After 99840 samples "cubernetes" is still look-ahead, but its audio
    // came before the vocabulary: it is committed as decoded.
    const std::vector<Case> cases{{"from the start", 0, "hello Kubernetes", 1},
                                  {"after the first window", 33280, "hello Kubernetes", 1},
                                  {"after the word's audio", 99840, "hello cubernetes", 0}};
    for (const Case& test : cases) {
        auto manager = heardNearMiss();
        std::vector<std::string> heard;
        manager->setPartialTranscriptCallback([&](const std::string& text) { heard.push_back(text); });
        const auto stream = [&](std::int64_t from, std::int64_t to) {
            for (std::int64_t at = from; at < to; at += 16640) {
                const auto end = std::min(to, at + 16640);
                manager->appendAudio(*buffer(std::vector<float>(audio_.begin() + at, audio_.begin() + end)));
                manager->processBufferedAudio();
            }
        };
        stream(0, test.before);
        const std::string earlier = manager->getPartialTranscript();
        configure(*manager);
        // The text so far stays as it was.
        EXPECT_EQ(manager->getPartialTranscript(), earlier) << test.name;
        EXPECT_EQ(manager->vocabAudioGlobalStart(), test.before) << test.name;
        stream(test.before, 120000);
        // Under 15 s of vocabulary audio nothing is rescored before finish.
        EXPECT_EQ(manager->getPartialTranscript(), "hello cubernetes") << test.name;
        EXPECT_TRUE(manager->consumeVocabularyReplacements().empty()) << test.name;

        heard.clear();
        EXPECT_EQ(manager->finish(), test.final) << test.name;
        // Only a changed segment is announced.
        if (test.replacements > 0)
            EXPECT_EQ(heard, std::vector<std::string>{test.final}) << test.name;
        else
            EXPECT_TRUE(heard.empty()) << test.name;
        const auto replacements = manager->consumeVocabularyReplacements();
        ASSERT_EQ(replacements.size(), test.replacements) << test.name;
        for (const auto& replacement : replacements) {
            EXPECT_TRUE(replacement.shouldReplace);
            EXPECT_EQ(replacement.originalWord, "cubernetes");
            EXPECT_EQ(replacement.replacementWord, "Kubernetes");
        }
        EXPECT_TRUE(manager->consumeVocabularyReplacements().empty()) << test.name;
        // Nothing pending, so no audio is kept.
        EXPECT_EQ(manager->vocabAudioSampleCount(), 0u) << test.name;

        // A reset keeps the session for the next stream.
        manager->reset();
        EXPECT_TRUE(manager->vocabularyBoostingEnabled());
        EXPECT_EQ(manager->vocabAudioGlobalStart(), 0);
        stream(0, 120000);
        EXPECT_EQ(manager->finish(), "hello Kubernetes") << test.name;
    }
}

// A word in every window once the left context is full: " hello" at the
// window's frame 75 and " world" at 76 (the step's parity tells them apart),
// so that a long stream keeps yielding words.
Answer wordsInEveryWindow() {
    return [](std::int64_t frame, std::int64_t step) {
        if (frame == 75 && step % 2 == 1) return ScriptedJointAnswer{1, 0.9f};
        if (frame == 76 && step % 2 == 0) return ScriptedJointAnswer{2, 0.9f};
        return ScriptedJointAnswer{blank};
    };
}

TEST_F(StreamingUnifiedVocabularyTest, ACommittedSegmentKeepsOneSecondBeforeTheNextPendingWord) {
    const UnifiedConfig config = geometry(13, 13);
    StreamingUnifiedAsrManager manager(std::nullopt, config, UnifiedEncoderPrecision::int8);
    manager.loadModels(writeFolder(tmp_ / "words", config, wordsInEveryWindow(), 64));
    configure(manager);
    std::vector<std::string> heard;
    manager.setPartialTranscriptCallback([&](const std::string& text) { heard.push_back(text); });

    std::vector<TokenTiming> timings;
    std::int64_t appended = 0;
    bool committed = false;
    while (appended < 320000) {
        manager.appendAudio(*buffer(std::vector<float>(16000, 0.0f)));
        appended += 16000;
        const std::size_t calls = heard.size();
        manager.processBufferedAudio();
        for (const auto& timing : manager.consumeTokenTimings()) timings.push_back(timing);
        // Silence confirms no term: a rescored segment that stays the same
        // adds no call of its own.
        EXPECT_LE(heard.size() - calls, 1u);
        if (!committed && manager.vocabAudioSampleCount() < static_cast<std::size_t>(appended)) {
            committed = true;
            EXPECT_GE(appended, 240000);
            // The last word is still pending; the audio starts 1 s before it.
            ASSERT_FALSE(timings.empty());
            const auto keepFrom = static_cast<std::int64_t>((timings.back().startTime - 1.0) * 16000);
            EXPECT_EQ(manager.vocabAudioGlobalStart(), keepFrom);
            EXPECT_EQ(manager.vocabAudioGlobalStart() + static_cast<std::int64_t>(manager.vocabAudioSampleCount()),
                      appended);
        }
    }
    EXPECT_TRUE(committed);
    std::string decoded;
    for (const auto& timing : timings) decoded += timing.token;
    EXPECT_EQ(manager.finish(), decoded.substr(1));
    EXPECT_EQ(manager.vocabAudioSampleCount(), 0u);
    EXPECT_TRUE(manager.consumeVocabularyReplacements().empty());
}

TEST_F(StreamingUnifiedVocabularyTest, HalfAnHourOfStreamHoldsNoMoreVocabularyAudioThanASegmentAndAWindow) {
    // " hello" where the decoded frames first reach frame 75; after it
    // either nothing, or "pha" and "s" in every window (the step's parity
    // tells them apart): a word without a later word start, so no segment
    // can be cut before it. That word is rescored about every 15 s, so its
    // stream is shorter; ten minutes take it through forty rescorings.
    struct Case {
        const char* name;
        Answer answer;
        std::int64_t seconds;
    };
    const std::vector<Case> cases{
        {"one word, then half an hour of silence",
         [](std::int64_t frame, std::int64_t step) {
             return frame == 75 && step == 1 ? ScriptedJointAnswer{1, 0.9f} : ScriptedJointAnswer{blank};
         },
         30 * 60},
        {"a word that never ends",
         [](std::int64_t frame, std::int64_t step) {
             if (frame == 75 && step == 1) return ScriptedJointAnswer{1, 0.9f};
             if (frame == 76 && step >= 2 && step % 2 == 0) return ScriptedJointAnswer{4, 0.9f};
             if (frame == 77 && step >= 3 && step % 2 == 1) return ScriptedJointAnswer{5, 0.9f};
             return ScriptedJointAnswer{blank};
         },
         10 * 60},
    };
    const UnifiedConfig config = geometry(13, 13);
    for (const Case& test : cases) {
        StreamingUnifiedAsrManager manager(std::nullopt, config, UnifiedEncoderPrecision::int8);
        // Steps enough for every token of the stream.
        manager.loadModels(writeFolder(tmp_ / ("long" + std::to_string(written_++)), config, test.answer, 2000));
        configure(manager);
        // 15 s for a segment and one window of 7.68 s.
        EXPECT_EQ(manager.vocabAudioLimitSamples(), 240000 + 122880) << test.name;

        const std::vector<float> second(16000, 0.0f);
        std::vector<TokenTiming> timings;
        std::size_t mostHeld = 0;
        std::size_t mostBuffered = 0;
        const std::int64_t total = test.seconds * 16000;
        for (std::int64_t appended = 0; appended < total; appended += 16000) {
            manager.appendAudio(*buffer(second));
            manager.processBufferedAudio();
            mostHeld = std::max(mostHeld, manager.vocabAudioSampleCount());
            mostBuffered = std::max(mostBuffered, manager.bufferedSampleCount());
            for (const auto& timing : manager.consumeTokenTimings()) timings.push_back(timing);
        }
        EXPECT_LE(mostHeld, static_cast<std::size_t>(manager.vocabAudioLimitSamples())) << test.name;
        EXPECT_LE(mostBuffered, static_cast<std::size_t>(config.windowSamples() + 16640)) << test.name;
        // The held audio always ends at the newest sample.
        EXPECT_EQ(manager.vocabAudioGlobalStart() + static_cast<std::int64_t>(manager.vocabAudioSampleCount()), total)
            << test.name;

        // Committed early or not, every decoded piece is in the transcript
        // once and in order (told by its length and first difference, as
        // the text is long).
        const std::string finished = manager.finish();
        for (const auto& timing : manager.consumeTokenTimings()) timings.push_back(timing);
        std::string decoded;
        for (const auto& timing : timings) decoded += timing.token;
        ASSERT_GE(decoded.size(), 6u) << test.name;
        EXPECT_EQ(decoded.substr(0, 6), " hello") << test.name;
        const std::string expected = decoded.substr(1);
        const auto difference = std::mismatch(finished.begin(), finished.end(), expected.begin(), expected.end());
        EXPECT_EQ(finished.size(), expected.size()) << test.name;
        EXPECT_TRUE(difference.first == finished.end() && difference.second == expected.end())
            << test.name << ": the texts part at " << (difference.first - finished.begin()) << ": \""
            << finished.substr(difference.first - finished.begin(), 40) << "\" against \""
            << expected.substr(difference.second - expected.begin(), 40) << "\"";
    }
}

TEST(StreamingUnifiedVocabularySegmentsTest, SegmentsEndBeforeTheLastWordStartAndUseTheirOwnTime) {
    const auto timing = [](std::string token, double start) {
        return TokenTiming{std::move(token), 1, start, start + 0.08, 1};
    };
    const std::vector<TokenTiming> timings{timing(" hel", 1.0), timing("lo", 1.08), timing(" wor", 1.6),
                                           timing("ld", 1.68)};
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(timings, false), 2u);
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut(timings, true), 4u);
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut({}, true), std::nullopt);
    // No word start after the first token: nothing is cut before the end.
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut({timing(" hel", 1.0), timing("lo", 1.08)}, false),
              std::nullopt);
    EXPECT_EQ(StreamingUnifiedAsrManager::vocabSegmentCut({timing("lo", 1.0), timing("ng", 1.08)}, false),
              std::nullopt);

    const auto local = StreamingUnifiedAsrManager::segmentLocalTimings(
        {timing(" a", 0.9), {" b", 2, 0.95, 1.04, 0.5f}, timing(" c", 1.5)}, 1.0);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].token, " c");
    EXPECT_NEAR(local[0].startTime, 0.5, 1e-12);
    EXPECT_NEAR(local[0].endTime, 0.58, 1e-12);
    const auto clamped = StreamingUnifiedAsrManager::segmentLocalTimings({{" d", 3, 2.0, 1.5, 1}}, 2.0);
    ASSERT_EQ(clamped.size(), 1u);
    EXPECT_EQ(clamped[0].endTime, 0.0);
}

} // namespace
