/*
 * Follows a dictation from the stop of the recording to its end: audio check, transcription,
 * cleanup, insertion or copy, and the session record on disk. Most tests play the recorder, the
 * transcription route and the insertion with doubles set before the controller is made, then
 * compare the controller's state with the record it wrote. The last test puts the real router and
 * Parakeet service in place of the route double. Work finishes on other threads, so results are
 * read only after the main-thread queue has been pumped.
 */
#include "AppModelDictationTestSupport.h"

#include "Velmora/Audio/AudioRecorderError.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Domain/TranscriptionFailureCause.h"
#include "Velmora/Parakeet/ParakeetTranscriptionError.h"
#include "Velmora/Parakeet/tests/FakeParakeetWorker.h"
#include "Velmora/Transcription/ManualLanguageTranscriptionBatch.h"
#include "platform/testing/TestFiles.h"

#include <condition_variable>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using B = HotKeyBehavior;

// Adds one complete dictation to the dictation fixture. It expects exactly one session folder
// while recording, so a test that loops removes a kept session before the next pass.
class AppModelDictationEndTest : public AppModelDictationTest {
protected:
    // Records with the interface's action and stops it the same way.
    fs::path dictate(AppModel& model) {
        toggleAndWait(model);
        EXPECT_EQ(model.phase(), DictationPhase::recording);
        const auto folders = sessionFolders();
        EXPECT_EQ(folders.size(), 1u);
        // The folder is noted while the recording runs, because the stop may delete it and the
        // caller still has to check that it is gone. An empty path stands in when none was found,
        // as front() on an empty list would be undefined.
        const fs::path folder = folders.empty() ? fs::path() : folders.front();
        toggleAndWait(model);
        settle();
        return folder;
    }
};

TEST_F(AppModelDictationEndTest, RecordingsWithoutUsableAudio) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> write;
        DictationPhase phase;
        const char* statusKey;
        bool folderKept;
    };
    // The first two files are readable but hold too little sound or none, so the session is
    // dropped. The third cannot be read as audio at all, and its folder is kept because the
    // recording may still be of use.
    const std::vector<Case> cases = {
        {"0.2 s", [](const fs::path& path) { writeCaf(path, 0.2); }, DictationPhase::cancelled,
         "status.too_short_retry", false},
        {"no frames", [](const fs::path& path) { writeCaf(path, 0); }, DictationPhase::cancelled, "status.no_audio_mic",
         false},
        {"not audio", [](const fs::path& path) { putFile(path, "this is no recording"); }, DictationPhase::recoverable,
         "status.recording_finalize_failed", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path fixture = folder / (std::string(c.name) + ".caf");
        c.write(fixture);
        recorder->recording = fixture;
        auto model = makeDictatingModel();
        const fs::path session = dictate(*model);

        EXPECT_EQ(model->phase(), c.phase);
        EXPECT_EQ(model->statusDetail(), englishText(c.statusKey));
        EXPECT_EQ(fs::exists(session), c.folderKept);
        // The counter is not reset between passes, so zero here means that none of the recordings
        // so far reached transcription.
        EXPECT_EQ(routeCalls, 0);
        if (c.folderKept) {
            EXPECT_TRUE(model->lastCycleFailed());
            const SessionMetadata record = readRecord(session);
            EXPECT_EQ(record.phase, DictationPhase::recoverable);
            EXPECT_EQ(record.audioFileName, "audio.caf");
            EXPECT_EQ(record.errorMessage, englishText(c.statusKey));
            fs::remove_all(session);
        }
    }
}

TEST_F(AppModelDictationEndTest, SpokenTextIsCleanedUpSavedAndInserted) {
    // The preferred language becomes the locale the recording is routed with, and the German
    // filler word in the text is then removed in cleanup.
    environment.preferredLanguages = {"de-DE"};
    routeText = "ähm hallo welt";
    insertText = [](const std::string&, const TargetSnapshot&, const std::optional<InsertionAdaptation>&) {
        return InsertionOutcome::pasteVerified();
    };
    auto model = makeDictatingModel();
    const fs::path session = dictate(*model);

    EXPECT_EQ(platform::testing::readFile(session / "transcript-raw.txt"), "ähm hallo welt");
    const std::string finalText = platform::testing::readFile(session / "transcript-final.txt");
    EXPECT_EQ(finalText.find("ähm"), std::string::npos);
    // The first letter is left out of the search so that the check holds whether or not cleanup
    // capitalises the word.
    EXPECT_NE(finalText.find("allo welt"), std::string::npos);
    const SessionMetadata record = readRecord(session);
    EXPECT_EQ(record.transcriptionEngine, "parakeet-v3");
    EXPECT_EQ(record.rawTranscript, "ähm hallo welt");
    EXPECT_EQ(record.finalTranscript, finalText);
    EXPECT_EQ(record.phase, DictationPhase::delivered);
    EXPECT_EQ(record.audioFileName, "audio.caf");
    EXPECT_EQ(routedLocales, std::vector<std::string>{"de-DE"});
    EXPECT_EQ(routedFiles, std::vector<fs::path>{session / "audio.caf"});
    EXPECT_EQ(model->latestTranscript(), finalText);
    EXPECT_EQ(model->phase(), DictationPhase::delivered);
    // Compares the whole call history of the HUD in order, so a repeated show or an extra hide
    // fails as well.
    EXPECT_EQ(hud->calls, (std::vector<std::string>{"show", "hideImmediately", "hide 0.8"}));
}

TEST_F(AppModelDictationEndTest, EveryInsertionOutcomeIsRecorded) {
    struct Case {
        InsertionOutcome outcome;
        std::string detail;
        bool copied;
        DictationPhase phase;
    };
    // Delivered and copied are separate facts. Text that was inserted while the clipboard changed
    // is delivered but not copied, and a clipboard-only result is copied and counts as delivered.
    // Only the retained text is neither.
    const std::vector<Case> cases = {
        {InsertionOutcome::clipboardOnly("field gone"), "field gone", true, DictationPhase::delivered},
        {InsertionOutcome::retainedOnly("secure field"), "secure field", false, DictationPhase::recoverable},
        {InsertionOutcome::axCapturedTarget(), "ax-captured-target", true, DictationPhase::delivered},
        {InsertionOutcome::axDirect(), "ax-direct", true, DictationPhase::delivered},
        {InsertionOutcome::insertedClipboardChanged(), "inserted-clipboard-changed", false, DictationPhase::delivered},
        {InsertionOutcome::pasteVerified(), "paste-verified", true, DictationPhase::delivered},
        {InsertionOutcome::pasteUnverified(), "paste-unverified", true, DictationPhase::delivered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome.diagnosticCode());
        insertText = [&](const std::string& text, const TargetSnapshot& target,
                         const std::optional<InsertionAdaptation>&) {
            EXPECT_EQ(text, "hello world");
            EXPECT_EQ(target.bundleIdentifier, "org.example.editor");
            return c.outcome;
        };
        auto model = makeDictatingModel();
        const fs::path session = dictate(*model);
        const SessionMetadata record = readRecord(session);
        const std::string description = c.outcome.localizedDescription(InterfaceLanguage::english);
        // The outcome must reach the record as a code, a detail and a readable description, and
        // the controller must show that same description.
        EXPECT_EQ(record.deliveryDiagnosticCode, c.outcome.diagnosticCode());
        EXPECT_EQ(record.deliveryDiagnosticDetail, c.detail);
        EXPECT_EQ(record.deliveryDescription, description);
        EXPECT_EQ(record.phase, c.phase);
        EXPECT_EQ(model->phase(), c.phase);
        EXPECT_EQ(model->latestTranscriptWasCopied(), c.copied);
        EXPECT_EQ(model->statusDetail(), description);
        // Only the retained text comes here. The user reads that it was saved to the history,
        // while the detail "secure field" stays in the record, and the HUD is hidden with 1.5
        // instead of 0.8.
        if (c.phase == DictationPhase::recoverable) {
            EXPECT_EQ(description, englishText("status.history_saved"));
            EXPECT_EQ(record.errorMessage, description);
            EXPECT_EQ(hud->calls.back(), "hide 1.5");
        } else {
            EXPECT_EQ(hud->calls.back(), "hide 0.8");
        }
        // The next pass expects a single session folder, so this one has to go.
        fs::remove_all(session);
    }
}

TEST_F(AppModelDictationEndTest, AnInterruptedRecordingIsCopiedInsteadOfInserted) {
    for (const bool clipboardRefuses : {false, true}) {
        SCOPED_TRACE(clipboardRefuses ? "clipboard refuses" : "clipboard takes it");
        pasteboard->failingWrites = clipboardRefuses ? 1 : 0;
        bool inserted = false;
        insertText = [&](const std::string&, const TargetSnapshot&, const std::optional<InsertionAdaptation>&) {
            inserted = true;
            return InsertionOutcome::pasteVerified();
        };
        auto model = makeDictatingModel();
        // The session is driven by hand rather than through dictate(), because the recorder ends
        // it and not a second toggle.
        toggleAndWait(*model);
        const fs::path session = sessionFolders().front();
        recorder->reportInterruption(std::make_exception_ptr(AudioRecorderError::deviceConfigurationChanged()));
        // Both conditions are awaited, since the checks below need the stop to be finished and not
        // just the phase to have changed.
        ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recoverable && !model->isStopping(); }));
        settle();

        EXPECT_FALSE(inserted);
        EXPECT_EQ(model->latestTranscript(), "hello world");
        EXPECT_EQ(model->latestTranscriptWasCopied(), !clipboardRefuses);
        EXPECT_EQ(pasteboard->content == std::optional<std::string>("hello world"), !clipboardRefuses);
        const std::string message =
            englishText(clipboardRefuses ? "status.history_copy_failed" : "status.copy_interrupted");
        EXPECT_EQ(model->statusDetail(), message);
        const SessionMetadata record = readRecord(session);
        // Even a successful copy leaves the session recoverable. The error of the recording and
        // the result of the copy are kept in separate fields, so neither overwrites the other.
        EXPECT_EQ(record.phase, DictationPhase::recoverable);
        EXPECT_EQ(record.errorMessage, englishText("status.recording_finished_with_error"));
        EXPECT_EQ(record.deliveryDescription, message);
        fs::remove_all(session);
    }
}

TEST_F(AppModelDictationEndTest, AnEmptyResultDropsOnlyAShortRecording) {
    routeError = std::make_exception_ptr(TranscriptionError::emptyResult());
    for (const double seconds : {1.0, 2.0}) {
        SCOPED_TRACE(seconds);
        recorder->recording = recordingOf(seconds);
        auto model = makeDictatingModel();
        const fs::path session = dictate(*model);
        // The 1.5 only tells the two samples apart: 1.0 s is dropped and 2.0 s is kept. The test
        // shows that the controller's limit lies between them, not where.
        if (seconds < 1.5) {
            EXPECT_FALSE(fs::exists(session));
            // A dropped recording ends idle and does not count as a failed cycle; the user is
            // merely told that it was too short.
            EXPECT_EQ(model->phase(), DictationPhase::idle);
            EXPECT_FALSE(model->lastCycleFailed());
            EXPECT_EQ(model->statusDetail(), englishText("status.too_short_retry"));
        } else {
            EXPECT_EQ(model->phase(), DictationPhase::recoverable);
            EXPECT_TRUE(model->lastCycleFailed());
            EXPECT_EQ(model->statusDetail(), englishText("error.transcription_failed"));
            const SessionMetadata record = readRecord(session);
            EXPECT_EQ(record.phase, DictationPhase::recoverable);
            EXPECT_EQ(record.errorMessage, englishText("error.transcription_failed"));
            fs::remove_all(session);
        }
    }
}

TEST_F(AppModelDictationEndTest, ARawTranscriptOfFillerWordsIsKept) {
    environment.preferredLanguages = {"de-DE"};
    routeText = "ähm";
    // One second is a length at which an empty result drops the session, so it is the raw
    // transcript that keeps the folder here and not the duration.
    recorder->recording = recordingOf(1.0);
    auto model = makeDictatingModel();
    const fs::path session = dictate(*model);
    ASSERT_TRUE(fs::exists(session));
    EXPECT_EQ(platform::testing::readFile(session / "transcript-raw.txt"), "ähm");
    // Cleanup removes the only word, which leaves no final text to write; the raw file remains as
    // the sole trace of what was said.
    EXPECT_FALSE(fs::exists(session / "transcript-final.txt"));
    EXPECT_EQ(readRecord(session).phase, DictationPhase::recoverable);
    EXPECT_EQ(model->phase(), DictationPhase::recoverable);
}

TEST_F(AppModelDictationEndTest, ASlowDriveFinishesTheRecordingLater) {
    // The stop fails because the writer did not finish in time. The controller then goes on
    // draining the audio instead of transcribing a file that is not complete.
    recorder->stopError = std::make_exception_ptr(AudioRecorderError::writerFinishTimedOut());
    auto model = makeDictatingModel();
    const fs::path session = dictate(*model);

    EXPECT_EQ(routeCalls, 0);
    EXPECT_TRUE(model->isAudioDraining());
    EXPECT_EQ(model->statusDetail(), englishText("status.slow_drive"));
    EXPECT_EQ(readRecord(session).errorMessage, englishText("status.slow_drive"));
    EXPECT_EQ(model->primaryActionTitle(), englishText("status.audio_saving"));
    // A toggle during the drain is answered with a message; the single recovery item at the end
    // confirms that it left no second session behind.
    toggleAndWait(*model);
    EXPECT_EQ(model->statusDetail(), englishText("status.previous_audio_finishing"));

    recorder->stopError = nullptr;
    recorder->finishDrain(nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !model->isAudioDraining(); }));
    const SessionMetadata record = readRecord(session);
    EXPECT_EQ(record.phase, DictationPhase::recoverable);
    EXPECT_EQ(record.audioFileName, "audio.caf");
    // The message of the finished drain is appended to the earlier one after a space, so the
    // record still tells why the recording was delayed.
    EXPECT_EQ(record.errorMessage,
              englishText("status.slow_drive") + " " + englishText("status.recording_recoverable"));
    EXPECT_EQ(model->statusDetail(), englishText("status.recording_recoverable"));
    EXPECT_FALSE(model->isStopping());
    EXPECT_EQ(model->recoveryItems().size(), 1u);
}

// A push-to-talk dictation that ended in a slow drive leaves no gesture
// behind: the next recording, started from the menu, stops on the toggle
// shortcut.
TEST_F(AppModelDictationEndTest, AfterADelayedDrainTheToggleShortcutStopsAMenuStartedRecording) {
    recorder->stopError = std::make_exception_ptr(AudioRecorderError::writerFinishTimedOut());
    auto model = makeDictatingModel();
    pushToTalkDriver->post(press(1, B::pushToTalk));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::recording; }));
    pushToTalkDriver->post(release(1, B::pushToTalk));
    ASSERT_TRUE(pumpUntil([&] { return model->isAudioDraining(); }));
    // The next recording has to stop normally, so the error is cleared before the drain ends.
    recorder->stopError = nullptr;
    recorder->finishDrain(nullptr);
    ASSERT_TRUE(pumpUntil([&] { return !model->isAudioDraining(); }));

    toggleAndWait(*model);
    ASSERT_EQ(model->phase(), DictationPhase::recording);
    // The phase can reach delivered only when this press ends the recording, since nothing else in
    // the test stops it.
    toggleDriver->post(press(2, B::toggle));
    ASSERT_TRUE(pumpUntil([&] { return model->phase() == DictationPhase::delivered; }));
}

TEST_F(AppModelDictationEndTest, OnlyOneTranscriptionRunsAtATime) {
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool entered = false;
    bool released = false;
    // Holds the first transcription inside the route until the test lets it go. The flags are
    // guarded by the mutex and checked by the wait itself, so a release that comes before the wait
    // begins is not lost.
    routeHook = [&] {
        std::unique_lock lock(gateMutex);
        entered = true;
        gateChanged.notify_all();
        gateChanged.wait(lock, [&] { return released; });
    };
    auto model = makeDictatingModel();
    const fs::path audio = recordingOf(2.0);
    std::optional<ManualLanguageTranscriptionBatch> first;
    std::exception_ptr secondError;
    bool firstDone = false;
    model->transcribeLocally(audio, "en-US", std::nullopt, {}, [&](auto batch, std::exception_ptr) {
        first = std::move(batch);
        firstDone = true;
    });
    {
        std::unique_lock lock(gateMutex);
        // The second request is made only once the first is known to be inside the route;
        // otherwise both could still be on their way and the overlap would be left to chance.
        ASSERT_TRUE(gateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }
    model->transcribeLocally(audio, "en-US", std::nullopt, {},
                             [&](auto, std::exception_ptr error) { secondError = error; });
    {
        std::lock_guard lock(gateMutex);
        released = true;
    }
    gateChanged.notify_all();
    ASSERT_TRUE(pumpUntil([&] { return firstDone; }));
    // There is no separate wait for the second call: its refusal must have been reported by the
    // time the first one is done.
    ASSERT_TRUE(secondError);
    // An exception pointer shows its content only when rethrown. An error of another type is not
    // caught here and fails the test.
    try {
        std::rethrow_exception(secondError);
    } catch (const TranscriptionError& error) {
        EXPECT_EQ(error.errorCase(), TranscriptionError::Case::previousOperationStillStopping);
    }
    ASSERT_TRUE(first);
    EXPECT_EQ(first->rawTranscript(), "hello world");
}

// The controller's own router over its Parakeet service, whose two models'
// workers the test plays: Ultra is chosen and fails, v3 answers.
TEST_F(AppModelDictationEndTest, AnUltraFailureThatV3AnsweredIsTheSessionsFallbackReason) {
    environment.preferredLanguages = {"de-DE"};
    FakeWorkerSetup workers("hello\nready\nserve");
    ParakeetWorkerConfiguration configuration = workers.configuration;
    configuration.executableURL = workers.program;
    // The Ultra folder lies beside the v3 folder, so each model has files and a marker of its own.
    configuration.ultraModelDirectoryURL = environment.modelFolder().parent_path() / "parakeet-ultra";
    configuration.ownedV3DirectoryURL = environment.modelFolder();
    configuration.upgradeVersion = "1.0-1";
    // Each folder gets the ready marker of its own variant, which lets the service treat both
    // models as installed without a setup.
    writeReadyMarker(environment.modelFolder(), ipc::ParakeetModelVariant::v3Int8,
                     ipc::ParakeetRuntimeContract::compatibleReadyMarkerFileNames()[0]);
    writeReadyMarker(*configuration.ultraModelDirectoryURL, ipc::ParakeetModelVariant::ultraInt8,
                     ipc::ParakeetRuntimeContract::ultraReadyMarkerFileName);
    // Used twice: as the answer of the Ultra worker and, further down, to build the expected
    // reason, so the two cannot drift apart.
    const ipc::ParakeetWorkerFailure ultraFailure{ipc::ParakeetWorkerFailureKind::transcription,
                                                  "Das Ultra-Modell hat versagt."};
    FakeWorkerResponder v3(configuration.ipcRootURL,
                           [](const auto& request) { return FakeWorkerResponder::success(request, "hallo welt"); });
    // Each worker is served from its own IPC folder, with Ultra's below that of v3, so one
    // responder does not answer the other's requests.
    FakeWorkerResponder ultra(
        configuration.ipcRootURL / "Ultra", [&](const ipc::ParakeetTranscriptionRequest& request) {
            // The identifiers are copied from the request so that the failure belongs to this very
            // job, and the disposition says that the worker stays alive after it.
            return ipc::ParakeetTranscriptionResponse::failure(
                request.sessionID, request.workerInstanceID, request.sequence, request.requestID, ultraFailure.kind,
                ultraFailure.message, {}, ipc::ParakeetWorkerDisposition::keepAlive);
        });
    auto model = makeDictatingModel([&](AppModelEnvironment& made) {
        // Removing the route double makes the controller use its own router. The configuration is
        // captured by value, so the callback does not depend on the local variable.
        made.routeTranscription = nullptr;
        made.parakeetConfiguration = [configuration] { return configuration; };
    });
    const fs::path session = dictate(*model);
    // Real IPC takes longer than a call to a double, so the phase is awaited for up to 60 seconds.
    // If it is not reached, the status text is printed as a hint to the cause.
    ASSERT_TRUE(environment.executor().runUntil([&] { return model->phase() == DictationPhase::delivered; },
                                                std::chrono::seconds(60)))
        << model->statusDetail();

    const SessionMetadata record = readRecord(session);
    EXPECT_EQ(record.rawTranscript, "hallo welt");
    // The engine on record is the one that produced the text, not the one tried first.
    EXPECT_EQ(record.transcriptionEngine, "parakeet-v3");
    const TranscriptionFailureCause cause(TranscriptionEngine::parakeetUltra,
                                          ParakeetTranscriptionError::workerFailure(ultraFailure));
    // The reason of the recording's one language segment, under its locale.
    EXPECT_EQ(record.transcriptionFallbackReason, "de-DE: Parakeet Ultra: " + cause.message);
    // One request each: Ultra was really asked and not asked again after its failure, and v3
    // answered at the first attempt.
    EXPECT_EQ(ultra.seen().size(), 1u);
    EXPECT_EQ(v3.seen().size(), 1u);
    EXPECT_TRUE(fs::exists(environment.modelFolder())) << "v3 answered for a failed Ultra; its folder stays";
}

} // namespace
} // namespace velmora::testing
