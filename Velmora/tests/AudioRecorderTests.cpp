#include "Velmora/Audio/AudioRecorder.h"

#include "AudioTestBuffers.h"
#include "FakeCaptureEngine.h"
#include "RecorderTestSupport.h"

#include "platform/audio/AudioFileError.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/testing/FileSyncControl.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Kind = AudioRecorderError::Kind;
using platform::audio::AudioFormat;
using platform::audio::PcmBuffer;
using testing::FakeCaptureEngine;
using testing::Gate;
using testing::generousBudget;
using testing::Inbox;
using testing::kindOf;
using testing::kindThrownBy;
using testing::readStored;
using testing::SignalSource;

class AudioRecorderTest : public ::testing::Test {
protected:
    platform::testing::TemporaryDirectory tmp;
    std::filesystem::path file = tmp / "audio.partial.caf";
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    std::shared_ptr<FakeCaptureEngine> engine = std::make_shared<FakeCaptureEngine>(AudioFormat::standard(48000, 1));
    std::shared_ptr<AudioRecorder> recorder = AudioRecorder::make(engine, clock);
    SignalSource source{1000, 48000, 48000};
    Inbox<float> levels;
    Inbox<std::exception_ptr> interruptions;
    Gate levelGate;
    double startedAt = 0;

    void start(int64_t budget = generousBudget) {
        recorder->start(
            file, budget,
            [this](float level) {
                levels.callback()(level);
                levelGate.pass();
            },
            interruptions.callback());
        startedAt = clock->uptime();
    }
    void deliver(uint32_t frames) { engine->deliver(*source.next(frames)); }
    void deliverEmpty() {
        auto empty = PcmBuffer::make(AudioFormat::standard(48000, 1), 16);
        engine->deliver(*empty);
    }
    // Moves the clock to `seconds` after the start and lets every watchdog
    // tick and device notice due by then run.
    void advanceTo(double seconds) {
        clock->advance(startedAt + seconds - clock->uptime());
        recorder->livenessWatchdogQueue()->sync([] {});
    }
    std::vector<std::optional<Kind>> interruptionKinds() {
        std::vector<std::optional<Kind>> kinds;
        for (const auto& error : interruptions.values()) kinds.push_back(kindOf(error));
        return kinds;
    }
};

TEST_F(AudioRecorderTest, RecordsEveryNonEmptyBufferAndReportsEveryThirdLevel) {
    EXPECT_EQ(recorder->currentCapturedDuration(), 0);
    start();
    EXPECT_TRUE(recorder->isRunning());
    EXPECT_EQ(engine->calls(), (std::vector<std::string>{"installTap 1024", "prepare", "start"}));
    deliverEmpty();
    for (int i = 0; i < 9; ++i) {
        deliver(1024);
        deliverEmpty();
    }
    EXPECT_NEAR(recorder->currentCapturedDuration(), 9 * 1024 / 48000.0, 1e-9);
    advanceTo(1.25);
    AudioRecordingSummary summary = recorder->stop();
    EXPECT_NEAR(summary.duration, 1.25, 1e-6);
    EXPECT_EQ(summary.fileURL, file);
    EXPECT_FALSE(recorder->isRunning());
    EXPECT_FALSE(recorder->isDraining());
    EXPECT_EQ(recorder->currentCapturedDuration(), 0);
    EXPECT_EQ(levels.count(), 3u);
    EXPECT_TRUE(interruptions.values().empty());
    auto calls = engine->calls();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), (std::vector<std::string>{"stop", "removeTap"}));
    EXPECT_NEAR(static_cast<double>(readStored(file).samples.size()), 9 * 1024 / 3.0, 2);

    // The count starts over with every capture.
    file = tmp / "second.caf";
    start();
    deliver(1024);
    deliver(1024);
    recorder->stop();
    EXPECT_EQ(levels.count(), 3u);
}

TEST_F(AudioRecorderTest, RefusesASecondStartAndAStopWithoutCapture) {
    EXPECT_EQ(kindThrownBy([&] { recorder->stop(); }), Kind::notRecording);
    start();
    try {
        start();
        FAIL() << "a second start went through";
    } catch (const AudioRecorderError& error) {
        EXPECT_EQ(error.localizedDescription(), "Es läuft bereits eine Aufnahme.");
    }
    EXPECT_TRUE(recorder->isRunning());
    recorder->stop();
    try {
        recorder->stop();
        FAIL() << "a second stop went through";
    } catch (const AudioRecorderError& error) {
        EXPECT_EQ(error.localizedDescription(), "Es läuft keine Aufnahme.");
    }
}

TEST_F(AudioRecorderTest, SilenceIsReportedOnceByTheFirstTickTwoSecondsAfterStart) {
    start();
    deliverEmpty();
    for (double at : {0.5, 1.0, 1.5, 1.9}) {
        advanceTo(at);
        EXPECT_EQ(interruptions.count(), 0u) << at;
    }
    advanceTo(2.0);
    EXPECT_EQ(interruptionKinds(), (std::vector<std::optional<Kind>>{Kind::noAudioFramesReceived}));

    // Nothing more reaches the controller, and buffers are no longer taken.
    deliver(1024);
    engine->postChange();
    advanceTo(5.0);
    EXPECT_EQ(interruptions.count(), 1u);
    EXPECT_EQ(recorder->currentCapturedDuration(), 0);
    EXPECT_EQ(kindThrownBy([&] { recorder->stop(); }), Kind::noAudioFramesReceived);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(recorder->isRunning());
}

TEST_F(AudioRecorderTest, AStallIsTheFirstTickTwoSecondsAfterTheLastBuffer) {
    start();
    advanceTo(0.1);
    deliver(1024);
    // The tick at 2.0 s comes 1.9 s after the buffer: not yet a stall.
    for (double at : {0.5, 1.0, 1.5, 2.0}) {
        advanceTo(at);
        EXPECT_EQ(interruptions.count(), 0u) << at;
    }
    advanceTo(2.5);
    EXPECT_EQ(interruptionKinds(), (std::vector<std::optional<Kind>>{Kind::audioStreamStalled}));
    advanceTo(4.0);
    EXPECT_EQ(interruptions.count(), 1u);
    EXPECT_EQ(kindThrownBy([&] { recorder->stop(); }), Kind::audioStreamStalled);
    EXPECT_NEAR(static_cast<double>(readStored(file).samples.size()), 1024 / 3.0, 2);
}

// Stopped and continued (Ctrl+Z and fg, a paused machine, a frozen group):
// the watchdog's first tick after the pause comes long after the one before
// it and finds no buffer for seconds, because the program itself did not
// run. The stream gets the whole limit from the wake on; one that does not
// come back within it is still a stall.
TEST_F(AudioRecorderTest, APauseOfTheProgramItselfIsNoStall) {
    struct Case {
        const char* name;
        double pausedUntil;
        bool streamResumes;
    };
    const Case cases[] = {
        {"a pause of 3 s, the stream comes back", 3.5, true},
        {"a pause of 40 s, the stream comes back", 40.5, true},
        {"a pause of 3 s, the stream stays away", 3.5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file = tmp / (std::string(c.name) + ".caf");
        const size_t earlier = interruptions.count();
        start();
        advanceTo(0.1);
        deliver(1024);
        advanceTo(0.5);
        // The program runs again: its watchdog's tick is the first thing to wake.
        advanceTo(c.pausedUntil);
        EXPECT_EQ(interruptions.count(), earlier);
        if (c.streamResumes) {
            for (double at = c.pausedUntil + 0.1; at < c.pausedUntil + 4; at += 0.1) {
                deliver(1024);
                advanceTo(at);
            }
            EXPECT_EQ(interruptions.count(), earlier);
            recorder->stop();
            continue;
        }
        for (double at : {0.5, 1.0, 1.5}) {
            advanceTo(c.pausedUntil + at);
            EXPECT_EQ(interruptions.count(), earlier) << at;
        }
        advanceTo(c.pausedUntil + 2.0);
        ASSERT_EQ(interruptions.count(), earlier + 1);
        EXPECT_EQ(kindOf(interruptions.values().back()), Kind::audioStreamStalled);
        EXPECT_EQ(kindThrownBy([&] { recorder->stop(); }), Kind::audioStreamStalled);
    }
}

TEST_F(AudioRecorderTest, ADeviceChangeInterruptsAndTheFileKeepsWhatCameBefore) {
    start();
    for (int i = 0; i < 3; ++i) deliver(1024);
    engine->postChange();
    advanceTo(0.1);
    EXPECT_EQ(interruptionKinds(), (std::vector<std::optional<Kind>>{Kind::deviceConfigurationChanged}));
    for (int i = 0; i < 3; ++i) deliver(1024);
    engine->postChange();
    advanceTo(3.0);
    EXPECT_EQ(interruptions.count(), 1u);
    EXPECT_NEAR(recorder->currentCapturedDuration(), 3 * 1024 / 48000.0, 1e-9);
    try {
        recorder->stop();
        FAIL() << "stop returned despite the interruption";
    } catch (const AudioRecorderError& error) {
        EXPECT_EQ(error.localizedDescription(),
                  "Das Audiogerät hat sich während der Aufnahme geändert. Der bisherige Teil wurde gesichert.");
    }
    EXPECT_NEAR(static_cast<double>(readStored(file).samples.size()), 1024.0, 2);
    EXPECT_FALSE(engine->hasTap());
}

TEST_F(AudioRecorderTest, AWriterRefusalInterruptsOnceAndStopThrowsIt) {
    start(65'536 + 7'000);
    for (int i = 0; i < 12; ++i) deliver(1024);
    EXPECT_EQ(interruptionKinds(), (std::vector<std::optional<Kind>>{Kind::storageLimitReached}));
    EXPECT_EQ(kindThrownBy([&] { recorder->stop(); }), Kind::storageLimitReached);
    EXPECT_FALSE(recorder->isDraining());
    // The recorder is idle again.
    file = tmp / "next.caf";
    start();
    recorder->stop();
}

TEST_F(AudioRecorderTest, AStopThatTimesOutDrainsBeforeTheNextStart) {
    start();
    levelGate.close();
    for (int i = 0; i < 6; ++i) deliver(1024);
    ASSERT_TRUE(levelGate.waitUntilHeld());

    double stoppingAt = clock->uptime();
    auto stopping = std::async(std::launch::async, [&] { return kindThrownBy([&] { recorder->stop(); }); });
    ASSERT_TRUE(clock->waitForWaiter(stoppingAt + 5));
    clock->advance(5);
    EXPECT_EQ(stopping.get(), Kind::writerFinishTimedOut);
    EXPECT_FALSE(recorder->isRunning());
    EXPECT_TRUE(recorder->isDraining());
    EXPECT_NEAR(recorder->currentCapturedDuration(), 6 * 1024 / 48000.0, 1e-9);
    EXPECT_EQ(kindThrownBy([&] { recorder->stop(); }), Kind::notRecording);
    auto other = tmp / "other.caf";
    EXPECT_EQ(kindThrownBy([&] { recorder->start(other, generousBudget, nullptr, nullptr); }),
              Kind::writerStillDraining);
    EXPECT_FALSE(std::filesystem::exists(other));

    std::promise<std::exception_ptr> drained;
    recorder->notifyWhenDrainCompletes([&](std::exception_ptr error) { drained.set_value(error); });
    auto drainResult = drained.get_future();
    EXPECT_EQ(drainResult.wait_for(50ms), std::future_status::timeout);
    levelGate.open();
    ASSERT_EQ(drainResult.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(drainResult.get(), nullptr);
    EXPECT_FALSE(recorder->isDraining());
    EXPECT_EQ(recorder->currentCapturedDuration(), 0);
    EXPECT_NEAR(static_cast<double>(readStored(file).samples.size()), 6 * 1024 / 3.0, 2);

    recorder->start(other, generousBudget, nullptr, nullptr);
    recorder->stop();
}

TEST_F(AudioRecorderTest, DrainNotificationWithNothingDrainingCompletesAtOnce) {
    std::thread::id calledOn;
    bool called = false;
    std::exception_ptr received = std::make_exception_ptr(std::runtime_error("untouched"));
    recorder->notifyWhenDrainCompletes([&](std::exception_ptr error) {
        called = true;
        calledOn = std::this_thread::get_id();
        received = error;
    });
    EXPECT_TRUE(called);
    EXPECT_EQ(calledOn, std::this_thread::get_id());
    EXPECT_EQ(received, nullptr);
}

TEST_F(AudioRecorderTest, StartFailuresLeaveTheRecorderIdle) {
    auto startWith = [&](AudioFormat format, const std::filesystem::path& path) {
        auto other = std::make_shared<FakeCaptureEngine>(format);
        auto otherRecorder = AudioRecorder::make(other, clock);
        return kindThrownBy([&] { otherRecorder->start(path, generousBudget, nullptr, nullptr); });
    };
    EXPECT_EQ(startWith(AudioFormat::standard(48000, 0), tmp / "a.caf"), Kind::noInputChannels);
    EXPECT_EQ(startWith(AudioFormat::standard(48000, 600), tmp / "b.caf"), Kind::inputFormatTooLarge);
    EXPECT_THROW(recorder->start(tmp / "missing" / "c.caf", generousBudget, nullptr, nullptr),
                 platform::audio::AudioFileError);
    EXPECT_FALSE(recorder->isRunning());

    engine->failStartWith(std::make_exception_ptr(platform::audio::AudioCaptureError("no device")));
    EXPECT_THROW(start(), platform::audio::AudioCaptureError);
    EXPECT_FALSE(recorder->isRunning());
    EXPECT_FALSE(recorder->isDraining());
    EXPECT_FALSE(engine->hasTap());
    EXPECT_TRUE(std::filesystem::exists(file));
    engine->postChange();
    advanceTo(3.0);
    EXPECT_EQ(interruptions.count(), 0u);

    engine->failStartWith(nullptr);
    start();
    deliver(1024);
    recorder->stop();

    // A tap the engine refuses is a failed start like any other: the next
    // start must not find the writer still draining.
    engine->failInstallTapWith(std::make_exception_ptr(platform::audio::AudioCaptureError("tap refused")));
    EXPECT_THROW(start(), platform::audio::AudioCaptureError);
    EXPECT_FALSE(recorder->isRunning());
    EXPECT_FALSE(recorder->isDraining());
    engine->failInstallTapWith(nullptr);
    start();
    EXPECT_TRUE(recorder->isRunning());
    deliver(1024);
    recorder->stop();
}

// The tap thread keeps delivering while the writer's queue is slow and the
// controller stops: neither side may wait for the other forever.
TEST(AudioRecorderConcurrency, ASlowWriterNeverDeadlocksTheTapOrTheStop) {
    platform::testing::TemporaryDirectory tmp;
    auto engine = std::make_shared<FakeCaptureEngine>(AudioFormat::standard(48000, 1));
    auto recorder = AudioRecorder::make(engine);
    Inbox<std::exception_ptr> interruptions;
    recorder->start(
        tmp / "audio.caf", generousBudget, [](float) { std::this_thread::sleep_for(20ms); }, interruptions.callback());
    std::atomic<bool> delivering{true};
    std::atomic<int> delivered{0};
    std::thread tap([&] {
        SignalSource source(440, 48000, 48000);
        while (delivering) {
            engine->deliver(*source.next(1024));
            ++delivered;
        }
    });
    // More than the pool of 128 buffers holds, were each of them to take
    // one of the tap's buffers.
    while (delivered < 400) std::this_thread::sleep_for(1ms);
    auto stopping = std::async(std::launch::async, [&] { return kindThrownBy([&] { recorder->stop(); }); });
    ASSERT_EQ(stopping.wait_for(60s), std::future_status::ready) << "stop is stuck";
    // Finished, or still writing after the stop's time limit; either way
    // nothing was refused.
    const std::optional<Kind> stopped = stopping.get();
    EXPECT_TRUE(!stopped || stopped == Kind::writerFinishTimedOut) << static_cast<int>(*stopped);
    delivering = false;
    tap.join();
    EXPECT_TRUE(interruptions.values().empty());
    std::promise<void> drained;
    recorder->notifyWhenDrainCompletes([&](std::exception_ptr) { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(60s), std::future_status::ready);
}

// A drive that stops answering in the middle of a dictation: from 3 s into
// the recording every write of its file waits until the test lets the
// drive answer again, while the microphone goes on. Whatever the input and
// however long the drive takes, all that was heard from the start to the
// stop is in the file and the capture goes on throughout; a wait longer
// than the pool holds is said while the audio waits in memory, and its end
// once the file has taken it.
TEST(AudioRecorderOnAStalledDrive, EverythingFromTheStartToTheStopIsInTheFile) {
    using platform::testing::FileSyncControl;
    struct Case {
        double rate;
        uint32_t channels;
        double stallSeconds;
        bool heldInMemory;
    };
    // The pool holds 128 quarter seconds: 32 s of either input.
    const Case cases[] = {
        {16000, 1, 3, false}, {16000, 1, 10, false}, {16000, 1, 40, true},
        {48000, 2, 3, false}, {48000, 2, 10, false}, {48000, 2, 40, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.rate)) + " Hz, " + std::to_string(c.channels) +
                     " channels, the drive stalls for " + std::to_string(static_cast<int>(c.stallSeconds)) + " s");
        platform::testing::TemporaryDirectory tmp;
        platform::testing::ScopedFileSyncControl drive;
        const auto file = tmp / "audio.partial.caf";
        auto clock = std::make_shared<platform::dispatch::ManualClock>();
        auto engine = std::make_shared<FakeCaptureEngine>(AudioFormat::standard(c.rate, c.channels));
        auto recorder = AudioRecorder::make(engine, clock);
        Inbox<bool> held;
        Inbox<std::exception_ptr> interruptions;
        recorder->observeHeldInMemory(held.callback());
        recorder->start(file, generousBudget, nullptr, interruptions.callback());
        SignalSource source(440, c.rate, static_cast<size_t>(c.rate), c.channels);
        int64_t frames = 0;
        const auto speak = [&](double seconds) {
            for (int i = 0; i < static_cast<int>(seconds * c.rate / 1024); ++i) {
                engine->deliver(*source.next(1024));
                frames += 1024;
            }
        };

        speak(3);
        FileSyncControl::holdWrites(120s, tmp.path());
        // The rest of the stall is said once the queue has come to a write
        // the drive does not answer: a slow machine's writer may still be at
        // a write begun before the hold, and catch up once in between.
        speak(1);
        ASSERT_TRUE(platform::testing::eventually([] { return FileSyncControl::heldWritesNow() > 0; }, 30s));
        speak(c.stallSeconds - 1);
        EXPECT_EQ(held.values(), c.heldInMemory ? std::vector<bool>{true} : std::vector<bool>{});
        FileSyncControl::release();
        speak(2);
        if (c.heldInMemory) {
            // Said at the first buffer after the file has caught up.
            EXPECT_TRUE(platform::testing::eventually(
                [&] {
                    speak(1024 / c.rate);
                    return held.count() == 2;
                },
                30s));
            EXPECT_EQ(held.values(), (std::vector<bool>{true, false}));
        }
        EXPECT_EQ(kindThrownBy([&] { recorder->stop(); }), std::nullopt);
        EXPECT_TRUE(interruptions.values().empty());

        const auto stored = readStored(file);
        EXPECT_EQ(stored.sampleRate, 16000);
        EXPECT_EQ(stored.channels, 1);
        EXPECT_NEAR(static_cast<double>(stored.samples.size()), static_cast<double>(frames) * 16000 / c.rate, 2);
        // The tone goes on to the end.
        ASSERT_GT(stored.samples.size(), 16000u);
        const std::vector<float> last(stored.samples.end() - 16000, stored.samples.end());
        EXPECT_NEAR(platform::testing::peakFrequency(last, 16000, 100, 4000, 5), 440, 10);
    }
}

// A muted input delivers buffers of exact zeros: the capture runs and the
// file is finished, and the stop says that nothing but silence came, unless
// one buffer, heard ahead of the start or during it, held anything else.
TEST_F(AudioRecorderTest, AStopSaysWhenTheInputGaveOnlySilence) {
    enum Heard { silence, sound };
    struct Case {
        const char* name;
        std::vector<Heard> ahead;
        std::vector<Heard> during;
        std::optional<Kind> thrown;
    };
    const Case cases[] = {
        {"silence only", {}, std::vector<Heard>(12, silence), Kind::onlySilenceReceived},
        {"silence ahead and during",
         {silence, silence, silence},
         std::vector<Heard>(6, silence),
         Kind::onlySilenceReceived},
        {"one buffer of sound among silence", {}, {silence, silence, silence, sound, silence, silence}, std::nullopt},
        {"sound heard ahead, silence during", {sound, sound}, std::vector<Heard>(6, silence), std::nullopt},
        {"nothing arrived", {}, {}, std::nullopt},
    };
    auto silent = PcmBuffer::make(AudioFormat::standard(48000, 1), 1024);
    silent->setFrameLength(1024);
    for (uint32_t frame = 0; frame < 1024; ++frame) silent->setSample(frame, 0, 0.0f);
    const auto hear = [&](Heard heard) { heard == sound ? deliver(1024) : engine->deliver(*silent); };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file = tmp / ("capture-" + std::to_string(++index) + ".caf");
        if (!c.ahead.empty()) recorder->captureAhead();
        for (Heard heard : c.ahead) hear(heard);
        start();
        for (Heard heard : c.during) hear(heard);
        EXPECT_EQ(kindThrownBy([&] { recorder->stop(); }), c.thrown);
        EXPECT_FALSE(recorder->isRunning());
        EXPECT_FALSE(recorder->isDraining());
        EXPECT_TRUE(interruptions.values().empty());
        EXPECT_NEAR(static_cast<double>(readStored(file).samples.size()),
                    static_cast<double>(c.ahead.size() + c.during.size()) * 1024 / 3.0, 200);
    }
}

// A busy computer reads behind the sound server: the engine's stop hands
// over what it still held from before the stop, and that belongs in the
// recording, also when it is the only sound heard.
TEST_F(AudioRecorderTest, WhatTheEngineHandsOverAtTheStopIsInTheFile) {
    struct Case {
        const char* name;
        bool soundBeforeTheStop;
    };
    auto silent = PcmBuffer::make(AudioFormat::standard(48000, 1), 1024);
    silent->setFrameLength(1024);
    for (uint32_t frame = 0; frame < 1024; ++frame) silent->setSample(frame, 0, 0.0f);
    int index = 0;
    for (const Case& c : {Case{"sound before and at the stop", true}, Case{"sound only at the stop", false}}) {
        SCOPED_TRACE(c.name);
        file = tmp / ("handed-over-" + std::to_string(++index) + ".caf");
        start();
        for (int i = 0; i < 6; ++i) c.soundBeforeTheStop ? deliver(1024) : engine->deliver(*silent);
        engine->atNextStop([&] {
            for (int i = 0; i < 9; ++i) deliver(1024);
            deliver(300);
        });
        EXPECT_EQ(kindThrownBy([&] { recorder->stop(); }), std::nullopt);
        EXPECT_NEAR(static_cast<double>(readStored(file).samples.size()), (15 * 1024 + 300) / 3.0, 2);
    }
}

// A shortcut's press starts the microphone before the recording's file
// exists: what it hears meanwhile goes into the file first, then the rest,
// with one tap throughout.
TEST_F(AudioRecorderTest, WhatWasHeardAheadOfTheStartComesFirst) {
    recorder->captureAhead();
    EXPECT_EQ(engine->calls(), (std::vector<std::string>{"installTap 1024", "prepare", "start"}));
    for (int i = 0; i < 24; ++i) deliver(1024);
    EXPECT_FALSE(std::filesystem::exists(file));
    start();
    for (int i = 0; i < 24; ++i) deliver(1024);
    recorder->stop();
    EXPECT_EQ(engine->calls(), (std::vector<std::string>{"installTap 1024", "prepare", "start", "stop", "removeTap"}));
    const auto stored = readStored(file);
    // 48 buffers of 1024 frames at 48 kHz, as 16 kHz frames.
    EXPECT_NEAR(static_cast<double>(stored.samples.size()), 48 * 1024 / 3.0, 200);
    EXPECT_NEAR(platform::testing::peakFrequency(stored.samples, 16000, 100, 4000, 5), 1000, 10);
}

// The stop pressed while the start still waits (a slow drive): what the
// microphone hears after it, before the start or between the start and the
// stop's own end, is no part of the recording that the start then writes.
TEST_F(AudioRecorderTest, AStopBeforeTheStartEndsWhatIsHeardAhead) {
    recorder->captureAhead();
    for (int i = 0; i < 24; ++i) deliver(1024);
    recorder->endCaptureAhead();
    SignalSource afterTheStop(3000, 48000, 48000);
    for (int i = 0; i < 96; ++i) engine->deliver(*afterTheStop.next(1024));
    EXPECT_TRUE(recorder->holdsCaptureAhead());
    Inbox<std::exception_ptr> interruptions;
    recorder->start(file, generousBudget, nullptr, interruptions.callback());
    // Nor what comes between the start and the stop's own end; and the
    // microphone's silence to the file is no stall.
    for (int i = 0; i < 47; ++i) engine->deliver(*afterTheStop.next(1024));
    clock->advance(AudioRecorder::AudioRecorderConstants::silenceLimit + 1);
    recorder->livenessWatchdogQueue()->sync([] {});
    EXPECT_TRUE(interruptions.values().empty());
    recorder->stop();
    const auto stored = readStored(file);
    EXPECT_NEAR(static_cast<double>(stored.samples.size()), 24 * 1024 / 3.0, 200);
    EXPECT_NEAR(platform::testing::peakFrequency(stored.samples, 16000, 100, 4000, 5), 1000, 10);
}

// Everything heard ahead of the start is kept, up to the limit of how long
// a capture ahead waits: a start that comes late (a slow drive, a queue far
// behind) still writes all of it, oldest first, and what came after.
TEST_F(AudioRecorderTest, EverythingHeardAheadUpToItsLimitGoesIntoTheFile) {
    using Constants = AudioRecorder::AudioRecorderConstants;
    struct Case {
        double heardAhead;
        double kept;
    };
    for (const Case c : {Case{3, 3}, Case{12, 12}, Case{Constants::aheadLimit + 1.5, Constants::aheadLimit}}) {
        SCOPED_TRACE(c.heardAhead);
        std::filesystem::remove(file);
        recorder->captureAhead();
        // A tone only in the first second, as a word said at the press.
        SignalSource tone(1000, 48000, 48000);
        SignalSource silence(0, 48000, 48000);
        const int buffers = static_cast<int>(c.heardAhead * 48000 / 1024);
        for (int i = 0; i < buffers; ++i) engine->deliver(*(i < 47 ? tone : silence).next(1024));
        start();
        for (int i = 0; i < 12; ++i) engine->deliver(*silence.next(1024));
        recorder->stop();
        const auto stored = readStored(file);
        const double seconds = static_cast<double>(stored.samples.size()) / 16000;
        EXPECT_NEAR(seconds, std::min(buffers * 1024 / 48000.0, c.kept) + 12 * 1024 / 48000.0, 0.3);
        const std::vector<float> first(stored.samples.begin(),
                                       stored.samples.begin() + std::min<std::size_t>(16000, stored.samples.size()));
        EXPECT_NEAR(platform::testing::peakFrequency(first, 16000, 100, 4000, 5), 1000, 10);
    }
}

// A start that fails (its file cannot be made) leaves what was heard ahead
// for a start into another file; dropping it, or a start that never comes,
// lets the microphone go.
TEST_F(AudioRecorderTest, AudioHeardAheadOutlivesAFailedStartAndGoesWithTheMicrophone) {
    recorder->captureAhead();
    for (int i = 0; i < 94; ++i) deliver(1024); // two seconds
    EXPECT_THROW(recorder->start(tmp / "missing" / "a.caf", generousBudget, nullptr, nullptr),
                 platform::audio::AudioFileError);
    EXPECT_TRUE(recorder->holdsCaptureAhead());
    EXPECT_TRUE(engine->hasTap());
    for (int i = 0; i < 47; ++i) deliver(1024);
    start();
    EXPECT_FALSE(recorder->holdsCaptureAhead());
    recorder->stop();
    EXPECT_NEAR(static_cast<double>(readStored(file).samples.size()) / 16000, 141 * 1024 / 48000.0, 0.1);

    recorder->captureAhead();
    for (int i = 0; i < 24; ++i) deliver(1024);
    recorder->dropCaptureAhead();
    EXPECT_FALSE(recorder->holdsCaptureAhead());
    EXPECT_FALSE(engine->hasTap());
    start();
    for (int i = 0; i < 12; ++i) deliver(1024);
    recorder->stop();
    EXPECT_NEAR(static_cast<double>(readStored(file).samples.size()), 12 * 1024 / 3.0, 200);

    recorder->captureAhead();
    ASSERT_TRUE(engine->hasTap());
    clock->advance(AudioRecorder::AudioRecorderConstants::aheadLimit + 1);
    recorder->livenessWatchdogQueue()->sync([] {});
    EXPECT_FALSE(engine->hasTap());
    EXPECT_EQ(engine->calls().back(), "stop");
}

} // namespace
} // namespace velmora
