#include "AppModelDictationTestSupport.h"

#include "platform/testing/ChildProcess.h"
#include "platform/testing/FileSyncControl.h"
#include "platform/testing/Waiting.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using B = HotKeyBehavior;
using platform::testing::FileSyncControl;

// The session store on a thread of its own, as in the running application.
class AppModelLargeHistoryTest : public AppModelDictationTest {
protected:
    void SetUp() override {
        AppModelDictationTest::SetUp();
        environment.storageOnItsOwnThread = true;
    }
    void TearDown() override {
        FileSyncControl::release();
        AppModelDictationTest::TearDown();
    }

    // Delivered sessions of the last days, each with a record of a few
    // sentences, as dictations leave them; and a few cut off while being
    // transcribed, which the launch's repair marks.
    std::size_t writeHistory(int delivered, int interrupted) {
        std::size_t recordBytes = 0;
        const double now = platform::foundation::Date::fromTimeIntervalSince1970(
                               std::chrono::duration<double>(environment.clock().now().time_since_epoch()).count())
                               .timeIntervalSinceReferenceDate;
        for (int index = 0; index < delivered + interrupted; ++index) {
            SessionMetadata metadata =
                record(index < delivered ? DictationPhase::delivered : DictationPhase::transcribing,
                       now - 3600 - index * 600.0);
            metadata.completedAt = metadata.updatedAt;
            metadata.rawTranscript = std::string(1200, 'r');
            metadata.finalTranscript = std::string(1200, 'f');
            const fs::path session = putSession(environment.sessionRoot(), metadata);
            recordBytes = std::max(recordBytes, SessionStore::encode(metadata).size());
            if (index >= delivered) putFile(session / "transcript-raw.txt", "words");
        }
        return recordBytes;
    }

    static std::size_t readOnThisThread() { return *platform::testing::bytesReadByThisThreadSoFar(); }
};

// Whatever the history holds, no step of the application costs its main
// thread more than with an empty history: no step reads the history's
// records there, and none waits for the drive, which stalls every flush of
// the history meanwhile.
TEST_F(AppModelLargeHistoryTest, NoStepReadsTheHistoryOrWaitsForTheDriveOnTheMainThread) {
    platform::testing::ScopedFileSyncControl flushes;
    struct Step {
        const char* name;
        // Whether the step leaves saves for the drive.
        bool saves;
        std::function<void(std::unique_ptr<AppModel>&)> run;
    };
    const auto dictate = [&](AppModel& model) {
        toggleDriver->post(press(1, B::toggle));
        ASSERT_TRUE(pumpUntil([&] { return model.phase() == DictationPhase::recording; })) << model.statusDetail();
        toggleDriver->post(press(2, B::toggle));
        ASSERT_TRUE(pumpUntil([&] { return model.phase() == DictationPhase::delivered; })) << model.statusDetail();
    };
    const std::vector<Step> steps = {
        {"the launch", true,
         [&](std::unique_ptr<AppModel>& model) {
             model = makeDictatingModel();
             environment.executor().runPending();
         }},
        {"a dictation", true, [&](std::unique_ptr<AppModel>& model) { dictate(*model); }},
        {"copying a session", false,
         [&](std::unique_ptr<AppModel>& model) {
             ASSERT_TRUE(pumpUntil([&] { return !model->recentItems().empty(); }));
             const RecoveryItem item = model->recentItems().back();
             EXPECT_TRUE(model->copyRecovery(item));
         }},
        {"deleting a session", false,
         [&](std::unique_ptr<AppModel>& model) {
             ASSERT_FALSE(model->recentItems().empty());
             const RecoveryItem item = model->recentItems().back();
             model->deleteRecovery(item);
             ASSERT_TRUE(pumpUntil([&] { return model->statusDetail() == englishText("status.dictation_deleted"); }))
                 << model->statusDetail();
         }},
        // The quit gives the saves still waiting a moment on its clock and
        // then lets them complete without the drive's flush: whether one of
        // them still waits for the drive when it has answered depends only on
        // how far the storage thread got meanwhile.
        {"a quit while recording", false,
         [&](std::unique_ptr<AppModel>& model) {
             toggleDriver->post(press(3, B::toggle));
             ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; }));
             std::optional<bool> answer;
             model->prepareForTermination([&](bool mayQuit) { answer = mayQuit; });
             // The quit's short waits (a prewarm ending), and the moment it
             // gives the saves still waiting, pass on its clock.
             auto& clock = environment.clock();
             for (int wait = 0; wait < 100 && !answer; ++wait) {
                 double step = 0;
                 pumpUntil([&] {
                     if (answer) return true;
                     for (const double seconds : {0.1, 1.5}) {
                         if (clock.waitForWaiter(clock.uptime() + seconds, 0ms)) step = seconds;
                     }
                     return step > 0;
                 });
                 if (!answer && step > 0) clock.advance(step);
             }
             ASSERT_TRUE(answer.has_value());
             EXPECT_EQ(answer, true);
         }},
    };

    std::size_t recordBytes = 0;
    std::map<std::string, std::size_t> readWithEmptyHistory;
    for (const int sessions : {0, 300}) {
        SCOPED_TRACE(std::to_string(sessions) + " sessions");
        fs::remove_all(environment.sessionRoot());
        fs::create_directories(environment.sessionRoot());
        if (sessions > 0) recordBytes = writeHistory(sessions, 5);
        std::unique_ptr<AppModel> model;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            FileSyncControl::hold(20s, environment.sessionRoot());
            const std::size_t before = readOnThisThread();
            step.run(model);
            // An assertion inside a step ends only the step: the later ones
            // build on what it left, so a failed step ends the test (its
            // saves let go first, so that the model's end waits for none).
            if (HasFatalFailure()) {
                FileSyncControl::release();
                return;
            }
            const std::size_t read = readOnThisThread() - before;
            // The step is over, and its saves (the launch's repair, a
            // dictation's records) still wait for the drive.
            if (sessions > 0 && step.saves) {
                EXPECT_TRUE(platform::testing::eventually([] { return FileSyncControl::heldNow() > 0; }, 10s))
                    << "nothing of the step waits for the drive";
            }
            FileSyncControl::release();
            ASSERT_TRUE(environment.settleStorage());
            if (sessions == 0) {
                readWithEmptyHistory[step.name] = read;
            } else {
                EXPECT_LT(read, readWithEmptyHistory[step.name] + recordBytes)
                    << read << " bytes read on the main thread, " << readWithEmptyHistory[step.name]
                    << " with an empty history";
            }
        }
        model.reset();
    }
}

// The launch's repair stops at no dictation of this run: one started while
// the repair waits for the drive (its folder made in the repair's pause)
// records, is delivered and keeps its own record, and the repair still
// mends what an earlier run left.
TEST_F(AppModelLargeHistoryTest, TheLaunchsRepairLeavesADictationOfThisRunAlone) {
    platform::testing::ScopedFileSyncControl flushes;
    // A recording an earlier run left without its record: the repair
    // writes one, and that write waits for the drive.
    const platform::foundation::Uuid orphan = platform::foundation::Uuid::random();
    const fs::path left = environment.sessionRoot() / orphan.uuidString();
    fs::create_directories(left);
    fs::copy_file(recordingOf(2.0), left / "audio.partial.caf");
    FileSyncControl::hold(20s, environment.sessionRoot());

    auto model = makeDictatingModel();
    ASSERT_TRUE(platform::testing::eventually([] { return FileSyncControl::heldNow() > 0; }, 10s));
    toggleDriver->post(press(1, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; })) << model->statusDetail();
    ASSERT_TRUE(model->currentMetadata());
    const platform::foundation::Uuid running = model->currentMetadata()->id;
    // The history says at once that it records: the record does not wait
    // behind the repair for the drive.
    EXPECT_TRUE(platform::testing::eventually(
        [&] { return readRecord(environment.sessionRoot() / running.uuidString()).phase == DictationPhase::recording; },
        10s));
    FileSyncControl::release();
    ASSERT_TRUE(environment.settleStorage());

    // As the history listed it right after the repair, and as it is now.
    const auto& listed = model->recentItems();
    const auto shown =
        std::find_if(listed.begin(), listed.end(), [&](const RecoveryItem& item) { return item.id() == running; });
    ASSERT_NE(shown, listed.end());
    EXPECT_NE(shown->metadata.phase, DictationPhase::recoverable);
    EXPECT_FALSE(shown->metadata.recoveryDetailCode);
    const SessionMetadata whileRecording = readRecord(environment.sessionRoot() / running.uuidString());
    EXPECT_EQ(whileRecording.phase, DictationPhase::recording);
    EXPECT_FALSE(whileRecording.recoveryDetailCode);
    const SessionMetadata repaired = readRecord(left);
    EXPECT_EQ(repaired.phase, DictationPhase::recoverable);
    EXPECT_EQ(repaired.recoveryDetailCode, RecoveryDetailCode::metadataReconstructed());

    toggleDriver->post(press(2, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; })) << model->statusDetail();
    ASSERT_TRUE(environment.settleStorage());
    EXPECT_EQ(readRecord(environment.sessionRoot() / running.uuidString()).phase, DictationPhase::delivered);
}

} // namespace
} // namespace velmora::testing
