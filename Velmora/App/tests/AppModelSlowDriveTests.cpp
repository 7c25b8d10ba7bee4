#include "AppModelDictationTestSupport.h"

#include "Velmora/App/StorageQueue.h"
#include "Velmora/Audio/AudioRecorder.h"
#include "Velmora/tests/AudioTestBuffers.h"
#include "Velmora/tests/FakeCaptureEngine.h"
#include "Velmora/tests/RecorderTestSupport.h"
#include "platform/testing/FileSyncControl.h"
#include "platform/testing/ScopedEnvironment.h"

#include <future>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using B = HotKeyBehavior;
using platform::testing::FileSyncControl;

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

    std::unique_ptr<AppModel> makeListeningModel() {
        return makeDictatingModel([&](AppModelEnvironment& made) {
            made.makeRecorder = [this] { return microphoneRecorder; };
            made.insertText = [this](const std::string& text, const TargetSnapshot&,
                                     const std::optional<InsertionAdaptation>&) {
                delivered.push_back(text);
                flushesHeldAtDelivery = FileSyncControl::heldNow();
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
    std::shared_ptr<FakeCaptureEngine> engine =
        std::make_shared<FakeCaptureEngine>(platform::audio::AudioFormat::standard(48000, 1));
    std::shared_ptr<AudioRecording> microphoneRecorder = AudioRecorder::make(engine, environment.sharedClock());
    SignalSource tone{1000, 48000, 48000};
    SignalSource silence{0, 48000, 48000};
    std::vector<std::string> delivered;
    std::size_t flushesHeldAtDelivery = 0;
};

// Everything heard from the press on reaches a recording whatever the drive
// does: while every flush stalls, the recording starts and takes all that
// was said since the press, and the words are delivered before any record
// reaches the drive; a start the history refuses, or does not answer while
// the audio can wait, keeps what was heard outside it and says where.
TEST_F(AppModelSlowDriveTest, WhatWasSaidFromThePressOnIsKeptWhateverTheDriveDoes) {
    enum class Drive { stallsEveryFlush, hasNoRoom, isNoFolder, answersTooLate };
    struct Case {
        const char* name;
        Drive drive;
    };
    const Case cases[] = {
        {"every flush stalls", Drive::stallsEveryFlush},
        {"the volume has no room", Drive::hasNoRoom},
        {"the history's folder is a file", Drive::isNoFolder},
        {"the history answers after the audio could wait", Drive::answersTooLate},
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
        // A call of the store that does not come back (a read the drive
        // never answers).
        std::promise<void> driveAnswers;
        if (c.drive == Drive::answersTooLate) {
            environment.storageQueue()->post(StorageQueue::Priority::normal,
                                             [answer = driveAnswers.get_future().share()] { answer.wait(); });
        }
        toggleDriver->post(press(1, B::toggle));
        // The press reaches the controller, which listens from now on.
        ASSERT_TRUE(environment.executor().runOne());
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

        if (c.drive == Drive::answersTooLate) {
            ASSERT_TRUE(
                pumpUntil([&] { return environment.clock().waitForWaiter(environment.clock().uptime() + 28, 0ms); }));
            environment.clock().advance(28);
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
        const std::string reason = c.drive == Drive::hasNoRoom ? englishText("error.disk_full")
                                   : c.drive == Drive::answersTooLate
                                       ? englishText("error.history_not_ready")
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
        if (c.drive == Drive::answersTooLate) driveAnswers.set_value();
        ASSERT_TRUE(environment.settleStorage());
        // The folder made too late holds no recording and goes again.
        if (c.drive == Drive::answersTooLate) {
            EXPECT_TRUE(sessionFolders().empty());
        }
        fs::remove_all(environment.sessionRoot());
        fs::remove_all(folder / "run" / "velmora");
        fs::remove_all(folder / "state");
    }
}

} // namespace
} // namespace velmora::testing
