#include "AppModelDictationTestSupport.h"

#include "Velmora/App/testing/RuntimeTestDoubles.h"
#include "Velmora/Audio/AudioRecorderError.h"
#include "Velmora/Domain/CancellationError.h"

#include "platform/testing/Waiting.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

class AppModelTerminationTest : public AppModelDictationTest {
protected:
    // Quits and turns the main thread until the answer comes, letting the
    // quit's short waits (for a prewarm to end, say) run out. `requested`
    // runs once the quit has been asked for.
    std::optional<bool> quit(AppModel& model, const std::function<void()>& requested = {}) {
        std::optional<bool> answer;
        model.prepareForTermination([&](bool mayTerminate) { answer = mayTerminate; });
        if (requested) requested();
        auto& clock = environment.clock();
        for (int wait = 0; wait < 600 && !answer; ++wait) {
            pumpUntil([&] {
                return answer.has_value() || clock.waitForWaiter(clock.uptime() + 0.1, std::chrono::milliseconds(0));
            });
            if (!answer) clock.advance(0.1);
        }
        return answer;
    }

    // Quits a runtime that stays busy: every 0.1 s wait is let run out.
    // Answers the number of waits before the answer, and the answer.
    std::pair<int, std::optional<bool>> quitWaitingOut(AppModel& model, int maximumWaits) {
        std::optional<bool> answer;
        model.prepareForTermination([&](bool mayTerminate) { answer = mayTerminate; });
        auto& clock = environment.clock();
        double due = clock.uptime();
        int waits = 0;
        while (!answer && waits < maximumWaits) {
            environment.executor().runPending();
            if (answer) break;
            if (!clock.waitForWaiter(due + 0.1, std::chrono::seconds(5))) break;
            clock.advance(due + 0.1 - clock.uptime());
            due += 0.1;
            ++waits;
            // The wait's end comes back through the main thread.
            environment.executor().runUntil(
                [&] { return answer.has_value() || clock.waitForWaiter(due + 0.1, std::chrono::milliseconds(0)); });
        }
        environment.executor().runPending();
        return {waits, answer};
    }
};

TEST_F(AppModelTerminationTest, AnIdleQuitStopsTheWorkersOnceAndProceeds) {
    auto model = makeDictatingModel();
    EXPECT_EQ(quit(*model), true);
    EXPECT_EQ(environment.localSpeechModel->read(&FakeLocalSpeechModel::shutdowns), 1);
    EXPECT_TRUE(model->terminationRequested());
}

TEST_F(AppModelTerminationTest, ARecordingIsKeptForTheHistoryAndNotTranscribed) {
    auto model = makeDictatingModel();
    recorder->recording = recordingOf(1.0);
    toggleAndWait(*model);
    ASSERT_EQ(model->phase(), DictationPhase::recording);
    const auto id = model->currentMetadata()->id;

    EXPECT_EQ(quit(*model), true);
    EXPECT_EQ(routeCalls, 0);
    EXPECT_EQ(recorder->stops(), 1);
    const auto folders = sessionFolders();
    ASSERT_EQ(folders.size(), 1u);
    const SessionMetadata stored = readRecord(folders.front());
    EXPECT_EQ(stored.id, id);
    EXPECT_EQ(stored.phase, DictationPhase::recoverable);
    EXPECT_EQ(stored.errorMessage, englishText("status.recording_recoverable"));
    EXPECT_EQ(stored.audioFileName, "audio.caf");
    EXPECT_TRUE(fs::exists(folders.front() / "audio.caf"));
    ASSERT_EQ(model->recoveryItems().size(), 1u);
}

TEST_F(AppModelTerminationTest, ARecordingUnderAThirdOfASecondIsDeleted) {
    auto model = makeDictatingModel();
    recorder->recording = recordingOf(0.2);
    toggleAndWait(*model);
    ASSERT_EQ(model->phase(), DictationPhase::recording);
    EXPECT_EQ(quit(*model), true);
    EXPECT_TRUE(sessionFolders().empty());
    EXPECT_EQ(model->statusDetail(), englishText("status.no_audio"));
    EXPECT_EQ(routeCalls, 0);
}

// A quit while a recording is being transcribed ends the transcription; the
// session is kept as the quit keeps a recording (recoverable, with its audio
// and whatever was recognized), and the user reads, in the interface's
// language, that the program was quit: nobody cancelled the dictation.
TEST_F(AppModelTerminationTest, AQuitDuringATranscriptionKeepsTheSessionAndSaysSo) {
    enum class Transcribing { dictation, storedDictation };
    struct Case {
        const char* name;
        Transcribing what;
        // What the recognizer does when the quit reaches it: stops, or ends
        // with its text all the same.
        bool recognizerStops;
        const char* interfaceLanguage;
    };
    const Case cases[] = {
        {"the recognizer stops", Transcribing::dictation, true, "en"},
        {"the recognizer finishes as the quit comes", Transcribing::dictation, false, "de"},
        {"a stored dictation is transcribed again", Transcribing::storedDictation, true, "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment.defaults().set(std::string(c.interfaceLanguage), "interfaceLanguage");
        const InterfaceLanguage language = *interfaceLanguageFromRawValue(c.interfaceLanguage);
        fs::remove_all(environment.sessionRoot());
        std::mutex gateMutex;
        std::condition_variable gateOpened;
        bool entered = false;
        bool released = false;
        routeHook = [&] {
            std::unique_lock lock(gateMutex);
            entered = true;
            gateOpened.wait(lock, [&] { return released; });
        };
        routeError = c.recognizerStops ? std::make_exception_ptr(CancellationError()) : nullptr;
        const auto recognizerReached = [&] {
            std::lock_guard lock(gateMutex);
            return entered;
        };
        auto model = makeDictatingModel();

        fs::path session;
        if (c.what == Transcribing::dictation) {
            toggleAndWait(*model);
            ASSERT_EQ(model->phase(), DictationPhase::recording);
            session = sessionFolders().front();
            model->toggleDictation(std::nullopt);
        } else {
            SessionMetadata stored = record(DictationPhase::recoverable);
            stored.localeIdentifier = "en-US";
            stored.audioFileName = "audio.caf";
            stored.errorMessage = englishText("error.transcription_failed");
            session = putSession(environment.sessionRoot(), stored);
            fs::copy_file(recordingOf(2.0), session / "audio.caf");
            model->recoverAndCopy(RecoveryItem{stored, session});
        }
        ASSERT_TRUE(pumpUntil(recognizerReached));

        EXPECT_EQ(quit(*model,
                       [&] {
                           std::lock_guard lock(gateMutex);
                           released = true;
                           gateOpened.notify_all();
                       }),
                  true);
        const std::string quitDuringTranscription = L10n::string("status.quit_during_transcription", language);
        const SessionMetadata kept = readRecord(session);
        EXPECT_EQ(kept.phase, DictationPhase::recoverable);
        EXPECT_EQ(kept.errorMessage, quitDuringTranscription);
        EXPECT_EQ(kept.audioFileName, std::optional<std::string>("audio.caf"));
        EXPECT_TRUE(fs::exists(session / "audio.caf"));
        EXPECT_EQ(kept.rawTranscript, c.recognizerStops ? std::nullopt : std::optional<std::string>(routeText));
        EXPECT_FALSE(kept.finalTranscript);
        EXPECT_EQ(pasteboard->content, std::optional<std::string>("what the user copied"));
        if (c.what == Transcribing::dictation) {
            EXPECT_EQ(model->statusDetail(), quitDuringTranscription);
        }
    }
}

TEST_F(AppModelTerminationTest, AQuitWhileArmingCancelsThePreparedStart) {
    microphone = std::make_shared<AnswerableAuthorization>(platform::system::AuthorizationStatus::notDetermined);
    auto model = makeDictatingModel();
    model->toggleDictation(std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return microphone->hasPendingRequest(); }));
    ASSERT_EQ(model->phase(), DictationPhase::arming);
    EXPECT_EQ(quit(*model), true);
    microphone->answer(true);
    settle();
    EXPECT_NE(model->phase(), DictationPhase::recording);
    EXPECT_TRUE(sessionFolders().empty());
}

// A quit while the press's look-up of the field is held keeps the recording
// for the history only once the look-up has said that the field is no
// password field, and waits for it no longer than its bound; the process's
// end does not wait for a look-up still held.
TEST_F(AppModelTerminationTest, AQuitWaitsForTheLookUpOfTheRecordingItKeepsAtMostItsBound) {
    enum class LookUp { neverAnswers, findsAPlainField, findsAPasswordField };
    struct Case {
        const char* name;
        LookUp lookUp;
    };
    const Case cases[] = {
        {"it never answers", LookUp::neverAnswers},
        {"it finds a plain field", LookUp::findsAPlainField},
        {"it finds a password field", LookUp::findsAPasswordField},
    };
    const double bound = ApplicationWaitConstants::Target::lookUpSeconds;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(environment.sessionRoot());
        field->subroleValue =
            c.lookUp == LookUp::findsAPasswordField
                ? FakeElement::SubroleRead{platform::accessibility::AccessibilityResult::success, "AXSecureTextField"}
                : FakeElement::SubroleRead{platform::accessibility::AccessibilityResult::noValue, std::nullopt};
        recorder = std::make_shared<FakeRecorder>();
        recorder->recording = recordingOf(2.0);
        auto model = makeDictatingModel();
        const auto held = lookUps.hold();
        toggleAndWait(*model);
        ASSERT_EQ(model->phase(), DictationPhase::recording);
        ASSERT_TRUE(pumpUntil([&] { return !model->isModelPrewarmRunning(); }));
        auto& clock = environment.clock();
        const double due = clock.uptime() + bound;

        const auto answer = quit(*model, [&] {
            EXPECT_TRUE(clock.waitForWaiter(due)) << "the quit waits for the look-up";
            if (c.lookUp == LookUp::neverAnswers) {
                clock.advance(bound);
            } else {
                lookUps.letGo();
            }
        });
        EXPECT_EQ(answer, true);
        {
            std::lock_guard lock(routeMutex);
            EXPECT_EQ(routeCalls, 0);
        }
        const auto folders = sessionFolders();
        if (c.lookUp == LookUp::findsAPasswordField) {
            EXPECT_TRUE(folders.empty());
        } else {
            ASSERT_EQ(folders.size(), 1u);
            const SessionMetadata kept = readRecord(folders.front());
            EXPECT_EQ(kept.phase, DictationPhase::recoverable);
            EXPECT_EQ(kept.targetBundleIdentifier, c.lookUp == LookUp::neverAnswers
                                                       ? std::nullopt
                                                       : std::optional<std::string>("org.example.editor"));
        }
        EXPECT_TRUE(model->endBackgroundWork(std::chrono::steady_clock::now() +
                                             platform::testing::waitLimit(std::chrono::seconds(20))));
    }
}

TEST_F(AppModelTerminationTest, ARuntimeThatNeverBecomesIdleIsRefusedAfterSixHundredWaits) {
    auto model = makeDictatingModel();
    model->setIsRecoveryProcessing(true);
    const auto [waits, answer] = quitWaitingOut(*model, 700);
    EXPECT_EQ(answer, false);
    EXPECT_EQ(waits, 600);
    EXPECT_EQ(model->statusDetail(), englishText("status.quit_cancelled"));
    EXPECT_FALSE(model->terminationRequested());
    EXPECT_TRUE(model->prewarmWhenRuntimeBecomesIdle());
    EXPECT_TRUE(model->memoryPressureSource());
    EXPECT_EQ(environment.localSpeechModel->read(&FakeLocalSpeechModel::shutdowns), 0);
}

// A quit that waits for a busy runtime keeps no handle of its wait: the
// controller's end wakes that wait all the same, on the hand-driven clock
// that nothing moves meanwhile. Should the end wait for it, a watchdog
// moves the clock after a generous bound, so the case fails instead of
// hanging.
TEST_F(AppModelTerminationTest, TheControllersEndDoesNotWaitForAQuitsWait) {
    auto model = makeDictatingModel();
    model->setIsRecoveryProcessing(true);
    auto& clock = environment.clock();
    std::optional<bool> answer;
    model->prepareForTermination([&](bool mayTerminate) { answer = mayTerminate; });
    ASSERT_TRUE(pumpUntil([&] { return clock.waitForWaiter(clock.uptime() + 0.1, std::chrono::milliseconds(0)); }));
    ASSERT_FALSE(answer.has_value());

    std::promise<void> endReturned;
    std::atomic<bool> clockMoved = false;
    std::thread watchdog([&, returned = endReturned.get_future()] {
        if (returned.wait_for(platform::testing::waitLimit(std::chrono::seconds(60))) == std::future_status::ready)
            return;
        clockMoved = true;
        clock.advance(1e6);
    });
    model.reset();
    endReturned.set_value();
    watchdog.join();
    EXPECT_FALSE(clockMoved) << "the controller's end waited for the quit's wait until the clock moved";
}

// The wait for a cancelled prewarm or setup counts against the same
// minute: one that ignores its cancellation cannot hold the quit longer.
TEST_F(AppModelTerminationTest, APrewarmThatIgnoresCancellationDoesNotHoldTheQuit) {
    environment.localSpeechModel->set([](FakeLocalSpeechModel& fake) {
        fake.holdPrewarm = true;
        fake.ignoresStop = true;
    });
    auto model = makeDictatingModel();
    model->scheduleParakeetPrewarm(true);
    ASSERT_TRUE(model->isModelPrewarmRunning());
    const auto [waits, answer] = quitWaitingOut(*model, 700);
    EXPECT_EQ(answer, false);
    EXPECT_EQ(waits, 600);
    EXPECT_EQ(model->statusDetail(), englishText("status.quit_cancelled"));
    EXPECT_FALSE(model->terminationRequested());
    environment.localSpeechModel->set([](FakeLocalSpeechModel& fake) { fake.holdPrewarm = false; });
    ASSERT_TRUE(pumpUntil([&] { return !model->isModelPrewarmRunning(); }));
}

// A quit during the first model setup stops the setup instead of waiting
// for the download to end.
TEST_F(AppModelTerminationTest, AQuitStopsTheFirstModelSetupAndIsAccepted) {
    environment.localSpeechModel->set([](FakeLocalSpeechModel& fake) { fake.v3Installed = false; });
    auto model = makeDictatingModel();
    model->setLocalSpeechSetupPhase(LocalSpeechSetupPhase::needsDownload);
    model->prepareLocalSpeechRecognition();
    ASSERT_TRUE(environment.localSpeechModel->waitFor([](const auto& fake) { return fake.setups == 1; }));

    const auto [waits, answer] = quitWaitingOut(*model, 700);
    EXPECT_EQ(answer, true);
    EXPECT_LT(waits, 600);
    EXPECT_EQ(environment.localSpeechModel->read(&FakeLocalSpeechModel::stoppedSetups), 1);
    EXPECT_EQ(environment.localSpeechModel->read(&FakeLocalSpeechModel::shutdowns), 1);
    EXPECT_EQ(model->localSpeechSetupPhase(), LocalSpeechSetupPhase::needsDownload);
    EXPECT_FALSE(model->isLocalSpeechSetupRunning());
}

TEST_F(AppModelTerminationTest, AWriterThatTimedOutIsWaitedForAndKeptAsSlowDrive) {
    auto model = makeDictatingModel();
    toggleAndWait(*model);
    ASSERT_EQ(model->phase(), DictationPhase::recording);
    // The prewarm the start asked for has ended: the quit goes straight to
    // the recorder.
    ASSERT_TRUE(pumpUntil([&] { return !model->isModelPrewarmRunning(); }));
    recorder->stopError = std::make_exception_ptr(AudioRecorderError::writerFinishTimedOut());
    std::optional<bool> answer;
    model->prepareForTermination([&](bool mayTerminate) { answer = mayTerminate; });
    ASSERT_TRUE(pumpUntil([&] { return recorder->hasPendingDrain(); }));
    EXPECT_EQ(readRecord(sessionFolders().front()).errorMessage, englishText("status.slow_drive"));
    EXPECT_FALSE(answer);
    recorder->finishDrain(nullptr);
    auto& clock = environment.clock();
    while (!answer) {
        ASSERT_TRUE(clock.waitForWaiter(clock.uptime() + 0.1));
        clock.advance(0.1);
        ASSERT_TRUE(pumpUntil([&] {
            return answer.has_value() || clock.waitForWaiter(clock.uptime() + 0.1, std::chrono::milliseconds(0));
        }));
    }
    EXPECT_EQ(answer, true);
    EXPECT_EQ(routeCalls, 0);
}

} // namespace
} // namespace velmora::testing
