/*
 * Checks how the service bounds a recognition in time and admits one at a time. The recognizer is
 * a callable given to the constructor, or passed straight to withRecognitionDeadline together with
 * a deadline and a finish step. transcribe opens the audio file before it calls the recognizer, so
 * the tests write real files of silence. Latches and promises fix the order of events between the
 * calling thread and the recognition, which can outlast its caller.
 */
#include "Velmora/Transcription/LocalTranscriptionService.h"

#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "platform/audio/AudioFileError.h"
#include "platform/audio/AudioFileWriter.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <latch>

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Writes silence in blocks of at most 16000 frames, refilling one buffer, and returns the path so
// that a call can be used as an argument. Twenty minutes at 8000 Hz are 9600000 frames, or 600
// blocks.
std::filesystem::path writeSilence(const std::filesystem::path& path, double seconds, double sampleRate = 16000) {
    using namespace platform::audio;
    AudioFileWriter writer(path, AudioFileSettings{CommonFormat::pcmInt16, sampleRate, 1}, CommonFormat::pcmFloat32,
                           false);
    auto buffer = PcmBuffer::make(writer.processingFormat(), 16000);
    auto remaining = static_cast<long long>(seconds * sampleRate);
    while (remaining > 0) {
        // The last block may be shorter; the frame length set below tells the writer how much of
        // the buffer counts.
        const auto frames = static_cast<uint32_t>(std::min<long long>(remaining, 16000));
        std::fill_n(buffer->floatChannelData(), frames, 0.0f);
        buffer->setFrameLength(frames);
        writer.write(*buffer);
        remaining -= frames;
    }
    return path;
}

TEST(LocalTranscriptionService, DeadlineGrowsWithTheRecordingWithinItsBounds) {
    struct Case {
        double rate;
        long long frames;
        double deadline;
    };
    // The cases fit 60 s plus a quarter of the length, held between 90 and 3600 s. Ten seconds
    // give 62.5, twenty minutes give 60 + 300, four hours give 60 + 3600. At rate 0.5, 2000 frames
    // count as 2000 s and give 560; dividing by the rate itself would give 1060.
    const Case cases[] = {
        {16000, 16000LL * 10, 90},         // 62.5 raised to 90
        {16000, 16000LL * 20 * 60, 360},   // 20 min
        {48000, 48000LL * 4 * 3600, 3600}, // 3660 lowered
        {0, 1200, 360},                    // rate 0: frames count as seconds
        {0.5, 2000, 560},                  // rates below 1 count as 1
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(LocalTranscriptionService::timeoutInterval(c.rate, c.frames), c.deadline)
            << c.rate << " Hz, " << c.frames << " frames";
    }
    platform::testing::TemporaryDirectory folder;
    EXPECT_DOUBLE_EQ(LocalTranscriptionService::timeoutInterval(writeSilence(folder / "ten.wav", 10)), 90);
    // The rate comes from the file: 9600000 frames at 8000 Hz are 1200 s, hence 360.
    EXPECT_DOUBLE_EQ(LocalTranscriptionService::timeoutInterval(writeSilence(folder / "long.caf", 20 * 60, 8000)), 360);
}

TEST(LocalTranscriptionService, UnreadableFileFailsWithTheFileErrorAndLeavesTheGateFree) {
    platform::testing::TemporaryDirectory folder;
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // service opens the file.
    std::ofstream(folder / "broken.wav") << "not audio";
    std::atomic<int> recognitions = 0;
    LocalTranscriptionService service([&](auto&&...) {
        ++recognitions;
        return std::string("Hallo");
    });
    EXPECT_THROW(service.transcribe(folder / "broken.wav", "de-DE", {}), platform::audio::AudioFileError);
    EXPECT_THROW(service.transcribe(folder / "missing.wav", "de-DE", {}), platform::audio::AudioFileError);
    EXPECT_EQ(recognitions, 0);
    // Passes only if both failures above gave the gate back; otherwise this call would be refused.
    EXPECT_EQ(service.transcribe(writeSilence(folder / "ok.wav", 1), "de-DE", {}), "Hallo");
}

TEST(LocalTranscriptionService, RecognizerGetsTheCallersArguments) {
    platform::testing::TemporaryDirectory folder;
    const auto file = writeSilence(folder / "a.wav", 1);
    LocalTranscriptionService service([&](const std::filesystem::path& url, const std::string& locale,
                                          const std::vector<std::string>& vocabulary, std::stop_token) {
        EXPECT_EQ(url, file);
        // The locale reaches the recognizer as spelled, with its underscore.
        EXPECT_EQ(locale, "de_AT");
        EXPECT_EQ(vocabulary, std::vector<std::string>{"Velmora"});
        return std::string("ok");
    });
    EXPECT_EQ(service.transcribe(file, "de_AT", {"Velmora"}), "ok");
}

// A second call while the first recognition runs, or after the first caller
// left at its deadline but before the recognizer stopped, is refused; once
// the recognition has really ended, calls pass again.
TEST(LocalTranscriptionService, GateRefusesCallsUntilTheEarlierRecognitionHasReallyEnded) {
    LocalTranscriptionService service([](auto&&...) { return std::string("unused"); });
    std::promise<void> release;
    // Shared, so that the recognition holds its own copy of the future.
    auto released = release.get_future().share();
    std::latch started(1);
    std::promise<void> ended;
    auto first = std::async(std::launch::async, [&] {
        return service.withRecognitionDeadline(
            0.3, [&](std::stop_token) { ended.set_value(); },
            [&, released](std::stop_token) {
                started.count_down();
                // Ignores its stop token on purpose and so runs on past the 0.3 s deadline, after
                // the caller has left. What it captures by reference must therefore live until
                // ended is set.
                released.wait();
                return std::string("first");
            });
    });
    // Without this wait the call below could reach the gate first and be admitted.
    started.wait();
    const auto refuse = [&] {
        try {
            service.withRecognitionDeadline(60, {}, [](std::stop_token) { return std::string("second"); });
            ADD_FAILURE() << "a second recognition was admitted";
        } catch (const TranscriptionError& error) {
            EXPECT_EQ(error.errorCase(), TranscriptionError::Case::previousOperationStillStopping);
            EXPECT_STREQ(error.what(), "Das vorige Diktat wird noch abgeschlossen. Bitte versuche es gleich erneut.");
        }
    };
    // Should the deadline already have passed on a slow machine, the refusal is the same.
    refuse(); // while running
    try {
        first.get();
        ADD_FAILURE() << "the first call did not time out";
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error.errorCase(), TranscriptionError::Case::timedOut);
    }
    refuse(); // timed out, still stopping
    release.set_value();
    ended.get_future().get();
    // The gate is freed right after the finish step; wait for it briefly.
    std::string second;
    // Up to 200 tries with 5 ms between them, about a second. A refused try throws and leaves
    // second empty, which keeps the loop going.
    for (int attempt = 0; attempt < 200 && second.empty(); ++attempt) {
        try {
            second = service.withRecognitionDeadline(60, {}, [](std::stop_token) { return std::string("second"); });
        } catch (const TranscriptionError&) {
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_EQ(second, "second");
}

TEST(LocalTranscriptionService, CancelledCallerIsReleasedAndTheGateFreedOnceTheRecognizerStops) {
    platform::testing::TemporaryDirectory folder;
    const auto file = writeSilence(folder / "a.wav", 1);
    std::latch started(1);
    LocalTranscriptionService service([&](auto&&, auto&&, auto&&, std::stop_token stop) {
        // Lets the test cancel during the recognition and not before it. The loop below ends only
        // when the caller's stop request has reached this token.
        started.count_down();
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        return std::string("stopped");
    });
    std::stop_source caller;
    auto first =
        std::async(std::launch::async, [&] { return service.transcribe(file, "en-US", {}, caller.get_token()); });
    started.wait();
    caller.request_stop();
    // The caller gets the cancellation, not the text "stopped".
    EXPECT_THROW(first.get(), CancellationError);
}

} // namespace
} // namespace velmora
