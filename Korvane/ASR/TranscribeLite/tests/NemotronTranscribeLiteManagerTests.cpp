#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteManager.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/Audio/AudioMelSpectrogram.h"
#include "Korvane/ModelHub/Repo.h"
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/tests/FailureDescription.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "NemotronTranscribeLiteStandIns.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryDirectory;
using TimedText = NemotronTranscribeLiteManager::TimedText;
using testing::describe;

// `frames` mel frames of a tone that is loud in the first half and quiet in
// the second, so that statistics of one window differ from the whole.
std::vector<float> audioOfFrames(std::int64_t frames) {
    std::vector<float> audio(static_cast<std::size_t>(frames * 160));
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const float amplitude = i < audio.size() / 2 ? 0.5f : 0.01f;
        audio[i] = amplitude * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    }
    return audio;
}

// Channel 0 of every encoder frame: the "enc_len" of the window it came from.
std::vector<float> channelZero(const std::pair<std::vector<float>, std::int64_t>& encoded) {
    return {encoded.first.begin(), encoded.first.begin() + encoded.second};
}

std::vector<float> runOf(std::initializer_list<std::pair<float, std::int64_t>> runs) {
    std::vector<float> values;
    for (const auto& [value, count] : runs) values.insert(values.end(), static_cast<std::size_t>(count), value);
    return values;
}

class NemotronTranscribeLiteManagerTest : public ::testing::Test {
protected:
    NemotronTranscribeLiteManager makeManager(const testing::TranscribeLiteEncoderStandIn& encoder = {},
                                              std::int64_t headPositions = 1200,
                                              const std::string& headOutput = "token_ids") {
        const fs::path folder = tmp / std::to_string(folders++);
        encoder.write(folder / "coreml");
        testing::writeTranscribeLiteEchoHead(folder / "coreml", headPositions, headOutput);
        testing::writeTranscribeLiteAssets(folder, testing::transcribeLiteVocabularyJson());
        return NemotronTranscribeLiteManager(NemotronTranscribeLiteModels::load(folder));
    }

    TemporaryDirectory tmp;
    int folders = 0;
};

TEST_F(NemotronTranscribeLiteManagerTest, ShortestAudioIsOneEncoderFrameOfTwoIds) {
    auto manager = makeManager();
    const std::vector<float> tooShort(319, 0.1f);
    EXPECT_EQ(describe([&] { manager.transcribe(tooShort); }),
              "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");

    const auto encoded = manager.encode(std::vector<float>(320, 0.1f));
    EXPECT_EQ(encoded.second, 1);
    EXPECT_EQ(channelZero(encoded), std::vector<float>{1});
    // Encoder "enc_len" 1 carried through, then the head's own "enc_len" 1.
    EXPECT_EQ(manager.runCtcHead(encoded.first, encoded.second), (std::vector<std::int32_t>{1, 1}));
}

TEST_F(NemotronTranscribeLiteManagerTest, EncoderWindowsKeepTheirCoresOnly) {
    auto manager = makeManager();
    // One window [0, 4000) seen whole.
    EXPECT_EQ(channelZero(manager.encode(audioOfFrames(4000))), runOf({{500, 500}}));
    // A second window [4000, 4001) seen from 3600: 401 frames, "enc_len" 51.
    const auto encoded = manager.encode(audioOfFrames(4001));
    EXPECT_EQ(encoded.second, 501);
    EXPECT_EQ(channelZero(encoded), runOf({{501, 500}, {51, 1}}));
}

TEST_F(NemotronTranscribeLiteManagerTest, LongAudioFillsEveryEncoderFrameAndEveryCtcFrame) {
    auto manager = makeManager();
    const auto encoded = manager.encode(audioOfFrames(10000));
    ASSERT_EQ(encoded.second, 1250);
    EXPECT_EQ(channelZero(encoded), runOf({{550, 500}, {600, 500}, {300, 250}}));

    // CTC windows [0, 500) from [0, 550), [500, 1000) from [450, 1050) and
    // [1000, 1250) from [950, 1250): even frames echo the encoder window,
    // odd ones the head's own "enc_len".
    const auto ids = manager.runCtcHead(encoded.first, encoded.second);
    ASSERT_EQ(ids.size(), 2500u);
    for (std::size_t e = 0; e < 1250; ++e) {
        const std::int32_t expected = e < 500 ? 550 : e < 1000 ? 600 : 300;
        ASSERT_EQ(ids[2 * e], expected) << e;
        ASSERT_EQ(ids[2 * e + 1], expected) << e;
    }
}

TEST_F(NemotronTranscribeLiteManagerTest, NormalisationUsesTheWholeRecording) {
    auto manager = makeManager();
    const std::vector<float> audio = audioOfFrames(4001);
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-08f,
                            AudioMelSpectrogram::LogFloorMode::additive, false, testing::transcribeLiteWindow(),
                            testing::transcribeLiteFilterbank());
    const auto features = mel.computeFlatTransposed(audio, 0, AudioMelSpectrogram::PaddingMode::center, 4002);
    const auto rows = NemotronTranscribeLiteManager::normalizePerFeature(features.mel, 4002, 4001, 128);

    // Channel 1 of encoder frame e is mel bin 0 of frame 8e as the encoder
    // saw it, the last window included.
    const auto encoded = manager.encode(audio);
    for (std::int64_t e : {0, 1, 250, 499, 500}) {
        const float seen = encoded.first[static_cast<std::size_t>(encoded.second + e)];
        EXPECT_NEAR(seen, rows[static_cast<std::size_t>(8 * e)], 1e-5) << e;
    }
}

TEST(NemotronTranscribeLiteNormalisationTest, EachBinOverTheValidFramesWithTheSampleVariance) {
    // Three valid frames and a fourth left at 0; two bins, frame-major.
    const std::vector<float> frameMajor = {1, 10, 2, 10, 6, 10, 99, 99};
    const auto rows = NemotronTranscribeLiteManager::normalizePerFeature(frameMajor, 4, 3, 2);
    ASSERT_EQ(rows.size(), 8u);
    // Bin 0: mean 3, variance (4 + 1 + 9) / 2 = 7.
    const double deviation = std::sqrt(7.0) + 1e-5;
    EXPECT_FLOAT_EQ(rows[0], static_cast<float>(-2 / deviation));
    EXPECT_FLOAT_EQ(rows[1], static_cast<float>(-1 / deviation));
    EXPECT_FLOAT_EQ(rows[2], static_cast<float>(3 / deviation));
    EXPECT_EQ(rows[3], 0);
    // Bin 1 is constant: the floor keeps it finite at 0.
    EXPECT_EQ(std::vector<float>(rows.begin() + 4, rows.end()), (std::vector<float>{0, 0, 0, 0}));
}

TEST_F(NemotronTranscribeLiteManagerTest, HalfPrecisionAndIntegerStatesGiveTheSameWords) {
    auto single = makeManager();
    auto half = makeManager({.elementType = "fp16"});
    auto integer = makeManager({.elementType = "int32"});
    const std::vector<float> audio = audioOfFrames(4001);
    const auto words = single.transcribe(audio).words;
    // 501 then 51 at CTC frame 1000: "t501" and "t51".
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, "t501");
    EXPECT_EQ(words[1].text, "t51");
    EXPECT_DOUBLE_EQ(words[1].start, 1000 * 0.04);
    EXPECT_FALSE(words[1].speaker.has_value());
    EXPECT_EQ(half.transcribe(audio).words, words);
    // Neither 16- nor 32-bit float: read element by element.
    EXPECT_EQ(integer.transcribe(audio).words, words);
    const auto a = single.encode(audio), b = half.encode(audio);
    for (std::int64_t e : {0, 100, 500}) EXPECT_NEAR(a.first[a.second + e], b.first[b.second + e], 2e-2);
}

TEST_F(NemotronTranscribeLiteManagerTest, MissingAndShortOutputsAreRefused) {
    auto fewFrames = makeManager({.frames = 300});
    EXPECT_EQ(describe([&] { fewFrames.transcribe(audioOfFrames(4000)); }),
              "ASR processing failed: Encoder returned too few states: need 1280 channels and 500 frames");
    auto fewChannels = makeManager({.channels = 1000});
    EXPECT_EQ(describe([&] { fewChannels.transcribe(audioOfFrames(8)); }),
              "ASR processing failed: Encoder returned too few states: need 1280 channels and 1 frames");
    auto fewIds = makeManager({}, 1);
    EXPECT_EQ(describe([&] { fewIds.transcribe(std::vector<float>(320, 0.1f)); }),
              "ASR processing failed: CTC head returned too few token_ids: need 2");
    auto unnamedStates = makeManager({.outputName = "hidden"});
    EXPECT_EQ(describe([&] { unnamedStates.transcribe(std::vector<float>(320, 0.1f)); }),
              "ASR processing failed: Encoder returned no states");
    auto unnamedIds = makeManager({}, 1200, "ids");
    EXPECT_EQ(describe([&] { unnamedIds.transcribe(std::vector<float>(320, 0.1f)); }),
              "ASR processing failed: CTC head returned no token_ids");
    // Tables of other sizes than the front end's never reach it.
    auto models = fewIds.models();
    models.melWindow.pop_back();
    EXPECT_THROW(NemotronTranscribeLiteManager{models}, std::invalid_argument);
    // The manager stays usable.
    EXPECT_NO_THROW(fewIds.encode(std::vector<float>(320, 0.1f)));
}

TEST(NemotronTranscribeLiteGreedyWordsTest, CollapsesRepeatsAndSkipsBlanksAndSpecialPieces) {
    const std::vector<std::string> vocabulary = {"<unk>", "\u2581",  "hel",    "lo", "\u2581\u2581a",
                                                 "",      "\u2581b", "<|en|>", "x"};
    constexpr std::int32_t blank = 23862;
    struct Case {
        std::vector<std::int32_t> ids;
        std::vector<TimedText> words;
    };
    const std::vector<Case> cases = {
        {{8, 8, 8}, {{0.0, "x"}}},
        {{6, blank, 6}, {{0.0, "b"}, {0.08, "b"}}},
        {{blank, blank, blank, 1, blank, 2, 3}, {{0.12, "hello"}}},
        {{3}, {{0.0, "lo"}}},
        {{7, 0}, {}},
        {{4}, {{0.0, "a"}}},
        {{9, 100, -1, blank}, {}},
        // An empty piece opens an empty word only when there is none yet.
        {{5, 2, 6, 5, 3}, {{0.0, "hel"}, {0.08, "blo"}}},
        {{1}, {}},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(NemotronTranscribeLiteManager::greedyWords(testCase.ids, vocabulary), testCase.words)
            << ::testing::PrintToString(testCase.ids);
}

// A diarization in which `speaker` speaks in each of `frames` 10 ms frames.
NemotronTranscribeLiteManager::Diarization oneSpeaker(std::int64_t speaker, std::int64_t frames) {
    std::vector<float> probabilities(static_cast<std::size_t>(frames * 8), 0.0f);
    for (std::int64_t f = 0; f < frames; ++f) probabilities[static_cast<std::size_t>(f * 8 + speaker)] = 0.9f;
    return {probabilities, frames, 1.25};
}

TEST_F(NemotronTranscribeLiteManagerTest, SpeakersLabelTheTranscribedWords) {
    auto manager = makeManager();
    const std::vector<float> audio = audioOfFrames(4001);
    const auto plain = manager.transcribe(audio);
    ASSERT_EQ(plain.words.size(), 2u);
    // A diarization shorter than the recording is extended with its last
    // frame, so the word at 40 s still finds speaker 6.
    for (const std::int64_t frames : {std::int64_t{4001}, std::int64_t{400}}) {
        const auto result = manager.transcribeWithSpeakers(audio, [&](std::span<const float> samples, std::stop_token) {
            EXPECT_EQ(samples.size(), audio.size());
            return oneSpeaker(6, frames);
        });
        ASSERT_EQ(result.words.size(), plain.words.size());
        for (std::size_t i = 0; i < result.words.size(); ++i)
            EXPECT_EQ(result.words[i],
                      (NemotronTranscribeLiteWord{plain.words[i].text, plain.words[i].start, std::int64_t{6}}));
        EXPECT_EQ(result.durationSeconds, plain.durationSeconds);
        EXPECT_EQ(result.timings.diarizerSeconds, 1.25);
        EXPECT_GE(result.timings.totalSeconds, result.timings.encoderSeconds);
    }
}

TEST_F(NemotronTranscribeLiteManagerTest, AFailureOnEitherSideEndsTheCallWithItsOwnError) {
    auto manager = makeManager();
    // The transcription fails: the diarization is told to stop and is waited
    // for; the transcription's error comes out.
    std::atomic<bool> sawCancel = false, finished = false;
    const auto waitForCancel = [&](std::span<const float>, std::stop_token cancelled) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!cancelled.stop_requested() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawCancel = cancelled.stop_requested();
        finished = true;
        throw std::runtime_error("diarizer stopped");
        return NemotronTranscribeLiteManager::Diarization{};
    };
    EXPECT_EQ(describe([&] { manager.transcribeWithSpeakers(std::vector<float>(100, 0.1f), waitForCancel); }),
              "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
    EXPECT_TRUE(finished);
    EXPECT_TRUE(sawCancel);

    // The diarization fails: its error, once the transcription is done.
    EXPECT_EQ(describe([&] {
                  manager.transcribeWithSpeakers(
                      audioOfFrames(400),
                      [](std::span<const float>, std::stop_token) -> NemotronTranscribeLiteManager::Diarization {
                          throw std::runtime_error("diarizer model missing");
                      });
              }),
              "diarizer model missing");
}

// Whether the thread that ran a diarization had ended, up to the last
// destructor it ran, when the call that started it returned. The thread's
// last destructor waits a moment for the call to return, so a call that
// leaves the thread behind returns while the thread still runs; a call that
// waits for it returns only after that moment.
struct DiarizationThreadEnd {
    std::mutex mutex;
    std::condition_variable changed;
    bool threadEnded = false;
    bool callReturned = false;

    // Called on the diarization's thread: its end is watched from then on.
    static void watch(const std::shared_ptr<DiarizationThreadEnd>& end) {
        struct AtThreadExit {
            std::shared_ptr<DiarizationThreadEnd> end;
            ~AtThreadExit() {
                if (!end) return;
                std::unique_lock lock(end->mutex);
                end->changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return end->callReturned; });
                end->threadEnded = true;
            }
        };
        thread_local AtThreadExit atExit;
        atExit.end = end;
    }

    // Called as the call returns; whether the thread had ended by then.
    bool endedByTheReturn() {
        std::lock_guard lock(mutex);
        callReturned = true;
        changed.notify_all();
        return threadEnded;
    }
};

// The caller's stop reaches the diarization, asked while it runs or before
// the call: the call waits for the diarization's thread to end and throws
// its cancellation once the transcription is done.
TEST_F(NemotronTranscribeLiteManagerTest, TheCallersStopReachesTheDiarization) {
    auto manager = makeManager();
    const std::vector<float> audio = audioOfFrames(400);
    for (const bool stopFirst : {false, true}) {
        std::stop_source caller;
        if (stopFirst) caller.request_stop();
        std::atomic<bool> started = false, sawStop = false;
        const auto threadEnd = std::make_shared<DiarizationThreadEnd>();
        const auto untilStopped = [&](std::span<const float>,
                                      std::stop_token stop) -> NemotronTranscribeLiteManager::Diarization {
            DiarizationThreadEnd::watch(threadEnd);
            started = true;
            std::mutex lock;
            std::condition_variable_any never;
            std::unique_lock held(lock);
            never.wait_for(held, stop, std::chrono::seconds(60), [] { return false; });
            sawStop = stop.stop_requested();
            throw CancellationError();
        };
        std::string failure;
        bool endedBeforeTheReturn = false;
        std::thread call([&] {
            failure = describe([&] { manager.transcribeWithSpeakers(audio, untilStopped, caller.get_token()); });
            endedBeforeTheReturn = threadEnd->endedByTheReturn();
        });
        EXPECT_TRUE(platform::testing::eventually([&] { return started.load(); }, std::chrono::seconds(20)));
        caller.request_stop();
        call.join();
        EXPECT_TRUE(sawStop) << (stopFirst ? "stopped before the call" : "stopped during the call");
        EXPECT_TRUE(endedBeforeTheReturn) << (stopFirst ? "stopped before the call" : "stopped during the call");
        EXPECT_EQ(failure, CancellationError().localizedDescription());
    }
}

TEST_F(NemotronTranscribeLiteManagerTest, AFailedTranscriptionStopsTheDiarizersModelDownload) {
    // The diarizer's models are not cached, and the hub holds every request
    // longer than the test waits: only a stop that reaches the download lets
    // the call end with the transcription's error while it is held.
    platform::testing::LoopbackHub hub;
    testing::HubSettings settings(hub);
    settings.environment.set("XDG_DATA_HOME", (tmp / "data").string());
    hub.watchRequests("/", platform::testing::HubHold{1000, {}, 0, std::chrono::seconds(90)});
    auto manager = makeManager();

    const auto started = std::chrono::steady_clock::now();
    std::atomic<bool> returned = false;
    std::string failure;
    std::thread call([&] {
        failure = describe([&] {
            manager.transcribeWithSpeakers(std::vector<float>(100, 0.1f), platform::coreml::MLComputeUnits::cpuOnly);
        });
        returned = true;
    });
    while (!returned && std::chrono::steady_clock::now() - started < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool endedWhileHeld = returned.load();
    call.join();
    EXPECT_TRUE(endedWhileHeld) << "the diarizer's download was not stopped";
    EXPECT_EQ(failure, "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
}

} // namespace
} // namespace korvane
