/*
 * Turns a stored session back into text on the pasteboard, or removes sessions from the store. A
 * request with a transcript at hand is answered at once by copyRecovery; otherwise recoverAndCopy
 * readies the audio, transcribeLocally runs, and continueRecovery stores the result. From the
 * moment the recovery flag is set, each way out passes through endRecovery, directly or by way of
 * failRecovery, which clears the flag and calls the completion handler. The session record on disk
 * is the shared state: it is saved between steps, so a failure keeps what was already reached.
 */
#include "Velmora/App/AppModel.h"

#include "Velmora/App/CustomerFacingErrorPolicy.h"
#include "Velmora/Cleanup/DictationVoiceCommands.h"
#include "Velmora/Cleanup/TextSnippets.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Domain/CancellationError.h"
#include "Velmora/Domain/CapturedAudioPolicy.h"
#include "Velmora/Domain/NonEmptyText.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Insertion/TextInsertionService.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Sessions/SessionStore.h"
#include "Velmora/Transcription/TranscriptSegmentJoiner.h"
#include "Velmora/App/AppModelSupport.h"

// The history list's actions: copying a session's transcript, transcribing
// one that has none, and deleting one or all sessions.

namespace velmora {

using appmodel::describe;
using appmodel::rawTranscriptFileName;
using appmodel::finalTranscriptFileName;

namespace {

using platform::log::LogType;

// Treats an absent text and an empty one alike, so callers need a single test before they fall
// back to another source.
std::optional<std::string> nonEmptyOptional(const std::optional<std::string>& text) {
    return text ? nonEmpty(*text) : std::nullopt;
}

// The recording to transcribe again. Finalizing renames the recorder's
// partial file; a recording of another name (an "audio.wav" or "audio.m4a"
// found in a folder without a record) has nothing to finalize and is
// transcribed where it lies.
std::filesystem::path recoveryRecording(const SessionStore& store, const SessionMetadata& record,
                                        const platform::foundation::Uuid& id) {
    // A record that names "audio.wav" gets that path back unchanged. One that names "audio.caf",
    // the partial file or nothing goes through finalizeAudio, whose failure reaches the caller as
    // an exception.
    const auto named = RecoveryItem{record, store.directoryURL(id)}.audioURL();
    if (named && named->filename() != "audio.caf" && named->filename() != appmodel::partialAudioFileName) {
        return *named;
    }
    return store.finalizeAudio(id);
}

} // namespace

// Swallows the reason for a failed read on purpose: preparedRecoveryTranscript then falls back to
// the list's copy, and failRecovery leaves the record unwritten. Code that must report the failure
// calls SessionStore::readRecord itself, as recoverAndCopy does.
std::optional<SessionMetadata> AppModel::readSessionRecord(const platform::foundation::Uuid& id) const {
    try {
        return SessionStore::readRecord(sessionStore_->directoryURL(id));
    } catch (...) {
        return std::nullopt;
    }
}

// Answers false both when there is no insertion service or pasteboard and when the text could not
// be set; callers show the same failure for each.
bool AppModel::copyToPasteboard(const std::string& copied) {
    if (!insertion_ || !insertion_->pasteboard()) return false;
    insertion_->pasteboard()->clearContents();
    return insertion_->pasteboard()->setString(copied);
}

// Prefers a final transcript as stored, and cleans the raw one only when there is none. The
// cleaned text is saved as the final transcript, so the next call returns early instead of
// cleaning again. Nothing comes back only when neither the record nor the list's copy holds usable
// text.
std::optional<std::string> AppModel::preparedRecoveryTranscript(const RecoveryItem& item) {
    SessionMetadata record = readSessionRecord(item.metadata.id).value_or(item.metadata);
    // The record on disk wins; the list's copy fills its gaps.
    const std::optional<std::string> finalTranscript =
        nonEmptyOptional(record.finalTranscript) ? record.finalTranscript : item.metadata.finalTranscript;
    const std::optional<std::string> rawTranscript = nonEmptyOptional(record.rawTranscript)
                                                         ? nonEmptyOptional(record.rawTranscript)
                                                         : nonEmptyOptional(item.metadata.rawTranscript);
    if (!record.vocabulary) record.vocabulary = item.metadata.vocabulary;

    if (finalTranscript) {
        // A stored final transcript that nonEmptyTranscript rejects does not end the search:
        // control falls through to the raw one.
        if (auto transcript = nonEmptyTranscript(*finalTranscript)) return transcript;
    }
    if (!rawTranscript) return std::nullopt;

    // The language that was detected for the recording outranks the locale it was started with;
    // with neither, the clean-up gets an empty language code.
    const std::string language = record.automaticLanguageDecision
                                     ? record.automaticLanguageDecision->resolvedLanguageCode
                                     : record.localeIdentifier.value_or(std::string());
    // The vocabulary comes from the session's record, while pronunciations, snippets and both
    // switches are the present settings. The same raw transcript can therefore come out
    // differently after a change of settings.
    const std::string cleaned = DictationVoiceCommands::clean(
        *rawTranscript, vocabularyOf(record), language,
        vocabularyPronunciations_, TextSnippets::replacementDictionary(textSnippets_), voiceCommandsEnabled_,
        fillerWordsRemovalEnabled_);
    // Clean-up that leaves nothing must not lose what was said.
    const std::string prepared = nonEmptyTranscript(cleaned).value_or(*rawTranscript);
    // The text file is written before the record, so the record gains the final transcript only
    // once that write has gone through. A failure here is just logged, because the user can still
    // be given the prepared text.
    try {
        sessionStore_->saveTranscript(prepared, finalTranscriptFileName, record.id);
        record.finalTranscript = prepared;
        record.updatedAt = now();
        sessionStore_->save(record, sessionStore_->directoryURL(record.id));
        refreshLocalState();
    } catch (const std::exception& error) {
        RuntimeDiagnostics::transcription().log(
            LogType::error, std::string("Could not persist corrected recovery transcript: ") + error.what());
    }
    return prepared;
}

bool AppModel::copyRecovery(const RecoveryItem& item) {
    const auto prepared = preparedRecoveryTranscript(item);
    if (!prepared) {
        setLatestTranscriptWasCopied(false);
        setStatusDetail(text("status.no_transcript"));
        return false;
    }
    setLatestTranscript(*prepared);
    setLatestTranscriptWasCopied(copyToPasteboard(*prepared));
    if (latestTranscriptWasCopied_) {
        // A successful copy replaces the status line only if it still reports a failed copy; any
        // other message stays as it is.
        if (statusDetail_ == text("status.copy_failed")) {
            setLastCycleFailed(false);
            setStatusDetail(idleHotKeyInstruction());
        }
    } else {
        setLastCycleFailed(true);
        setStatusDetail(text("status.copy_failed"));
    }
    return latestTranscriptWasCopied_;
}

// Calls `done` with whether the text reached the pasteboard on the direct path, and with whether a
// transcript was obtained after a new transcription, even if copying that one failed. An empty
// handler is replaced first, so later steps can call it without a test.
void AppModel::recoverAndCopy(RecoveryItem item, std::function<void(bool)> done) {
    if (!done) done = [](bool) {};
    if (terminationRequested_) return done(false);
    // Tested before isBusy(), so a session that already has text can be copied while other work
    // runs.
    if (nonEmptyOptional(item.metadata.finalTranscript) || nonEmptyOptional(item.metadata.rawTranscript)) {
        return done(copyRecovery(item));
    }
    if (isBusy() || !item.audioURL()) {
        setStatusDetail(text("status.no_readable_recording"));
        return done(false);
    }
    // While this is set, deleteRecovery refuses every session. Any return added below must go
    // through endRecovery, or the flag stays set.
    setIsRecoveryProcessing(true);
    const platform::foundation::Uuid id = item.metadata.id;

    SessionMetadata record;
    std::filesystem::path audioURL;
    try {
        record = SessionStore::readRecord(sessionStore_->directoryURL(id));
        audioURL = recoveryRecording(*sessionStore_, record, id);
    } catch (...) {
        return failRecovery(id, std::current_exception(), std::move(done));
    }

    // Audio judged unusable never reaches the transcriber. The session stays recoverable and
    // carries the reason, and a failed save is ignored so that the status line and endRecovery
    // still follow.
    const CapturedAudioAssessment assessment = CapturedAudioPolicy::assess(audioURL);
    if (!std::holds_alternative<CapturedAudioAssessment::Usable>(assessment.value)) {
        const std::string message = assessment.userMessage(interfaceLanguage_);
        record.phase = DictationPhase::recoverable;
        record.errorMessage = message;
        record.updatedAt = now();
        try {
            sessionStore_->save(record, sessionStore_->directoryURL(id));
        } catch (...) {
        }
        setLastCycleFailed(true);
        setStatusDetail(message);
        return endRecovery(false, std::move(done));
    }
    try {
        record.phase = DictationPhase::transcribing;
        // Finalizing may have changed the file's name, so the record is brought in line before the
        // transcription starts.
        record.audioFileName = audioURL.filename().string();
        record.updatedAt = now();
        sessionStore_->save(record, sessionStore_->directoryURL(id));
    } catch (...) {
        return failRecovery(id, std::current_exception(), std::move(done));
    }

    // The session's own locale wins over the current setting: a dictation recorded as "de-DE" is
    // transcribed as such even if the setting is now "en-US".
    const std::string language =
        record.localeIdentifier && !record.localeIdentifier->empty() ? *record.localeIdentifier : languageIdentifier_;
    setStatusDetail(transcriptionStatusDetail(language));
    const std::vector<std::string> vocabulary = vocabularyOf(record);
    // The callback owns copies of the record and the id, since this function returns before a
    // later answer arrives. The batch is dereferenced only when there is no error, so
    // transcribeLocally must deliver one or the other. terminationRequested_ is read when the
    // answer comes, not when the work starts.
    transcribeLocally(audioURL, language, record.languageSegments, vocabulary,
                      [this, record, id, done = std::move(done)](std::optional<ManualLanguageTranscriptionBatch> batch,
                                                                 std::exception_ptr error) mutable {
                          if (error) {
                              return failRecovery(id, appmodel::transcriptionEnding(error, terminationRequested_),
                                                  std::move(done));
                          }
                          continueRecovery(std::move(record), std::move(*batch), std::move(done));
                      });
}

// Works in two stages, raw transcript first and cleaned text second, each saved before going on.
// If the second stage fails, the raw transcript is already in the record, and a later request can
// copy from it without transcribing again.
void AppModel::continueRecovery(SessionMetadata record, ManualLanguageTranscriptionBatch batch,
                                std::function<void(bool)> done) {
    std::string finalText;
    try {
        const auto aggregate = batch.aggregateResult();
        if (!aggregate) throw TranscriptionError::emptyResult();
        sessionStore_->saveTranscript(aggregate->rawTranscript, rawTranscriptFileName, record.id);
        record.rawTranscript = aggregate->rawTranscript;
        record.transcriptionEngine = std::string(rawValue(aggregate->engine));
        record.transcriptionFallbackReason =
            aggregate->fallbackReason ? nonEmpty(*aggregate->fallbackReason) : std::nullopt;
        record.automaticLanguageDecision = aggregate->automaticLanguageDecision;
        record.updatedAt = now();
        sessionStore_->save(record, sessionStore_->directoryURL(record.id));
        // Placed after the save, so quitting at this point costs the clean-up but not the
        // recognized text.
        if (terminationRequested_) throw AppModelError::quitDuringTranscription();

        const std::vector<std::string> vocabulary = vocabularyOf(record);
        std::vector<std::string> cleaned;
        for (const TranscribedLanguageSegment& segment : batch.segments) {
            cleaned.push_back(cleanSegment(segment, vocabulary));
        }
        const auto joined = nonEmptyTranscript(TranscriptSegmentJoiner::join(cleaned));
        if (!joined) throw TranscriptionError::emptyResult();
        finalText = *joined;
        sessionStore_->saveTranscript(finalText, finalTranscriptFileName, record.id);
        // Never inserted into an application: it stays to be recovered.
        record.phase = DictationPhase::recoverable;
        record.finalTranscript = finalText;
        // Clears what an earlier failed attempt left behind, so the session no longer shows an old
        // error beside its new transcript.
        record.errorMessage.reset();
        record.recoveryDetailCode.reset();
        record.updatedAt = now();
        sessionStore_->save(record, sessionStore_->directoryURL(record.id));
    } catch (...) {
        return failRecovery(record.id, std::current_exception(), std::move(done));
    }
    setLatestTranscript(finalText);
    setLatestTranscriptWasCopied(copyToPasteboard(finalText));
    // Once nothing runs the dashboard shows the status line only for an
    // outcome the user must act on: the copy that failed, not the one that
    // worked (the row opens on the new transcript instead).
    setLastCycleFailed(!latestTranscriptWasCopied_);
    setStatusDetail(text(latestTranscriptWasCopied_ ? "status.recovered_copied" : "status.recovered_copy_failed"));
    endRecovery(true, std::move(done));
}

// Reads the record afresh instead of taking the caller's copy, so only what was really saved is
// kept, such as a raw transcript stored just before the failure. The user sees the policy's
// message, while the log gets the technical description.
void AppModel::failRecovery(const platform::foundation::Uuid& id, std::exception_ptr error,
                            std::function<void(bool)> done) {
    const std::string message = CustomerFacingErrorPolicy::message(error, interfaceLanguage_);
    RuntimeDiagnostics::transcription().log(LogType::error, "Recovery failed: " + describe(error));
    if (auto record = readSessionRecord(id)) {
        record->phase = DictationPhase::recoverable;
        record->errorMessage = message;
        record->recoveryDetailCode.reset();
        record->updatedAt = now();
        try {
            sessionStore_->save(*record, sessionStore_->directoryURL(id));
        } catch (...) {
        }
    }
    // Shown also once nothing runs: the dashboard's idle line would hide it.
    setLastCycleFailed(true);
    setStatusDetail(L10n::string("status.recovery_failed", interfaceLanguage_, {message}));
    endRecovery(false, std::move(done));
}

// The handler runs last, when the flag is cleared and the local state refreshed, so it may start
// another recovery or a deletion at once.
void AppModel::endRecovery(bool result, std::function<void(bool)> done) {
    setIsRecoveryProcessing(false);
    refreshLocalState();
    runtimeBecameIdle();
    done(result);
}

void AppModel::deleteRecovery(const RecoveryItem& item) {
    if (legacyApplicationCanRunNow()) return setStatusDetail(text("status.legacy_remove"));
    // Only the first condition concerns this very session; a running recovery or draining audio
    // blocks the deletion of any session.
    if ((currentMetadata_ && currentMetadata_->id == item.metadata.id) || isRecoveryProcessing_ || isAudioDraining_ ||
        recorderIsDraining()) {
        return setStatusDetail(text("status.delete_busy"));
    }
    try {
        // If this throws, the function returns before the refresh and the message of success.
        sessionStore_->deleteAllCopies(item.metadata.id);
    } catch (...) {
        return setStatusDetail(
            L10n::string("status.delete_failed", interfaceLanguage_,
                         {CustomerFacingErrorPolicy::message(std::current_exception(), interfaceLanguage_)}));
    }
    refreshLocalState();
    setStatusDetail(text("status.dictation_deleted"));
}

void AppModel::deleteAllSessions() {
    if (legacyApplicationCanRunNow()) return setStatusDetail(text("status.legacy_remove"));
    if (isBusy()) return setStatusDetail(text("status.delete_all_busy"));
    try {
        sessionStore_->deleteAllSessions();
    } catch (...) {
        return setStatusDetail(
            L10n::string("status.delete_all_failed", interfaceLanguage_,
                         {CustomerFacingErrorPolicy::message(std::current_exception(), interfaceLanguage_)}));
    }
    // Reached only after the store has deleted everything. The latest transcript is held in memory
    // as well, so without this its text would outlive the deleted history.
    setLatestTranscript("");
    setLatestTranscriptWasCopied(false);
    refreshLocalState();
    setStatusDetail(text("status.all_deleted"));
}

} // namespace velmora
