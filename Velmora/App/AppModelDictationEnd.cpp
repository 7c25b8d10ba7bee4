/*
 * Takes a dictation from the stop of the recorder to its end: the audio gets its final name on the
 * storage queue, is judged, transcribed on a task thread, cleaned up and inserted, or left on the
 * clipboard when the capture broke off. The steps are continuations posted back to the main
 * thread, so those that waited compare the session's id with currentMetadata_ before going on, and
 * hand a completion along. Failures run through failCurrent, continueFailure and finishFailure.
 * Ordinary endings meet in finishCycle, which clears the shared state of the cycle; a session left
 * to a slow drive is closed by finishDelayedAudioDrain instead.
 */
#include "Velmora/App/AppModel.h"

#include "Velmora/App/AppModelSupport.h"
#include "Velmora/App/CustomerFacingErrorPolicy.h"
#include "Velmora/App/SessionStorage.h"
#include "Velmora/Audio/AudioRecorderError.h"
#include "Velmora/Audio/AudioRecording.h"
#include "Velmora/Cleanup/DictationVoiceCommands.h"
#include "Velmora/Cleanup/TextSnippets.h"
#include "Velmora/CustomWords/CustomWordsBoostEngine.h"
#include "Velmora/CustomWords/CustomWordsBoostModelStore.h"
#include "Velmora/CustomWords/CustomWordsBoostRefiner.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Domain/CapturedAudioPolicy.h"
#include "Velmora/Domain/NonEmptyText.h"
#include "Velmora/Domain/StateMachineError.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Insertion/TextInsertionService.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Sessions/ApplicationInstanceLock.h"
#include "Velmora/Sessions/SessionStore.h"
#include "Velmora/Transcription/ManualLanguageSegmentTranscriber.h"
#include "Velmora/Transcription/ReliableTranscriptionRouter.h"
#include "Velmora/Transcription/TranscriptSegmentJoiner.h"
#include "platform/dispatch/TaskThreads.h"
#include "platform/foundation/FileContents.h"
#include "worker-protocol/ParakeetLanguageCode.h"

#include <sys/stat.h>

#include <chrono>

// The way out of a dictation: stopping the recorder, judging and
// transcribing the audio, cleaning the text up, delivering it, and the
// failure and slow-drive endings.

namespace velmora {

using appmodel::finalTranscriptFileName;
using appmodel::partialAudioFileName;
using appmodel::rawTranscriptFileName;

namespace {

using platform::log::LogType;

using Waits = ApplicationWaitConstants;

// A delivered dictation clears the HUD sooner, 0.8 against 1.5, than one that failed or was
// cancelled. The longer delay also serves when a slow drive takes over the session.
constexpr double deliveredHUDHideDelay = 0.8;
constexpr double otherHUDHideDelay = 1.5;

// Feeds the log lines here; the message shown for a failure comes from CustomerFacingErrorPolicy.
// A null pointer gives an empty text, since rethrowing null is undefined.
std::string describeForUser(std::exception_ptr error) {
    if (!error) return {};
    try {
        // An exception_ptr can be looked into only by throwing it again. What does not derive from
        // std::exception ends in the fixed text of the last handler.
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "Unbekannter Fehler";
    }
}

// An absent text and one that nonEmpty refuses both count as no text. The failure path relies on
// this to decide whether a session holds words worth keeping.
bool hasText(const std::optional<std::string>& text) {
    return text && nonEmpty(*text);
}

// Keeps the earlier reason in front of the new one: "A" and "B" become "A B", and without an
// earlier message "B" stands alone.
std::string joinedMessage(const std::optional<std::string>& earlier, const std::string& message) {
    return earlier ? *earlier + " " + message : message;
}

// What the user reads about a capture that broke off: first that the disk
// is full, or the memory the drive kept it waiting in, where that stopped it.
std::string interruptedCaptureMessage(const CaptureStopAssessment& assessment, const std::string& message,
                                      InterfaceLanguage language) {
    // With both flags set the full disk wins, so at most one cause is put before the message.
    if (assessment.volumeFull) return L10n::string("error.disk_full", language) + " " + message;
    if (assessment.memoryFull) return L10n::string("status.recording_memory_full", language) + " " + message;
    return message;
}

// Whether the text was inserted and also left on the clipboard.
bool leavesTextOnClipboard(const std::string& code) {
    // Works by exclusion: any code other than these two, a newly added one included, is reported
    // as copied. Look here when InsertionOutcome gains a code.
    return code != "retained-only" && code != "inserted-clipboard-changed";
}

} // namespace

platform::foundation::Date AppModel::now() const {
    const auto since1970 = environment_.clock->now().time_since_epoch();
    return platform::foundation::Date::fromTimeIntervalSince1970(std::chrono::duration<double>(since1970).count());
}

// Looked up in the interface language of the moment. A message stored in a record is plain text
// from then on and does not follow a later change of language.
std::string AppModel::text(std::string_view key) const {
    return L10n::string(key, interfaceLanguage_);
}

// A transition the machine refuses throws before setPhase, so phase_ does not move. Callers in the
// middle of a cycle catch that and go to failCurrent.
void AppModel::applyEvent(const DictationEvent& event) {
    machine_.apply(event);
    setPhase(machine_.phase);
}

// For endings that must go through whatever phase the cycle is in. A refusal only publishes the
// machine's present phase again; exceptions of other kinds still pass through.
bool AppModel::applyEventIgnoringRefusal(const DictationEvent& event) {
    try {
        applyEvent(event);
        return true;
    } catch (const StateMachineError&) {
        setPhase(machine_.phase);
        return false;
    }
}

// The record is taken by reference so that the new updatedAt also reaches the caller, which
// usually copies the same record into currentMetadata_ next.
void AppModel::saveRecord(SessionMetadata& record) {
    record.updatedAt = now();
    // A recording kept outside the history has its record beside it, and
    // the history takes both up together.
    if (recordingIsKeptOutsideTheHistory(record.id)) return saveKeptRecord(*keptRecording_, record);
    // The cycle goes on at once; the queue writes the newest record.
    saveRecordLater(record);
}

// The work runs on a task thread and must bring what it needs in its captures. The second function
// runs on the main thread with the model, and its error is null when the work returned normally.
void AppModel::runOffMainThread(std::function<void()> work, std::function<void(AppModel&, std::exception_ptr)> then) {
    runAndPostBack(*taskThreads_, std::move(work), std::move(then));
}

// Uses threads apart from those that stop, copy and transcribe, so a sound server that leaves a
// question unanswered does not take up theirs.
void AppModel::runSoundServerQuestion(std::function<void()> work,
                                      std::function<void(AppModel&, std::exception_ptr)> then) {
    runAndPostBack(*soundServerThreads_, std::move(work), std::move(then));
}

void AppModel::runAndPostBack(platform::dispatch::TaskThreads& threads, std::function<void()> work,
                              std::function<void(AppModel&, std::exception_ptr)> then) {
    // The poster is fetched here, on the caller's thread, and the closure holds no pointer to the
    // model. The model comes back as an argument once the posted function runs.
    threads.start(platform::dispatch::TaskPriority::high,
                  [post = mainThreadPoster(), work = std::move(work), then = std::move(then)] {
                      std::exception_ptr error;
                      // An exception that left a thread's function would end the program, so it is
                      // caught and carried to the main thread as a value.
                      try {
                          work();
                      } catch (...) {
                          error = std::current_exception();
                      }
                      // The two functions are separate closures, and this one is copied. Results
                      // can pass from the work to its continuation only through something both
                      // point to, which is why callers put them behind a shared_ptr.
                      post([then, error](AppModel& model) { then(model, error); });
                  });
}

// The press, its gesture and its behavior are dropped together, so that no later recording is
// measured against half of an old gesture. Whoever still needs one of them must read it before
// this call.
void AppModel::clearGestureAndStopState() {
    press_ = DictationPress::none;
    activeHotKeyGesture_.reset();
    activeGestureBehavior_.reset();
}

// Starts the way out and returns before the recorder has stopped. A caller that has already marked
// the stop passes stopAlreadyClaimed, so its own claim is not taken for someone else's. When there
// is nothing to stop, the completion still runs.
void AppModel::stopAndProcess(std::exception_ptr interruption, bool stopAlreadyClaimed, Completion done) {
    // Calling an empty std::function throws, so a missing completion becomes one that does nothing
    // and the later steps need no test.
    if (!done) done = [] {};
    if (phase_ != DictationPhase::recording || (!stopAlreadyClaimed && isStopping()) || !currentMetadata_ ||
        !currentTarget_) {
        return done();
    }
    // Claimed before the work leaves the main thread: a second press during the wait then finds
    // the stop under way and is turned back by the test above.
    if (!stopAlreadyClaimed) press_ = DictationPress::stopping;
    RuntimeDiagnostics::lifecycle().log(LogType::info, "Recording stop requested");
    if (hudController_) hudController_->hideImmediately();
    audioLevelMeter_.setLevel(0);
    // A capture whose input went quiet for good (a sound server that froze,
    // a device that stopped) ended without the user: say why while it is
    // saved.
    setStatusDetail(text(AudioRecorderError::holds(interruption, AudioRecorderError::Kind::audioStreamStalled)
                             ? "status.microphone_stalled_saving"
                             : "status.audio_finalizing"));
    // Stopping waits for the writer (up to its time limit), so it runs off
    // the main thread.
    runOffMainThread([recorder = recorder_] { recorder->stop(); },
                     [interruption, done = std::move(done)](AppModel& model, std::exception_ptr stopError) mutable {
                         // What broke the capture off and what the stop itself reported are merged
                         // here into one assessment. The later steps ask only that for a timeout,
                         // a full disk or a failure.
                         model.continueStop(CaptureStopAssessment::make(interruption, stopError), std::move(done));
                     });
}

// The order of the tests matters: first the target look-up, then the password field, then where
// the recording lies, and last whether the writer is done. The function may put itself off and run
// again from the top with the same assessment.
void AppModel::continueStop(CaptureStopAssessment assessment, Completion done) {
    if (!currentMetadata_) return done();
    // Nothing heard is transcribed, or kept, before the press's look-up has
    // said that the field is no password field.
    if (!targetLookUpIsOver()) {
        // The look-up can outlast the session. The id taken now keeps this assessment from being
        // applied to another recording that has become current meanwhile.
        return whenTargetLookedUp([id = currentMetadata_->id, assessment, done](AppModel& model) mutable {
            if (!model.currentMetadata_ || model.currentMetadata_->id != id) return done();
            model.continueStop(assessment, std::move(done));
        });
    }
    // Stands before the kept, the slow and the ordinary branch, so none of them can transcribe
    // what was spoken into a password field.
    if (targetLookUpFoundSecureField()) return endDictationForSecureField(std::move(done));
    SessionMetadata record = *currentMetadata_;
    if (keptRecording_) {
        if (!assessment.finishTimedOut || !recorder_) return stopKeptRecording(assessment, std::move(done));
        // The runtime folder took the recording slower than the stop waits
        // (a machine short of time): it is whole once the writer is done,
        // which in memory is soon.
        setIsAudioDraining(true);
        // The callback does no more than post, and the model is touched on the main thread only.
        // The completion travels with it, so the return below leaves without calling it.
        recorder_->notifyWhenDrainCompletes([post = mainThreadPoster(), id = record.id, assessment,
                                             done = std::move(done)](std::exception_ptr) mutable {
            post([id, assessment, done = std::move(done)](AppModel& model) mutable {
                model.setIsAudioDraining(false);
                // The draining flag is lowered before this test, so it does not stay up when the
                // session has ended or its recording is no longer kept outside the history.
                if (!model.currentMetadata_ || model.currentMetadata_->id != id || !model.keptRecording_) {
                    return done();
                }
                model.stopKeptRecording(assessment.withoutWriterWait(), std::move(done));
            });
        });
        return;
    }
    // The writer still holds the file, so it can be neither renamed nor judged. The words are
    // taken from a copy while the recording itself waits for the drive.
    if (assessment.finishTimedOut) return transcribeHeldRecording(assessment, std::move(done));

    // The rename and a look at the file, ahead of the records still
    // waiting to be written: the transcription waits for them.
    struct Finalized {
        std::filesystem::path audioURL;
        // Starts as no audio, so a result that was never filled in cannot pass for a usable
        // recording.
        CapturedAudioAssessment captured = CapturedAudioAssessment::noAudio();
    };
    auto finalized = std::make_shared<Finalized>();
    onStorage(
        StorageQueue::Priority::urgent,
        [id = record.id, finalized](SessionStore& store) {
            // The rename comes first because it yields the path that the judgement on the next
            // line reads. If it throws, nothing is judged and the continuation receives the error.
            finalized->audioURL = store.finalizeAudio(id);
            finalized->captured = CapturedAudioPolicy::assess(finalized->audioURL);
        },
        [assessment, finalized, done = std::move(done)](AppModel& model, std::exception_ptr error) mutable {
            if (error) return model.failCurrent(error, std::move(done));
            // The file's own verdict passes through the stop's assessment, so the next step has a
            // single judgement to act on.
            model.continueStopWithAudio(assessment, finalized->audioURL, assessment.judged(finalized->captured),
                                        std::move(done));
        },
        record.id);
}

// Needs currentMetadata_ to be set, which both callers check just before. The completion is called
// at once although the session is still open; what follows happens without the caller.
void AppModel::endStopWhileWriterDrains(Completion done) {
    // The writer still works through buffered audio: nothing can be
    // judged yet; the drain completes the session later.
    SessionMetadata record = *currentMetadata_;
    // This failure is provisional. Once the writer is done, completeDelayedAudioDrain sets the
    // stored phase to recoverable and normally adds its message after the one saved here.
    applyEventIgnoringRefusal(DictationEvent::failed());
    record.phase = phase_;
    record.errorMessage = text("status.slow_drive");
    saveRecord(record);
    currentMetadata_ = record;
    // finishCycle is not called: the session stays the current one until finishDelayedAudioDrain
    // clears it.
    beginDelayedAudioDrain(record.id);
    done();
}

// A race between the copy and a time limit. Both report on the main thread, and the first takes
// the completion: a copy in time leads to the transcription, a late, missing or unusable one
// leaves the session to the drive.
void AppModel::transcribeHeldRecording(CaptureStopAssessment assessment, Completion done) {
    const platform::foundation::Uuid sessionID = currentMetadata_->id;
    // The thread fills in the path and the verdict before its continuation is posted. The two
    // flags are read and written on the main thread alone, so they need no lock.
    struct Copy {
        std::filesystem::path file;
        CapturedAudioAssessment captured = CapturedAudioAssessment::noAudio();
        // The stop has gone on without it: what comes later is let go.
        bool givenUp = false;
        // Tells the time limit that the copy has reported, with or without a usable file, and that
        // the completion is gone.
        bool answered = false;
    };
    auto copy = std::make_shared<Copy>();
    RuntimeDiagnostics::lifecycle().log(LogType::info,
                                        "The drive keeps the recording waiting; its words come from a copy");
    // Both sides of the race hold the completion, so it sits behind a shared pointer. The winner
    // moves it out; the loser must return on its flag before it touches it.
    auto shared = std::make_shared<Completion>(std::move(done));
    runOffMainThread(
        [recorder = recorder_, sessionID, copy] {
            // In memory: the drive is what keeps the recording waiting.
            const auto runtime = ApplicationInstanceLock::runtimeDirectory();
            // Without a runtime directory or a recorder the path stays empty, which the
            // continuation reads as no copy.
            if (!runtime || !recorder) return;
            // Named after the session, so copies of two sessions do not meet: session X gives
            // velmora/held-recordings/X.caf below the runtime directory.
            const std::filesystem::path file =
                *runtime / "velmora" / "held-recordings" / (sessionID.uuidString() + ".caf");
            platform::foundation::createPrivateDirectories(file.parent_path());
            // Clears away a file of the same name from before. The form with an error code does
            // not throw, and a file that is not there is no error.
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
            if (!recorder->copyDrainingRecording(file)) return;
            ::chmod(file.c_str(), 0600);
            // Set only after the copy succeeded. A path that is not empty therefore means that
            // there is a file to use or to remove.
            copy->file = file;
            copy->captured = CapturedAudioPolicy::assess(file);
        },
        [sessionID, assessment, copy, shared](AppModel& model, std::exception_ptr error) mutable {
            // The time limit won and the session already waits for the drive. The late copy has no
            // further use and is removed, and the completion is left alone because it has been
            // spent.
            if (copy->givenUp) {
                if (!copy->file.empty()) {
                    // Removal touches the file system and so leaves the main thread. This form of
                    // remove can throw; the error ends in the empty continuation.
                    model.runOffMainThread([file = copy->file] { std::filesystem::remove(file); },
                                           [](AppModel&, std::exception_ptr) {});
                }
                return;
            }
            // Raised before the completion is moved out, so that the time limit finds the flag and
            // does not reach for an emptied function.
            copy->answered = true;
            Completion done = std::move(*shared);
            if (!model.currentMetadata_ || model.currentMetadata_->id != sessionID) return done();
            if (error) {
                RuntimeDiagnostics::lifecycle().log(LogType::error,
                                                    "No copy of the waiting recording: " + appmodel::describe(error));
            }
            // An unusable copy does not condemn the recording. Nothing is discarded here; the
            // session waits for the drive, and the original is what remains of it.
            if (error || copy->file.empty() ||
                !std::holds_alternative<CapturedAudioAssessment::Usable>(copy->captured.value)) {
                if (!copy->file.empty())
                    model.runOffMainThread([file = copy->file] { std::filesystem::remove(file); },
                                           [](AppModel&, std::exception_ptr) {});
                return model.endStopWhileWriterDrains(std::move(done));
            }
            // The record follows the drive: the drain renames the recording
            // into place once the writer is done, and no recording starts
            // before then.
            model.heldRecordingCopy_ = HeldRecordingCopy{sessionID, copy->file, std::nullopt};
            // Raised before the transcription goes on. Should the words be finished before the
            // drive, finishCycle sees the flag and leaves the copy for the end of the drain to
            // remove.
            model.setIsAudioDraining(true);
            if (model.recorder_) {
                model.recorder_->notifyWhenDrainCompletes(
                    [post = model.mainThreadPoster(), sessionID](std::exception_ptr drainError) {
                        post([sessionID, drainError](AppModel& model) {
                            model.completeDelayedAudioDrain(sessionID, drainError);
                        });
                    });
            }
            // The words are read from the copy, but the record must name the file that will lie in
            // the session's folder. Hence the extra name: without it the record would carry the
            // copy's own, such as X.caf.
            model.continueStopWithAudio(assessment.withoutWriterWait(), copy->file, copy->captured, std::move(done),
                                        std::string(appmodel::finalAudioFileName));
        });
    // The copy comes from memory at once; one that waits for the drive
    // after all (the later part of a recording longer than memory keeps,
    // on a drive that answers no read) leaves the session to the drive.
    auto bound = makeTask();
    // Starts counting as soon as the copy is under way. If the copy has reported by then, the
    // callback does nothing more than finish its own task.
    bound->sleep(Waits::Stop::heldCopySeconds, [bound, copy, shared, sessionID](AppModel& model, bool cancelled) {
        bound->finish();
        if (cancelled || copy->answered) return;
        // From here on the copy's continuation only tidies up, even if a good file arrives a
        // moment later.
        copy->givenUp = true;
        RuntimeDiagnostics::lifecycle().log(LogType::error,
                                            "The copy of the waiting recording did not come in time; the session "
                                            "waits for the drive");
        Completion done = std::move(*shared);
        if (!model.currentMetadata_ || model.currentMetadata_->id != sessionID) return done();
        model.endStopWhileWriterDrains(std::move(done));
    });
}

// The audio is at rest by now, in the session's folder or as a copy. storedName is given when the
// transcribed file is not the one the record should name; otherwise the file's own name is
// recorded.
void AppModel::continueStopWithAudio(CaptureStopAssessment assessment, std::filesystem::path audioURL,
                                     CapturedAudioAssessment captured, Completion done,
                                     std::optional<std::string> storedName) {
    if (!currentMetadata_) return done();
    SessionMetadata record = *currentMetadata_;
    // Three ways part here. A usable recording goes on to the transcription, an unreadable one is
    // kept as a failed session, and one that is too short or empty is cancelled and its session
    // discarded.
    if (!std::holds_alternative<CapturedAudioAssessment::Usable>(captured.value)) {
        const std::string message = captured.userMessage(interfaceLanguage_);
        // That a file cannot be read does not prove that nothing was said. The session keeps its
        // audio name and message, so the recording can still be found.
        if (std::holds_alternative<CapturedAudioAssessment::Unreadable>(captured.value)) {
            applyEventIgnoringRefusal(DictationEvent::failed());
            record.phase = phase_;
            record.audioFileName = storedName ? *storedName : audioURL.filename().string();
            record.errorMessage = message;
            saveRecord(record);
            currentMetadata_ = record;
            setLastCycleFailed(true);
        } else {
            applyEventIgnoringRefusal(DictationEvent::cancel());
            discardSession(record.id);
        }
        setStatusDetail(message);
        finishCycle();
        return done();
    }

    try {
        // Each transition is followed by a save, so the stored record tells how far the session
        // came. A refused transition throws and ends in failCurrent.
        applyEvent(DictationEvent::captureFinished());
        record.phase = phase_;
        record.audioFileName = storedName ? *storedName : audioURL.filename().string();
        // A capture that broke off is noted before the words are known, although the transcription
        // goes on. A clean stop clears whatever message the record had.
        record.errorMessage = assessment.failureDescription
                                  ? std::optional<std::string>(interruptedCaptureMessage(
                                        assessment, text("status.recording_finished_with_error"), interfaceLanguage_))
                                  : std::nullopt;
        saveRecord(record);
        currentMetadata_ = record;

        applyEvent(DictationEvent::transcriptionStarted());
        // The language stored with the recording goes before the present setting, which may have
        // been changed since the recording began.
        const std::string language = record.localeIdentifier ? *record.localeIdentifier : languageIdentifier_;
        setStatusDetail(transcriptionStatusDetail(language));
        record.phase = phase_;
        saveRecord(record);
    } catch (...) {
        return failCurrent(std::current_exception(), std::move(done));
    }
    const std::vector<std::string> vocabulary = vocabularyOf(record);
    transcribeLocally(audioURL, record.localeIdentifier ? *record.localeIdentifier : languageIdentifier_,
                      record.languageSegments, vocabulary,
                      [this, assessment, done = std::move(done)](std::optional<ManualLanguageTranscriptionBatch> batch,
                                                                 std::exception_ptr error) mutable {
                          // The wish to quit is read when the answer arrives, not when the
                          // transcription started, because it may have come in between.
                          if (error) {
                              return failCurrent(appmodel::transcriptionEnding(error, terminationRequested_),
                                                 std::move(done));
                          }
                          // The batch may be taken without a test: transcribeLocally passes one
                          // whenever its error is null.
                          processTranscription(std::move(*batch), assessment, std::move(done));
                      });
}

// Answers once, with either a batch or an error. A refusal answers before this call returns; a
// transcription that was started answers later, on the main thread.
void AppModel::transcribeLocally(const std::filesystem::path& audioURL, const std::string& localeIdentifier,
                                 const std::optional<std::vector<RecordingLanguageSegment>>& languageSegments,
                                 const std::vector<std::string>& vocabulary, TranscriptionCompletion done) {
    if (terminationRequested_) return done(std::nullopt, std::make_exception_ptr(CancellationError()));
    // One transcription at a time. The token remains until the running task has really ended, even
    // when it was told to stop, so a new request is refused rather than run beside the old one.
    if (activeTranscriptionToken_) {
        return done(std::nullopt, std::make_exception_ptr(TranscriptionError::previousOperationStillStopping()));
    }
    const platform::foundation::Uuid token = platform::foundation::Uuid::random();
    // A route set in the environment replaces the router altogether; the custom words pass below
    // still follows it.
    auto route = environment_.routeTranscription;
    if (!route) {
        route = [router = transcriber()](const std::filesystem::path& url, const std::string& locale,
                                         const std::vector<std::string>& words, std::stop_token stop) {
            return router->transcribeWithProvenance(url, locale, words, stop);
        };
    }
    // Fetched before the work starts, because the work runs on another thread and should not reach
    // into the model from there.
    const CustomWordsBoostRefiner refiner = customWordsBoostRefiner();

    // Held by the model and by the work together: the model can ask for the stop at any time, and
    // the source lives as long as either needs it.
    auto stop = std::make_shared<std::stop_source>();
    activeTranscriptionToken_ = token;
    activeTranscriptionStop_ = stop;
    auto batch = std::make_shared<std::optional<ManualLanguageTranscriptionBatch>>();
    runOffMainThread(
        [batch, stop, route, refiner, audioURL, localeIdentifier, languageSegments, vocabulary] {
            const std::stop_token stopToken = stop->get_token();
            // Called for the pieces of audio that the segment transcriber hands over. It captures
            // by reference, which holds because transcribe returns its batch before this work's
            // locals go out of scope.
            const ManualLanguageSegmentTranscriber::Operation operation = [&](const std::filesystem::path& url,
                                                                              const std::string& locale,
                                                                              const std::vector<std::string>& words) {
                TranscriptionResult fast = route(url, locale, words, stopToken);
                // The second pass gets the first result as well as the same audio and stop token.
                // What the operation returns is the refined result, not the fast one.
                CustomWordsBoostRefinement refinement = refiner.refine(fast, url, locale, words, stopToken);
                // A pass that is switched off is not logged, which would otherwise add a line for
                // each piece of every dictation.
                if (refinement.decision.kind != CustomWordsBoostRefinement::Decision::Kind::switchedOff) {
                    RuntimeDiagnostics::lifecycle().log(LogType::info,
                                                        "Custom words pass: " + toString(refinement.decision) +
                                                            ", words " + std::to_string(refinement.terms.size()) +
                                                            ", " + std::to_string(refinement.seconds) + " s");
                }
                return refinement.result;
            };
            *batch = ManualLanguageSegmentTranscriber().transcribe(audioURL, languageSegments, localeIdentifier,
                                                                   vocabulary, operation, stopToken);
        },
        [token, batch, done = std::move(done)](AppModel& model, std::exception_ptr error) {
            // A newer call may have registered its own task meanwhile.
            if (model.activeTranscriptionToken_ == token) {
                // The token and the stop source go together, and only when they still belong to
                // this call. Clearing a newer call's pair would let a third one start beside it
                // and leave it without a way to be stopped.
                model.activeTranscriptionToken_.reset();
                model.activeTranscriptionStop_.reset();
            }
            // A first dictation may have installed the model on its way.
            model.refreshLocalSpeechSetupPhaseOffMainThread();
            if (error) return done(std::nullopt, error);
            done(std::move(*batch), nullptr);
        });
}

// A language found by recognition outranks the one the segment was recorded under. With a segment
// marked "de" and a decision for "en", the text is cleaned by the rules for "en".
std::string AppModel::cleanSegment(const TranscribedLanguageSegment& segment,
                                   const std::vector<std::string>& vocabulary) {
    const std::string language = segment.result.automaticLanguageDecision
                                     ? segment.result.automaticLanguageDecision->resolvedLanguageCode
                                     : segment.localeIdentifier;
    return DictationVoiceCommands::clean(segment.result.rawTranscript, vocabulary, language, vocabularyPronunciations_,
                                         TextSnippets::replacementDictionary(textSnippets_), voiceCommandsEnabled_,
                                         fillerWordsRemovalEnabled_);
}

// Everything up to the insertion stands in one try block, so any error reaches failCurrent.
// currentMetadata_ is brought up to date between the steps, since the failure path reads from it
// what has been achieved.
void AppModel::processTranscription(ManualLanguageTranscriptionBatch batch, CaptureStopAssessment assessment,
                                    Completion done) {
    std::string finalText;
    try {
        const auto aggregate = batch.aggregateResult();
        // No result in any segment counts as an empty transcription. With no transcript stored
        // yet, continueFailure may then discard the recording as silent.
        if (!aggregate) throw TranscriptionError::emptyResult();
        if (!currentMetadata_) throw CancellationError();
        SessionMetadata record = *currentMetadata_;
        // The words go to storage before the clean-up, so they are kept even if the clean-up
        // leaves nothing or a quit stops the cycle here.
        saveTranscriptLater(aggregate->rawTranscript, rawTranscriptFileName, record.id);
        record.rawTranscript = aggregate->rawTranscript;
        record.transcriptionEngine = std::string(rawValue(aggregate->engine));
        record.transcriptionFallbackReason =
            aggregate->fallbackReason ? nonEmpty(*aggregate->fallbackReason) : std::nullopt;
        record.automaticLanguageDecision = aggregate->automaticLanguageDecision;
        saveRecord(record);
        // Must come before the checks below that throw. continueFailure looks for a raw transcript
        // here, and a session that has one is not discarded as empty.
        currentMetadata_ = record;
        // Nothing is typed into another application while this one quits.
        if (terminationRequested_) throw AppModelError::quitDuringTranscription();

        const std::vector<std::string> vocabulary = vocabularyOf(record);
        std::vector<std::string> cleaned;
        // Segments are cleaned one by one because each may have its own language, and joined only
        // afterwards.
        for (const TranscribedLanguageSegment& segment : batch.segments) {
            cleaned.push_back(cleanSegment(segment, vocabulary));
        }
        // The joined text can be empty although the raw one was not, when the clean-up removed
        // every word. That ends as an empty result, but the raw transcript already in the record
        // keeps the session.
        const auto joined = nonEmptyTranscript(TranscriptSegmentJoiner::join(cleaned));
        if (!joined) throw TranscriptionError::emptyResult();
        finalText = *joined;
        saveTranscriptLater(finalText, finalTranscriptFileName, record.id);
        applyEvent(DictationEvent::transcriptionCompleted());
        setLatestTranscript(finalText);
        // Belongs to the new text, which has not been on the clipboard yet. Without the reset the
        // previous dictation's answer would stand until the delivery.
        setLatestTranscriptWasCopied(false);
        record.phase = phase_;
        record.finalTranscript = finalText;
        saveRecord(record);
        currentMetadata_ = record;

        if (assessment.failureDescription) {
            // The capture broke off: the text may be incomplete, so it goes
            // to the clipboard for the user to check rather than into the
            // field.
            bool copied = false;
            // Without an insertion service or a clipboard the flag stays false, and the message
            // then points to the history instead of the clipboard.
            if (insertion_ && insertion_->pasteboard()) {
                insertion_->pasteboard()->clearContents();
                copied = insertion_->pasteboard()->setString(finalText);
            }
            setLatestTranscriptWasCopied(copied);
            // The session ends as failed although its text is complete in the record: the
            // recording behind that text was cut short.
            applyEvent(DictationEvent::failed());
            const std::string message = interruptedCaptureMessage(
                assessment, text(copied ? "status.copy_interrupted" : "status.history_copy_failed"),
                interfaceLanguage_);
            record.phase = phase_;
            // Two messages with separate jobs: this one says what went wrong with the recording,
            // the next what became of the text.
            record.errorMessage =
                interruptedCaptureMessage(assessment, text("status.recording_finished_with_error"), interfaceLanguage_);
            record.deliveryDescription = message;
            saveRecord(record);
            currentMetadata_ = record;
            setStatusDetail(message);
            finishCycle();
            return done();
        }

        applyEvent(DictationEvent::insertionStarted());
        setStatusDetail(text("status.inserting_safely"));
        record.phase = phase_;
        saveRecord(record);
    } catch (...) {
        return failCurrent(std::current_exception(), std::move(done));
    }
    // Outside the try block because deliver deals with its own errors. Left inside, a later
    // exception could start the failure path a second time for one session.
    deliver(finalText, batch, std::move(done));
}

// Chooses the way in, logs the outcome and notes whether the clipboard holds the text. It changes
// neither the phase nor the record; deliver does both from the outcome.
InsertionOutcome AppModel::insertFinalText(const std::string& finalText, const ManualLanguageTranscriptionBatch& batch,
                                           const std::vector<std::string>& vocabulary) {
    InsertionAdaptation adaptation;
    // The first segment's language stands for the whole text, so a dictation begun in one language
    // and ended in another is adapted by the first. A batch without segments leaves the language
    // unset.
    if (!batch.segments.empty()) {
        const auto& first = batch.segments.front();
        adaptation.languageIdentifier = first.result.automaticLanguageDecision
                                            ? first.result.automaticLanguageDecision->resolvedLanguageCode
                                            : first.localeIdentifier;
    }
    adaptation.vocabulary = vocabulary;
    const TargetSnapshot target = currentTarget_ ? *currentTarget_ : TargetSnapshot{};
    // The environment's own function comes first, then the insertion service. With neither, the
    // outcome is retained-only, which deliver treats as a failure.
    const InsertionOutcome outcome = environment_.insertText ? environment_.insertText(finalText, target, adaptation)
                                     : insertion_            ? insertion_->insert(finalText, target, adaptation)
                                                             : InsertionOutcome::retainedOnly("no insertion service");
    const std::string code = outcome.diagnosticCode();
    RuntimeDiagnostics::insertion().log(LogType::info, "Delivery method=" + code +
                                                           " detail=" + outcome.diagnosticDetail() +
                                                           " target=" + target.bundleIdentifier.value_or("unknown"));
    setLatestTranscriptWasCopied(leavesTextOnClipboard(code));
    return outcome;
}

// Needs currentMetadata_, which processTranscription set earlier in the same run on the main
// thread. The reference to the text is good only until this returns, so nothing may keep it.
void AppModel::deliver(const std::string& finalText, const ManualLanguageTranscriptionBatch& batch, Completion done) {
    SessionMetadata record = *currentMetadata_;
    // The insertion stands before the try block and cannot be taken back. If a transition or a
    // save throws afterwards, the failure path runs but does not insert the text again.
    const InsertionOutcome outcome = insertFinalText(finalText, batch, vocabularyOf(record));
    const std::string code = outcome.diagnosticCode();
    try {
        record.deliveryDescription = outcome.localizedDescription(interfaceLanguage_);
        record.deliveryDiagnosticCode = code;
        record.deliveryDiagnosticDetail = outcome.diagnosticDetail();
        // Retained-only means the text reached no field, so the session fails; any other code
        // counts as delivered. The transcript is in the record either way.
        if (code == "retained-only") {
            applyEvent(DictationEvent::failed());
            record.errorMessage = outcome.localizedDescription(interfaceLanguage_);
        } else {
            applyEvent(DictationEvent::delivered());
        }
        record.phase = phase_;
        setStatusDetail(outcome.localizedDescription(interfaceLanguage_));
        saveRecord(record);
        currentMetadata_ = record;
    } catch (...) {
        return failCurrent(std::current_exception(), std::move(done));
    }
    // Comes after the phase was set, because finishCycle picks the HUD's delay by it, and last of
    // all because it empties currentMetadata_.
    finishCycle();
    done();
}

// The common end of delivered, failed and cancelled cycles. It first uses what the cycle leaves
// behind, then clears it, and reports the idle runtime last; a line moved down may find its value
// already gone.
void AppModel::finishCycle() {
    if (hudController_) {
        hudController_->hide(phase_ == DictationPhase::delivered ? deliveredHUDHideDelay : otherHUDHideDelay);
    }
    schedulePrune();
    refreshLocalState();
    // Must run before the next two lines, which forget the failed save it speaks about.
    sayHistorySaveFailure();
    failedSaveSession_.reset();
    failedSave_ = nullptr;
    // A recording the toggle could stop ended on its own (a stalled
    // stream, a switched source): the user does not know yet, and their
    // next press is meant as its stop, not as a new recording.
    const bool awaitsItsStop =
        press_ == DictationPress::endingOnItsOwn && activeGestureBehavior_ != HotKeyBehavior::pushToTalk;
    // awaitsItsStop is worked out before this line because it reads the press and the behavior
    // that are wiped here. Its answer is put back into press_ just after.
    clearGestureAndStopState();
    if (awaitsItsStop) press_ = DictationPress::endedOnItsOwn;
    // Runs while keptRecording_ is still set; the next lines forget where the recording was kept.
    endCycleOfKeptRecording();
    keptRecording_.reset();
    keptRecordingInMemory_ = false;
    armedRecord_.reset();
    // The drive may still be behind when the words are done. The final record is stored with the
    // copy, because currentMetadata_ is about to be cleared.
    if (heldRecordingCopy_ && currentMetadata_ && heldRecordingCopy_->sessionID == currentMetadata_->id) {
        heldRecordingCopy_->record = *currentMetadata_;
    }
    // The copy goes when both the cycle and the drain are over. If the drain still runs,
    // completeDelayedAudioDrain finds the cycle ended and removes it.
    if (heldRecordingCopy_ && !isAudioDraining_) removeHeldRecordingCopy();
    preparedRecordingStartGate_.finish();
    currentMetadata_.reset();
    currentTarget_.reset();
    dropTargetLookUp();
    // Last, when no trace of the cycle is left, so that whatever follows from an idle runtime does
    // not meet half-cleared state.
    runtimeBecameIdle();
}

// The way in for failures from any phase. It makes sure the recorder is stopped before anything is
// judged, and returns before the failure has been dealt with; the completion runs at the end of
// that path.
void AppModel::failCurrent(std::exception_ptr error, Completion done) {
    if (!done) done = [] {};
    // A start that failed before the recording began lets the microphone go.
    if (recorder_) recorder_->dropCaptureAheadInBackground();
    RuntimeDiagnostics::lifecycle().log(LogType::error, "Dictation cycle failed in phase " +
                                                            std::string(rawValue(phase_)) + ": " +
                                                            describeForUser(error));
    runOffMainThread(
        [recorder = recorder_] {
            // Many failures come long after the stop, so only a recorder that is still running is
            // stopped.
            if (recorder && recorder->isRunning()) recorder->stop();
        },
        [error, done = std::move(done)](AppModel& model, std::exception_ptr stopError) mutable {
            // Of the stop's own errors only the writer's timeout matters, as it decides whether
            // the file may be touched. Any other gives way to the error that began the failure.
            model.continueFailure(error,
                                  AudioRecorderError::holds(stopError, AudioRecorderError::Kind::writerFinishTimedOut),
                                  std::move(done));
        });
}

// What the failure path learnt about the session's audio on the storage
// queue, and what it removed there.
struct AppModel::FailedSessionAudio {
    // Filled only when the failure path itself gave the audio its final name; otherwise the name
    // already in the record holds.
    std::optional<std::string> finalizedName;
    CapturedAudioAssessment captured = CapturedAudioAssessment::noAudio();
    // Ends the cycle without a failure: the user is asked to try again.
    bool discardedSilentRecording = false;
    std::optional<std::string> discardFailure;
    // Ends the cycle as a failure, but with no record saved for the session.
    bool discardedEmptySession = false;
};

// Sorts failures by what exists: no session yet, a recording whose writer is still busy, one cut
// off by a quit, one held outside the history's drive, and last the ordinary one in the history.
// All but the first and the wait for the writer end in finishFailure.
void AppModel::continueFailure(std::exception_ptr error, bool writerBusy, Completion done) {
    // The start failed before there was a session, so there is nothing to save. The phase is set
    // to idle outright, because the machine may refuse the reset.
    if (!currentMetadata_) {
        applyEventIgnoringRefusal(DictationEvent::reset());
        setPhase(DictationPhase::idle);
        audioLevelMeter_.setLevel(0);
        setLastCycleFailed(true);
        setStatusDetail(CustomerFacingErrorPolicy::message(error, interfaceLanguage_));
        finishCycle();
        return done();
    }
    const SessionMetadata record = *currentMetadata_;
    const bool hasTranscript = hasText(record.finalTranscript) || hasText(record.rawTranscript);
    // Silence is a ground for deletion only when the transcription failed on a finished file. A
    // failure in an earlier phase says nothing about whether speech was recorded.
    const bool maySilentRecordingGo = !writerBusy && !recorderIsDraining() && phase_ == DictationPhase::transcribing;
    auto audio = std::make_shared<FailedSessionAudio>();
    if (keptRecording_) {
        if (writerBusy && recorder_) {
            // Kept in memory or the runtime folder, the recording is whole
            // soon: judged then.
            recorder_->notifyWhenDrainCompletes(
                [post = mainThreadPoster(), id = record.id, error, done = std::move(done)](std::exception_ptr) mutable {
                    post([id, error, done = std::move(done)](AppModel& model) mutable {
                        // The recording may have been taken out of its place during the wait, and
                        // then this failure has nothing left to judge.
                        if (!model.recordingIsKeptOutsideTheHistory(id)) return done();
                        // Passes false for the busy writer, so the second run goes on to the
                        // judgement instead of waiting again.
                        model.continueFailure(error, false, std::move(done));
                    });
                });
            return;
        }
    }
    // A recording kept outside the history, or one whose copy the drive's
    // wait made, is judged where the program has it, and let go there when
    // it holds nothing: the history's drive is not waited for.
    std::optional<std::filesystem::path> heldElsewhere = keptRecording_;
    // The copy counts only if it belongs to this session; another one's audio must not decide what
    // happens to this recording.
    if (!heldElsewhere && heldRecordingCopy_ && heldRecordingCopy_->sessionID == record.id) {
        heldElsewhere = heldRecordingCopy_->file;
    }
    // A quit that came while the words were on their way keeps the whole
    // recording, with whatever was recognized: it was judged worth
    // transcribing at its stop, and the quit cannot wait for a drive that
    // may not answer. The audio takes its final name once the drive does
    // (where the stop had not given it); the next launch finds it by either.
    if (!heldElsewhere && terminationRequested_ && phase_ == DictationPhase::transcribing && !writerBusy &&
        !recorderIsDraining()) {
        if (!record.audioFileName) {
            onStorage(
                StorageQueue::Priority::normal,
                [id = record.id](SessionStore& store) {
                    try {
                        store.finalizeAudio(id);
                    } catch (...) {
                    }
                },
                {}, record.id);
        }
        // The audio result is still empty and so orders no deletion: finishFailure saves the
        // session as failed with whatever words it has.
        return finishFailure(error, false, record, audio, std::move(done));
    }
    if (heldElsewhere) {
        runOffMainThread(
            [held = *heldElsewhere, audio, error, hasTranscript, maySilentRecordingGo] {
                audio->captured = CapturedAudioPolicy::assess(held);
                const bool noUsableAudio =
                    std::holds_alternative<CapturedAudioAssessment::TooShort>(audio->captured.value) ||
                    std::holds_alternative<CapturedAudioAssessment::NoAudio>(audio->captured.value);
                // Silence is tested first because it ends gently, while an empty session ends as a
                // failure. A transcript rules out the second, and an unreadable file is on neither
                // list of empty recordings.
                if (maySilentRecordingGo &&
                    CapturedAudioPolicy::shouldDiscardAfterNoSpeech(audio->captured, error, hasTranscript)) {
                    audio->discardedSilentRecording = true;
                } else if (noUsableAudio && !hasTranscript) {
                    audio->discardedEmptySession = true;
                }
            },
            [error, record, audio, done = std::move(done)](AppModel& model, std::exception_ptr) mutable {
                // The thread above only judges. The session is discarded here, on the main thread,
                // before finishFailure clears the cycle.
                if (audio->discardedSilentRecording || audio->discardedEmptySession) model.discardSession(record.id);
                model.finishFailure(error, false, record, audio, std::move(done));
            });
        return;
    }
    onStorage(
        StorageQueue::Priority::normal,
        [record, audio, error, writerBusy, hasTranscript, maySilentRecordingGo](SessionStore& store) {
            const platform::foundation::Uuid& id = record.id;
            // The rename waits for a writer that is done and is skipped when the stop has already
            // made it. If it fails, the name stays empty and the judgement falls back on what is
            // there.
            if (!writerBusy && !record.audioFileName) {
                try {
                    audio->finalizedName = store.finalizeAudio(id).filename().string();
                } catch (...) {
                }
            }
            const std::optional<std::string> name = audio->finalizedName ? audio->finalizedName : record.audioFileName;
            // With a name the file is sought under the root, the session's id and that name.
            // Without one the partial file in the session's folder is judged.
            const std::filesystem::path audioURL =
                name ? store.rootURL() / id.uuidString() / *name : store.directoryURL(id) / partialAudioFileName;
            audio->captured = CapturedAudioPolicy::assess(audioURL);
            // While the writer is at work a short or empty file proves nothing, so no deletion is
            // considered. finishFailure starts the wait for the drive instead.
            if (writerBusy) return;
            if (maySilentRecordingGo &&
                CapturedAudioPolicy::shouldDiscardAfterNoSpeech(audio->captured, error, hasTranscript)) {
                // A short recording that held no speech is not worth keeping.
                try {
                    store.deleteDirectory(store.directoryURL(id));
                    audio->discardedSilentRecording = true;
                    return;
                } catch (const std::exception& deletionError) {
                    // The reason is kept for the log, and the weaker test below gets its turn.
                    audio->discardFailure = deletionError.what();
                }
            }
            const bool noUsableAudio =
                std::holds_alternative<CapturedAudioAssessment::TooShort>(audio->captured.value) ||
                std::holds_alternative<CapturedAudioAssessment::NoAudio>(audio->captured.value);
            // Only recordings that are too short or hold no audio go here, and only without a
            // transcript. An unreadable file stays, as it does at an ordinary stop.
            if (noUsableAudio && !hasTranscript) {
                try {
                    store.deleteDirectory(store.directoryURL(id));
                } catch (...) {
                }
                audio->discardedEmptySession = true;
            }
        },
        [error, writerBusy, record, audio, done = std::move(done)](AppModel& model, std::exception_ptr) mutable {
            model.finishFailure(error, writerBusy, record, audio, std::move(done));
        },
        record.id);
}

// Turns the findings into the visible end, on the main thread. A silent recording and an empty one
// return to idle without a saved record; the rest are saved as failed, and with a busy writer the
// session stays open for the drain.
void AppModel::finishFailure(std::exception_ptr error, bool writerBusy, SessionMetadata record,
                             std::shared_ptr<FailedSessionAudio> audio, Completion done) {
    // Captures by reference, which is sound because it is called only before this function
    // returns. The silent and the slow-drive endings do not use it: one is no failure, the other
    // must not finish the cycle yet.
    const auto commonEnd = [&] {
        audioLevelMeter_.setLevel(0);
        setLastCycleFailed(true);
        setStatusDetail(CustomerFacingErrorPolicy::message(error, interfaceLanguage_));
        finishCycle();
        done();
    };
    if (audio->finalizedName) record.audioFileName = audio->finalizedName;
    if (audio->discardFailure) {
        RuntimeDiagnostics::lifecycle().log(LogType::error,
                                            "Could not discard short empty recording: " + *audio->discardFailure);
    }
    if (audio->discardedSilentRecording) {
        applyEventIgnoringRefusal(DictationEvent::reset());
        setPhase(DictationPhase::idle);
        audioLevelMeter_.setLevel(0);
        // Nothing was said, so the cycle does not count as failed and the message only invites
        // another try.
        setLastCycleFailed(false);
        setStatusDetail(text("status.too_short_retry"));
        finishCycle();
        return done();
    }
    // No saveRecord here: the session was given up, and saving would bring its record back.
    if (audio->discardedEmptySession) {
        applyEventIgnoringRefusal(DictationEvent::reset());
        setPhase(DictationPhase::idle);
        return commonEnd();
    }

    applyEventIgnoringRefusal(DictationEvent::failed());
    record.phase = phase_;
    record.errorMessage =
        writerBusy ? text("status.slow_drive") : CustomerFacingErrorPolicy::message(error, interfaceLanguage_);
    saveRecord(record);
    // Brought up to date before the cycle ends, as finishCycle may copy it into the held
    // recording's entry.
    currentMetadata_ = record;
    // The completion runs now, but the session remains current until the drain ends.
    if (writerBusy) {
        audioLevelMeter_.setLevel(0);
        beginDelayedAudioDrain(record.id);
        return done();
    }
    commonEnd();
}

// Hands the session to the drive: the interface shows the slow drive, and the rest waits for the
// writer's word. The caller must have saved the record, since completeDelayedAudioDrain reads it
// back from the store.
void AppModel::beginDelayedAudioDrain(const platform::foundation::Uuid& sessionID) {
    setIsAudioDraining(true);
    // The gesture that started the recording is over; keeping it would let a
    // later recording be judged against it, and a toggle press could not
    // stop a recording started from the interface.
    clearGestureAndStopState();
    // Set again after the clearing above, so the stop remains claimed until
    // finishDelayedAudioDrain lets it go.
    press_ = DictationPress::stopping;
    setStatusDetail(text("status.slow_drive"));
    if (hudController_) hudController_->hide(otherHUDHideDelay);
    refreshLocalState();
    // Without a recorder nobody would ever report the end of the drain, so it is taken as finished
    // at once.
    if (!recorder_) return completeDelayedAudioDrain(sessionID, nullptr);
    recorder_->notifyWhenDrainCompletes([post = mainThreadPoster(), sessionID](std::exception_ptr error) {
        post([sessionID, error](AppModel& model) { model.completeDelayedAudioDrain(sessionID, error); });
    });
}

// The end of the wait has two forms. If the words came from a copy, only the audio is put in place
// and the record is otherwise left to the cycle; if not, the stored record becomes recoverable.
void AppModel::completeDelayedAudioDrain(const platform::foundation::Uuid& sessionID, std::exception_ptr error) {
    if (error) {
        RuntimeDiagnostics::lifecycle().log(LogType::error,
                                            "Delayed audio drain completed with an error: " + describeForUser(error));
    }
    if (heldRecordingCopy_ && heldRecordingCopy_->sessionID == sessionID) {
        // Its words went on from the copy: the recording only takes its
        // place in the session, whose record says the rest.
        onStorage(
            StorageQueue::Priority::normal,
            [sessionID](SessionStore& store) {
                const std::filesystem::path folder = store.directoryURL(sessionID);
                // The audio is put in place before the record is read, so a failed rename throws
                // here and leaves the record as it was.
                store.finalizeAudio(sessionID);
                SessionMetadata record = SessionStore::readRecord(folder);
                // Written only when the name differs, which spares the drive a save that would
                // change nothing.
                if (record.audioFileName != appmodel::finalAudioFileName) {
                    record.audioFileName = std::string(appmodel::finalAudioFileName);
                    store.save(record, folder);
                }
            },
            [sessionID](AppModel& model, std::exception_ptr storeError) {
                if (storeError) {
                    RuntimeDiagnostics::lifecycle().log(LogType::error, "The waiting recording was not put in place: " +
                                                                            describeForUser(storeError));
                }
                model.setIsAudioDraining(false);
                if (!storeError) model.forgetLastingCopy(sessionID);
                // The transcription may end before the drain or after it. If it ended first, the
                // copy is removed here; otherwise finishCycle does it, now that the flag is down.
                const bool cycleIsOver = !model.currentMetadata_ || model.currentMetadata_->id != sessionID;
                if (cycleIsOver) model.removeHeldRecordingCopy();
                model.schedulePrune();
                model.refreshLocalState();
                if (cycleIsOver) model.runtimeBecameIdle();
            },
            sessionID);
        return;
    }
    // The record as the disk holds it, after whatever was still waiting.
    onStorage(
        StorageQueue::Priority::normal,
        [sessionID, drainFailed = static_cast<bool>(error), finalizeFailed = text("status.recording_finalize_failed"),
         finishedWithError = text("status.recording_finished_with_error"),
         recoverable = text("status.recording_recoverable"), finishedAt = now()](SessionStore& store) {
            const std::filesystem::path folder = store.directoryURL(sessionID);
            std::optional<SessionMetadata> record;
            try {
                // Without a readable record there is nothing to bring up to date, and the store is
                // left as it is. The continuation still runs and frees the session.
                record = SessionStore::readRecord(folder);
            } catch (...) {
                return;
            }
            // Read before the steps below write their own message, so the first reason, such as
            // the slow drive, is not lost.
            const std::optional<std::string> earlier =
                record->errorMessage ? nonEmpty(*record->errorMessage) : std::nullopt;
            try {
                record->audioFileName = store.finalizeAudio(sessionID).filename().string();
            } catch (...) {
                // Stays only if neither branch below applies: the drain reported no error and the
                // record had no audio name from before.
                record->errorMessage = finalizeFailed;
            }
            record->phase = DictationPhase::recoverable;
            record->updatedAt = finishedAt;
            // A failed drain outranks the rest. With the earlier message "A" the record reads "A"
            // followed by the notice of an error, or by the notice that the recording can be
            // recovered.
            if (drainFailed) {
                record->errorMessage = joinedMessage(earlier, finishedWithError);
            } else if (record->audioFileName) {
                record->errorMessage = joinedMessage(earlier, recoverable);
            }
            try {
                store.save(*record, folder);
            } catch (...) {
            }
        },
        [sessionID, error](AppModel& model, std::exception_ptr) { model.finishDelayedAudioDrain(sessionID, error); },
        sessionID);
}

// Does for a session left to the drive what finishCycle does for the others. It runs after the
// store has been tried, whether or not that worked, so the controller does not stay blocked by a
// record that could not be read or saved.
void AppModel::finishDelayedAudioDrain(const platform::foundation::Uuid& sessionID, std::exception_ptr error) {
    setIsAudioDraining(false);
    forgetLastingCopy(sessionID);
    clearGestureAndStopState();
    // Cleared only now, because the session had to remain current while the drive was behind.
    currentMetadata_.reset();
    currentTarget_.reset();
    if (hudController_) hudController_->hide(0);
    schedulePrune();
    refreshLocalState();
    setStatusDetail(text(error ? "status.recording_finished_with_error" : "status.recording_recoverable"));
    runtimeBecameIdle();
}

// The path is copied into the work first, so the entry can be dropped at once while the file is
// removed in the background. Without a held copy the call does nothing, so it may be repeated.
void AppModel::removeHeldRecordingCopy() {
    if (!heldRecordingCopy_) return;
    runOffMainThread(
        [file = heldRecordingCopy_->file] {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        },
        [](AppModel&, std::exception_ptr) {});
    heldRecordingCopy_.reset();
}

std::string AppModel::transcriptionStatusDetail(const std::string& localeIdentifier) {
    // A language without a Parakeet code does not depend on that model's setup, so its state is
    // not consulted and the plain processing text is shown.
    if (!ipc::parakeetLanguageCodeFromLocaleIdentifier(localeIdentifier)) return text("status.processing");
    // What the last look at the models found (at the launch, after a
    // warm-up or a transcription, or the setup): asking the drive for the
    // markers again here would freeze the window at the stop on a drive
    // that does not answer.
    return text(localSpeechSetupPhase_ == LocalSpeechSetupPhase::ready ? "status.processing"
                                                                       : "status.model_preparing");
}

} // namespace velmora
