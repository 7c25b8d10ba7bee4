/*
 * Drives `AsrManager` with a scripted model set over generated tones and watches three outputs of
 * a transcription: its result, the window handler's calls and the progress stream. Long audio is
 * cut into windows that report to both handler and stream, while ten seconds bypass both. A test
 * takes the stream before it calls `transcribe`, because each finished or failed long
 * transcription closes its session and a later request returns a new one.
 */
#include "Korvane/ASR/AsrManager.h"
#include "Korvane/Shared/CancellationError.h"
#include "ScriptedRecognizer.h"
#include "platform/testing/AudioSignals.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using korvane::ASRConfig;
using korvane::AsrManager;
using korvane::AsrModelVersion;
using korvane::ASRResult;
using korvane::CancellationError;
using korvane::ProgressStream;
using korvane::TdtDecoderState;
using korvane::testing::helloWorldScript;
using korvane::testing::ScriptedSetSpec;
using korvane::testing::tone;
using korvane::testing::valuesToEnd;
using korvane::testing::writeScriptedSet;
using platform::testing::TemporaryDirectory;

namespace {

// Keeps the model folder, the manager reading from it and the windows it reported together.
// Members are destroyed in reverse order, so the manager is gone before its folder is. The handler
// captures `this`, so the object has to stay at the address where it was built.
struct WindowedRecognizer {
    TemporaryDirectory models;
    std::unique_ptr<AsrManager> manager;
    std::vector<AsrManager::WindowProgress> windows;

    explicit WindowedRecognizer(ScriptedSetSpec spec = {.script = helloWorldScript()}, ASRConfig config = {}) {
        manager = std::make_unique<AsrManager>(config, writeScriptedSet(models.path(), spec));
        manager->setWindowHandler([this](const AsrManager::WindowProgress& window) { windows.push_back(window); });
    }
};

} // namespace

// The transcription runs to its end on this thread before the stream is read, so the progress
// values have to be queued rather than handed over to a waiting reader.
TEST(ChunkProcessorWindowedTranscriptionTest, TwentySecondsAreDecodedInWindowsWithProgressToTheEnd) {
    WindowedRecognizer recognizer;
    const ProgressStream stream = recognizer.manager->transcriptionProgressStream();
    TdtDecoderState state(2);
    const ASRResult result = recognizer.manager->transcribe(tone(20), state);

    EXPECT_NE(result.text.find("hello world"), std::string::npos) << result.text;
    EXPECT_DOUBLE_EQ(result.duration, 20.0);
    ASSERT_TRUE(result.tokenTimings);
    EXPECT_FALSE(result.tokenTimings->empty());
    EXPECT_EQ(result.performanceMetrics, std::nullopt);
    // Long audio leaves the caller's decoder state alone.
    EXPECT_EQ(state.lastToken, std::nullopt);

    ASSERT_GE(recognizer.windows.size(), 2u);
    for (const AsrManager::WindowProgress& window : recognizer.windows) {
        // The handler learns the final window count from the first call on, not a count that grows
        // as windows are found.
        EXPECT_EQ(window.windowCount, static_cast<std::int64_t>(recognizer.windows.size()));
        if (window.index == 0) {
            EXPECT_EQ(window.text, "hello world");
        }
    }

    // 0.0 when the session opens, one fraction per window but the last,
    // then 1.0 and the end.
    const std::vector<double> progress = valuesToEnd(stream);
    // With two windows the stream holds 0.0, one fraction and 1.0, so three values. The assertion
    // also guards the calls of `front` and `back` below.
    ASSERT_EQ(progress.size(), recognizer.windows.size() + 1);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
        EXPECT_GT(progress[i], progress[i - 1]);
        EXPECT_LT(progress[i], 1.0);
    }
}

// The handler runs inside the transcription; asking its recognizer from
// there must not wait for that very transcription.
TEST(ChunkProcessorWindowedTranscriptionTest, AWindowHandlerMayAskItsOwnRecognizer) {
    // Shared with the transcription's thread, which a deadlock would leave
    // behind.
    auto recognizer = std::make_shared<WindowedRecognizer>();
    AsrManager& manager = *recognizer->manager;
    auto answers = std::make_shared<std::vector<std::string>>();
    // This replaces the handler that fills `windows`. It takes the manager by reference, since a
    // shared pointer to the recognizer, stored inside the recognizer's own manager, would keep
    // both alive forever.
    manager.setWindowHandler([&manager, answers](const AsrManager::WindowProgress& window) {
        answers->push_back(std::to_string(manager.isAvailable()) + " " + window.text);
    });
    auto finished = std::make_shared<std::promise<std::string>>();
    auto text = finished->get_future();
    std::thread transcription([recognizer, finished] {
        TdtDecoderState state(2);
        finished->set_value(recognizer->manager->transcribe(tone(20), state).text);
    });
    if (text.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        // Destroying a joinable `std::thread` ends the whole process, and `FAIL` returns from the
        // test, so the thread has to be detached first. The detached thread still owns its share
        // of the recognizer and the promise.
        transcription.detach();
        FAIL() << "the handler's call waits for the transcription it runs in";
    }
    transcription.join();
    EXPECT_NE(text.get().find("hello world"), std::string::npos);
    ASSERT_GE(answers->size(), 2u);
    // `std::to_string` turns the bool into "1" or "0", so "1 " means that the manager called
    // itself available during the transcription.
    EXPECT_EQ(answers->front().substr(0, 2), "1 ");
}

// The stop is requested before the call, so the transcription fails without depending on timing.
// The session's opening 0.0 is still delivered, then the error is thrown once, and after that the
// stream is simply at its end.
TEST(ChunkProcessorWindowedTranscriptionTest, AFailingLongTranscriptionEndsTheProgressStreamWithItsError) {
    WindowedRecognizer recognizer;
    const ProgressStream stream = recognizer.manager->transcriptionProgressStream();
    TdtDecoderState state(2);
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_THROW(recognizer.manager->transcribe(tone(20), state, std::nullopt, cancelled.get_token()),
                 CancellationError);
    EXPECT_EQ(stream.next(), 0.0);
    EXPECT_THROW(stream.next(), CancellationError);
    EXPECT_EQ(stream.next(), std::nullopt);

    // The next long transcription opens a new session.
    const ProgressStream next = recognizer.manager->transcriptionProgressStream();
    // Streams compare equal when they belong to the same session, so a failed session must not be
    // handed out again.
    EXPECT_FALSE(next == stream);
    recognizer.manager->transcribe(tone(20), state);
    EXPECT_EQ(valuesToEnd(next).back(), 1.0);
}

TEST(ChunkProcessorWindowedTranscriptionTest, TenSecondsPutNothingOnTheProgressStream) {
    WindowedRecognizer recognizer;
    const ProgressStream stream = recognizer.manager->transcriptionProgressStream();
    TdtDecoderState state(2);
    EXPECT_EQ(recognizer.manager->transcribe(tone(10), state).text, "hello world");
    EXPECT_EQ(stream.next(), 0.0);
    // The session is still open, so a plain `next` would wait for a value that never comes. With a
    // stop already requested it returns nothing at once.
    std::stop_source dontWait;
    dontWait.request_stop();
    EXPECT_EQ(stream.next(dontWait.get_token()), std::nullopt);
    EXPECT_TRUE(recognizer.manager->transcriptionProgressStream() == stream);
    EXPECT_TRUE(recognizer.windows.empty());
}

// The tone lasts 150 * 1280 / 16000 = 12 seconds, or 192000 samples. Padded to 250000 samples the
// recording is longer than one window of 239360, so it takes the windowed path, yet only one
// window is reported.
TEST(ChunkProcessorWindowedTranscriptionTest, JapaneseSpeechEndingEarlyPlansOneWindowThatSkipsMergeAndRepair) {
    WindowedRecognizer recognizer(
        {.version = AsrModelVersion::tdtJa, .script = helloWorldScript(AsrModelVersion::tdtJa)});
    // Speech up to frame 150 of 250000 samples, then silence: the trailing
    // silence is trimmed and one window (0 to 239360) covers the speech.
    std::vector<float> samples = tone(150 * 1280 / 16000.0);
    samples.resize(250000, 0.0f);
    TdtDecoderState state(2);
    const ASRResult result = recognizer.manager->transcribe(samples, state);
    EXPECT_EQ(result.text, "hello world");
    // The duration counts the trimmed silence too: 250000 / 16000 = 15.625 seconds. The window
    // ends at 187 * 0.08 = 14.96 seconds.
    EXPECT_DOUBLE_EQ(result.duration, 250000 / 16000.0);
    ASSERT_EQ(recognizer.windows.size(), 1u);
    EXPECT_DOUBLE_EQ(recognizer.windows[0].startSeconds, 0.0);
    EXPECT_DOUBLE_EQ(recognizer.windows[0].endSeconds, 187 * 0.08);
}
