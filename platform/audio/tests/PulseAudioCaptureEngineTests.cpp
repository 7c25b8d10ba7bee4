#include "platform/audio/PulseAudioCaptureEngine.h"

#include "platform/testing/AudioSignals.h"
#include "platform/testing/PulseAudioTestServer.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform::audio {
namespace {

using namespace std::chrono_literals;
using platform::testing::PulseAudioTestServer;

// Generous: the sound server runs beside a loaded test suite.
constexpr auto patience = 30s;

// Collects what a tap receives.
struct TapRecord {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> samples;
    std::vector<uint32_t> lengths;
    std::vector<std::thread::id> threads;

    PulseAudioCaptureEngine::TapBlock block() {
        return [this](const PcmBuffer& buffer) {
            std::lock_guard guard(mutex);
            lengths.push_back(buffer.frameLength());
            threads.push_back(std::this_thread::get_id());
            const float* data = buffer.floatChannelData(0);
            samples.insert(samples.end(), data, data + buffer.frameLength());
            changed.notify_all();
        };
    }
    bool waitForFrames(size_t frames) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, patience, [&] { return samples.size() >= frames; });
    }
    size_t frameCount() {
        std::lock_guard guard(mutex);
        return samples.size();
    }
};

TEST(PulseAudioCaptureEngine, CapturesTheDefaultSourceInWholeTapBuffers) {
    PulseAudioTestServer server(440, 48000);
    PulseAudioCaptureEngine engine(server.address());
    AudioFormat format = engine.inputFormat();
    EXPECT_EQ(format, AudioFormat::standard(48000, 1));

    TapRecord record;
    engine.installTap(1024, format, record.block());
    engine.prepare();
    engine.start();
    ASSERT_TRUE(record.waitForFrames(48000)) << server.log();
    engine.removeTap();
    engine.stop();

    std::lock_guard guard(record.mutex);
    for (uint32_t length : record.lengths) EXPECT_EQ(length, 1024u);
    for (auto thread : record.threads) EXPECT_EQ(thread, record.threads.front());
    EXPECT_NE(record.threads.front(), std::this_thread::get_id());
    EXPECT_NEAR(platform::testing::peakFrequency(record.samples, 48000, 200, 1000, 5), 440, 5);
}

TEST(PulseAudioCaptureEngine, ConvertsToTheTapFormat) {
    PulseAudioTestServer server(1000, 48000);
    PulseAudioCaptureEngine engine(server.address());
    AudioFormat wanted{CommonFormat::pcmInt16, 16000, 2, true};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> left, right;
    engine.installTap(512, wanted, [&](const PcmBuffer& buffer) {
        EXPECT_EQ(buffer.format(), wanted);
        std::lock_guard guard(mutex);
        for (uint32_t i = 0; i < buffer.frameLength(); ++i) {
            left.push_back(buffer.sample(i, 0));
            right.push_back(buffer.sample(i, 1));
        }
        changed.notify_all();
    });
    engine.start();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, patience, [&] { return left.size() >= 16000; }));
    }
    engine.stop();
    std::lock_guard guard(mutex);
    EXPECT_EQ(left, right);
    EXPECT_NEAR(platform::testing::peakFrequency(left, 16000, 500, 2000, 10), 1000, 10);
}

TEST(PulseAudioCaptureEngine, WithoutAServerThereIsNoInputAndNoStart) {
    platform::testing::TemporaryDirectory tmp;
    PulseAudioCaptureEngine engine("unix:" + (tmp / "absent.sock").string());
    EXPECT_EQ(engine.inputFormat().channelCount, 0u);
    engine.installTap(1024, AudioFormat::standard(48000, 1), [](const PcmBuffer&) {});
    EXPECT_THROW(engine.start(), AudioCaptureError);
    EXPECT_THROW(engine.installTap(1024, {CommonFormat::pcmFloat64, 48000, 1, false}, nullptr), AudioCaptureError);
    EXPECT_THROW(engine.installTap(0, AudioFormat::standard(48000, 1), nullptr), AudioCaptureError);
}

TEST(PulseAudioCaptureEngine, SuspendedSourceStopsTheFlowAndRemovedSourceIsAChange) {
    PulseAudioTestServer server;
    PulseAudioCaptureEngine engine(server.address());
    std::atomic<int> changes{0};
    auto token = engine.addConfigurationChangeObserver([&] { ++changes; });
    TapRecord record;
    engine.installTap(1024, engine.inputFormat(), record.block());
    engine.start();
    ASSERT_TRUE(record.waitForFrames(4096));

    ASSERT_TRUE(server.suspendSource(true));
    // Whatever was under way when the source paused arrives soon; after that
    // nothing more does.
    std::this_thread::sleep_for(500ms);
    size_t paused = record.frameCount();
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(record.frameCount(), paused);
    EXPECT_EQ(changes.load(), 0);

    ASSERT_TRUE(server.suspendSource(false));
    ASSERT_TRUE(record.waitForFrames(paused + 4096));

    ASSERT_TRUE(server.removeSource());
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (changes.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_GE(changes.load(), 1);
    engine.removeConfigurationChangeObserver(token);
    engine.stop();
}

TEST(PulseAudioCaptureEngine, ASlowTapLosesFramesButNeverStallsTheServer) {
    PulseAudioTestServer server;
    PulseAudioCaptureEngine engine(server.address());
    std::atomic<int> calls{0};
    engine.installTap(1024, engine.inputFormat(), [&](const PcmBuffer&) {
        ++calls;
        std::this_thread::sleep_for(300ms);
    });
    engine.start();
    // Ring of two seconds: after about three, the callback has had to drop.
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (engine.droppedFrames() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_GT(engine.droppedFrames(), 0u);
    // The server is still answering while the tap sleeps.
    EXPECT_EQ(server.pactl({"info"}), 0);
    engine.stop();
    EXPECT_GE(calls.load(), 1);
}

} // namespace
} // namespace platform::audio
