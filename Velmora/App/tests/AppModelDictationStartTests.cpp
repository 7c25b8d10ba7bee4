#include "AppModelDictationTestSupport.h"

#include "Velmora/App/CaptureStopAssessment.h"
#include "Velmora/Audio/AudioRecorderError.h"
#include "Velmora/Sessions/ApplicationInstanceLock.h"
#include "platform/foundation/ByteCountFormatter.h"
#include "platform/foundation/StandInLock.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/FileLockControl.h"

#include <sys/stat.h>

#include <fstream>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using B = HotKeyBehavior;

mode_t permissionsOf(const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// The journal connection is made on the first entry of a process, so this
// case runs in a process of its own.
using AppModelJournalTest = AppModelDictationTest;

TEST_F(AppModelJournalTest, EdgesOfAReplacedDriverAreDroppedWithoutALogLine) {
    auto journal = platform::log::testing::captureJournal([&] {
        auto model = makeDictatingModel();
        auto replaced = toggleDriver;
        auto current = std::make_shared<FakeHotKeyDriver>(GlobalHotKeyTrigger::rightOption);
        current->sink =
            model->hotKeyEventSink(HotKeySlot::toggle, model->installHotKeyDriver(HotKeySlot::toggle, current));
        replaced->post(press(1, B::toggle));
        environment.executor().runPending();
        if (model->phase() != DictationPhase::idle || !replaced->invalidated) {
            std::fprintf(stderr, "the replaced driver's edge acted\n");
            return;
        }
        current->post(release(2, B::toggle));
        environment.executor().runPending();
    });
    if (!journal) GTEST_SKIP() << "no private journal socket can be made here";
    std::vector<std::string> edges;
    for (const auto& entry : journal->entries) {
        const auto message = entry.find("MESSAGE");
        if (message != entry.end() && message->second.find(" edge ") != std::string::npos) {
            edges.push_back(message->second);
        }
    }
    EXPECT_EQ(edges, std::vector<std::string>{"toggle edge released received in phase idle"})
        << journal->entries.size() << " entries; " << journal->standardError;
}

// A history on a drive that keeps no locks (a network home without a lock
// service): the controller still holds the history, so that a second
// program on it is refused, and says why once, until the first dictation,
// and how far the claim reaches: every program of this machine, or, where
// the folder they all meet in cannot be had, those of this session. Where
// no folder of the machine can lock either, the program runs and says
// plainly that nothing keeps a second one off the history.
TEST_F(AppModelDictationTest, AHistoryOnADriveWithoutLocksIsStillHeldAndTheUserIsToldOnce) {
    const fs::path lockFile = ApplicationInstanceLock::lockFile(environment.sessionRoot());
    // What stands where the history keeps the key of the machine's meeting
    // folder.
    const fs::path meetingKeys = lockFile.parent_path() / "instance.lock.meeting";
    struct Case {
        const char* name;
        // Where flocks fail (everywhere when empty).
        fs::path withoutLocks;
        bool keyCanBeKept;
        const char* notice;
        bool secondRefused;
    };
    const Case cases[] = {
        {"a stand-in of this machine holds it", lockFile, true, "status.history_drive_without_locks", true},
        {"only the runtime folder can hold it", lockFile, false, "status.history_guarded_in_session", true},
        {"no place of this machine can lock", {}, true, "status.history_unguarded", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::ScopedFileLockControl control;
        platform::testing::FileLockControl::refuseEach(ENOLCK, c.withoutLocks);
        fs::remove_all(meetingKeys);
        fs::create_directories(meetingKeys.parent_path());
        if (!c.keyCanBeKept) std::ofstream(meetingKeys) << "not a folder";
        auto model = makeDictatingModel();
        const std::string notice = englishText(c.notice);
        EXPECT_EQ(model->settingsNotice(), notice);
        EXPECT_EQ(model->statusDetail(), notice);
        const fs::path history = environment.sessionRoot();
        const fs::path runtime = environment.folder() / "Runtime";
        EXPECT_EQ(platform::testing::runInChild(
                      [&] { return ApplicationInstanceLock::claim(history, runtime).heldElsewhere ? 1 : 0; }),
                  c.secondRefused ? 1 : 0)
            << "a second program on the history";
        toggleAndWait(*model);
        EXPECT_EQ(model->phase(), DictationPhase::recording);
        EXPECT_FALSE(model->settingsNotice()) << "said once";
        // The machine's meeting folder goes with the test's history.
        if (c.keyCanBeKept) {
            if (const auto meeting = platform::foundation::StandInLock::keyedFolder(lockFile, "/tmp")) {
                fs::remove_all(*meeting);
            }
        }
    }
}

TEST_F(AppModelDictationTest, PushToTalkPressShowsArmingAtOnce) {
    microphone = std::make_shared<AnswerableAuthorization>(platform::system::AuthorizationStatus::notDetermined);
    auto model = makeDictatingModel();
    pushToTalkDriver->post(press(1, B::pushToTalk));
    ASSERT_TRUE(environment.executor().runOne());
    EXPECT_EQ(model->phase(), DictationPhase::arming);
    EXPECT_EQ(model->statusDetail(), englishText("status.microphone_preparing"));
    pushToTalkDriver->post(release(1, B::pushToTalk));
    ASSERT_TRUE(pumpUntil([&] { return microphone->hasPendingRequest(); }));
    microphone->answer(false);
    ASSERT_TRUE(pumpUntil([&] { return model->phase() != DictationPhase::arming; }));
}

TEST_F(AppModelDictationTest, ReleaseWhileTheMicrophoneQuestionIsOpenCancelsTheStart) {
    microphone = std::make_shared<AnswerableAuthorization>(platform::system::AuthorizationStatus::notDetermined);
    auto model = makeDictatingModel();
    pushToTalkDriver->post(press(1, B::pushToTalk));
    ASSERT_TRUE(pumpUntil([&] { return microphone->hasPendingRequest(); }));
    pushToTalkDriver->post(release(1, B::pushToTalk));
    environment.executor().runPending();
    microphone->answer(true);
    ASSERT_TRUE(pumpUntil([&] { return model->phase() != DictationPhase::arming; }));
    settle();

    EXPECT_EQ(model->phase(), DictationPhase::idle);
    EXPECT_EQ(model->statusDetail(), englishText("status.start_cancelled"));
    EXPECT_TRUE(sessionFolders().empty());
    EXPECT_EQ(recorder->starts(), 0);
    // What the microphone heard from the press on is let go.
    EXPECT_EQ(recorder->microphoneCalls(), (std::vector<std::string>{"captureAhead", "dropCaptureAhead"}));
}

// The look-up of the field answers beside the start; here before the
// microphone question does, so nothing is ever recorded.
TEST_F(AppModelDictationTest, SecureFieldCancelsWithoutAFolder) {
    field->subroleValue = {platform::accessibility::AccessibilityResult::success, "AXSecureTextField"};
    microphone = std::make_shared<AnswerableAuthorization>(platform::system::AuthorizationStatus::notDetermined);
    auto model = makeDictatingModel();
    // Held until the question is open: a look-up that answers first ends
    // the start before anything asks.
    const auto held = lookUps.hold();
    bool finished = false;
    model->toggleDictation(std::nullopt, [&] { finished = true; });
    ASSERT_TRUE(pumpUntil([&] { return microphone->hasPendingRequest(); }));
    lookUps.letGo();
    EXPECT_TRUE(pumpUntil([&] { return model->statusDetail() == englishText("status.cancelled"); }))
        << model->statusDetail();
    microphone->answer(true);
    ASSERT_TRUE(pumpUntil([&] { return finished; }));
    EXPECT_EQ(model->statusDetail(), englishText("status.cancelled"));
    EXPECT_FALSE(model->lastCycleFailed());
    EXPECT_TRUE(sessionFolders().empty());
    EXPECT_EQ(recorder->starts(), 0);
}

// A shortcut's press starts the microphone at once, ahead of the target and
// the session's files; a start that does not happen (here a password
// field) lets it go again.
TEST_F(AppModelDictationTest, AShortcutPressListensAheadAndAStartThatFailsLetsTheMicrophoneGo) {
    using Calls = std::vector<std::string>;
    {
        auto model = makeDictatingModel();
        toggleDriver->post(press(1, B::toggle));
        ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; }));
        EXPECT_EQ(recorder->microphoneCalls(), (Calls{"captureAhead", "start"}));
    }
    recorder = std::make_shared<FakeRecorder>();
    field->subroleValue = {platform::accessibility::AccessibilityResult::success, "AXSecureTextField"};
    // The field is known before the microphone question is answered.
    microphone = std::make_shared<AnswerableAuthorization>(platform::system::AuthorizationStatus::notDetermined);
    {
        const auto folders = sessionFolders().size();
        auto model = makeDictatingModel();
        const auto held = lookUps.hold();
        toggleDriver->post(press(1, B::toggle));
        ASSERT_TRUE(pumpUntil([&] { return microphone->hasPendingRequest(); }));
        lookUps.letGo();
        EXPECT_TRUE(pumpUntil([&] { return model->statusDetail() == englishText("status.cancelled"); }))
            << model->statusDetail();
        EXPECT_EQ(recorder->microphoneCalls(), (Calls{"captureAhead", "dropCaptureAhead"}));
        microphone->answer(true);
        settle();
        EXPECT_EQ(recorder->microphoneCalls(), (Calls{"captureAhead", "dropCaptureAhead"}));
        EXPECT_EQ(sessionFolders().size(), folders);
    }
}

TEST_F(AppModelDictationTest, RecordingNeedsAnAudioBudgetOf128MiB) {
    // A quarter of the free space above the 256 MiB reserve is the budget:
    // short of it the press is refused, in the figures of the drive: what
    // it has free and the 768 MiB a dictation needs.
    for (const std::int64_t free : {std::int64_t{700'000'000}, std::int64_t{268435456 + 4 * 134217727},
                                    std::int64_t{268435456 + 4 * 134217728}}) {
        SCOPED_TRACE(free);
        const std::int64_t budget = (free - 268435456) / 4;
        environment.volumeCapacityBytes = free;
        auto model = makeDictatingModel();
        toggleAndWait(*model);
        if (budget < 134217728) {
            EXPECT_EQ(model->statusDetail(),
                      L10n::string("error.disk_short_for_recording", InterfaceLanguage::english,
                                   {platform::foundation::formatFileByteCount(free), std::string("805.3 MB")}));
            EXPECT_NE(model->statusDetail().find("805.3 MB"), std::string::npos);
            EXPECT_TRUE(model->lastCycleFailed());
            EXPECT_EQ(model->phase(), DictationPhase::idle);
            EXPECT_TRUE(sessionFolders().empty());
        } else {
            EXPECT_EQ(model->phase(), DictationPhase::recording);
            EXPECT_EQ(recorder->maximumBytes(), budget);
        }
    }
}

// The recordings of unfinished dictations that leave less than the budget
// under the history's cap fill the storage for them, whatever the disk has.
TEST_F(AppModelDictationTest, UnfinishedRecordingsAtTheCapLeaveNoBudget) {
    SessionMetadata unfinished = record(DictationPhase::recoverable);
    unfinished.createdAt = platform::foundation::Date::fromTimeIntervalSince1970(
        std::chrono::duration<double>(environment.clock().now().time_since_epoch()).count());
    unfinished.updatedAt = unfinished.createdAt;
    unfinished.completedAt = unfinished.createdAt;
    const fs::path folder = putSession(environment.sessionRoot(), unfinished);
    writeSparse(folder / "audio.caf", SessionStoreConstants::audioCap - 134217727);
    auto model = makeDictatingModel();
    toggleAndWait(*model);
    EXPECT_EQ(model->statusDetail(), englishText("error.storage_full"));
    EXPECT_EQ(model->phase(), DictationPhase::idle);
}

TEST_F(AppModelDictationTest, StartWritesTheFolderTheRecordAndThenTheAudio) {
    environment.defaults().set(std::vector<std::string>{"Velmora", "Korvane"}, "customVocabularyEntries");
    std::optional<SessionMetadata> recordAtStart;
    bool audioBeforeStart = true;
    recorder->onStart = [&](const fs::path& file) {
        audioBeforeStart = fs::exists(file);
        recordAtStart = readRecord(file.parent_path());
    };
    auto model = makeDictatingModel();
    toggleDriver->post(press(1, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; }));

    const auto folders = sessionFolders();
    ASSERT_EQ(folders.size(), 1u);
    const fs::path folder = folders.front();
    const SessionMetadata record = readRecord(folder);
    EXPECT_EQ(folder.filename().string(), record.id.uuidString());
    EXPECT_EQ(record.phase, DictationPhase::recording);
    ASSERT_TRUE(record.languageSegments);
    ASSERT_EQ(record.languageSegments->size(), 1u);
    EXPECT_EQ(record.languageSegments->front().startTime, 0);
    EXPECT_EQ(record.languageSegments->front().localeIdentifier, model->languageIdentifier());
    EXPECT_EQ(record.vocabulary, (std::vector<std::string>{"Velmora", "Korvane"}));
    // Named once the look-up of the field, which runs beside the start, has
    // answered.
    ASSERT_TRUE(pumpUntil([&] { return readRecord(folder).targetBundleIdentifier.has_value(); }));
    EXPECT_EQ(readRecord(folder).targetBundleIdentifier, "org.example.editor");
    EXPECT_EQ(readRecord(folder).targetProcessIdentifier, 4242);
    EXPECT_EQ(readRecord(folder).phase, DictationPhase::recording);
    // Both records of the arming were written before the recorder made its file.
    ASSERT_TRUE(recordAtStart);
    EXPECT_EQ(recordAtStart->phase, DictationPhase::arming);
    EXPECT_TRUE(recordAtStart->languageSegments);
    EXPECT_FALSE(audioBeforeStart);
    EXPECT_TRUE(fs::exists(folder / "audio.partial.caf"));
    EXPECT_EQ(permissionsOf(folder), 0700u);
    EXPECT_EQ(permissionsOf(folder / "metadata.json"), 0600u);

    EXPECT_EQ(model->statusDetail(),
              L10n::string("status.speak_key", InterfaceLanguage::english,
                           {displayName(GlobalHotKeyTrigger::leftOption, InterfaceLanguage::english)}));
    EXPECT_EQ(hud->calls, std::vector<std::string>{"show"});
}

TEST_F(AppModelDictationTest, ARecordingIsControlledOnlyByTheShortcutThatStartedIt) {
    auto model = makeDictatingModel();
    toggleDriver->post(press(1, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; }));
    pushToTalkDriver->post(press(7, B::pushToTalk));
    pushToTalkDriver->post(release(7, B::pushToTalk));
    settle();
    EXPECT_EQ(model->phase(), DictationPhase::recording);
    EXPECT_EQ(recorder->stops(), 0);

    toggleDriver->post(press(2, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; }));
    EXPECT_EQ(recorder->stops(), 1);
}

TEST_F(AppModelDictationTest, AMenuStartedRecordingStopsOnTheToggleShortcutOnly) {
    auto model = makeDictatingModel();
    toggleAndWait(*model);
    ASSERT_EQ(model->phase(), DictationPhase::recording);
    pushToTalkDriver->post(press(1, B::pushToTalk));
    settle();
    EXPECT_EQ(model->phase(), DictationPhase::recording);

    toggleDriver->post(press(1, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; }));
}

// The recording's instruction names what ends it: the release of a held
// shortcut, the toggle shortcut's key where its presses reach the program,
// and otherwise the button, which the recording panel then offers too.
TEST_F(AppModelDictationTest, TheRecordingsInstructionNamesWhatEndsIt) {
    struct Case {
        const char* name;
        bool toggleReachesTheProgram;
        std::function<void(AppModel&)> start;
        std::string instruction;
        bool panelOffersTheButton;
    };
    const std::string key = displayName(GlobalHotKeyTrigger::leftOption, InterfaceLanguage::english);
    const std::string button =
        L10n::string("status.speak_button", InterfaceLanguage::english, {englishText("status.stop_dictation")});
    const std::vector<Case> cases = {
        {"from the menu, the toggle shortcut working", true, [this](AppModel& model) { toggleAndWait(model); },
         L10n::string("status.speak_key", InterfaceLanguage::english, {key}), false},
        {"from the menu, no shortcut reaching the program", false, [this](AppModel& model) { toggleAndWait(model); },
         button, true},
        {"by the toggle shortcut", false, [this](AppModel&) { toggleDriver->post(press(1, B::toggle)); },
         L10n::string("status.speak_key", InterfaceLanguage::english, {key}), false},
        {"by the held shortcut", false, [this](AppModel&) { pushToTalkDriver->post(press(1, B::pushToTalk)); },
         englishText("status.speak_release"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = makeDictatingModel();
        model->setToggleHotKeyIsEnabled(true);
        model->setToggleHotKeyIsAvailable(c.toggleReachesTheProgram);
        c.start(*model);
        ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; }));
        EXPECT_EQ(model->statusDetail(), c.instruction);
        EXPECT_EQ(model->recordingStopsOnlyFromTheButton(), c.panelOffersTheButton);
        settle();
    }
}

TEST_F(AppModelDictationTest, SecondTogglePressWhileArmingCancels) {
    microphone = std::make_shared<AnswerableAuthorization>(platform::system::AuthorizationStatus::notDetermined);
    auto model = makeDictatingModel();
    toggleDriver->post(press(1, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return microphone->hasPendingRequest(); }));
    // Push-to-talk cannot cancel what the toggle shortcut prepared.
    pushToTalkDriver->post(press(2, B::pushToTalk));
    environment.executor().runPending();
    EXPECT_EQ(model->phase(), DictationPhase::arming);

    toggleDriver->post(press(3, B::toggle));
    environment.executor().runPending();
    EXPECT_EQ(model->phase(), DictationPhase::idle);
    EXPECT_EQ(model->statusDetail(), englishText("status.start_cancelled"));
    microphone->answer(true);
    settle();
    EXPECT_EQ(model->statusDetail(), englishText("status.start_cancelled"));
    EXPECT_TRUE(sessionFolders().empty());
}

TEST_F(AppModelDictationTest, PressesWhileTheLastDictationIsProcessedOnlySayItIsBusy) {
    auto model = makeDictatingModel();
    for (const DictationPhase phase : {DictationPhase::captured, DictationPhase::transcribing,
                                       DictationPhase::transcribed, DictationPhase::inserting}) {
        model->setPhase(phase);
        model->setStatusDetail("");
        toggleDriver->post(press(1, B::toggle));
        pushToTalkDriver->post(press(2, B::pushToTalk));
        environment.executor().runPending();
        EXPECT_EQ(model->statusDetail(), englishText("status.previous_processing"));
        EXPECT_EQ(model->phase(), phase);
    }
    EXPECT_EQ(recorder->starts(), 0);
}

TEST_F(AppModelDictationTest, ReleaseAndInterruptionTogetherStopOnce) {
    auto model = makeDictatingModel();
    pushToTalkDriver->post(press(1, B::pushToTalk));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; }));
    pushToTalkDriver->post(release(1, B::pushToTalk));
    recorder->reportInterruption(std::make_exception_ptr(AudioRecorderError::deviceConfigurationChanged()));
    ASSERT_TRUE(pumpUntil([&] {
        return !model->isStopping() && model->phase() != DictationPhase::recording && !model->currentMetadata();
    }));
    settle();
    EXPECT_EQ(recorder->stops(), 1);
}

// A capture that ends on its own says why while what it holds is saved: an
// input that went quiet for good (a sound server that froze) says so, and
// any other end only that the recording is saved.
TEST_F(AppModelDictationTest, ACaptureThatEndsOnItsOwnSaysWhyWhileItIsSaved) {
    struct Case {
        const char* name;
        std::exception_ptr interruption;
        const char* saying;
    };
    const Case cases[] = {
        {"the input went quiet", std::make_exception_ptr(AudioRecorderError::audioStreamStalled()),
         "status.microphone_stalled_saving"},
        {"the device changed", std::make_exception_ptr(AudioRecorderError::deviceConfigurationChanged()),
         "status.audio_finalizing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = makeDictatingModel();
        std::vector<std::string> shown;
        QObject::connect(model.get(), &AppModel::statusDetailChanged, [&] { shown.push_back(model->statusDetail()); });
        toggleDriver->post(press(1, B::toggle));
        ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; }));
        recorder->reportInterruption(c.interruption);
        ASSERT_TRUE(pumpUntil([&] { return !model->isStopping() && model->phase() != DictationPhase::recording; }));
        settle();
        EXPECT_NE(std::find(shown.begin(), shown.end(), englishText(c.saying)), shown.end())
            << ::testing::PrintToString(shown);
        EXPECT_EQ(recorder->stops(), 1);
        model.reset();
        recorder = std::make_shared<FakeRecorder>();
    }
}

TEST_F(AppModelDictationTest, LevelIsClampedAndStaleReportsAreIgnored) {
    auto model = makeDictatingModel();
    toggleAndWait(*model);
    for (const auto& [reported, shown] : std::vector<std::pair<float, float>>{{1.7f, 1}, {-0.3f, 0}, {0.25f, 0.25f}}) {
        recorder->reportLevel(reported);
        environment.executor().runPending();
        EXPECT_EQ(model->audioLevelMeter().level(), shown) << reported;
    }
    toggleAndWait(*model);
    ASSERT_EQ(model->phase(), DictationPhase::delivered);
    // The finished session's recorder speaks up late.
    recorder->reportLevel(0.9f);
    environment.executor().runPending();
    EXPECT_EQ(model->audioLevelMeter().level(), 0);
}

TEST(CaptureStopAssessment, JoinsTheDescriptionsOfHowTheCaptureEnded) {
    const auto error = [](const std::string& text) { return std::make_exception_ptr(std::runtime_error(text)); };
    struct Case {
        std::exception_ptr interruption;
        std::exception_ptr stopError;
        bool finishTimedOut;
        std::optional<std::string> description;
    };
    const auto timeout = std::make_exception_ptr(AudioRecorderError::writerFinishTimedOut());
    const std::string timeoutText = AudioRecorderError::writerFinishTimedOut().what();
    const std::vector<Case> cases = {
        {nullptr, nullptr, false, std::nullopt},
        {error(" stalled "), error("stalled\n"), false, "stalled"},
        {error("stalled"), error("disk"), false, "stalled disk"},
        {error("   "), error("disk"), false, "disk"},
        {error("stalled"), nullptr, false, "stalled"},
        {nullptr, timeout, true, timeoutText},
    };
    for (const Case& c : cases) {
        const auto assessment = CaptureStopAssessment::make(c.interruption, c.stopError);
        EXPECT_EQ(assessment.finishTimedOut, c.finishTimedOut);
        EXPECT_EQ(assessment.failureDescription, c.description);
    }
}

// A capture that heard only silence recorded nothing, however long its file;
// a file that cannot be read is kept for what it may hold all the same.
TEST(CaptureStopAssessment, AnInputOfOnlySilenceRecordedNothing) {
    using A = CapturedAudioAssessment;
    const auto silence = std::make_exception_ptr(AudioRecorderError::onlySilenceReceived());
    const auto stalled = std::make_exception_ptr(AudioRecorderError::audioStreamStalled());
    struct Case {
        const char* name;
        std::exception_ptr stopError;
        A fromFile;
        A judged;
    };
    const Case cases[] = {
        {"silence, a long file", silence, A::usable(4.0), A::noAudio()},
        {"silence, an unreadable file", silence, A::unreadable(), A::unreadable()},
        {"silence, a short file", silence, A::tooShort(0.2), A::tooShort(0.2)},
        {"a stall, a long file", stalled, A::usable(4.0), A::usable(4.0)},
        {"a clean stop", nullptr, A::usable(4.0), A::usable(4.0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaptureStopAssessment::make(nullptr, c.stopError).judged(c.fromFile), c.judged) << c.name;
    }
}

} // namespace
} // namespace velmora::testing
