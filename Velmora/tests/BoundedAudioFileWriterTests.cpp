#include "Velmora/Audio/BoundedAudioFileWriter.h"

#include "AudioTestBuffers.h"
#include "RecorderTestSupport.h"
#include "Velmora/Audio/AudioBufferPoolPolicy.h"
#include "Velmora/Audio/AudioRecorderError.h"
#include "Velmora/Audio/RecordingLock.h"

#include "platform/audio/AudioFileError.h"
#include "platform/audio/AudioFileReader.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/testing/FileSyncControl.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/Waiting.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;
using platform::testing::TemporaryDirectory;
using testing::Gate;
using testing::generousBudget;
using testing::kindOf;
using testing::readStored;
using testing::SignalSource;

const AudioFormat microphone = AudioFormat::standard(48000, 1);

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& any) {
        return any.what();
    }
}

struct Levels {
    std::mutex mutex;
    std::vector<float> values;
    BoundedAudioFileWriter::LevelCallback callback(Gate* gate = nullptr) {
        return [this, gate](float level) {
            {
                std::lock_guard guard(mutex);
                values.push_back(level);
            }
            if (gate) gate->pass();
        };
    }
    size_t count() {
        std::lock_guard guard(mutex);
        return values.size();
    }
};

std::shared_ptr<BoundedAudioFileWriter>
makeWriter(const std::filesystem::path& path, int64_t poolSize, uint32_t capacity, int64_t maximumBytes,
           BoundedAudioFileWriter::LevelCallback onLevel = nullptr,
           std::shared_ptr<platform::dispatch::Clock> clock = platform::dispatch::Clock::system(),
           std::optional<int64_t> heldBytesLimit = std::nullopt) {
    return BoundedAudioFileWriter::make(path, microphone, poolSize, capacity, maximumBytes, 5, std::move(onLevel),
                                        std::move(clock), heldBytesLimit);
}

TEST(BoundedAudioFileWriter, WritesTenSecondsOfMicrophoneAudioAs16kMonoCaf) {
    TemporaryDirectory tmp;
    auto path = tmp / "audio.partial.caf";
    auto pool = AudioBufferPoolPolicy::configuration(microphone);
    Levels levels;
    // A pool for every buffer: the test hands them over faster than real time.
    auto writer = makeWriter(path, 469, pool->frameCapacity, generousBudget, levels.callback());
    SignalSource source(1000, 48000, 48000);
    for (int i = 0; i < 469; ++i) {
        auto buffer = source.next(1024);
        ASSERT_EQ(writer->enqueue(*buffer, i % 3 == 2), nullptr);
    }
    EXPECT_NEAR(writer->capturedDuration(), 469 * 1024 / 48000.0, 1e-9);
    EXPECT_EQ(writer->finish(), nullptr);
    writer.reset();

    auto stored = readStored(path);
    EXPECT_EQ(stored.format, SF_FORMAT_CAF | SF_FORMAT_PCM_16);
    EXPECT_EQ(stored.sampleRate, 16000);
    EXPECT_EQ(stored.channels, 1);
    EXPECT_NEAR(static_cast<double>(stored.samples.size()), 469 * 1024 / 3.0, 2);
    EXPECT_DOUBLE_EQ(platform::testing::peakFrequency(stored.samples, 16000, 100, 7900, 50), 1000);
    EXPECT_EQ(levels.count(), 156u);
    std::lock_guard guard(levels.mutex);
    // A sine of amplitude 0.5 has an rms of about -9 dBFS.
    for (float level : levels.values) EXPECT_NEAR(level, (20 * std::log10(0.5 / std::sqrt(2.0)) + 60) / 60, 0.01);
}

TEST(BoundedAudioFileWriter, ByteBudgetIsKeptWithTheFirstRefusalLatched) {
    TemporaryDirectory tmp;
    SignalSource source(440, 48000, 4800);
    {
        auto writer = makeWriter(tmp / "tiny.caf", 16, 12000, 65'535);
        auto first = writer->enqueue(*source.next(1024), false);
        EXPECT_EQ(kindOf(first), AudioRecorderError::Kind::storageLimitReached);
        EXPECT_EQ(writer->finish(), first);
    }
    // Each 1024-frame buffer at 48 kHz reserves 2 × (342 + 8) = 700 bytes.
    auto writer = makeWriter(tmp / "small.caf", 16, 12000, 65'536 + 7'000);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(writer->enqueue(*source.next(1024), false), nullptr) << i;
    auto refused = writer->enqueue(*source.next(1024), false);
    EXPECT_EQ(kindOf(refused), AudioRecorderError::Kind::storageLimitReached);
    // Latched: even a buffer that would fit gets the same error.
    EXPECT_EQ(writer->enqueue(*source.next(1), false), refused);
    EXPECT_EQ(writer->finish(), refused);
    writer.reset();
    auto stored = readStored(tmp / "small.caf");
    EXPECT_NEAR(static_cast<double>(stored.samples.size()), 10 * 1024 / 3.0, 2);
    EXPECT_LE(std::filesystem::file_size(tmp / "small.caf"), 7'000 + 65'536);
}

// The sound server hands over far less than a pool buffer holds: each
// buffer is filled before the next is taken, so a stalled queue waits the
// pool's whole time; past it, what comes waits in memory up to the bound,
// and only then is refused.
TEST(BoundedAudioFileWriter, AStalledQueueFillsThePoolThenWaitsInMemoryUpToItsBound) {
    TemporaryDirectory tmp;
    Gate gate;
    gate.close();
    Levels levels;
    // Four pool buffers of 12,000 frames, and room in memory for two more.
    const int64_t twoBuffers = 2 * 12'000 * 4;
    auto writer = makeWriter(tmp / "audio.caf", 4, 12000, generousBudget, levels.callback(&gate),
                             platform::dispatch::Clock::system(), twoBuffers);
    SignalSource source(440, 48000, 4800);
    ASSERT_EQ(writer->enqueue(*source.next(1024), true), nullptr);
    ASSERT_TRUE(gate.waitUntilHeld());
    // 46 buffers of 1,024 frames fit the pool's 48,000.
    for (int i = 1; i < 46; ++i) ASSERT_EQ(writer->enqueue(*source.next(1024), false), nullptr) << i;
    EXPECT_FALSE(writer->holdsInMemory());
    // And 24 more the two buffers beyond it: 70 in all, 71,680 of 72,000 frames.
    for (int i = 46; i < 70; ++i) ASSERT_EQ(writer->enqueue(*source.next(1024), false), nullptr) << i;
    EXPECT_TRUE(writer->holdsInMemory());
    auto refused = writer->enqueue(*source.next(1024), false);
    EXPECT_EQ(describe(refused), "Der Audio-Schreibpuffer konnte 1024 Eingangsframes nicht verlustfrei übernehmen "
                                 "(Puffergröße 12000, freie Puffer 0).");
    gate.open();
    // What was accepted is still written, and the first error stays.
    EXPECT_EQ(writer->finish(), refused);
    writer.reset();
    EXPECT_NEAR(static_cast<double>(readStored(tmp / "audio.caf").samples.size()), 70 * 1024 / 3.0, 2);
}

// Once the queue has caught up, the memory beyond the pool is given back
// and the pool serves again.
TEST(BoundedAudioFileWriter, WhatWaitedInMemoryIsGivenBackOnceWritten) {
    TemporaryDirectory tmp;
    Gate gate;
    gate.close();
    const int64_t oneBuffer = 12'000 * 4;
    Levels levels;
    auto writer = makeWriter(tmp / "audio.caf", 2, 12000, generousBudget, levels.callback(&gate),
                             platform::dispatch::Clock::system(), oneBuffer);
    SignalSource source(440, 48000, 48000);
    ASSERT_EQ(writer->enqueue(*source.next(12000), true), nullptr);
    ASSERT_TRUE(gate.waitUntilHeld());
    ASSERT_EQ(writer->enqueue(*source.next(24000), false), nullptr);
    EXPECT_TRUE(writer->holdsInMemory());
    gate.open();
    EXPECT_TRUE(platform::testing::eventually([&] { return !writer->holdsInMemory(); }, 30s));
    // The pool and the bound together hold three buffers again.
    gate.close();
    ASSERT_EQ(writer->enqueue(*source.next(12000), true), nullptr);
    ASSERT_TRUE(gate.waitUntilHeld());
    EXPECT_EQ(writer->enqueue(*source.next(24000), false), nullptr);
    gate.open();
    EXPECT_EQ(writer->finish(), nullptr);
    writer.reset();
    EXPECT_NEAR(static_cast<double>(readStored(tmp / "audio.caf").samples.size()), 72000 / 3.0, 2);
}

// While the drive holds the file, what waits only grows: the notice that
// audio waits in memory comes once, as what waits passes what the pool
// holds, and stays until the file has taken it, however the conversion's
// jobs and the microphone's buffers interleave. Asked after every buffer,
// as the recorder asks, and all the while from another thread.
TEST(BoundedAudioFileWriter, WhileTheDriveHoldsTheFileAudioWaitingInMemoryIsSaidOnceAndNotTakenBack) {
    using platform::testing::FileSyncControl;
    TemporaryDirectory tmp;
    platform::testing::ScopedFileSyncControl drive;
    // Eight buffers of 12,000 frames: two seconds of the microphone.
    constexpr int64_t poolFrames = 8 * 12'000;
    SignalSource source(440, 48000, 48000);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto file = tmp / ("audio-" + std::to_string(round) + ".caf");
        auto writer = makeWriter(file, 8, 12000, generousBudget);
        FileSyncControl::holdWrites(60s, tmp.path());
        std::atomic<bool> asking{true};
        std::atomic<int> takenBackAside{0};
        std::thread aside([&] {
            bool saidOnce = false;
            while (asking) {
                const bool held = writer->holdsInMemory();
                if (saidOnce && !held) ++takenBackAside;
                saidOnce = saidOnce || held;
            }
        });
        std::vector<bool> said;
        int64_t handedIn = 0;
        int64_t firstSaidAt = 0;
        while (handedIn < 2 * poolFrames) {
            ASSERT_EQ(writer->enqueue(*source.next(1024), false), nullptr);
            handedIn += 1024;
            const bool held = writer->holdsInMemory();
            if (said.empty() || said.back() != held) said.push_back(held);
            if (held && firstSaidAt == 0) firstSaidAt = handedIn;
        }
        asking = false;
        aside.join();
        EXPECT_EQ(said, (std::vector<bool>{false, true}));
        EXPECT_EQ(takenBackAside.load(), 0);
        // What the pool holds is not said to wait beyond it.
        EXPECT_GT(firstSaidAt, poolFrames);
        EXPECT_LE(firstSaidAt, poolFrames + 1024);
        FileSyncControl::release();
        EXPECT_EQ(writer->finish(), nullptr);
        EXPECT_FALSE(writer->holdsInMemory());
    }
}

// The write calls this process has made so far, or nothing where the
// kernel does not say.
std::optional<long long> writeCallsSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "syscw:") return value;
    }
    return std::nullopt;
}

// A drive that keeps the file waiting, its reads and opens as well as its
// writes (a network home that is gone): what the microphone goes on to
// hand over waits in memory, as stored, and a copy of the recording taken
// meanwhile holds all of it, what the file took and what waits, without
// asking that drive for anything; once the drive answers, all that waited
// goes to the file in one piece (a few calls, not a few for each of the
// microphone's buffers), and the file is the same recording.
TEST(BoundedAudioFileWriter, WhatTheDriveKeepsWaitingIsCopiedWholeAndWrittenInOnePiece) {
    using platform::testing::FileSyncControl;
    TemporaryDirectory tmp;
    TemporaryDirectory elsewhere;
    platform::testing::ScopedFileSyncControl drive;
    auto writer = makeWriter(tmp / "audio.caf", 128, 12000, generousBudget);
    SignalSource source(440, 48000, 48000);
    for (int i = 0; i < 47; ++i) ASSERT_EQ(writer->enqueue(*source.next(1024), false), nullptr);
    ASSERT_TRUE(platform::testing::eventually([&] { return !writer->holdsInMemory(); }, 30s));
    std::this_thread::sleep_for(100ms);
    FileSyncControl::holdWrites(120s, tmp.path());
    // Ten seconds more, in the microphone's buffers.
    for (int i = 0; i < 470; ++i) ASSERT_EQ(writer->enqueue(*source.next(1024), false), nullptr);
    ASSERT_TRUE(platform::testing::eventually([] { return FileSyncControl::heldWritesNow() > 0; }, 30s));
    FileSyncControl::holdReads(120s, tmp.path());
    FileSyncControl::holdAccess(120s, tmp.path());
    auto copying = std::async(std::launch::async, [&] { writer->copyRecording(elsewhere / "copy.caf"); });
    // A copy that does wait goes on once the test is over, not at the hold's limit.
    const std::unique_ptr<void, void (*)(void*)> releasing(&copying, [](void*) { FileSyncControl::release(); });
    // Far longer than a copy from memory takes on the busiest machine, far
    // shorter than the hold.
    ASSERT_EQ(copying.wait_for(30s), std::future_status::ready) << "the copy waits for the drive";
    copying.get();
    EXPECT_EQ(FileSyncControl::heldReadsNow(), 0u);
    EXPECT_EQ(FileSyncControl::heldAccessesNow(), 0u);
    // All of it, but for the converter's last samples, which the end of the
    // recording gives.
    const auto copied = readStored(elsewhere / "copy.caf").samples;
    EXPECT_NEAR(static_cast<double>(copied.size()), 517 * 1024 / 3.0, 1024);

    const std::optional<long long> writesBefore = writeCallsSoFar();
    FileSyncControl::release();
    EXPECT_EQ(writer->finish(), nullptr);
    const std::optional<long long> writesAfter = writeCallsSoFar();
    // The audio library writes 8 KiB at a time, and the header once for the
    // piece: some 40 calls, where one header for each of the forty
    // quarter-second buffers waiting would double them.
    if (writesBefore && writesAfter) {
        EXPECT_LT(*writesAfter - *writesBefore, 60);
    }
    writer.reset();
    const auto stored = readStored(tmp / "audio.caf");
    EXPECT_NEAR(static_cast<double>(stored.samples.size()), 517 * 1024 / 3.0, 2);
    ASSERT_GE(stored.samples.size(), copied.size());
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), stored.samples.begin()));
}

// A drive that writes about as fast as the microphone hears: once what
// waits has passed the pool, the notice that audio waits in memory stays
// until the file is back within half the pool, not as soon as one write
// brings it just under the pool, so that it does not come and go with
// every write. The file takes what waits in pieces of at most 16 s.
TEST(BoundedAudioFileWriter, TheNoticeOfAudioWaitingInMemoryEndsOnlyOnceTheFileIsWithinHalfThePool) {
    using platform::testing::FileSyncControl;
    TemporaryDirectory tmp;
    platform::testing::ScopedFileSyncControl drive;
    // 128 buffers of 12,000 frames: 32 s of the microphone.
    auto pool = AudioBufferPoolPolicy::configuration(microphone);
    auto writer = makeWriter(tmp / "audio.caf", pool->bufferCount, pool->frameCapacity, generousBudget);
    SignalSource source(440, 48000, 48000);
    FileSyncControl::holdWrites(120s, tmp.path());
    // 40 s waiting: 8 s past the pool.
    for (int i = 0; i < 40 * 48000 / 1024; ++i) ASSERT_EQ(writer->enqueue(*source.next(1024), false), nullptr);
    ASSERT_TRUE(platform::testing::eventually([&] { return writer->holdsInMemory(); }, 30s));
    ASSERT_TRUE(platform::testing::eventually([] { return FileSyncControl::heldWritesNow() > 0; }, 30s));
    // The drive takes a little at a time until the file holds 20 s, and
    // then holds the piece it is in. What waits is looked at as each piece
    // (16.4 s at most) ends: the last one to end has as a rule brought what
    // waits under the pool (32 s), and never within its half, since at
    // least 20 s are still to come.
    constexpr std::uintmax_t twentySeconds = 20 * 16000 * 2;
    ASSERT_TRUE(platform::testing::eventually(
        [&] {
            if (FileSyncControl::heldWritesNow() > 0) FileSyncControl::letWritesThrough(8192);
            std::error_code error;
            return std::filesystem::file_size(tmp / "audio.caf", error) >= twentySeconds && !error;
        },
        30s));
    EXPECT_TRUE(writer->holdsInMemory()) << "the notice ended as soon as the file was within the pool";
    FileSyncControl::release();
    EXPECT_TRUE(platform::testing::eventually([&] { return !writer->holdsInMemory(); }, 30s));
    EXPECT_EQ(writer->finish(), nullptr);
}

// A recording kept where a growing file has no room lives in memory, within
// the bound of what a drive may keep waiting, and its file is made and
// written whole when it finishes: nothing is there before, everything after.
TEST(BoundedAudioFileWriter, ARecordingWhoseFileComesAtTheEndIsWrittenWholeWhenItFinishes) {
    TemporaryDirectory tmp;
    TemporaryDirectory elsewhere;
    auto pool = AudioBufferPoolPolicy::configuration(microphone);
    auto writer = BoundedAudioFileWriter::make(tmp / "kept.caf", microphone, pool->bufferCount, pool->frameCapacity,
                                               generousBudget, 5, nullptr, platform::dispatch::Clock::system(),
                                               std::nullopt, true);
    SignalSource source(1000, 48000, 48000);
    // Forty seconds: more than the pool holds.
    for (int i = 0; i < 40 * 48000 / 1024; ++i) ASSERT_EQ(writer->enqueue(*source.next(1024), false), nullptr);
    ASSERT_TRUE(platform::testing::eventually([&] { return writer->holdsInMemory(); }, 30s));
    EXPECT_FALSE(std::filesystem::exists(tmp / "kept.caf"));
    writer->copyRecording(elsewhere / "copy.caf");
    EXPECT_NEAR(static_cast<double>(readStored(elsewhere / "copy.caf").samples.size()), 1875 * 1024 / 3.0, 1024);
    EXPECT_EQ(writer->finish(), nullptr);
    writer.reset();
    const auto stored = readStored(tmp / "kept.caf");
    EXPECT_NEAR(static_cast<double>(stored.samples.size()), 1875 * 1024 / 3.0, 2);
    EXPECT_DOUBLE_EQ(platform::testing::peakFrequency(stored.samples, 16000, 100, 7900, 50), 1000);
}

TEST(BoundedAudioFileWriter, ALongBufferIsSplitIntoPoolSizedJobsWithOneLevel) {
    TemporaryDirectory tmp;
    SignalSource source(440, 48000, 48000);
    {
        Levels levels;
        auto writer = makeWriter(tmp / "split.caf", 3, 12000, generousBudget, levels.callback());
        ASSERT_EQ(writer->enqueue(*source.next(30000), true), nullptr);
        EXPECT_EQ(writer->finish(), nullptr);
        EXPECT_EQ(levels.count(), 1u);
    }
    auto stored = readStored(tmp / "split.caf");
    EXPECT_NEAR(static_cast<double>(stored.samples.size()), 10000, 2);
    EXPECT_NEAR(platform::testing::peakFrequency(stored.samples, 16000, 100, 2000, 10), 440, 10);

    // Nothing may wait beyond the pool here.
    auto writer =
        makeWriter(tmp / "too-few.caf", 2, 12000, generousBudget, nullptr, platform::dispatch::Clock::system(), 0);
    EXPECT_EQ(describe(writer->enqueue(*source.next(30000), true)),
              "Der Audio-Schreibpuffer konnte 30000 Eingangsframes nicht verlustfrei übernehmen (Puffergröße 12000, "
              "freie Puffer 2).");
}

TEST(BoundedAudioFileWriter, FinishWaitsFiveSecondsThenTheQueueDrainsOnItsOwn) {
    TemporaryDirectory tmp;
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    Gate gate;
    gate.close();
    Levels levels;
    auto path = tmp / "audio.partial.caf";
    auto writer = makeWriter(path, 16, 12000, generousBudget, levels.callback(&gate), clock);
    SignalSource source(1000, 48000, 48000);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(writer->enqueue(*source.next(1024), i == 0), nullptr);
    ASSERT_TRUE(gate.waitUntilHeld());

    double started = clock->uptime();
    auto finishing = std::async(std::launch::async, [&] { return writer->finish(); });
    ASSERT_TRUE(clock->waitForWaiter(started + 5));
    clock->advance(4.9);
    EXPECT_EQ(finishing.wait_for(50ms), std::future_status::timeout);
    clock->advance(0.1);
    EXPECT_EQ(kindOf(finishing.get()), AudioRecorderError::Kind::writerFinishTimedOut);
    // Dropped once finishing has begun.
    EXPECT_EQ(writer->enqueue(*source.next(1024), true), nullptr);

    clock->advance(1.0);
    std::promise<std::exception_ptr> drained;
    writer->notifyWhenDrained([&](std::exception_ptr error) { drained.set_value(error); });
    auto drainResult = drained.get_future();
    EXPECT_EQ(drainResult.wait_for(50ms), std::future_status::timeout);
    gate.open();
    ASSERT_EQ(drainResult.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(drainResult.get(), nullptr);
    EXPECT_NEAR(writer->capturedDuration(), 10 * 1024 / 48000.0, 1e-9);
    writer.reset();

    auto stored = readStored(path);
    EXPECT_EQ(stored.format, SF_FORMAT_CAF | SF_FORMAT_PCM_16);
    EXPECT_NEAR(static_cast<double>(stored.samples.size()), 10 * 1024 / 3.0, 2);
    EXPECT_EQ(levels.count(), 1u);
}

// A drive that stops answering once all of the recording is on it: closing
// the file writes its header once more, so the finish waits for that within
// its bound as for any write, and letting go of the writer never waits for
// the drive. Once the drive answers, the file is closed and whole.
TEST(BoundedAudioFileWriter, ADriveThatStopsAnsweringAsTheFileClosesHoldsTheFinishOnlyWithinItsBound) {
    using platform::testing::FileSyncControl;
    TemporaryDirectory tmp;
    platform::testing::ScopedFileSyncControl drive;
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    const auto path = tmp / "audio.caf";
    // Input at the stored rate: nothing is left in the converter for the
    // finish to write, so the close is the only write after the hold.
    auto writer = BoundedAudioFileWriter::make(path, AudioFormat::standard(16000, 1), 16, 4096, generousBudget, 5,
                                               nullptr, clock);
    SignalSource source(440, 16000, 16000);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(writer->enqueue(*source.next(1024), false), nullptr);
    ASSERT_TRUE(platform::testing::eventually(
        [&] {
            try {
                return readStored(path).samples.size() == 10 * 1024;
            } catch (...) {
                return false;
            }
        },
        30s));
    FileSyncControl::holdWrites(120s, tmp.path());
    const std::unique_ptr<void, void (*)(void*)> releasing(&writer, [](void*) { FileSyncControl::release(); });

    const double started = clock->uptime();
    auto finishing = std::async(std::launch::async, [&] { return writer->finish(); });
    ASSERT_TRUE(clock->waitForWaiter(started + 5)) << "the finish did not wait for the close";
    clock->advance(5);
    ASSERT_EQ(finishing.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(kindOf(finishing.get()), AudioRecorderError::Kind::writerFinishTimedOut);
    std::promise<std::exception_ptr> drained;
    writer->notifyWhenDrained([&](std::exception_ptr error) { drained.set_value(error); });
    auto letGo = std::async(std::launch::async, [&] { writer.reset(); });
    ASSERT_EQ(letGo.wait_for(30s), std::future_status::ready) << "letting go of the writer waits for the drive";

    FileSyncControl::release();
    auto drainResult = drained.get_future();
    ASSERT_EQ(drainResult.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(drainResult.get(), nullptr);
    EXPECT_EQ(readStored(path).samples.size(), 10u * 1024);
}

TEST(BoundedAudioFileWriter, ABufferOfTheWrongLayoutIsRefusedAndUndone) {
    TemporaryDirectory tmp;
    auto writer = makeWriter(tmp / "audio.caf", 4, 12000, 65'536 + 700);
    auto stereo = PcmBuffer::make(AudioFormat::standard(48000, 2), 1024);
    stereo->setFrameLength(1024);
    auto refused = writer->enqueue(*stereo, true);
    EXPECT_EQ(describe(refused), "Audio konnte nicht sicher gespeichert werden: Ungültiges Audiopuffer-Layout");
    EXPECT_EQ(writer->capturedDuration(), 0);
    EXPECT_EQ(writer->enqueue(*SignalSource(440, 48000, 1024).next(1024), false), refused);
    EXPECT_EQ(writer->finish(), refused);
}

TEST(BoundedAudioFileWriter, ConstructionFailures) {
    TemporaryDirectory tmp;
    auto kindThrown = [](auto&& make) -> std::string {
        try {
            make();
            return "nothing";
        } catch (const AudioRecorderError& error) {
            return error.localizedDescription();
        } catch (const platform::audio::AudioFileError&) {
            return "platform file error";
        }
    };
    EXPECT_EQ(kindThrown([&] { makeWriter(tmp / "a.caf", 0, 12000, generousBudget); }),
              AudioRecorderError::audioBufferAllocationFailed().localizedDescription());
    EXPECT_EQ(kindThrown([&] { makeWriter(tmp / "b.caf", 4, 0, generousBudget); }),
              AudioRecorderError::audioBufferAllocationFailed().localizedDescription());
    EXPECT_EQ(kindThrown([&] { makeWriter(tmp / "missing" / "c.caf", 4, 12000, generousBudget); }),
              "platform file error");
    EXPECT_EQ(kindThrown([&] {
                  BoundedAudioFileWriter::make(tmp / "d.caf", AudioFormat::standard(0, 1), 4, 12000, generousBudget, 5,
                                               nullptr);
              }),
              AudioRecorderError::unsupportedStorageFormat().localizedDescription());
}

// The folder of the file is locked from the file's creation until its
// writing is over, however it ends: finished, refused, drained after a
// finish that ran out of time, or dropped.
TEST(BoundedAudioFileWriter, TheFolderIsLockedWhileTheRecordingIsWritten) {
    enum class Ending { finished, refusedThenFinished, drainedAfterTimeOut, dropped };
    struct Case {
        const char* name;
        Ending ending;
    };
    const Case cases[] = {
        {"finished", Ending::finished},
        {"refused, then finished", Ending::refusedThenFinished},
        {"drained after a finish that ran out of time", Ending::drainedAfterTimeOut},
        {"dropped without a finish", Ending::dropped},
    };
    const auto lockedElsewhere = [](const std::filesystem::path& folder) {
        bool held = false;
        return !RecordingLock::tryTake(folder, &held) && held;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory tmp;
        auto clock = std::make_shared<platform::dispatch::ManualClock>();
        Gate gate;
        if (c.ending == Ending::drainedAfterTimeOut) gate.close();
        Levels levels;
        auto writer = makeWriter(tmp / "audio.partial.caf", 16, 12000,
                                 c.ending == Ending::refusedThenFinished ? 65'536 + 100 : generousBudget,
                                 levels.callback(&gate), clock);
        EXPECT_TRUE(lockedElsewhere(tmp.path()));
        SignalSource source(1000, 48000, 48000);
        const auto queued = writer->enqueue(*source.next(1024), true);
        EXPECT_EQ(queued != nullptr, c.ending == Ending::refusedThenFinished);
        switch (c.ending) {
        case Ending::finished:
        case Ending::refusedThenFinished:
            writer->finish();
            break;
        case Ending::drainedAfterTimeOut: {
            ASSERT_TRUE(gate.waitUntilHeld());
            const double started = clock->uptime();
            auto finishing = std::async(std::launch::async, [&] { return writer->finish(); });
            ASSERT_TRUE(clock->waitForWaiter(started + 5));
            clock->advance(5);
            EXPECT_EQ(kindOf(finishing.get()), AudioRecorderError::Kind::writerFinishTimedOut);
            // The queue still writes.
            EXPECT_TRUE(lockedElsewhere(tmp.path()));
            std::promise<void> drained;
            writer->notifyWhenDrained([&](std::exception_ptr) { drained.set_value(); });
            gate.open();
            ASSERT_EQ(drained.get_future().wait_for(30s), std::future_status::ready);
            break;
        }
        case Ending::dropped:
            // Its last queued buffer holds it until it is written.
            writer.reset();
            EXPECT_TRUE(platform::testing::eventually([&] { return !lockedElsewhere(tmp.path()); }, 30s));
            break;
        }
        EXPECT_FALSE(lockedElsewhere(tmp.path()));
        EXPECT_TRUE(RecordingLock::tryTake(tmp.path()));
    }
}

// A writer let go by its owner still writes what it was given, but reports
// no level once that is done: letting it go on another thread waits for a
// level being reported, and one let go in its own callback reports no other.
TEST(BoundedAudioFileWriter, AWriterLetGoReportsNoMoreLevels) {
    enum class LetGo { onAnotherThread, inTheCallback };
    for (const LetGo letGo : {LetGo::onAnotherThread, LetGo::inTheCallback}) {
        SCOPED_TRACE(letGo == LetGo::onAnotherThread ? "on another thread" : "in the callback");
        TemporaryDirectory tmp;
        const auto path = tmp / "audio.partial.caf";
        Gate gate;
        gate.close();
        std::atomic<int> reported{0};
        std::atomic<bool> released{false};
        std::atomic<int> reportedAfterRelease{0};
        std::shared_ptr<BoundedAudioFileWriter> writer;
        writer = makeWriter(path, 16, 12000, generousBudget, [&](float) {
            if (released) ++reportedAfterRelease;
            if (reported++ > 0) return;
            gate.pass();
            if (letGo == LetGo::inTheCallback) {
                writer.reset();
                released = true;
            }
        });
        SignalSource source(1000, 48000, 48000);
        ASSERT_EQ(writer->enqueue(*source.next(1024), true), nullptr);
        ASSERT_EQ(writer->enqueue(*source.next(1024), true), nullptr);
        ASSERT_TRUE(gate.waitUntilHeld());
        if (letGo == LetGo::onAnotherThread) {
            auto release = std::async(std::launch::async, [&] {
                writer.reset();
                released = true;
            });
            EXPECT_EQ(release.wait_for(100ms), std::future_status::timeout) << "let go while a level was reported";
            gate.open();
            release.get();
        } else {
            gate.open();
        }
        // Its last job lets the folder go.
        EXPECT_TRUE(platform::testing::eventually(
            [&] {
                bool held = false;
                return RecordingLock::tryTake(tmp.path(), &held) || !held;
            },
            30s));
        // Let go on another thread, the second level may come while the
        // first call returns and the letting go still waits: never after.
        if (letGo == LetGo::inTheCallback) {
            EXPECT_EQ(reported, 1);
        }
        EXPECT_EQ(reportedAfterRelease, 0);
        EXPECT_GT(readStored(path).samples.size(), 1024u / 3) << "the second buffer was not written";
    }
}

// The recording must survive the process dying in the middle of it.
TEST(BoundedAudioFileWriter, KilledMidRecordingLeavesAReadableFile) {
    TemporaryDirectory tmp;
    auto path = tmp / "audio.partial.caf";
    std::string program = RECORDING_WRITER_CHILD;
    std::string target = path.string();
    char* argv[] = {program.data(), target.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
    // Wait until about two seconds of audio are on disk, then kill.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    auto sizeOnDisk = [&] {
        std::error_code missing;
        auto size = std::filesystem::file_size(path, missing);
        return missing ? 0 : size;
    };
    int status = 0;
    while (sizeOnDisk() < 4096 + 64'000 && std::chrono::steady_clock::now() < deadline &&
           ::waitpid(child, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(5ms);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the recording child ended on its own";

    platform::audio::AudioFileReader reader(path);
    EXPECT_EQ(reader.processingFormat(), AudioFormat::standard(16000, 1));
    EXPECT_GE(reader.length(), 30'000);
    // The kill can fall between a write of samples and the header's update:
    // the reader then gives the samples past the size the header says too.
    EXPECT_GE(reader.length(), static_cast<int64_t>(readStored(path).samples.size()));
    const auto buffer = platform::audio::PcmBuffer::make(reader.processingFormat(), 4096);
    ASSERT_TRUE(buffer);
    std::vector<float> samples;
    do {
        reader.read(*buffer, 4096);
        samples.insert(samples.end(), buffer->floatChannelData(0), buffer->floatChannelData(0) + buffer->frameLength());
    } while (buffer->frameLength() > 0);
    EXPECT_EQ(static_cast<int64_t>(samples.size()), reader.length());
    EXPECT_DOUBLE_EQ(platform::testing::peakFrequency(samples, 16000, 100, 7900, 50), 1000);
}

} // namespace
} // namespace velmora
