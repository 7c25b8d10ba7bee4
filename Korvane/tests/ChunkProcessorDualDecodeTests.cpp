#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/AsrManager.h"
#include "Korvane/ASR/ChunkProcessor.h"
#include "Korvane/ASR/ChunkWorkerPool.h"
#include "Korvane/ASR/testing/LevelCodedFrontEnd.h"
#include "Korvane/Audio/ArrayAudioSampleSource.h"
#include "Korvane/Shared/CancellationError.h"
#include "ScriptedRecognizer.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

using korvane::ArrayAudioSampleSource;
using korvane::ASRConfig;
using korvane::ASRError;
using korvane::AsrManager;
using korvane::AsrModelVersion;
using korvane::ASRResult;
using korvane::CancellationError;
using korvane::ChunkProcessor;
using korvane::ChunkWorkerPool;
using korvane::TdtDecoderState;
using korvane::TokenVocabulary;
using korvane::testing::LevelCodedFrame;
using korvane::testing::ScriptedJointAnswer;
using korvane::testing::wordMark;
using korvane::testing::writeLevelCodedSet;
using platform::testing::TemporaryDirectory;
using Decision = ChunkProcessor::ChunkStartDecision;
using FrameLevels = std::vector<std::pair<std::int64_t, std::int64_t>>;

namespace {

using korvane::testing::frame;

const std::vector<std::string> numberWords{"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};

// Token n (1 to 9) is the word numberWords[n - 1] and sounds at level n.
TokenVocabulary numberVocabulary() {
    TokenVocabulary vocabulary;
    for (int id = 1; id <= 9; ++id) vocabulary[id] = wordMark + numberWords[static_cast<std::size_t>(id - 1)];
    return vocabulary;
}

// What the Parakeet worker program sets.
ASRConfig workerConfiguration() {
    ASRConfig config;
    config.parallelChunkConcurrency = 2;
    config.melChunkContextOverride = false;
    config.dualDecodeArbitration = true;
    config.seamTimingRealignment = true;
    return config;
}

// A recognizer that hears every sounding block as the word of its level, at
// confidence 0.9 unless the word is "nine" and `unsureOfNine` is set.
struct NumberRecognizer {
    TemporaryDirectory models;
    std::unique_ptr<AsrManager> manager;

    explicit NumberRecognizer(ASRConfig config = workerConfiguration(), AsrModelVersion version = AsrModelVersion::v3,
                              bool unsureOfNine = false) {
        const auto script = [version, unsureOfNine](const LevelCodedFrame& heard) {
            if (heard.level >= 1 && heard.level <= 9)
                return ScriptedJointAnswer{heard.level, unsureOfNine && heard.level == 9 ? 0.5f : 0.9f, 1};
            return ScriptedJointAnswer{korvane::blankId(version), 1.0f, 1};
        };
        manager = std::make_unique<AsrManager>(config,
                                               writeLevelCodedSet(models.path(), version, numberVocabulary(), script));
    }
};

// One word every `spacing` frames from frame `first` until `endFrame`
// (exclusive), the words cycling through one to nine, leaving out the
// frames in `skipped` ranges.
FrameLevels words(std::int64_t first, std::int64_t spacing, std::int64_t endFrame,
                  const std::vector<std::pair<std::int64_t, std::int64_t>>& skipped = {}) {
    FrameLevels planted;
    for (std::int64_t at = first; at < endFrame; at += spacing) {
        const bool skip = std::any_of(skipped.begin(), skipped.end(),
                                      [at](const auto& range) { return at >= range.first && at < range.second; });
        if (!skip) planted.push_back({at, static_cast<std::int64_t>(planted.size() % 9) + 1});
    }
    return planted;
}

// Each word is one block at its level followed by a soft block (0.04) that
// the model hears as silence but that still counts as speech, as a word
// fades out, so the last word of a recording is not in the last frame
// before its speech end.
std::vector<float> recordingOf(std::int64_t totalSamples, const FrameLevels& planted) {
    std::vector<std::pair<std::int64_t, float>> blocks;
    for (const auto& [at, level] : planted) {
        blocks.push_back({at, static_cast<float>(level) / 10.0f});
        blocks.push_back({at + 1, 0.04f});
    }
    return korvane::testing::levelCodedRecording(totalSamples, blocks);
}

std::string transcriptOf(const FrameLevels& planted) {
    std::string text;
    for (const auto& [at, level] : planted)
        text += (text.empty() ? "" : " ") + numberWords[static_cast<std::size_t>(level - 1)];
    return text;
}

std::vector<Decision> starts(const std::vector<std::int64_t>& frames) {
    std::vector<Decision> decisions;
    for (const std::int64_t at : frames) decisions.push_back({at * frame, false, false});
    return decisions;
}

} // namespace

TEST(DualDecodeRoadTest, AFortySecondRecordingBecomesOneTranscriptWithoutRepeatsAtTheSeams) {
    NumberRecognizer recognizer;
    // 500 frames; a word every 7 frames.
    const FrameLevels planted = words(3, 7, 496);
    std::vector<float> samples = recordingOf(40 * 16000, planted);

    std::vector<AsrManager::WindowProgress> reports;
    recognizer.manager->setWindowHandler([&](const AsrManager::WindowProgress& report) { reports.push_back(report); });
    const auto stream = recognizer.manager->transcriptionProgressStream();
    TdtDecoderState state(2);
    const ASRResult result = recognizer.manager->transcribe(samples, state);

    EXPECT_EQ(result.text, transcriptOf(planted));
    EXPECT_DOUBLE_EQ(result.duration, 40.0);
    EXPECT_NEAR(result.confidence, 0.9f, 1e-5);
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_EQ(result.tokenTimings->size(), planted.size());
    for (std::size_t i = 0; i < planted.size(); ++i) {
        // One frame of emission delay.
        EXPECT_NEAR((*result.tokenTimings)[i].startTime, static_cast<double>(planted[i].first - 1) * 0.08, 1e-9) << i;
        if (i > 0) {
            EXPECT_GE((*result.tokenTimings)[i].startTime, (*result.tokenTimings)[i - 1].startTime) << i;
        }
    }

    // Plan A has four windows here; they are reported in order, each with
    // its own words.
    ASSERT_EQ(reports.size(), 4u);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].index, static_cast<std::int64_t>(i));
        EXPECT_EQ(reports[i].windowCount, 4);
        EXPECT_FALSE(reports[i].text.empty());
        if (i > 0) {
            EXPECT_GT(reports[i].startSeconds, reports[i - 1].startSeconds);
        }
    }
    // The last window ends with the last word's fading block, at frame 495.
    EXPECT_NEAR(reports.back().endSeconds, 495 * 0.08, 1e-9);
    std::vector<double> progress;
    while (auto value = stream.next()) progress.push_back(*value);
    EXPECT_EQ(progress, (std::vector<double>{0.0, 0.25, 1.0, 1.0}));
    // The caller's decoder state is not touched on the long-audio road.
    EXPECT_EQ(state.lastToken, std::nullopt);
}

TEST(DualDecodeRoadTest, AChosenPlanLongerThanPlanAReportsProgressAgainstPlanAAndDecodesOnMemberZeroOnly) {
    NumberRecognizer recognizer;
    const std::int64_t totalFrames = 835;
    // Words everywhere but where an A window reaches past its C window, so
    // C finds more words than A (78 against 64), all of A's among them.
    const FrameLevels planted = words(5, 6, 830, {{349, 387}, {511, 567}, {673, 747}});
    const std::vector<float> samples = recordingOf(totalFrames * frame, planted);
    const ArrayAudioSampleSource source(samples);
    const ChunkProcessor processor(source, totalFrames * frame, korvane::AppLogger("ChunkProcessor"), 2.0, 1280, 0);

    ChunkProcessor::DualDecodePlans plans;
    plans.a = starts({0, 200, 380, 560});
    plans.b = plans.a;
    plans.c = starts({0, 162, 324, 486, 648});

    // Members 1 to 3 have no models: any window sent to them would fail.
    std::vector<std::unique_ptr<AsrManager>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<AsrManager>(workerConfiguration()));
    const ChunkWorkerPool pool(*recognizer.manager, std::move(idle));

    std::vector<double> progress;
    std::vector<AsrManager::WindowProgress> reports;
    recognizer.manager->setWindowHandler([&](const AsrManager::WindowProgress& report) { reports.push_back(report); });
    const ASRResult result = processor.processWithDualDecodePlans(
        *recognizer.manager, pool, plans, processor.speechEndSamples(), 2, 240000, ChunkProcessor::Clock::now(),
        [&](double fraction) { progress.push_back(fraction); }, std::nullopt);

    EXPECT_EQ(progress, (std::vector<double>{0.25, 1.0, 1.0}));
    // Plan C's spans; the last one reaches back 6 frames to fill the window
    // up to the speech end at frame 829.
    const std::vector<std::int64_t> startFrames{0, 162, 324, 486, 642};
    const std::vector<std::int64_t> endFrames{187, 349, 511, 673, 829};
    ASSERT_EQ(reports.size(), 5u);
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].index, static_cast<std::int64_t>(i));
        EXPECT_EQ(reports[i].windowCount, 5);
        EXPECT_NEAR(reports[i].startSeconds, static_cast<double>(startFrames[i]) * 0.08, 1e-9) << i;
        EXPECT_NEAR(reports[i].endSeconds, static_cast<double>(endFrames[i]) * 0.08, 1e-9) << i;
    }
    EXPECT_EQ(result.text, transcriptOf(planted));
}

TEST(DualDecodeRoadTest, TheWarmUpPlanWinsWhenItDropsUnsureWordsAndDecodesWithItsPrefix) {
    NumberRecognizer recognizer(workerConfiguration(), AsrModelVersion::v3, true);
    const std::int64_t totalFrames = 700;
    // Unsure "nine"s at the head of each A window that B, starting 20
    // frames later with a 7-frame warm-up, does not return; ordinary words
    // every 8 frames elsewhere, none where a B window reaches past its A
    // window. B keeps 65 of A's 80 tokens at a higher mean confidence.
    FrameLevels planted;
    for (const std::int64_t head : {160, 320, 480})
        for (std::int64_t at = head + 2; at < head + 20; at += 4) planted.push_back({at, 9});
    std::int64_t word = 0;
    const std::vector<std::pair<std::int64_t, std::int64_t>> skipped{
        {320, 340}, {480, 500}, {347, 360}, {507, 520}, {667, 690}};
    for (std::int64_t at = 184; at < 690; at += 8) {
        const bool skip = std::any_of(skipped.begin(), skipped.end(),
                                      [at](const auto& range) { return at >= range.first && at < range.second; });
        if (!skip) planted.push_back({at, word++ % 8 + 1});
    }
    std::sort(planted.begin(), planted.end());
    const std::vector<float> samples = recordingOf(totalFrames * frame, planted);
    const ArrayAudioSampleSource source(samples);
    const ChunkProcessor processor(source, totalFrames * frame, korvane::AppLogger("ChunkProcessor"), 2.0, 1280, 0);

    ChunkProcessor::DualDecodePlans plans;
    plans.a = starts({0, 160, 320, 480});
    plans.b = {{0, false, false}, {180 * frame, true, true}, {340 * frame, true, true}, {500 * frame, true, true}};
    plans.c = plans.a;
    std::vector<double> progress;
    std::vector<AsrManager::WindowProgress> reports;
    recognizer.manager->setWindowHandler([&](const AsrManager::WindowProgress& report) { reports.push_back(report); });
    const ASRResult result = processor.processWithDualDecodePlans(
        *recognizer.manager, ChunkWorkerPool(*recognizer.manager), plans, processor.speechEndSamples(), 2, 240000,
        ChunkProcessor::Clock::now(), [&](double fraction) { progress.push_back(fraction); }, std::nullopt);

    EXPECT_EQ(progress, (std::vector<double>{0.25, 1.0}));
    ASSERT_EQ(reports.size(), 4u);
    // Window 1 reads from 7 frames before its start; the "nine"s at frames
    // 174 and 178 in that prefix are heard but not returned.
    EXPECT_NEAR(reports[1].startSeconds, 173 * 0.08, 1e-9);
    EXPECT_NEAR(reports[1].endSeconds, 360 * 0.08, 1e-9);
    EXPECT_EQ(reports[1].text.rfind("one two three", 0), 0u) << reports[1].text;
    // Every word lies in some window of plan B.
    EXPECT_EQ(result.text, transcriptOf(planted));
}

TEST(DualDecodeRoadTest, ARecordingOfOneWindowSkipsTheProbeAndSaysSo) {
    NumberRecognizer recognizer;
    const FrameLevels planted = {{40, 3}, {10, 1}, {20, 2}};
    const std::vector<float> samples = recordingOf(200000, planted);
    const ArrayAudioSampleSource source(samples);
    const ChunkProcessor processor(source, 200000, korvane::AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    const ChunkWorkerPool pool(*recognizer.manager);

    std::vector<double> progress;
    std::optional<ASRResult> result;
    const auto run = [&] {
        result = processor.processWithDualDecodeArbitration(
            *recognizer.manager, pool, 2, 240000, AsrModelVersion::v3, ChunkProcessor::Clock::now(),
            [&](double fraction) { progress.push_back(fraction); }, std::nullopt);
    };
    const auto capture = platform::log::testing::captureJournal(run);
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_EQ(korvane::testing::journalMessages(*capture, "ChunkProcessor"),
              std::vector<std::string>{"[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) "
                                       "B/A=1.0 C/A=1.0 C-agree=1.0 -> A"});

    run();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "one two three");
    EXPECT_DOUBLE_EQ(result->duration, 12.5);
    EXPECT_EQ(progress, std::vector<double>{1.0});
}

TEST(DualDecodeRoadTest, CancellationBetweenWindowsEndsTheCall) {
    NumberRecognizer recognizer;
    const std::vector<float> samples = recordingOf(40 * 16000, words(3, 7, 496));
    const ArrayAudioSampleSource source(samples);
    const ChunkProcessor processor(source, 40 * 16000, korvane::AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    const ChunkWorkerPool pool(*recognizer.manager);
    std::stop_source stop;
    std::vector<double> progress;
    EXPECT_THROW(processor.processWithDualDecodeArbitration(
                     *recognizer.manager, pool, 2, 240000, AsrModelVersion::v3, ChunkProcessor::Clock::now(),
                     [&](double fraction) {
                         progress.push_back(fraction);
                         stop.request_stop();
                     },
                     std::nullopt, stop.get_token()),
                 CancellationError);
    // Window 0 was decoded and reported; no probe window followed.
    EXPECT_EQ(progress, std::vector<double>{0.25});
}

TEST(LongAudioFlowTest, OnlyAV3FamilyModelWithArbitrationOnAndNoMelContextTakesTheDualDecodeRoad) {
    ASRConfig melContext = workerConfiguration();
    melContext.melChunkContextOverride = true;
    ASRConfig arbitrationOff = workerConfiguration();
    arbitrationOff.dualDecodeArbitration = false;
    ASRConfig noOverride = workerConfiguration();
    noOverride.melChunkContextOverride.reset();
    struct Case {
        std::string name;
        ASRConfig config;
        AsrModelVersion version;
        bool dualDecode;
    };
    const std::vector<Case> cases{
        {"v3, worker settings", workerConfiguration(), AsrModelVersion::v3, true},
        {"ultra, no override (no mel context for v3)", noOverride, AsrModelVersion::ultra, true},
        {"tamsel3Clean", workerConfiguration(), AsrModelVersion::tamsel3Clean, true},
        {"v3 with mel context", melContext, AsrModelVersion::v3, false},
        {"v3, arbitration off", arbitrationOff, AsrModelVersion::v3, false},
        {"tdtJa", workerConfiguration(), AsrModelVersion::tdtJa, false},
    };
    const FrameLevels planted = words(3, 7, 240);
    const std::vector<float> samples = recordingOf(20 * 16000, planted);
    for (const Case& test : cases) {
        NumberRecognizer recognizer(test.config, test.version);
        TdtDecoderState state(2);
        const ASRResult result = recognizer.manager->transcribe(samples, state);
        if (test.dualDecode) {
            EXPECT_EQ(result.text, transcriptOf(planted)) << test.name;
        }

        // Only the dual-decode road probes its plans; the others decode
        // their windows in parallel.
        const auto capture = platform::log::testing::captureJournal([&] {
            // libtorch rebuilds its thread pool in a forked child on first
            // use; rebuilt here, it is not raced for by the windows that
            // decode on threads of their own.
            platform::coreml::setIntraOpThreadCount(1);
            TdtDecoderState fresh(2);
            recognizer.manager->transcribe(samples, fresh);
        });
        if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
        const std::vector<std::string> messages = korvane::testing::journalMessages(*capture, "ChunkProcessor");
        const bool probed = std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
            return message.starts_with("[dual-decode probe]");
        });
        EXPECT_EQ(probed, test.dualDecode) << test.name;
    }
}

TEST(LongAudioFlowTest, TheWorkerPoolIsTheRecognizerAndItsClonesOrNothing) {
    NumberRecognizer recognizer;
    const ArrayAudioSampleSource source(std::vector<float>(300000, 0.0f));
    const ChunkProcessor processor(source, 300000, korvane::AppLogger("ChunkProcessor"), 2.0, 1280, 0);

    EXPECT_FALSE(processor.makeWorkerPool(*recognizer.manager, 0));
    const auto alone = processor.makeWorkerPool(*recognizer.manager, 1);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->size(), 1u);
    EXPECT_EQ(&alone->member(0), recognizer.manager.get());

    const auto four = processor.makeWorkerPool(*recognizer.manager, 4);
    ASSERT_TRUE(four);
    ASSERT_EQ(four->size(), 4u);
    EXPECT_EQ(&four->member(0), recognizer.manager.get());
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_NE(&four->member(i), recognizer.manager.get());
        EXPECT_TRUE(four->member(i).isAvailable());
        EXPECT_EQ(four->member(i).vocabulary(), recognizer.manager->vocabulary());
    }
    EXPECT_THROW(four->member(4), std::out_of_range);

    // A recognizer without a model set cannot be cloned.
    AsrManager bare(workerConfiguration());
    EXPECT_FALSE(processor.makeWorkerPool(bare, 2));
    EXPECT_TRUE(processor.makeWorkerPool(bare, 1));
}
