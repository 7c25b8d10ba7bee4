#include "Velmora/Audio/AudioRecorder.h"

#include "AudioTestBuffers.h"
#include "RecorderTestSupport.h"

#include "platform/audio/PulseAudioCaptureEngine.h"
#include "platform/foundation/PosixError.h"
#include "platform/testing/PulseAudioTestServer.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Kind = AudioRecorderError::Kind;
using testing::generousBudget;
using testing::Inbox;
using testing::kindOf;
using testing::kindThrownBy;
using testing::readStored;

// A recorder on a private sound server whose microphone plays a sine.
struct LiveRecording {
    platform::testing::PulseAudioTestServer server{440, 48000};
    platform::testing::TemporaryDirectory tmp;
    std::filesystem::path file = tmp / "audio.partial.caf";
    std::shared_ptr<AudioRecorder> recorder =
        AudioRecorder::make(std::make_shared<platform::audio::PulseAudioCaptureEngine>(server.address()));
    Inbox<float> levels;
    Inbox<std::exception_ptr> interruptions;

    void start(std::function<void(float)> onLevel = nullptr) {
        recorder->start(file, generousBudget, onLevel ? std::move(onLevel) : levels.callback(),
                        interruptions.callback());
    }
    // Waits (generously) until `seconds` of input have been accepted.
    bool waitForCaptured(double seconds) {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (recorder->currentCapturedDuration() < seconds) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
};

TEST(AudioRecorderOnPulseAudio, TwoSecondsBecomeA16kMonoCafOfTheSine) {
    LiveRecording live;
    live.start();
    std::this_thread::sleep_for(2s);
    AudioRecordingSummary summary = live.recorder->stop();
    EXPECT_GE(summary.duration, 2.0);
    EXPECT_EQ(summary.fileURL, live.file);
    EXPECT_TRUE(live.interruptions.values().empty());
    EXPECT_GT(live.levels.count(), 10u);

    auto stored = readStored(live.file);
    EXPECT_EQ(stored.format, SF_FORMAT_CAF | SF_FORMAT_PCM_16);
    EXPECT_EQ(stored.sampleRate, 16000);
    EXPECT_EQ(stored.channels, 1);
    // About 32,000 frames; what a busy machine adds to the two seconds is
    // in the measured duration too.
    EXPECT_GE(stored.samples.size(), 28'000u);
    EXPECT_NEAR(static_cast<double>(stored.samples.size()), summary.duration * 16000, 0.3 * 16000);
    EXPECT_NEAR(platform::testing::peakFrequency(stored.samples, 16000, 100, 2000, 5), 440, 5);
}

TEST(AudioRecorderOnPulseAudio, ASuspendedSourceIsReportedAsAStall) {
    LiveRecording live;
    live.start();
    ASSERT_TRUE(live.waitForCaptured(0.3));
    auto suspendedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(live.server.suspendSource(true));
    ASSERT_TRUE(live.interruptions.waitForCount(1));
    std::chrono::duration<double> after = std::chrono::steady_clock::now() - suspendedAt;
    EXPECT_EQ(kindOf(live.interruptions.values().front()), Kind::audioStreamStalled);
    // Two seconds after the last buffer, at the next half-second tick; the
    // upper bound leaves room for a loaded machine.
    EXPECT_GE(after.count(), 1.5);
    EXPECT_LT(after.count(), 10.0);
    EXPECT_EQ(kindThrownBy([&] { live.recorder->stop(); }), Kind::audioStreamStalled);
    EXPECT_GT(readStored(live.file).samples.size(), 3000u);
}

// A muted input goes on delivering audio, all of it silence: nothing stalls,
// and the stop says that nothing was heard, with the file finished.
TEST(AudioRecorderOnPulseAudio, AMutedSourceIsHeardAsOnlySilence) {
    LiveRecording live;
    ASSERT_TRUE(live.server.muteSource(true));
    live.start();
    ASSERT_TRUE(live.waitForCaptured(0.5));
    EXPECT_EQ(kindThrownBy([&] { live.recorder->stop(); }), Kind::onlySilenceReceived);
    EXPECT_TRUE(live.interruptions.values().empty());
    EXPECT_FALSE(live.recorder->isRunning());
    const auto stored = readStored(live.file);
    EXPECT_GT(stored.samples.size(), 7000u);
    EXPECT_TRUE(std::all_of(stored.samples.begin(), stored.samples.end(), [](auto sample) { return sample == 0; }));

    // Unmuted, the next capture of the same recorder hears the sine again.
    ASSERT_TRUE(live.server.muteSource(false));
    live.start();
    ASSERT_TRUE(live.waitForCaptured(0.5));
    EXPECT_EQ(kindThrownBy([&] { live.recorder->stop(); }), std::nullopt);
}

TEST(AudioRecorderOnPulseAudio, ARemovedSourceInterruptsAndKeepsTheFile) {
    LiveRecording live;
    live.start();
    ASSERT_TRUE(live.waitForCaptured(0.5));
    ASSERT_TRUE(live.server.removeSource());
    ASSERT_TRUE(live.interruptions.waitForCount(1));
    EXPECT_EQ(kindOf(live.interruptions.values().front()), Kind::deviceConfigurationChanged);
    EXPECT_EQ(kindThrownBy([&] { live.recorder->stop(); }), Kind::deviceConfigurationChanged);
    auto stored = readStored(live.file);
    EXPECT_EQ(stored.sampleRate, 16000);
    EXPECT_GT(stored.samples.size(), 7000u);
}

TEST(AudioRecorderOnPulseAudio, ASlowWriterNeitherStallsTheServerNorTheStop) {
    LiveRecording live;
    live.start([](float) { std::this_thread::sleep_for(100ms); });
    ASSERT_TRUE(live.waitForCaptured(1.0));
    // The capture callback only copies; the server keeps answering.
    EXPECT_EQ(live.server.pactl({"info"}), 0);
    auto stopping = std::async(std::launch::async, [&] { return kindThrownBy([&] { live.recorder->stop(); }); });
    ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready) << "stop is stuck";
    auto outcome = stopping.get();
    // However far the writer fell behind, the stop ends with a file.
    EXPECT_TRUE(!outcome || outcome == Kind::writerFinishTimedOut || outcome == Kind::writerBacklogExceeded);
    EXPECT_TRUE(std::filesystem::exists(live.file));
}

TEST(AudioRecorderOnPulseAudio, NoServerMeansNoInputChannels) {
    platform::testing::TemporaryDirectory tmp;
    auto recorder = AudioRecorder::make(
        std::make_shared<platform::audio::PulseAudioCaptureEngine>("unix:" + (tmp / "none.sock").string()));
    EXPECT_EQ(kindThrownBy([&] { recorder->start(tmp / "audio.caf", generousBudget, nullptr, nullptr); }),
              Kind::noInputChannels);
    EXPECT_FALSE(recorder->isRunning());
}

// A process that has used up its descriptors cannot reach the sound server:
// the start says so, and does not blame a missing microphone; once
// descriptors are free again, the same recorder records.
TEST(AudioRecorderOnPulseAudio, NoDescriptorLeftIsNamedAsSuchNotAsAMissingMicrophone) {
    LiveRecording live;
    // The engine's and a system error's types met first, through another
    // engine of the same kind: a sanitizer's first check of a type needs a
    // descriptor of its own, of which none is left below.
    {
        platform::audio::PulseAudioCaptureEngine probe(live.server.address());
        platform::audio::AudioCaptureEngine& engine = probe;
        EXPECT_GT(engine.inputFormat().sampleRate, 0);
    }
    try {
        throw platform::foundation::PosixError(EMFILE);
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EMFILE);
    }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    }
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::dup(2)) >= 0;) taken.push_back(fd);
    int code = 0;
    try {
        live.start();
    } catch (const std::system_error& error) {
        code = error.code().value();
    } catch (...) {
        code = -1;
    }
    for (const int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(code, EMFILE);
    EXPECT_FALSE(live.recorder->isRunning());

    live.start();
    EXPECT_TRUE(live.waitForCaptured(0.5));
    live.recorder->stop();
}

} // namespace
} // namespace velmora
