#include "platform/audio/PulseAudioCaptureEngine.h"

#include "platform/testing/AudioSignals.h"
#include "platform/testing/PulseAudioTestServer.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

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

    using Block = PulseAudioCaptureEngine::TapBlock;
    Block block() {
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
    // Without its tap, the stop need not wait for the sleeper to take the
    // rest of the ring.
    engine.removeTap();
    engine.stop();
    EXPECT_GE(calls.load(), 1);
}

// Writes samples into the server's pipe input and waits until the server
// has read them all.
class PipeFeed {
public:
    explicit PipeFeed(const std::filesystem::path& pipe) : fd_(::open(pipe.c_str(), O_WRONLY | O_CLOEXEC)) {}
    ~PipeFeed() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }
    bool write(size_t frames, int16_t value) {
        std::vector<int16_t> samples(frames, value);
        const char* bytes = reinterpret_cast<const char*>(samples.data());
        size_t left = samples.size() * sizeof(int16_t);
        while (left > 0) {
            ssize_t done = ::write(fd_, bytes, left);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) return false;
            bytes += done;
            left -= static_cast<size_t>(done);
        }
        return true;
    }
    bool waitUntilRead() const {
        auto deadline = std::chrono::steady_clock::now() + patience;
        int pending = 0;
        while (::ioctl(fd_, FIONREAD, &pending) == 0 && pending > 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return pending == 0;
    }

private:
    int fd_;
};

// A server that hangs answers nothing, also not the stop's question about
// what it still holds: the stop gives up on it and returns.
TEST(PulseAudioCaptureEngine, AStopReturnsWhileTheServerHangs) {
    PulseAudioTestServer server;
    PulseAudioCaptureEngine engine(server.address());
    TapRecord record;
    engine.installTap(1024, engine.inputFormat(), record.block());
    engine.start();
    ASSERT_TRUE(record.waitForFrames(4096)) << server.log();
    ASSERT_TRUE(server.freeze(true));
    std::promise<void> stopped;
    std::thread stopper([&] {
        engine.stop();
        stopped.set_value();
    });
    bool returned = stopped.get_future().wait_for(patience) == std::future_status::ready;
    server.freeze(false);
    stopper.join();
    EXPECT_TRUE(returned);
}

// Keeps one thread of this process nearly off the processor, as a computer
// busy with other programs keeps a program: the thread is put to the lowest
// scheduling class and shares its processor with a spinning thread.
class StarvedThread {
public:
    explicit StarvedThread(pid_t thread) : thread_(thread) {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
        int cpu = 0;
        while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
        CPU_ZERO(&only_);
        CPU_SET(cpu, &only_);
        sched_param idle{};
        if (::sched_setaffinity(thread_, sizeof only_, &only_) != 0 ||
            ::sched_setscheduler(thread_, SCHED_IDLE, &idle) != 0) {
            return;
        }
        spinner_ = std::thread([this] {
            ::sched_setaffinity(0, sizeof only_, &only_);
            while (spinning_.load(std::memory_order_relaxed)) {
            }
        });
        starved_ = true;
    }
    ~StarvedThread() { release(); }
    bool starved() const { return starved_; }
    void release() {
        if (!starved_) return;
        sched_param normal{};
        ::sched_setscheduler(thread_, SCHED_OTHER, &normal);
        spinning_ = false;
        spinner_.join();
        starved_ = false;
    }

private:
    pid_t thread_;
    cpu_set_t only_;
    std::atomic<bool> spinning_{true};
    std::thread spinner_;
    bool starved_ = false;
};

// The thread of this process that has the given name; -1 when none has.
pid_t threadNamed(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) return static_cast<pid_t>(std::stol(entry.path().filename()));
    }
    return -1;
}

// A computer too busy to keep up reads behind the sound server; the stop
// still hands over everything the server captured before it: what the
// program has not read from the server yet, what waits in the ring for the
// tap, the buffer being filled.
TEST(PulseAudioCaptureEngine, AStopHandsOverEverythingCapturedBeforeIt) {
    constexpr int rate = 16000;
    constexpr size_t leadFrames = 4000, markFrames = 8000;
    constexpr int16_t mark = 16384; // half of full scale
    PulseAudioTestServer server;
    std::filesystem::path pipe = server.addPipeSource(rate);
    ASSERT_FALSE(pipe.empty()) << server.log();
    PipeFeed feed(pipe);
    ASSERT_TRUE(feed.isOpen());

    PulseAudioCaptureEngine engine(server.address());
    AudioFormat format = engine.inputFormat();
    ASSERT_EQ(format, AudioFormat::standard(rate, 1));
    TapRecord record;
    // The tap takes its first buffer and then keeps the delivery waiting:
    // the rest piles up behind it.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool gateOpen = false;
    TapRecord::Block into = record.block();
    engine.installTap(1024, format, [&](const PcmBuffer& buffer) {
        into(buffer);
        std::unique_lock lock(gateMutex);
        gateChanged.wait(lock, [&] { return gateOpen; });
    });
    engine.start();
    ASSERT_TRUE(feed.write(leadFrames, 0));
    ASSERT_TRUE(record.waitForFrames(1)) << server.log();

    // The thread that reads from the server hardly runs while the server
    // takes the mark in.
    pid_t reader = threadNamed("velmora-pulse");
    ASSERT_GT(reader, 0);
    StarvedThread starved(reader);
    ASSERT_TRUE(starved.starved()) << std::strerror(errno);
    ASSERT_TRUE(feed.write(markFrames, mark) && feed.waitUntilRead());
    std::thread stopper([&] { engine.stop(); });
    std::this_thread::sleep_for(50ms);
    starved.release();
    {
        std::lock_guard guard(gateMutex);
        gateOpen = true;
    }
    gateChanged.notify_all();
    stopper.join();

    size_t atStop = 0;
    {
        std::lock_guard guard(record.mutex);
        size_t marked = std::count_if(record.samples.begin(), record.samples.end(),
                                      [](float sample) { return std::abs(sample - 0.5f) < 1e-3f; });
        EXPECT_EQ(marked, markFrames);
        EXPECT_GE(record.samples.size(), leadFrames + markFrames);
        for (size_t index = 0; index + 1 < record.lengths.size(); ++index) EXPECT_EQ(record.lengths[index], 1024u);
        atStop = record.samples.size();
    }
    // Nothing arrives once the stop has returned.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(record.frameCount(), atStop);
}

} // namespace
} // namespace platform::audio
