#include "AppModelDictationTestSupport.h"

#include "Velmora/App/KeptRecordingPlaces.h"
#include "Velmora/App/StorageQueue.h"
#include "Velmora/Audio/AudioRecorder.h"
#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Parakeet/ParakeetWorkerConfiguration.h"
#include "Velmora/tests/AudioTestBuffers.h"
#include "Velmora/tests/FakeCaptureEngine.h"
#include "Velmora/tests/RecorderTestSupport.h"
#include "platform/testing/FileSyncControl.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/SlowHome.h"
#include "platform/testing/Waiting.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <future>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using B = HotKeyBehavior;
using platform::testing::FileSyncControl;
using Quit = ApplicationWaitConstants::Quit;

// The store's queue of the running application, telling how many urgent
// jobs (those a dictation waits for) were posted to it.
class UrgencyCountingQueue final : public StorageQueue {
public:
    explicit UrgencyCountingQueue(std::shared_ptr<StorageQueue> queue) : queue_(std::move(queue)) {}
    void post(Priority priority, std::function<void()> job) override {
        if (priority == Priority::urgent) ++urgentPosts;
        queue_->post(priority, std::move(job));
    }
    bool pause() override { return queue_->pause(); }
    void stopLongWork() override { queue_->stopLongWork(); }
    void resumeLongWork() override { queue_->resumeLongWork(); }
    bool runsInline() const override { return queue_->runsInline(); }

    std::atomic<int> urgentPosts{0};

private:
    std::shared_ptr<StorageQueue> queue_;
};

// The running application's recorder over a microphone the test speaks
// into, the session store on a thread of its own, and the drive's flushes
// in the test's hand.
class AppModelSlowDriveTest : public AppModelDictationTest {
protected:
    void SetUp() override {
        AppModelDictationTest::SetUp();
        environment.storageOnItsOwnThread = true;
        // Private, as a session's runtime folder is: the program keeps none
        // of its files in one that others may enter.
        fs::create_directories(folder / "run");
        fs::permissions(folder / "run", fs::perms::owner_all);
        variables.set("XDG_RUNTIME_DIR", (folder / "run").string());
        variables.set("XDG_STATE_HOME", (folder / "state").string());
    }
    void TearDown() override {
        FileSyncControl::release();
        AppModelDictationTest::TearDown();
    }

    std::promise<void> transcriptionGoesOn;
    std::atomic<bool> transcribing{false};

    // From now on the transcription, once it runs, waits until
    // `transcriptionGoesOn` is set.
    void holdTheTranscription() {
        routeHook = [this, goesOn = transcriptionGoesOn.get_future().share()] {
            transcribing = true;
            goesOn.wait();
        };
    }
    // The drive stops answering the history's calls until the promise is
    // set. The queue is inside such a call when this returns: an urgent job
    // posted while the queue has not yet taken the blocking one would go
    // ahead of it.
    std::promise<void> stopTheDrive() {
        std::promise<void> driveAnswers;
        auto storeWaits = std::make_shared<std::promise<void>>();
        environment.storageQueue()->post(StorageQueue::Priority::normal,
                                         [storeWaits, answer = driveAnswers.get_future().share()] {
                                             storeWaits->set_value();
                                             answer.wait();
                                         });
        EXPECT_EQ(storeWaits->get_future().wait_for(30s), std::future_status::ready);
        return driveAnswers;
    }

    // A press and a second of speech: the model records.
    void recordASecondOfSpeech(AppModel& model) {
        toggleDriver->post(press(1, B::toggle));
        ASSERT_TRUE(environment.executor().runOne());
        ASSERT_TRUE(platform::testing::eventually([&] { return engine->hasTap(); }, 30s, 1ms));
        speak(1.0, 1.0);
        ASSERT_TRUE(pumpUntil([&] { return model.phase() == DictationPhase::recording; })) << model.statusDetail();
        speak(0, 1.0);
    }

    // The quit's answer, its waits (the 0.1 s steps and the storage drain)
    // let run out on the test's clock; nothing when none came. A step the
    // quit takes while a stop or a transcription ends on the program's own
    // threads lasts 20 ms of real time, so that its one-minute budget is
    // twelve seconds for them on a busy machine, not the blink a clock
    // advanced at once would leave them.
    // `asked` runs once the quit has been asked for.
    std::optional<bool> quitWithItsWaitsRunOut(AppModel& model, const std::function<void()>& asked = {}) {
        std::optional<bool> answer;
        model.prepareForTermination([&](bool mayTerminate) { answer = mayTerminate; });
        if (asked) asked();
        auto& clock = environment.clock();
        for (int step = 0; step < 700 && !answer; ++step) {
            double waited = 0;
            pumpUntil([&] {
                if (answer) return true;
                for (const double wait : {Quit::waitSeconds, Quit::storageDrainSeconds}) {
                    if (clock.waitForWaiter(clock.uptime() + wait, 0ms)) {
                        waited = wait;
                        return true;
                    }
                }
                return false;
            });
            if (!answer && waited == Quit::waitSeconds) {
                environment.executor().runUntil([&] { return answer.has_value(); }, 20ms);
            }
            if (!answer && waited > 0) clock.advance(waited);
        }
        return answer;
    }

    // `adjust` may change the surroundings further.
    std::unique_ptr<AppModel> makeListeningModel(const std::function<void(AppModelEnvironment&)>& adjust = {}) {
        return makeDictatingModel([&](AppModelEnvironment& made) {
            if (adjust) adjust(made);
            made.makeRecorder = [this] { return microphoneRecorder; };
            made.insertText = [this](const std::string& text, const TargetSnapshot&,
                                     const std::optional<InsertionAdaptation>&) {
                delivered.push_back(text);
                flushesHeldAtDelivery = FileSyncControl::heldNow();
                if (atDelivery) atDelivery();
                return InsertionOutcome::pasteVerified();
            };
        });
    }

    // The user's words: a tone for the first second after the press, then
    // silence, as fast as the microphone hands them over.
    void speak(double toneSeconds, double silenceSeconds) {
        for (int buffer = 0; buffer < static_cast<int>(toneSeconds * 48000 / 1024); ++buffer) {
            engine->deliver(*tone.next(1024));
        }
        for (int buffer = 0; buffer < static_cast<int>(silenceSeconds * 48000 / 1024); ++buffer) {
            engine->deliver(*silence.next(1024));
        }
    }

    // The record kept beside a recording in the runtime folder, once one
    // there is in `phase`; nothing when none came to it.
    std::optional<SessionMetadata> keptRecordReaching(DictationPhase phase) {
        std::optional<SessionMetadata> found;
        platform::testing::eventually(
            [&] {
                std::error_code error;
                for (const auto& entry :
                     fs::directory_iterator(folder / "run" / "velmora" / "kept-recordings", error)) {
                    if (entry.path().extension() != ".json") continue;
                    try {
                        const SessionMetadata record = SessionStore::decode(platform::testing::readFile(entry.path()));
                        if (record.phase == phase) found = record;
                    } catch (...) {
                    }
                }
                return found.has_value();
            },
            30s);
        return found;
    }

    // What the program leaves once its process has ended (at the quit's
    // bound, or killed): the files as they are then, copied by another program, which
    // no hold of this process's drive reaches (the runtime folder's only
    // when the session goes on). Put in place of the folders once the
    // program is gone, for the next launch. The history is taken from
    // `historyDrive` where a drive of its own was mounted over it.
    void keepWhatTheProcessLeaves(bool runtimeFolderEmptied, const fs::path& historyDrive = {}) {
        left = folder / "left";
        fs::create_directories(left / "run");
        keptNames = {"Sessions", "var-tmp", "state"};
        if (!runtimeFolderEmptied) keptNames.push_back("run/velmora");
        for (const std::string& name : keptNames) {
            const fs::path from = name == "Sessions" && !historyDrive.empty() ? historyDrive : folder / name;
            const std::string command =
                "test ! -e '" + from.string() + "' || cp -a '" + from.string() + "' '" + (left / name).string() + "'";
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        }
    }
    void putWhatTheProcessLeftInPlace() {
        for (const char* name : {"Sessions", "var-tmp", "state", "run/velmora"}) fs::remove_all(folder / name);
        for (const std::string& name : keptNames) {
            if (fs::exists(left / name)) fs::rename(left / name, folder / name);
        }
    }

    // The process ends where it is, what its drive still held let go with
    // it, and the program is launched again on what it left.
    std::unique_ptr<AppModel> launchAgainOnWhatTheProcessLeft(std::unique_ptr<AppModel>& model) {
        keepWhatTheProcessLeaves(false);
        FileSyncControl::release();
        model.reset();
        putWhatTheProcessLeftInPlace();
        auto launched = makeListeningModel();
        EXPECT_TRUE(environment.settleStorage());
        return launched;
    }

    // The recordings (and records) kept in the runtime folder now.
    std::vector<fs::path> keptRecordingFiles() const {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder / "run" / "velmora" / "kept-recordings", error)) {
            if (entry.path().extension() == ".caf") files.push_back(entry.path());
        }
        return files;
    }

    // Whether `file` begins with the tone and how many seconds it holds.
    static std::pair<bool, double> heard(const fs::path& file) {
        const auto stored = readStored(file);
        if (stored.samples.size() < 8000) return {false, 0};
        const std::vector<float> first(stored.samples.begin(), stored.samples.begin() + 8000);
        return {std::abs(platform::testing::peakFrequency(first, 16000, 100, 4000, 5) - 1000) < 20,
                static_cast<double>(stored.samples.size()) / 16000};
    }

    platform::testing::ScopedEnvironment variables;
    platform::testing::ScopedFileSyncControl flushes;
    fs::path left;
    std::vector<std::string> keptNames;
    std::shared_ptr<FakeCaptureEngine> engine =
        std::make_shared<FakeCaptureEngine>(platform::audio::AudioFormat::standard(48000, 1));
    std::shared_ptr<AudioRecording> microphoneRecorder = AudioRecorder::make(engine, environment.sharedClock());
    SignalSource tone{1000, 48000, 48000};
    SignalSource silence{0, 48000, 48000};
    std::vector<std::string> delivered;
    std::size_t flushesHeldAtDelivery = 0;
    // Runs as the words are typed in.
    std::function<void()> atDelivery;
};

// Everything heard from the press on reaches a recording whatever the drive
// does: while every flush stalls, the recording starts and takes all that
// was said since the press, and the words are delivered before any record
// reaches the drive; a start the history refuses keeps what was heard
// outside it and says where.
TEST_F(AppModelSlowDriveTest, WhatWasSaidFromThePressOnIsKeptWhateverTheDriveDoes) {
    enum class Drive { stallsEveryFlush, hasNoRoom, isNoFolder };
    struct Case {
        const char* name;
        Drive drive;
    };
    const Case cases[] = {
        {"every flush stalls", Drive::stallsEveryFlush},
        {"the volume has no room", Drive::hasNoRoom},
        {"the history's folder is a file", Drive::isNoFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(environment.sessionRoot());
        delivered.clear();
        environment.volumeCapacityBytes = std::int64_t{64} << 30;
        if (c.drive == Drive::hasNoRoom) environment.volumeCapacityBytes = std::int64_t{100} << 20;
        // The history's drive; the preferences beside it write as ever.
        FileSyncControl::hold(20s, environment.sessionRoot().parent_path() / "Sessions");

        // Waits of earlier cases end at other times than this one's.
        environment.clock().advance(1);
        auto model = makeListeningModel();
        // Nothing of the launch is left for the main thread to answer.
        ASSERT_TRUE(environment.settleStorage());
        // A history that was there at the launch and is gone at the press: one
        // the launch already found missing is named at the press instead,
        // before anything is heard.
        if (c.drive == Drive::isNoFolder) {
            fs::remove_all(environment.sessionRoot());
            putFile(environment.sessionRoot(), "not a folder");
        }
        toggleDriver->post(press(1, B::toggle));
        // The press reaches the controller, which listens from now on: the
        // microphone runs once the recorder's own thread has started it.
        ASSERT_TRUE(environment.executor().runOne());
        ASSERT_TRUE(platform::testing::eventually([&] { return engine->hasTap(); }, 30s, 1ms));
        speak(1.0, 2.0);

        if (c.drive == Drive::stallsEveryFlush) {
            ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; }))
                << model->statusDetail();
            speak(0, 1.0);
            toggleDriver->post(press(2, B::toggle));
            ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; }))
                << model->statusDetail();
            EXPECT_EQ(delivered, std::vector<std::string>{"hello world"});
            EXPECT_GT(flushesHeldAtDelivery, 0u) << "the delivery waited for a record";
            FileSyncControl::release();
            ASSERT_TRUE(environment.settleStorage());
            const auto folders = sessionFolders();
            ASSERT_EQ(folders.size(), 1u);
            EXPECT_EQ(readRecord(folders.front()).phase, DictationPhase::delivered);
            const auto [toneFirst, seconds] = heard(folders.front() / "audio.caf");
            EXPECT_TRUE(toneFirst) << "the words said at the press are missing";
            EXPECT_GE(seconds, 3.9);
            continue;
        }

        // Beside the history where its drive still takes a file; in the
        // runtime folder, in memory, where it is full or does not answer.
        const std::string keptPrefix = c.drive == Drive::isNoFolder
                                           ? (folder / "state" / "Velmora" / "Kept Recordings").string()
                                           : (folder / "run" / "velmora" / "kept-recordings").string();
        ASSERT_TRUE(pumpUntil([&] { return model->statusDetail().find(keptPrefix) != std::string::npos; }))
            << model->statusDetail();
        // A file where the history folder should be is named as the launch
        // names it.
        const std::string reason = c.drive == Drive::hasNoRoom
                                       ? L10n::string("error.disk_short_for_recording", InterfaceLanguage::english,
                                                      {std::string("104.9 MB"), std::string("805.3 MB")})
                                       : L10n::string("status.history_folder_blocked", InterfaceLanguage::english,
                                                      {environment.sessionRoot().string()});
        EXPECT_EQ(model->statusDetail().rfind(reason, 0), 0u) << model->statusDetail();
        EXPECT_TRUE(model->lastCycleFailed());
        EXPECT_EQ(model->phase(), DictationPhase::idle);
        const auto start = model->statusDetail().find(keptPrefix);
        const fs::path kept = model->statusDetail().substr(start, model->statusDetail().size() - start - 1);
        const auto [toneFirst, seconds] = heard(kept);
        EXPECT_TRUE(toneFirst) << kept;
        EXPECT_GE(seconds, 2.9) << kept;
        EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_FALSE(microphoneRecorder->holdsCaptureAhead());
        FileSyncControl::release();
        ASSERT_TRUE(environment.settleStorage());
        fs::remove_all(environment.sessionRoot());
        fs::remove_all(folder / "run" / "velmora");
        fs::remove_all(folder / "state");
    }
}

// A drive that stops answering the recording's writes for longer than the
// writer's pool holds: the recording goes on, the status says that what is
// heard waits in memory and, once the drive has caught up, goes back to
// what it said; the stop then delivers all that was said from the press on.
TEST_F(AppModelSlowDriveTest, ARecordingGoesOnWhileTheDriveDoesNotAnswer) {
    auto model = makeListeningModel();
    ASSERT_TRUE(environment.settleStorage());
    toggleDriver->post(press(1, B::toggle));
    ASSERT_TRUE(environment.executor().runOne());
    ASSERT_TRUE(platform::testing::eventually([&] { return engine->hasTap(); }, 30s, 1ms));
    speak(1.0, 2.0);
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; })) << model->statusDetail();
    const std::string speaking = model->statusDetail();
    const auto folders = sessionFolders();
    ASSERT_EQ(folders.size(), 1u);

    FileSyncControl::holdWrites(120s, folders.front() / "audio.partial.caf");
    speak(0, 40.0);
    ASSERT_TRUE(pumpUntil([&] { return model->statusDetail() == englishText("status.recording_held_in_memory"); }))
        << model->statusDetail();
    EXPECT_EQ(model->phase(), DictationPhase::recording);
    EXPECT_GT(FileSyncControl::heldWritesNow(), 0u);
    FileSyncControl::release();
    // Said at the first buffer after the file has caught up.
    for (int i = 0; i < 100 && model->statusDetail() != speaking; ++i) {
        speak(0, 0.1);
        environment.executor().runUntil([&] { return model->statusDetail() == speaking; }, 100ms);
    }
    EXPECT_EQ(model->statusDetail(), speaking);

    toggleDriver->post(press(2, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; })) << model->statusDetail();
    EXPECT_EQ(delivered, std::vector<std::string>{"hello world"});
    ASSERT_TRUE(environment.settleStorage());
    const auto [toneFirst, seconds] = heard(folders.front() / "audio.caf");
    EXPECT_TRUE(toneFirst);
    EXPECT_GE(seconds, 43.0);
}

// A drive that keeps the recording waiting for longer than memory may hold
// it (ten minutes of input): the recording ends there, and what the user
// reads is true, that it ended because the memory was full, not that it is
// still being saved; what was recorded up to then is transcribed all the
// same, and the text is left on the clipboard for a recording cut short.
TEST_F(AppModelSlowDriveTest, ARecordingThatFillsTheMemoryWhileTheDriveWaitsEndsSayingSo) {
    auto model = makeListeningModel();
    ASSERT_TRUE(environment.settleStorage());
    ASSERT_NO_FATAL_FAILURE(recordASecondOfSpeech(*model));
    const auto folders = sessionFolders();
    ASSERT_EQ(folders.size(), 1u);
    FileSyncControl::holdWrites(120s, folders.front() / "audio.partial.caf");
    for (int minute = 0; minute < 11 && !model->isStopping(); ++minute) speak(0, 60);
    ASSERT_TRUE(pumpUntil([&] { return model->isStopping(); })) << "the recording went on past the memory";
    // The stop waits its time for the writer, which the drive holds.
    ASSERT_TRUE(pumpUntil([&] { return environment.clock().waitForWaiter(environment.clock().uptime() + 5, 0ms); }));
    environment.clock().advance(5);
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recoverable; })) << model->statusDetail();
    const std::string said = model->statusDetail();
    EXPECT_EQ(said.rfind(englishText("status.recording_memory_full"), 0), 0u) << said;
    EXPECT_EQ(said.find(englishText("status.slow_drive")), std::string::npos) << said;
    EXPECT_EQ(delivered, std::vector<std::string>{});
    EXPECT_EQ(pasteboard->string(), std::optional<std::string>("hello world"));
    FileSyncControl::release();
    ASSERT_TRUE(pumpUntil([&] { return !model->isAudioDraining(); }));
    ASSERT_TRUE(environment.settleStorage());
    const SessionMetadata stored = readRecord(folders.front());
    EXPECT_EQ(stored.finalTranscript, std::optional<std::string>("hello world"));
    EXPECT_EQ(stored.audioFileName, std::optional<std::string>("audio.caf"));
}

// The drive stops taking the history's writes for a while, before the
// press, a few seconds into the dictation, or just before the stop, and the
// user stops during the stall, after it, or long after a press whose start
// waited out its time: whatever the drive does, all that was heard from the
// press to the stop is transcribed and its words delivered, the stop is
// never taken for a new recording, and the session is in the history once
// the drive answers, with the whole recording.
TEST_F(AppModelSlowDriveTest, WhateverTheDriveHoldsTheWordsFromThePressToTheStopAreDelivered) {
    struct Case {
        const char* name;
        // Seconds after the press; a negative start holds the writes from
        // before it.
        double stallFrom;
        double stallSeconds;
        double stopAt;
    };
    const Case cases[] = {
        {"held 12 s from before the press, the stop during it", -1, 13, 6},
        {"held 12 s from before the press, the stop after it", -1, 13, 15},
        {"held 40 s from before the press, the stop during it", -1, 41, 10},
        {"held 40 s from before the press, the stop 35 s after the press", -1, 41, 35},
        {"held 12 s from 3 s in, the stop during it", 3, 12, 9},
        {"held 12 s from 3 s in, the stop after it", 3, 12, 17},
        {"held 40 s from 3 s in, the stop during it", 3, 40, 18},
        {"held 40 s from 3 s in, the stop after it", 3, 40, 45},
        {"held 12 s from just before the stop", 7.5, 12, 8},
        {"held 40 s from just before the stop", 7.5, 40, 8},
    };
    // The microphone's time goes on in steps of twelve of its buffers.
    constexpr int buffersPerStep = 12;
    constexpr double step = buffersPerStep * 1024 / 48000.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delivered.clear();
        environment.clock().advance(1);
        auto model = makeListeningModel();
        ASSERT_TRUE(environment.settleStorage());
        // What the transcription was given, read while it runs.
        std::atomic<double> transcribedSeconds{0};
        routeHook = [&] {
            std::lock_guard guard(routeMutex);
            transcribedSeconds = heard(routedFiles.back()).second;
        };
        const auto holdTheDrive = [&] { FileSyncControl::holdWrites(120s, environment.sessionRoot()); };
        if (c.stallFrom < 0) holdTheDrive();

        toggleDriver->post(press(1, B::toggle));
        ASSERT_TRUE(environment.executor().runOne());
        ASSERT_TRUE(platform::testing::eventually([&] { return engine->hasTap(); }, 30s, 1ms));
        if (c.stallFrom < 0) {
            // Past the microphone question, the start waits for the folder.
            ASSERT_TRUE(
                pumpUntil([&] { return environment.clock().waitForWaiter(environment.clock().uptime() + 28, 0ms); }));
        }
        // The user speaks from the press on, in the microphone's time; the
        // drive answers again when its stall is over.
        const double stallEnds = std::max(c.stallFrom, 0.0) + c.stallSeconds;
        double at = 0;
        bool stalled = c.stallFrom < 0;
        const auto live = [&](double until) {
            while (at < until - 1e-9) {
                if (!stalled && c.stallFrom >= 0 && at >= c.stallFrom - 1e-9 && at < stallEnds) {
                    holdTheDrive();
                    stalled = true;
                }
                if (stalled && at >= stallEnds - 1e-9) {
                    FileSyncControl::release();
                    stalled = false;
                }
                for (int buffer = 0; buffer < buffersPerStep; ++buffer) {
                    engine->deliver(at < 1 ? *tone.next(1024) : *silence.next(1024));
                }
                environment.clock().advance(step);
                at += step;
                environment.executor().runUntil([] { return false; }, 2ms);
                // The start gives up on the folder 28 s after the press: the
                // microphone's next seconds come once the program has gone
                // on without it, as they would in its time.
                if (c.stallFrom < 0 && at >= 28 && at < 28 + step) {
                    EXPECT_TRUE(pumpUntil([&] { return model->phase() != DictationPhase::arming; }))
                        << model->statusDetail();
                }
            }
        };
        live(c.stopAt);
        EXPECT_NE(model->phase(), DictationPhase::idle) << model->statusDetail();
        const bool recording = model->phase() == DictationPhase::recording;
        toggleDriver->post(press(2, B::toggle));
        ASSERT_TRUE(environment.executor().runOne());
        // The stop of a running recorder reaches the capture on a thread of
        // its own, in real time, which this microphone outruns a
        // hundredfold: it goes on once the capture has stopped. (A stop while
        // the start still waits marks where the recording ends.) None of
        // what follows is the dictation's.
        if (recording) {
            ASSERT_TRUE(environment.executor().runUntil([&] { return !engine->hasTap(); }, 30s))
                << "the capture never stopped";
        }
        // Each step waits a little in real time as well, so that on a busy
        // machine the words are not outrun by the microphone's clock.
        for (int i = 0; i < 400 && model->phase() != DictationPhase::delivered; ++i) {
            live(at + step);
            environment.executor().runUntil([&] { return model->phase() == DictationPhase::delivered; }, 20ms);
        }
        ASSERT_EQ(model->phase(), DictationPhase::delivered) << model->statusDetail();
        EXPECT_EQ(delivered, std::vector<std::string>{"hello world"});
        EXPECT_FALSE(model->lastCycleFailed()) << model->statusDetail();
        EXPECT_GE(transcribedSeconds.load(), c.stopAt - 0.5) << "the words end before the stop";
        EXPECT_LE(transcribedSeconds.load(), c.stopAt + 1.0) << "what was heard after the stop was transcribed";
        if (c.stallFrom < 0 && c.stallSeconds > 28 && stalled) {
            // Delivered from a recording kept in memory while the drive
            // still holds the history: the record beside it is what a
            // launch after this one takes up, should the drive answer later.
            // (Once the drive has answered, the history has taken both.)
            const auto keptRecord = keptRecordReaching(DictationPhase::delivered);
            EXPECT_TRUE(keptRecord);
            if (keptRecord) {
                EXPECT_EQ(keptRecord->finalTranscript, std::optional<std::string>("hello world"));
            }
        }

        live(std::max(at, stallEnds) + step);
        FileSyncControl::release();
        ASSERT_TRUE(environment.settleStorage());
        settle();
        ASSERT_TRUE(environment.settleStorage());
        settle();
        // One session, as delivered, with the whole recording; the second
        // press started nothing.
        const auto folders = sessionFolders();
        ASSERT_EQ(folders.size(), 1u);
        const SessionMetadata stored = readRecord(folders.front());
        EXPECT_EQ(stored.phase, DictationPhase::delivered);
        EXPECT_EQ(stored.finalTranscript, std::optional<std::string>("hello world"));
        EXPECT_EQ(stored.audioFileName, std::optional<std::string>("audio.caf"));
        const auto [toneFirst, seconds] = heard(folders.front() / "audio.caf");
        EXPECT_TRUE(toneFirst) << "the words said at the press are missing";
        EXPECT_GE(seconds, c.stopAt - 0.5);
        EXPECT_FALSE(microphoneRecorder->isRunning());
        EXPECT_FALSE(microphoneRecorder->holdsCaptureAhead());
        EXPECT_FALSE(microphoneRecorder->isDraining());
        routeHook = nullptr;
        model.reset();
        fs::remove_all(environment.sessionRoot());
        fs::remove_all(folder / "run" / "velmora");
    }
}

// A launch takes up what earlier runs kept outside the history: a dictation
// delivered from a recording kept in memory while the drive did not answer
// (its record beside it) joins the history as delivered, a recording the
// earlier release kept in the state folder, without a record, as a
// recoverable session, and one a quit kept in the lasting folder for this
// history as its session, while the lasting folder's recordings of another
// history (another data folder of the same user) stay for that one; none
// stays where the end of the session, or the user, would lose it, and the
// lasting folder emptied goes.
TEST_F(AppModelSlowDriveTest, ALaunchTakesUpTheRecordingsKeptOutsideTheHistory) {
    const fs::path inMemory = folder / "run" / "velmora" / "kept-recordings";
    const fs::path earlierRelease = folder / "state" / "Velmora" / "Kept Recordings";
    fs::create_directories(inMemory);
    fs::create_directories(earlierRelease);
    SessionMetadata deliveredRecord;
    deliveredRecord.id = platform::foundation::Uuid::random();
    deliveredRecord.createdAt = platform::foundation::Date::fromTimeIntervalSince1970(1'800'000'000);
    deliveredRecord.updatedAt = deliveredRecord.createdAt;
    deliveredRecord.phase = DictationPhase::delivered;
    deliveredRecord.finalTranscript = "hello world";
    const fs::path deliveredFile = inMemory / (deliveredRecord.id.uuidString() + ".caf");
    writeCaf(deliveredFile, 2, 1000);
    putFile(SessionStore::keptRecordFile(deliveredFile), SessionStore::encode(deliveredRecord));
    const platform::foundation::Uuid earlierID = platform::foundation::Uuid::random();
    const fs::path earlierFile = earlierRelease / (earlierID.uuidString() + ".caf");
    writeCaf(earlierFile, 3, 1000);
    const auto lasting =
        KeptRecordingPlaces(environment.lastingTemporaryFolder(), environment.sessionRoot()).lastingFolder(true);
    const auto otherHistorys =
        KeptRecordingPlaces(environment.lastingTemporaryFolder(), folder / "other" / "Sessions").lastingFolder(true);
    ASSERT_TRUE(lasting && otherHistorys);
    SessionMetadata keptAtTheQuit = deliveredRecord;
    keptAtTheQuit.id = platform::foundation::Uuid::random();
    keptAtTheQuit.phase = DictationPhase::recoverable;
    const fs::path quitFile = *lasting / (keptAtTheQuit.id.uuidString() + ".caf");
    writeCaf(quitFile, 4, 1000);
    putFile(SessionStore::keptRecordFile(quitFile), SessionStore::encode(keptAtTheQuit));
    const fs::path othersFile = *otherHistorys / (platform::foundation::Uuid::random().uuidString() + ".caf");
    writeCaf(othersFile, 1, 1000);

    auto model = makeListeningModel();
    ASSERT_TRUE(environment.settleStorage());
    settle();

    const SessionMetadata keptFromTheQuit = readRecord(environment.sessionRoot() / keptAtTheQuit.id.uuidString());
    EXPECT_EQ(keptFromTheQuit.phase, DictationPhase::recoverable);
    EXPECT_EQ(heard(environment.sessionRoot() / keptAtTheQuit.id.uuidString() / "audio.caf").second, 4);
    EXPECT_FALSE(fs::exists(*lasting)) << "the emptied lasting folder stays";
    EXPECT_TRUE(fs::exists(othersFile)) << "another history's recording was taken";

    const SessionMetadata taken = readRecord(environment.sessionRoot() / deliveredRecord.id.uuidString());
    EXPECT_EQ(taken.phase, DictationPhase::delivered);
    EXPECT_EQ(taken.finalTranscript, std::optional<std::string>("hello world"));
    EXPECT_EQ(heard(environment.sessionRoot() / deliveredRecord.id.uuidString() / "audio.caf").second, 2);
    const SessionMetadata recovered = readRecord(environment.sessionRoot() / earlierID.uuidString());
    EXPECT_EQ(recovered.phase, DictationPhase::recoverable);
    EXPECT_EQ(recovered.audioFileName, std::optional<std::string>("audio.caf"));
    EXPECT_EQ(heard(environment.sessionRoot() / earlierID.uuidString() / "audio.caf").second, 3);
    EXPECT_FALSE(fs::exists(deliveredFile));
    EXPECT_FALSE(fs::exists(SessionStore::keptRecordFile(deliveredFile)));
    EXPECT_FALSE(fs::exists(earlierFile));
    EXPECT_EQ(model->recoveryItems().size(), 2u);
    fs::remove_all(folder / "state");
}

// A quit while the recording goes on outside the history (its start waited
// out a drive that does not answer): the quit ends it as any recording, kept
// as recoverable, beside the recording for a later launch and in the history
// once the drive answers; nothing of it stays where the end of the session
// would lose it.
TEST_F(AppModelSlowDriveTest, AQuitWhileRecordingOutsideTheHistoryKeepsTheRecordingForIt) {
    auto model = makeListeningModel();
    ASSERT_TRUE(environment.settleStorage());
    FileSyncControl::holdWrites(120s, environment.sessionRoot());
    toggleDriver->post(press(1, B::toggle));
    ASSERT_TRUE(environment.executor().runOne());
    ASSERT_TRUE(platform::testing::eventually([&] { return engine->hasTap(); }, 30s, 1ms));
    speak(1.0, 2.0);
    ASSERT_TRUE(pumpUntil([&] { return environment.clock().waitForWaiter(environment.clock().uptime() + 28, 0ms); }));
    environment.clock().advance(28);
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; })) << model->statusDetail();
    // Where it truly is: a file in the runtime folder.
    const auto kept = keptRecordingFiles();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(model->statusDetail(), L10n::string("status.recording_kept_in_runtime_folder", InterfaceLanguage::english,
                                                  {kept.front().string()}));
    speak(0, 2.0);

    ASSERT_EQ(quitWithItsWaitsRunOut(*model), std::optional<bool>(true));
    EXPECT_TRUE(keptRecordReaching(DictationPhase::recoverable));
    FileSyncControl::release();
    // The program's event loop goes on until the history has taken it.
    EXPECT_TRUE(environment.executor().runUntil([&] { return keptRecordingFiles().empty(); }, 30s));
    ASSERT_TRUE(environment.settleStorage());
    model->endBackgroundWork();
    model->endStorage();
    model.reset();
    const auto folders = sessionFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(readRecord(folders.front()).phase, DictationPhase::recoverable);
    const auto [toneFirst, seconds] = heard(folders.front() / "audio.caf");
    EXPECT_TRUE(toneFirst);
    EXPECT_GE(seconds, 4.5);
}

// A quit while the words are on their way, on a drive that has stopped
// taking writes as the transcription ran, whether the recognizer stops at
// the quit or ends with its text: the dictation ends recoverable, with
// whatever was recognized in its record, without waiting for the drive to
// say anything more about its audio; the quit is not refused, nothing is
// typed, and the next launch has the whole recording.
class AppModelQuitOnAStalledDriveTest : public AppModelSlowDriveTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AppModelQuitOnAStalledDriveTest, AQuitWhileTheWordsAreOnTheirWayIsNotRefused) {
    const bool recognizerStops = GetParam();
    if (recognizerStops) routeError = std::make_exception_ptr(CancellationError());
    auto model = makeListeningModel();
    ASSERT_TRUE(environment.settleStorage());
    std::promise<void> quitAsked;
    const std::shared_future<void> asked = quitAsked.get_future().share();
    std::atomic<bool> transcribing{false};
    routeHook = [&, asked] {
        FileSyncControl::holdWrites(120s, environment.sessionRoot());
        transcribing = true;
        asked.wait_for(30s);
    };
    const std::unique_ptr<void, void (*)(void*)> releasing(&model, [](void*) { FileSyncControl::release(); });
    recordASecondOfSpeech(*model);
    toggleDriver->post(press(2, B::toggle));
    ASSERT_TRUE(environment.executor().runOne());
    ASSERT_TRUE(environment.executor().runUntil([&] { return transcribing.load(); }, 30s)) << model->statusDetail();

    ASSERT_EQ(quitWithItsWaitsRunOut(*model, [&] { quitAsked.set_value(); }), std::optional<bool>(true))
        << model->statusDetail();
    EXPECT_EQ(model->phase(), DictationPhase::recoverable);
    EXPECT_TRUE(delivered.empty()) << "typed into another program while quitting";
    const auto deadline = std::chrono::steady_clock::now() + 500ms;
    model->endBackgroundWork(deadline);
    model->endStorage(deadline);
    const auto launched = launchAgainOnWhatTheProcessLeft(model);
    const auto folders = sessionFolders();
    ASSERT_EQ(folders.size(), 1u);
    const SessionMetadata stored = readRecord(folders.front());
    EXPECT_EQ(stored.phase, DictationPhase::recoverable);
    EXPECT_EQ(stored.rawTranscript, recognizerStops ? std::nullopt : std::optional<std::string>("hello world"));
    const auto [toneFirst, seconds] = heard(folders.front() / stored.audioFileName.value_or("audio.caf"));
    EXPECT_TRUE(toneFirst);
    EXPECT_GE(seconds, 1.9);
}

INSTANTIATE_TEST_SUITE_P(Recognizer, AppModelQuitOnAStalledDriveTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "StopsAtTheQuit" : "EndsWithItsText";
                         });

// A program killed (a crash, the kernel short of memory) while its
// recording goes on outside the history, which the drive has not answered
// since the press: the next launch takes the recording up as that very
// session, from the record the program kept beside it from the start, with
// the field it was meant for and its language.
TEST_F(AppModelSlowDriveTest, ARecordingOutsideTheHistoryIsTakenUpAsItsSessionAfterTheProgramWasKilled) {
    // The press's look-up answers only once the recording is kept outside
    // the history, as on a busy machine.
    std::promise<void> keptOutside;
    const std::shared_future<void> kept = keptOutside.get_future().share();
    auto model = makeListeningModel([kept](AppModelEnvironment& made) {
        made.frontmostApplication = [frontmost = made.frontmostApplication, kept] {
            kept.wait_for(30s);
            return frontmost();
        };
    });
    ASSERT_TRUE(environment.settleStorage());
    FileSyncControl::holdWrites(120s, environment.sessionRoot());
    const std::unique_ptr<void, void (*)(void*)> releasing(&model, [](void*) { FileSyncControl::release(); });
    toggleDriver->post(press(1, B::toggle));
    ASSERT_TRUE(environment.executor().runOne());
    ASSERT_TRUE(platform::testing::eventually([&] { return engine->hasTap(); }, 30s, 1ms));
    speak(1.0, 2.0);
    ASSERT_TRUE(pumpUntil([&] { return environment.clock().waitForWaiter(environment.clock().uptime() + 28, 0ms); }));
    environment.clock().advance(28);
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; })) << model->statusDetail();
    keptOutside.set_value();
    speak(0, 2.0);
    const auto keptFiles = keptRecordingFiles();
    ASSERT_EQ(keptFiles.size(), 1u);
    // The record beside it names the field once the press's look-up has
    // answered.
    ASSERT_TRUE(pumpUntil([&] {
        try {
            return SessionStore::decode(platform::testing::readFile(SessionStore::keptRecordFile(keptFiles.front())))
                       .targetApplicationName == std::optional<std::string>("Editor");
        } catch (...) {
            return false;
        }
    }));
    // Four seconds on file, as the program is killed.
    ASSERT_TRUE(platform::testing::eventually(
        [&] {
            std::error_code error;
            return fs::file_size(keptFiles.front(), error) > 4 * 32'000 && !error;
        },
        30s));
    const auto launched = launchAgainOnWhatTheProcessLeft(model);
    const auto folders = sessionFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders.front().filename(), keptFiles.front().stem());
    const SessionMetadata stored = readRecord(folders.front());
    EXPECT_EQ(stored.phase, DictationPhase::recoverable);
    EXPECT_EQ(stored.targetApplicationName, std::optional<std::string>("Editor")) << "taken up without its record";
    EXPECT_EQ(stored.localeIdentifier, std::optional<std::string>("en-US"));
    const auto [toneFirst, seconds] = heard(folders.front() / "audio.caf");
    EXPECT_TRUE(toneFirst);
    EXPECT_GE(seconds, 3.9);
}

// A runtime folder too small for a recording that goes on outside the
// history (1 MiB, where ten minutes take 19 MB): the recording is held in
// memory itself, and the status says so, only then; its file is made at the
// stop in the lasting folder on this machine's disk, from which its words
// are delivered and which the status names until the history, once its
// drive answers, has taken it in.
TEST_F(AppModelSlowDriveTest, ARecordingOutsideTheHistoryThatTheRuntimeFolderCannotTakeIsHeldInMemory) {
    environment.runtimeFolderFreeBytes = std::int64_t{1} << 20;
    auto model = makeListeningModel();
    ASSERT_TRUE(environment.settleStorage());
    FileSyncControl::holdWrites(120s, environment.sessionRoot());
    const std::unique_ptr<void, void (*)(void*)> releasing(&model, [](void*) { FileSyncControl::release(); });
    toggleDriver->post(press(1, B::toggle));
    ASSERT_TRUE(environment.executor().runOne());
    ASSERT_TRUE(platform::testing::eventually([&] { return engine->hasTap(); }, 30s, 1ms));
    speak(1.0, 2.0);
    ASSERT_TRUE(pumpUntil([&] { return environment.clock().waitForWaiter(environment.clock().uptime() + 28, 0ms); }));
    environment.clock().advance(28);
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; })) << model->statusDetail();
    EXPECT_EQ(model->statusDetail(), englishText("status.recording_held_in_memory"));
    speak(0, 2.0);
    EXPECT_EQ(keptRecordingFiles(), std::vector<fs::path>{}) << "a file in the runtime folder that has no room";

    toggleDriver->post(press(2, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; })) << model->statusDetail();
    EXPECT_EQ(delivered, std::vector<std::string>{"hello world"});
    const std::string status = model->statusDetail();
    const std::string lasting = environment.lastingTemporaryFolder().string();
    const auto named = status.find(lasting);
    ASSERT_NE(named, std::string::npos) << status;
    const fs::path kept = status.substr(named, status.size() - named - 1);
    const auto [toneFirst, seconds] = heard(kept);
    EXPECT_TRUE(toneFirst);
    EXPECT_GE(seconds, 4.9);

    FileSyncControl::release();
    ASSERT_TRUE(pumpUntil([&] { return !fs::exists(kept); })) << "the history did not take the recording in";
    ASSERT_TRUE(environment.settleStorage());
    settle();
    EXPECT_EQ(model->statusDetail().find(kept.string()), std::string::npos)
        << "the status names a file that is gone: " << model->statusDetail();
    const auto folders = sessionFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(readRecord(folders.front()).phase, DictationPhase::delivered);
    EXPECT_GE(heard(folders.front() / "audio.caf").second, 4.9);
}

// A home on a slow network (a FUSE file system whose every call is answered
// 20 to 200 ms late, which takes writes in pieces of 4 KiB and cannot
// allocate ahead): the user dictates twice, speaking in the microphone's
// own time. Each press records from the press on, each stop delivers the
// words with the recording written, not left waiting for the drive, and the
// quit answers within its own waits; what it leaves holds both sessions.
TEST_F(AppModelSlowDriveTest, OnAHomeSlowToAnswerEveryCallTheDictationsAreDeliveredAndTheQuitEndsInItsBound) {
    fs::create_directories(folder / "network");
    std::string whyNot;
    auto home = platform::testing::SlowHome::mount(folder / "network", environment.sessionRoot(), whyNot, 20, 200,
                                                   folder / "calls");
    if (!home) {
        GTEST_SKIP() << whyNot;
    }
    // The recorder's waits in real time, as the drive's are.
    auto recorder = AudioRecorder::make(engine);
    auto model =
        makeListeningModel([&](AppModelEnvironment& made) { made.makeRecorder = [recorder] { return recorder; }; });
    ASSERT_TRUE(environment.settleStorage(120s));
    settle();
    const auto inRealTime = [&](double toneSeconds, double seconds) {
        const auto began = std::chrono::steady_clock::now();
        for (int buffer = 0; buffer < static_cast<int>(seconds * 48000 / 1024); ++buffer) {
            engine->deliver(buffer < toneSeconds * 48000 / 1024 ? *tone.next(1024) : *silence.next(1024));
            std::this_thread::sleep_until(
                began + std::chrono::microseconds(static_cast<int64_t>((buffer + 1) * 1024 * 1'000'000.0 / 48000)));
            environment.executor().runPending();
        }
    };
    for (int dictation = 1; dictation <= 2; ++dictation) {
        SCOPED_TRACE("dictation " + std::to_string(dictation));
        delivered.clear();
        const std::size_t callsBefore = home->calls().size();
        toggleDriver->post(press(2 * dictation - 1, B::toggle));
        // The press is handled after whatever the main thread still had.
        ASSERT_TRUE(environment.executor().runUntil([&] { return engine->hasTap(); }, 30s)) << model->statusDetail();
        inRealTime(1, 6);
        ASSERT_TRUE(environment.executor().runUntil([&] { return model->phase() == DictationPhase::recording; }, 60s))
            << model->statusDetail();
        // The start asked the drive a few dozen questions, not hundreds
        // (the recording's own writes aside): none of its steps waits on
        // many round trips.
        const auto calls = home->calls();
        std::size_t startCalls = 0;
        for (std::size_t i = callsBefore; i < calls.size(); ++i) {
            EXPECT_NE(calls[i].name + " " + calls[i].path.filename().string(), "write .record-reserve");
            if (calls[i].path.filename() != "audio.partial.caf") ++startCalls;
        }
        EXPECT_LT(startCalls, 120u);
        toggleDriver->post(press(2 * dictation, B::toggle));
        ASSERT_TRUE(environment.executor().runUntil([&] { return model->phase() == DictationPhase::delivered; }, 60s))
            << model->statusDetail();
        EXPECT_EQ(delivered, std::vector<std::string>{"hello world"});
        EXPECT_FALSE(model->isAudioDraining()) << "the recording was left waiting for the drive";
        EXPECT_FALSE(model->lastCycleFailed()) << model->statusDetail();
    }
    ASSERT_EQ(quitWithItsWaitsRunOut(*model), std::optional<bool>(true));
    model->endBackgroundWork();
    model->endStorage();
    model.reset();
    const auto folders = sessionFolders();
    ASSERT_EQ(folders.size(), 2u);
    for (const fs::path& session : folders) {
        SCOPED_TRACE(session.string());
        EXPECT_EQ(readRecord(session).phase, DictationPhase::delivered);
        const auto [toneFirst, seconds] = heard(session / "audio.caf");
        EXPECT_TRUE(toneFirst) << "the words said at the press are missing";
        EXPECT_GE(seconds, 5.5);
        // No reserve: the drive cannot allocate one in a call.
        EXPECT_FALSE(fs::exists(session / ".record-reserve"));
    }
}

// The stop pressed while the start still waits for the session's folder
// ends the dictation as a stop: what was heard from the first press to the
// stop is recorded and its words delivered, in the session when its folder
// comes, otherwise from a recording kept outside the history whose place
// the user is told, and which the history takes up as the session once
// its drive answers. Nothing said after the stop belongs to it.
TEST_F(AppModelSlowDriveTest, AStopPressedWhileTheStartWaitsForTheDriveDeliversWhatWasSaid) {
    struct Case {
        const char* name;
        double driveBlocksSeconds;
        B behavior;
    };
    const Case cases[] = {
        {"the drive answers after 3 s", 3, B::toggle},
        {"the drive answers after 10 s", 10, B::toggle},
        {"the drive answers after 40 s", 40, B::toggle},
        {"the drive answers after 3 s, the held key goes up", 3, B::pushToTalk},
        {"the drive answers after 40 s, the held key goes up", 40, B::pushToTalk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delivered.clear();
        // Waits of earlier cases end at other times than this one's.
        environment.clock().advance(1);
        auto model = makeListeningModel();
        ASSERT_TRUE(environment.settleStorage());
        // The drive stops answering before the press.
        std::promise<void> driveAnswers = stopTheDrive();
        const double blockedAt = environment.clock().uptime();
        FakeHotKeyDriver& driver = c.behavior == B::toggle ? *toggleDriver : *pushToTalkDriver;
        driver.post(press(1, c.behavior));
        ASSERT_TRUE(environment.executor().runOne());
        ASSERT_TRUE(platform::testing::eventually([&] { return engine->hasTap(); }, 30s, 1ms));
        speak(1.0, 1.0);
        // Past the microphone question, the start waits for the folder.
        ASSERT_TRUE(
            pumpUntil([&] { return environment.clock().waitForWaiter(environment.clock().uptime() + 28, 0ms); }));
        driver.post(c.behavior == B::toggle ? press(2, B::toggle) : release(1, B::pushToTalk));
        ASSERT_TRUE(pumpUntil([&] { return model->statusDetail() == englishText("status.audio_finalizing"); }))
            << model->statusDetail();
        // Said after the stop, in another voice.
        SignalSource afterTheStop{3000, 48000, 48000};
        for (int buffer = 0; buffer < 2 * 48000 / 1024; ++buffer) engine->deliver(*afterTheStop.next(1024));

        fs::path recording;
        if (c.driveBlocksSeconds < 28) {
            environment.clock().advance(blockedAt + c.driveBlocksSeconds - environment.clock().uptime());
            driveAnswers.set_value();
            ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; }))
                << model->statusDetail();
            ASSERT_TRUE(environment.settleStorage());
            const auto folders = sessionFolders();
            ASSERT_EQ(folders.size(), 1u);
            EXPECT_EQ(readRecord(folders.front()).phase, DictationPhase::delivered);
            recording = folders.front() / "audio.caf";
        } else {
            // The start gives up on the folder while the audio can still wait.
            environment.clock().advance(28);
            const std::string keptPrefix = (folder / "run" / "velmora" / "kept-recordings").string();
            ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; }))
                << model->statusDetail();
            const std::string status = model->statusDetail();
            const auto start = status.find(keptPrefix);
            ASSERT_NE(start, std::string::npos) << status;
            recording = status.substr(start, status.size() - start - 1);
            EXPECT_EQ(fs::status(recording).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
            environment.clock().advance(blockedAt + c.driveBlocksSeconds - environment.clock().uptime());
            driveAnswers.set_value();
            // Its record is written beside it off the main thread first, then
            // the storage queue takes both into the history: on a loaded
            // machine that takes longer than a settle.
            ASSERT_TRUE(pumpUntil([&] { return !fs::exists(recording); }))
                << "the kept recording is still outside the history";
            ASSERT_TRUE(environment.settleStorage());
            // The folder made too late is where the history takes it up.
            const auto folders = sessionFolders();
            ASSERT_EQ(folders.size(), 1u);
            const SessionMetadata taken = readRecord(folders.front());
            EXPECT_EQ(taken.phase, DictationPhase::delivered);
            EXPECT_EQ(taken.finalTranscript, std::optional<std::string>("hello world"));
            EXPECT_FALSE(fs::exists(recording)) << "the kept recording is still outside the history";
            recording = folders.front() / "audio.caf";
            EXPECT_EQ(model->phase(), DictationPhase::delivered);
        }
        EXPECT_EQ(delivered, std::vector<std::string>{"hello world"});
        EXPECT_FALSE(model->lastCycleFailed());
        const auto [toneFirst, seconds] = heard(recording);
        EXPECT_TRUE(toneFirst) << "the words said at the press are missing";
        EXPECT_GE(seconds, 1.9) << recording;
        EXPECT_LT(seconds, 2.5) << "what was said after the stop is in the recording";
        EXPECT_FALSE(microphoneRecorder->holdsCaptureAhead());
        EXPECT_FALSE(microphoneRecorder->isRunning());
        model.reset();
        fs::remove_all(environment.sessionRoot());
        fs::remove_all(folder / "run" / "velmora");
        fs::remove_all(folder / "state");
    }
}

// A password field had the focus at the press, and the look-up of the
// field says so only once the start, waiting for a drive that does not
// answer, has given up on the session's folder and kept what was heard for
// the stop pressed meanwhile: what was kept goes, nothing is transcribed or
// delivered, and the folder the drive makes too late goes too.
TEST_F(AppModelSlowDriveTest, APasswordFieldFoundOnceTheStartGaveUpOnTheDriveKeepsNothing) {
    field->subroleValue = {platform::accessibility::AccessibilityResult::success, "AXSecureTextField"};
    auto model = makeListeningModel();
    ASSERT_TRUE(environment.settleStorage());
    const auto held = lookUps.hold();
    std::promise<void> driveAnswers = stopTheDrive();
    toggleDriver->post(press(1, B::toggle));
    ASSERT_TRUE(environment.executor().runOne());
    ASSERT_TRUE(platform::testing::eventually([&] { return engine->hasTap(); }, 30s, 1ms));
    speak(1.0, 1.0);
    auto& clock = environment.clock();
    ASSERT_TRUE(pumpUntil([&] { return clock.waitForWaiter(clock.uptime() + 28, 0ms); }));
    toggleDriver->post(press(2, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->statusDetail() == englishText("status.audio_finalizing"); }))
        << model->statusDetail();
    clock.advance(28);
    const fs::path kept = folder / "run" / "velmora" / "kept-recordings";
    // What was heard is kept, and waits for the look-up before its words
    // are transcribed.
    ASSERT_TRUE(pumpUntil(
        [&] { return clock.waitForWaiter(clock.uptime() + ApplicationWaitConstants::Target::lookUpSeconds, 0ms); }));
    EXPECT_FALSE(fs::is_empty(kept));
    lookUps.letGo();
    ASSERT_TRUE(pumpUntil([&] {
        return model->statusDetail() == englishText("status.cancelled") && model->phase() != DictationPhase::arming;
    })) << model->statusDetail();
    driveAnswers.set_value();
    ASSERT_TRUE(environment.settleStorage());
    ASSERT_TRUE(pumpUntil([&] { return fs::is_empty(kept) && sessionFolders().empty(); }))
        << "what was heard is still kept";
    EXPECT_EQ(model->phase(), DictationPhase::cancelled);
    EXPECT_FALSE(model->lastCycleFailed());
    EXPECT_TRUE(delivered.empty());
    std::lock_guard lock(routeMutex);
    EXPECT_EQ(routeCalls, 0);
}

// A recording the program ended on its own (the stream paused, the sound
// server froze, the default source was switched) is over before the user
// presses to stop it: that press, while the end's notice still shows, is
// the stop they meant and starts nothing; the press after it starts anew.
// A press that came while the ended recording was still being finished was
// that stop already, and the next one starts.
TEST_F(AppModelSlowDriveTest, APressAfterARecordingEndedOnItsOwnStartsNoOther) {
    enum class End { streamPauses, serverFreezes, sourceSwitched };
    struct Case {
        const char* name;
        End end;
        bool pressWhileItEnds;
        // Another status follows the end's notice before the press.
        bool statusChangesMeanwhile = false;
    };
    const Case cases[] = {
        {"the sound stream pauses", End::streamPauses, false},
        {"the sound server freezes from the press on", End::serverFreezes, false},
        {"the default source is switched", End::sourceSwitched, false},
        {"the stream pauses and the press comes while the words are transcribed", End::streamPauses, true},
        {"the stream pauses and the interface language changes before the press", End::streamPauses, false, true},
    };
    const auto watchdog = std::static_pointer_cast<AudioRecorder>(microphoneRecorder)->livenessWatchdogQueue();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delivered.clear();
        environment.clock().advance(1);
        auto model = makeListeningModel();
        ASSERT_TRUE(environment.settleStorage());
        const auto cycleIsOver = [&] {
            switch (model->phase()) {
            case DictationPhase::idle:
            case DictationPhase::delivered:
            case DictationPhase::recoverable:
            case DictationPhase::cancelled:
                return !model->isStopping();
            default:
                return false;
            }
        };
        std::promise<void> transcriptionGoesOn;
        std::atomic<bool> transcribing{false};
        if (c.pressWhileItEnds) {
            routeHook = [&transcribing, goesOn = transcriptionGoesOn.get_future().share()] {
                transcribing = true;
                goesOn.wait();
            };
        }

        toggleDriver->post(press(1, B::toggle));
        ASSERT_TRUE(environment.executor().runOne());
        // The microphone runs once the recorder's own thread has started it.
        if (c.end != End::serverFreezes) {
            ASSERT_TRUE(platform::testing::eventually([&] { return engine->hasTap(); }, 30s, 1ms));
            speak(1.0, 0.5);
        }
        ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; })) << model->statusDetail();
        if (c.end == End::sourceSwitched) engine->postChange();
        // Nothing more arrives while the watchdog looks.
        for (int tick = 0; tick < 12 && model->phase() == DictationPhase::recording && !model->isStopping(); ++tick) {
            environment.clock().advance(0.5);
            watchdog->sync([] {});
            environment.executor().runPending();
        }
        ASSERT_TRUE(model->isStopping() || model->phase() != DictationPhase::recording) << "the recording went on";
        if (c.pressWhileItEnds) {
            ASSERT_TRUE(pumpUntil([&] { return transcribing.load(); }));
            const std::string ending = model->statusDetail();
            toggleDriver->post(press(2, B::toggle));
            // The press, and whatever the main thread had before it.
            environment.executor().runPending();
            // The stop the user meant: nothing says that another dictation
            // is busy.
            EXPECT_EQ(model->statusDetail(), ending);
            transcriptionGoesOn.set_value();
        }
        ASSERT_TRUE(pumpUntil(cycleIsOver)) << model->statusDetail();
        ASSERT_TRUE(environment.settleStorage());
        settle();
        const std::size_t sessions = sessionFolders().size();
        const DictationPhase ended = model->phase();

        if (!c.pressWhileItEnds) {
            if (c.statusChangesMeanwhile) {
                model->setInterfaceLanguage(InterfaceLanguage::german);
                model->setStatusDetail("Etwas anderes");
            }
            const std::string notice = model->statusDetail();
            EXPECT_FALSE(notice.empty());
            toggleDriver->post(press(2, B::toggle));
            ASSERT_TRUE(environment.executor().runOne());
            settle();
            EXPECT_EQ(model->phase(), ended) << "the press meant as the stop started a recording";
            EXPECT_FALSE(microphoneRecorder->holdsCaptureAhead());
            EXPECT_FALSE(microphoneRecorder->isRunning());
            EXPECT_EQ(sessionFolders().size(), sessions);
            EXPECT_NE(model->statusDetail(), notice) << "the end's notice still shows";
        }

        // The next press is a new dictation.
        toggleDriver->post(press(3, B::toggle));
        ASSERT_TRUE(environment.executor().runOne());
        EXPECT_EQ(model->phase(), DictationPhase::arming);
        ASSERT_TRUE(platform::testing::eventually([&] { return microphoneRecorder->holdsCaptureAhead(); }, 30s, 1ms));
        ASSERT_TRUE(platform::testing::eventually([&] { return engine->hasTap(); }, 30s, 1ms));
        speak(1.0, 0.5);
        ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; })) << model->statusDetail();
        toggleDriver->post(press(4, B::toggle));
        ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; })) << model->statusDetail();
        ASSERT_TRUE(environment.settleStorage());
        settle();
        routeHook = nullptr;
        if (c.statusChangesMeanwhile) model->setInterfaceLanguage(InterfaceLanguage::english);
        model.reset();
        fs::remove_all(environment.sessionRoot());
    }
}

// The end of a dictation asks the drive nothing about the speech model on
// the main thread: while every open and every look into the models' folder
// waits for a drive that does not answer, the stop comes back to the main
// loop at once, with the status of a model the controller found ready, and
// the words are delivered while the look at the model's markers that
// follows their transcription still waits. What that look finds (no marker
// is left) the setup phase shows once the drive answers.
TEST_F(AppModelSlowDriveTest, TheEndOfADictationWaitsOnTheMainThreadForNoLookAtTheSpeechModel) {
    const fs::path models = environment.modelFolder().parent_path();
    auto model = makeListeningModel([&](AppModelEnvironment& made) {
        // The controller's own model over its Parakeet service, both of
        // whose models are in the one folder the drive holds.
        made.makeLocalSpeechModel = nullptr;
        made.parakeetConfiguration = [live = made.parakeetConfiguration, models] {
            ParakeetWorkerConfiguration configuration = live();
            configuration.ultraModelDirectoryURL = models / "parakeet-ultra";
            return configuration;
        };
    });
    ASSERT_TRUE(environment.settleStorage());
    holdTheTranscription();
    ASSERT_NO_FATAL_FAILURE(recordASecondOfSpeech(*model));

    const auto mainThread = static_cast<pid_t>(::syscall(SYS_gettid));
    FileSyncControl::holdAccess(20s, models);
    toggleDriver->post(press(2, B::toggle));
    const bool transcriptionStarted = pumpUntil([&] { return transcribing.load(); });
    EXPECT_FALSE(FileSyncControl::threadsHeldOnAccess().contains(mainThread))
        << "the stop waited on the main thread for the models' folder";
    ASSERT_TRUE(transcriptionStarted) << model->statusDetail();
    EXPECT_EQ(model->phase(), DictationPhase::transcribing);
    EXPECT_EQ(model->statusDetail(), englishText("status.processing"));

    transcriptionGoesOn.set_value();
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; })) << model->statusDetail();
    EXPECT_EQ(delivered, std::vector<std::string>{"hello world"});
    EXPECT_FALSE(FileSyncControl::threadsHeldOnAccess().contains(mainThread))
        << "the main thread waited for the models' folder";
    ASSERT_TRUE(platform::testing::eventually([] { return FileSyncControl::heldAccessesNow() > 0; }, 30s, 1ms))
        << "nothing looks at the model after the transcription";
    EXPECT_EQ(model->localSpeechSetupPhase(), LocalSpeechSetupPhase::ready);
    FileSyncControl::release();
    EXPECT_TRUE(pumpUntil([&] { return model->localSpeechSetupPhase() == LocalSpeechSetupPhase::needsDownload; }));
    routeHook = nullptr;
}

// The stop waits for the drive before its words can be transcribed: the
// recording's file is renamed into place on the history's queue, behind a
// call of the store the drive does not answer. For all the 40 s of the
// stall the status says that the recording is being saved; that the words
// are transcribed on this computer it says once their transcription runs.
TEST_F(AppModelSlowDriveTest, AStopThatWaitsForTheDriveSaysTheRecordingIsBeingSavedUntilItsWordsAreTranscribed) {
    std::shared_ptr<UrgencyCountingQueue> queue;
    auto model = makeListeningModel([&](AppModelEnvironment& made) {
        made.makeStorageQueue = [&queue, make = made.makeStorageQueue] {
            queue = std::make_shared<UrgencyCountingQueue>(make());
            return queue;
        };
    });
    ASSERT_TRUE(environment.settleStorage());
    holdTheTranscription();
    ASSERT_NO_FATAL_FAILURE(recordASecondOfSpeech(*model));

    // The drive stops answering the store.
    std::promise<void> driveAnswers;
    std::promise<void> storeWaits;
    environment.storageQueue()->post(StorageQueue::Priority::normal,
                                     [&storeWaits, answer = driveAnswers.get_future().share()] {
                                         storeWaits.set_value();
                                         answer.wait();
                                     });
    storeWaits.get_future().wait();
    const int urgentBeforeTheStop = queue->urgentPosts;
    toggleDriver->post(press(2, B::toggle));
    // The stop has the recording's file renamed, which waits for the drive.
    ASSERT_TRUE(pumpUntil([&] { return queue->urgentPosts > urgentBeforeTheStop; })) << model->statusDetail();
    const std::string saving = englishText("status.audio_finalizing");
    EXPECT_EQ(model->statusDetail(), saving);
    for (int second = 0; second < 40; ++second) {
        environment.clock().advance(1);
        environment.executor().runPending();
        ASSERT_EQ(model->statusDetail(), saving) << "after " << second + 1 << " s";
    }
    EXPECT_FALSE(transcribing.load());

    driveAnswers.set_value();
    ASSERT_TRUE(pumpUntil([&] { return transcribing.load(); })) << model->statusDetail();
    EXPECT_EQ(model->phase(), DictationPhase::transcribing);
    EXPECT_EQ(model->statusDetail(), englishText("status.processing"));
    transcriptionGoesOn.set_value();
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; })) << model->statusDetail();
    EXPECT_EQ(delivered, std::vector<std::string>{"hello world"});
    routeHook = nullptr;
}

// A quit right after a dictation on a drive slow to make writes durable:
// the saves of the delivered session still wait for their flushes when the
// quit answers. As the program's event loop ends, every one of them is
// written and renamed into place without waiting for the drive any longer,
// so that what the process leaves holds the session as delivered, with its
// text and no temporary file, and the next launch shows it so.
TEST_F(AppModelSlowDriveTest, ADictationDeliveredJustBeforeAQuitIsInTheHistoryAtTheNextLaunch) {
    struct Case {
        const char* name;
        // How long each flush of the history takes; none: it never ends.
        std::optional<std::chrono::milliseconds> flush;
    };
    const Case cases[] = {
        {"every flush takes 2 s", 2000ms},
        {"every flush takes 5 s", 5000ms},
        {"no flush ever ends", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(environment.sessionRoot());
        delivered.clear();
        FileSyncControl::reset();
        environment.clock().advance(1);
        auto model = makeListeningModel();
        ASSERT_TRUE(environment.settleStorage());
        if (c.flush) {
            FileSyncControl::delayEach(*c.flush, environment.sessionRoot());
        } else {
            FileSyncControl::hold(120s, environment.sessionRoot());
        }

        toggleDriver->post(press(1, B::toggle));
        ASSERT_TRUE(environment.executor().runOne());
        ASSERT_TRUE(platform::testing::eventually([&] { return engine->hasTap(); }, 30s, 1ms));
        speak(1.0, 1.0);
        ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; })) << model->statusDetail();
        speak(0, 1.0);
        toggleDriver->post(press(2, B::toggle));
        ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; })) << model->statusDetail();
        ASSERT_EQ(delivered, std::vector<std::string>{"hello world"});

        // The quit, its waits let run out on the test's clock.
        ASSERT_EQ(quitWithItsWaitsRunOut(*model), std::optional<bool>(true));
        // What the program does once its event loop has ended.
        model->endBackgroundWork();
        model->endStorage();
        if (!c.flush) {
            EXPECT_GT(FileSyncControl::heldNow(), 0u) << "the end waited for the drive";
        }

        // What the process leaves on the drive.
        const auto folders = sessionFolders();
        ASSERT_EQ(folders.size(), 1u);
        const SessionMetadata left = readRecord(folders.front());
        EXPECT_EQ(left.phase, DictationPhase::delivered);
        EXPECT_EQ(left.finalTranscript, std::optional<std::string>("hello world"));
        std::vector<std::string> temporaries;
        for (const auto& entry : fs::recursive_directory_iterator(environment.sessionRoot())) {
            if (entry.path().extension() == ".tmp") temporaries.push_back(entry.path().string());
        }
        EXPECT_EQ(temporaries, std::vector<std::string>{});

        // The next launch, on the same history.
        model.reset();
        FileSyncControl::release();
        FileSyncControl::reset();
        auto next = makeListeningModel();
        ASSERT_TRUE(environment.settleStorage());
        ASSERT_TRUE(pumpUntil([&] { return !next->recentItems().empty(); }));
        ASSERT_EQ(next->recentItems().size(), 1u);
        EXPECT_EQ(next->recentItems().front().metadata.phase, DictationPhase::delivered);
        EXPECT_EQ(next->recentItems().front().metadata.finalTranscript, std::optional<std::string>("hello world"));
        EXPECT_TRUE(next->recoveryItems().empty());
    }
}

// A quit while the drive takes no write at all (a network home gone, a disk
// that stopped answering) ends within its bound: the saves waiting behind a
// flush get the quit's drain, then the process's end waits for the writes
// only until its deadline and leaves the rest behind, whatever the drive
// does; nothing waits for the held write after that.
TEST_F(AppModelSlowDriveTest, AQuitWhoseWritesTheDriveHoldsEndsAtItsBound) {
    auto model = makeListeningModel();
    ASSERT_TRUE(environment.settleStorage());
    // The dictation's saves wait behind a flush that never ends.
    FileSyncControl::hold(120s, environment.sessionRoot());
    recordASecondOfSpeech(*model);
    toggleDriver->post(press(2, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; })) << model->statusDetail();
    ASSERT_EQ(delivered, std::vector<std::string>{"hello world"});
    // From now on the drive takes no write either.
    FileSyncControl::holdWrites(120s, environment.sessionRoot());

    ASSERT_EQ(quitWithItsWaitsRunOut(*model), std::optional<bool>(true));
    // What the program does once its event loop has ended, with a deadline
    // a moment away.
    const auto deadline = std::chrono::steady_clock::now() + 500ms;
    EXPECT_TRUE(model->endBackgroundWork(deadline));
    EXPECT_FALSE(model->endStorage(deadline)) << "the drive took every write";
    EXPECT_GT(FileSyncControl::heldWritesNow(), 0u) << "the end waited for the drive";

    FileSyncControl::release();
}

// Where the history's drive stops answering during a dictation, and what
// the user does next: the table of what must never lose a dictation.
// At the press the user stops while the start still waits for its folder,
// or speaks on past the start's bound, when the recording goes on outside
// the history. A drive slow to answer every call is slow from the launch
// on, so it has one row for each thing the user does.
enum class StallAt { press, pressPastTheStartsBound, stop, quit };
enum class Stalled { writes, readsAndWrites, everyCallSlow };
enum class Then { waits, quitsOneSecondAfterTheStop, quitsFourSecondsAfterTheStop, logsOut, transcriptionFails };

struct DriveStallRow {
    StallAt stallAt;
    Stalled stalled;
    Then then;
};

std::string nameOf(const DriveStallRow& row) {
    const char* const at[] = {"AtThePress", "AtThePressPastTheStartsBound", "AtTheStop", "AtTheQuit"};
    const char* const stalled[] = {"WritesOnly", "ReadsAndWrites"};
    const char* const then[] = {"UserWaits", "QuitOneSecondAfterTheStop", "QuitFourSecondsAfterTheStop", "LogOut",
                                "TranscriptionFails"};
    if (row.stalled == Stalled::everyCallSlow) return std::string("EveryCallSlow") + then[static_cast<int>(row.then)];
    return std::string(at[static_cast<int>(row.stallAt)]) + stalled[static_cast<int>(row.stalled)] +
           then[static_cast<int>(row.then)];
}

std::vector<DriveStallRow> driveStallRows() {
    constexpr Then everyThen[] = {Then::waits, Then::quitsOneSecondAfterTheStop, Then::quitsFourSecondsAfterTheStop,
                                  Then::logsOut, Then::transcriptionFails};
    std::vector<DriveStallRow> rows;
    for (const StallAt at : {StallAt::press, StallAt::pressPastTheStartsBound, StallAt::stop, StallAt::quit}) {
        for (const Stalled stalled : {Stalled::writes, Stalled::readsAndWrites}) {
            for (const Then then : everyThen) rows.push_back({at, stalled, then});
        }
    }
    for (const Then then : everyThen) rows.push_back({StallAt::press, Stalled::everyCallSlow, then});
    return rows;
}

class AppModelDriveStallTest : public AppModelSlowDriveTest, public ::testing::WithParamInterface<DriveStallRow> {
protected:
    // From now on the history's drive answers nothing the row stalls.
    void stallTheDrive() {
        const fs::path history = environment.sessionRoot();
        FileSyncControl::holdWrites(120s, history);
        if (GetParam().stalled == Stalled::readsAndWrites) {
            FileSyncControl::holdReads(120s, history);
            FileSyncControl::holdAccess(120s, history);
        }
        stalled = true;
    }
    void driveAnswers() {
        FileSyncControl::release();
        stalled = false;
    }
    // The program's time goes on by `seconds` while its main thread runs.
    void letTimePass(double seconds) {
        for (double passed = 0; passed < seconds - 1e-9; passed += 0.1) {
            environment.clock().advance(0.1);
            environment.executor().runUntil([] { return false; }, 2ms);
        }
    }
    bool stalled = false;
};

// Whatever the drive does at the press, at the stop or at the quit, its
// writes alone or its reads as well, and whatever the user does next
// (waits for the words, quits a second or four after the stop, logs out,
// which empties the runtime folder once the program has ended, or meets a
// transcription that fails): the words reach the text, or the recording
// is in the history at the next launch, with all that was said from the
// press on; the quit is never refused for a dictation that is over, and a
// kept recording whose transcription failed is in the history as soon as
// the drive answers, not only at the next launch.
TEST_P(AppModelDriveStallTest, NoDictationIsLost) {
    const DriveStallRow row = GetParam();
    const bool slow = row.stalled == Stalled::everyCallSlow;
    // The history on a network home whose every call is answered 20 to
    // 200 ms late, from before the launch to the program's end.
    std::unique_ptr<platform::testing::SlowHome> slowHome;
    if (slow) {
        fs::create_directories(folder / "network");
        std::string whyNot;
        slowHome = platform::testing::SlowHome::mount(folder / "network", environment.sessionRoot(), whyNot);
        if (!slowHome) GTEST_SKIP() << whyNot;
    }
    // What the slow drive makes the program wait for, it waits in real time.
    const std::chrono::milliseconds driveLimit = slow ? 120s : 30s;
    if (row.then == Then::transcriptionFails) routeError = std::make_exception_ptr(TranscriptionError::unavailable());
    auto model = makeListeningModel();
    // Whatever fails, the program's threads are let go before it ends.
    const std::unique_ptr<void, void (*)(void*)> releasing(&model, [](void*) { FileSyncControl::release(); });
    ASSERT_TRUE(environment.settleStorage(driveLimit));
    const bool stallsAtThePress =
        !slow && (row.stallAt == StallAt::press || row.stallAt == StallAt::pressPastTheStartsBound);
    if (stallsAtThePress) stallTheDrive();
    // At the quit: from the moment the words arrive, so that the delivered
    // session's last records wait for the drive as the user quits.
    if (row.stallAt == StallAt::quit) atDelivery = [this] { stallTheDrive(); };

    toggleDriver->post(press(1, B::toggle));
    ASSERT_TRUE(environment.executor().runOne());
    ASSERT_TRUE(platform::testing::eventually([&] { return engine->hasTap(); }, 30s, 1ms));
    speak(1.0, 2.0);
    if (stallsAtThePress) {
        // Past the microphone question, the start waits for its folder.
        ASSERT_TRUE(
            pumpUntil([&] { return environment.clock().waitForWaiter(environment.clock().uptime() + 28, 0ms); }));
    } else {
        ASSERT_TRUE(
            environment.executor().runUntil([&] { return model->phase() == DictationPhase::recording; }, driveLimit))
            << model->statusDetail();
    }
    if (row.stallAt == StallAt::pressPastTheStartsBound) {
        letTimePass(28);
        ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; })) << model->statusDetail();
        speak(0, 1.0);
    }
    if (row.stallAt == StallAt::stop) {
        // The file has taken what was said so far: a copy that read it back
        // would ask the stalled drive.
        const auto folders = sessionFolders();
        ASSERT_EQ(folders.size(), 1u);
        ASSERT_TRUE(platform::testing::eventually(
            [&] {
                std::error_code error;
                return fs::file_size(folders.front() / "audio.partial.caf", error) > 80'000 && !error;
            },
            30s));
        stallTheDrive();
        speak(0, 0.5);
        ASSERT_TRUE(platform::testing::eventually([] { return FileSyncControl::heldWritesNow() > 0; }, 30s));
    }
    const bool wasRecording = model->phase() == DictationPhase::recording;
    toggleDriver->post(press(2, B::toggle));
    ASSERT_TRUE(environment.executor().runOne());
    if (wasRecording) {
        ASSERT_TRUE(environment.executor().runUntil([&] { return !engine->hasTap(); }, 30s))
            << "the capture never stopped";
    }

    const bool quitsAtOnce = row.then == Then::quitsOneSecondAfterTheStop ||
                             row.then == Then::quitsFourSecondsAfterTheStop || row.then == Then::logsOut;
    if (quitsAtOnce) {
        letTimePass(row.then == Then::quitsFourSecondsAfterTheStop ? 4 : 1);
        // Stalled at the quit: the quit comes once the words are in, however
        // slow the machine, while their records wait for the drive.
        if (row.stallAt == StallAt::quit) {
            ASSERT_TRUE(environment.executor().runUntil(
                [&] { return model->phase() == DictationPhase::delivered && !model->isStopping(); }, driveLimit))
                << model->statusDetail();
        }
    } else {
        // The start gives up on its folder at 28 s, the stop on its writer at
        // 5 s: then the words come from what the program holds.
        if (row.stallAt == StallAt::press && !slow) letTimePass(28);
        if (row.stallAt == StallAt::stop) letTimePass(5);
        const DictationPhase expected =
            row.then == Then::waits ? DictationPhase::delivered : DictationPhase::recoverable;
        ASSERT_TRUE(environment.executor().runUntil([&] { return model->phase() == expected && !model->isStopping(); },
                                                    driveLimit))
            << model->statusDetail();
        if (row.then == Then::waits) {
            EXPECT_EQ(delivered, std::vector<std::string>{"hello world"});
        }
        if (stalled) driveAnswers();
        // The history has the dictation while the program runs, whatever
        // its transcription did.
        ASSERT_TRUE(environment.executor().runUntil(
            [&] {
                const auto folders = sessionFolders();
                if (folders.size() != 1) return false;
                try {
                    return readRecord(folders.front()).phase == expected && fs::exists(folders.front() / "audio.caf");
                } catch (...) {
                    return false;
                }
            },
            driveLimit))
            << model->statusDetail();
        ASSERT_TRUE(environment.settleStorage(driveLimit));
        settle();
    }
    if (row.stallAt == StallAt::quit && !stalled) stallTheDrive();

    ASSERT_EQ(quitWithItsWaitsRunOut(*model), std::optional<bool>(true)) << model->statusDetail();
    // The process ends within its bound: what the drive holds then is left.
    const auto deadline = std::chrono::steady_clock::now() + 500ms;
    model->endBackgroundWork(deadline);
    model->endStorage(deadline);
    // The slow drive goes with the process: what its threads still ask of
    // it fails, and what the drive holds is what the process left.
    slowHome.reset();
    keepWhatTheProcessLeaves(row.then == Then::logsOut, slow ? folder / "network" : fs::path());
    driveAnswers();
    model.reset();
    putWhatTheProcessLeftInPlace();

    // The next launch, on what the process left.
    auto launched = makeListeningModel();
    ASSERT_TRUE(environment.settleStorage());
    std::vector<fs::path> sessions;
    for (const auto& entry : fs::directory_iterator(environment.sessionRoot())) {
        if (entry.is_directory() && fs::exists(entry.path() / "metadata.json")) sessions.push_back(entry.path());
    }
    ASSERT_EQ(sessions.size(), 1u) << "the dictation is lost, or in the history twice";
    const SessionMetadata stored = readRecord(sessions.front());
    const auto [toneFirst, seconds] = heard(sessions.front() / stored.audioFileName.value_or("audio.caf"));
    EXPECT_TRUE(toneFirst) << "the words said at the press are missing";
    EXPECT_GE(seconds, 2.9) << "the recording is not whole";
    if (!delivered.empty()) {
        EXPECT_EQ(stored.phase, DictationPhase::delivered);
        EXPECT_EQ(stored.finalTranscript, std::optional<std::string>("hello world"));
    } else {
        EXPECT_EQ(stored.phase, DictationPhase::recoverable);
    }
    EXPECT_EQ(stored.targetApplicationName, std::optional<std::string>("Editor")) << "taken up without its record";
}

INSTANTIATE_TEST_SUITE_P(Rows, AppModelDriveStallTest, ::testing::ValuesIn(driveStallRows()),
                         [](const ::testing::TestParamInfo<DriveStallRow>& info) { return nameOf(info.param); });

} // namespace
} // namespace velmora::testing
