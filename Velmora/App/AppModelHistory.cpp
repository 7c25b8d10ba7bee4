#include "Velmora/App/AppModel.h"

#include "Velmora/App/AppModelSupport.h"
#include "Velmora/App/CustomerFacingErrorPolicy.h"
#include "Velmora/App/SessionStorage.h"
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

// The history list's actions: copying a session's transcript, transcribing
// one that has none, and deleting one or all sessions.

namespace velmora {

using appmodel::describe;
using appmodel::rawTranscriptFileName;
using appmodel::finalTranscriptFileName;

namespace {

using platform::log::LogType;

std::optional<std::string> nonEmptyOptional(const std::optional<std::string>& text) {
    return text ? nonEmpty(*text) : std::nullopt;
}

// The recording to transcribe again. Finalizing renames the recorder's
// partial file; a recording of another name (an "audio.wav" or "audio.m4a"
// found in a folder without a record) has nothing to finalize and is
// transcribed where it lies.
std::filesystem::path recoveryRecording(const SessionStore& store, const SessionMetadata& record,
                                        const platform::foundation::Uuid& id) {
    const auto named = RecoveryItem{record, store.directoryURL(id)}.audioURL();
    if (named && named->filename() != "audio.caf" && named->filename() != appmodel::partialAudioFileName) {
        return *named;
    }
    return store.finalizeAudio(id);
}

} // namespace

std::optional<SessionMetadata> AppModel::newestKnownRecord(const RecoveryItem& item) const {
    // Nothing is read from the drive here: a record still waiting to be
    // written is the newest, then the history as last listed (the queue
    // keeps it current), which may know more than the row that asked.
    if (auto pending = storage_->pendingRecord(item.metadata.id)) return pending;
    for (const RecoveryItemList* list : {recentItems_.get(), recoveryItems_.get()}) {
        for (const RecoveryItem& listed : *list) {
            if (listed.metadata.id == item.metadata.id && listed.metadata.updatedAt >= item.metadata.updatedAt) {
                return listed.metadata;
            }
        }
    }
    return std::nullopt;
}

bool AppModel::copyToPasteboard(const std::string& copied) {
    if (!insertion_ || !insertion_->pasteboard()) return false;
    insertion_->pasteboard()->clearContents();
    return insertion_->pasteboard()->setString(copied);
}

std::optional<std::string> AppModel::preparedRecoveryTranscript(const RecoveryItem& item) {
    SessionMetadata record = newestKnownRecord(item).value_or(item.metadata);
    // The record on disk wins; the list's copy fills its gaps.
    const std::optional<std::string> finalTranscript =
        nonEmptyOptional(record.finalTranscript) ? record.finalTranscript : item.metadata.finalTranscript;
    const std::optional<std::string> rawTranscript = nonEmptyOptional(record.rawTranscript)
                                                         ? nonEmptyOptional(record.rawTranscript)
                                                         : nonEmptyOptional(item.metadata.rawTranscript);
    if (!record.vocabulary) record.vocabulary = item.metadata.vocabulary;

    if (finalTranscript) {
        if (auto transcript = nonEmptyTranscript(*finalTranscript)) return transcript;
    }
    if (!rawTranscript) return std::nullopt;

    const std::string language = record.automaticLanguageDecision
                                     ? record.automaticLanguageDecision->resolvedLanguageCode
                                     : record.localeIdentifier.value_or(std::string());
    const std::string cleaned = DictationVoiceCommands::clean(
        *rawTranscript, vocabularyOf(record), language, vocabularyPronunciations_,
        TextSnippets::replacementDictionary(textSnippets_), voiceCommandsEnabled_, fillerWordsRemovalEnabled_);
    // Clean-up that leaves nothing must not lose what was said.
    const std::string prepared = nonEmptyTranscript(cleaned).value_or(*rawTranscript);
    // Kept for the next copy; the copy itself does not wait for the drive.
    record.finalTranscript = prepared;
    record.updatedAt = now();
    const auto logFailure = [](std::exception_ptr error) {
        RuntimeDiagnostics::transcription().log(LogType::error,
                                                "Could not persist corrected recovery transcript: " + describe(error));
    };
    onStorage(
        StorageQueue::Priority::normal,
        [prepared, id = record.id](SessionStore& store) {
            store.saveTranscript(prepared, finalTranscriptFileName, id);
        },
        [logFailure](AppModel&, std::exception_ptr error) {
            if (error) logFailure(error);
        },
        record.id);
    storage_->save(record, [this, logFailure](std::exception_ptr error) {
        if (error) return logFailure(error);
        refreshLocalState();
    });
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

void AppModel::recoverAndCopy(RecoveryItem item, std::function<void(bool)> done) {
    if (!done) done = [](bool) {};
    if (terminationRequested_) return done(false);
    if (nonEmptyOptional(item.metadata.finalTranscript) || nonEmptyOptional(item.metadata.rawTranscript)) {
        return done(copyRecovery(item));
    }
    if (isBusy() || !item.audioURL()) {
        setStatusDetail(text("status.no_readable_recording"));
        return done(false);
    }
    setIsRecoveryProcessing(true);
    const platform::foundation::Uuid id = item.metadata.id;

    // The record, the recording and a look at it, on the storage queue.
    struct Found {
        SessionMetadata record;
        std::filesystem::path audioURL;
        CapturedAudioAssessment assessment = CapturedAudioAssessment::noAudio();
    };
    auto found = std::make_shared<Found>();
    onStorage(
        StorageQueue::Priority::normal,
        [id, found](SessionStore& store) {
            found->record = SessionStore::readRecord(store.directoryURL(id));
            found->audioURL = recoveryRecording(store, found->record, id);
            found->assessment = CapturedAudioPolicy::assess(found->audioURL);
        },
        [id, found, done = std::move(done)](AppModel& model, std::exception_ptr error) mutable {
            if (error) return model.failRecovery(id, error, std::move(done));
            SessionMetadata record = std::move(found->record);
            if (!std::holds_alternative<CapturedAudioAssessment::Usable>(found->assessment.value)) {
                const std::string message = found->assessment.userMessage(model.interfaceLanguage_);
                record.phase = DictationPhase::recoverable;
                record.errorMessage = message;
                record.updatedAt = model.now();
                model.storage_->save(record);
                model.setLastCycleFailed(true);
                model.setStatusDetail(message);
                return model.endRecovery(false, std::move(done));
            }
            record.phase = DictationPhase::transcribing;
            record.audioFileName = found->audioURL.filename().string();
            record.updatedAt = model.now();
            model.storage_->save(record, [&model, record, audioURL = found->audioURL,
                                          done = std::move(done)](std::exception_ptr saveError) mutable {
                if (saveError) return model.failRecovery(record.id, saveError, std::move(done));
                model.transcribeRecovery(std::move(record), std::move(audioURL), std::move(done));
            });
        },
        id);
}

void AppModel::transcribeRecovery(SessionMetadata record, std::filesystem::path audioURL,
                                  std::function<void(bool)> done) {
    const std::string language =
        record.localeIdentifier && !record.localeIdentifier->empty() ? *record.localeIdentifier : languageIdentifier_;
    setStatusDetail(transcriptionStatusDetail(language));
    const std::vector<std::string> vocabulary = vocabularyOf(record);
    const platform::foundation::Uuid id = record.id;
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

void AppModel::continueRecovery(SessionMetadata record, ManualLanguageTranscriptionBatch batch,
                                std::function<void(bool)> done) {
    const auto aggregate = batch.aggregateResult();
    if (!aggregate) {
        return failRecovery(record.id, std::make_exception_ptr(TranscriptionError::emptyResult()), std::move(done));
    }
    record.rawTranscript = aggregate->rawTranscript;
    record.transcriptionEngine = std::string(rawValue(aggregate->engine));
    record.transcriptionFallbackReason =
        aggregate->fallbackReason ? nonEmpty(*aggregate->fallbackReason) : std::nullopt;
    record.automaticLanguageDecision = aggregate->automaticLanguageDecision;
    record.updatedAt = now();
    // Stored as transcribed before anything else is made of it.
    onStorage(
        StorageQueue::Priority::normal,
        [record](SessionStore& store) {
            store.saveTranscript(*record.rawTranscript, rawTranscriptFileName, record.id);
            store.save(record, store.directoryURL(record.id));
        },
        [record, batch = std::move(batch), done = std::move(done)](AppModel& model, std::exception_ptr error) mutable {
            if (!error && model.terminationRequested_) {
                error = std::make_exception_ptr(AppModelError::quitDuringTranscription());
            }
            if (error) return model.failRecovery(record.id, error, std::move(done));

            const std::vector<std::string> vocabulary = model.vocabularyOf(record);
            std::vector<std::string> cleaned;
            for (const TranscribedLanguageSegment& segment : batch.segments) {
                cleaned.push_back(model.cleanSegment(segment, vocabulary));
            }
            const auto joined = nonEmptyTranscript(TranscriptSegmentJoiner::join(cleaned));
            if (!joined) {
                return model.failRecovery(record.id, std::make_exception_ptr(TranscriptionError::emptyResult()),
                                          std::move(done));
            }
            // Never inserted into an application: it stays to be recovered.
            record.phase = DictationPhase::recoverable;
            record.finalTranscript = *joined;
            record.errorMessage.reset();
            record.recoveryDetailCode.reset();
            record.updatedAt = model.now();
            model.onStorage(
                StorageQueue::Priority::normal,
                [record](SessionStore& store) {
                    store.saveTranscript(*record.finalTranscript, finalTranscriptFileName, record.id);
                    store.save(record, store.directoryURL(record.id));
                },
                [record, done = std::move(done)](AppModel& model, std::exception_ptr saveError) mutable {
                    if (saveError) return model.failRecovery(record.id, saveError, std::move(done));
                    model.deliverRecovery(*record.finalTranscript, std::move(done));
                },
                record.id);
        },
        record.id);
}

void AppModel::deliverRecovery(std::string finalText, std::function<void(bool)> done) {
    setLatestTranscript(finalText);
    setLatestTranscriptWasCopied(copyToPasteboard(finalText));
    // Once nothing runs the dashboard shows the status line only for an
    // outcome the user must act on: the copy that failed, not the one that
    // worked (the row opens on the new transcript instead).
    setLastCycleFailed(!latestTranscriptWasCopied_);
    setStatusDetail(text(latestTranscriptWasCopied_ ? "status.recovered_copied" : "status.recovered_copy_failed"));
    endRecovery(true, std::move(done));
}

void AppModel::failRecovery(const platform::foundation::Uuid& id, std::exception_ptr error,
                            std::function<void(bool)> done) {
    const std::string message = CustomerFacingErrorPolicy::message(error, interfaceLanguage_);
    RuntimeDiagnostics::transcription().log(LogType::error, "Recovery failed: " + describe(error));
    // The record read afresh, marked with the reason, on the queue.
    onStorage(
        StorageQueue::Priority::normal,
        [id, message, failedAt = now()](SessionStore& store) {
            const std::filesystem::path folder = store.directoryURL(id);
            SessionMetadata record;
            try {
                record = SessionStore::readRecord(folder);
            } catch (...) {
                return;
            }
            record.phase = DictationPhase::recoverable;
            record.errorMessage = message;
            record.recoveryDetailCode.reset();
            record.updatedAt = failedAt;
            try {
                store.save(record, folder);
            } catch (...) {
            }
        },
        [message, done = std::move(done)](AppModel& model, std::exception_ptr) mutable {
            // Shown also once nothing runs: the dashboard's idle line would
            // hide it.
            model.setLastCycleFailed(true);
            model.setStatusDetail(L10n::string("status.recovery_failed", model.interfaceLanguage_, {message}));
            model.endRecovery(false, std::move(done));
        },
        id);
}

void AppModel::endRecovery(bool result, std::function<void(bool)> done) {
    setIsRecoveryProcessing(false);
    refreshLocalState();
    runtimeBecameIdle();
    done(result);
}

void AppModel::deleteRecovery(const RecoveryItem& item) {
    if (legacyApplicationCanRunNow()) return setStatusDetail(text("status.legacy_remove"));
    if ((currentMetadata_ && currentMetadata_->id == item.metadata.id) || isRecoveryProcessing_ || isAudioDraining_ ||
        recorderIsDraining()) {
        return setStatusDetail(text("status.delete_busy"));
    }
    onStorage(
        StorageQueue::Priority::normal, [id = item.metadata.id](SessionStore& store) { store.deleteAllCopies(id); },
        [](AppModel& model, std::exception_ptr error) {
            if (error) {
                return model.setStatusDetail(
                    L10n::string("status.delete_failed", model.interfaceLanguage_,
                                 {CustomerFacingErrorPolicy::message(error, model.interfaceLanguage_)}));
            }
            model.refreshLocalState();
            model.setStatusDetail(model.text("status.dictation_deleted"));
        },
        item.metadata.id);
}

void AppModel::deleteAllSessions() {
    if (legacyApplicationCanRunNow()) return setStatusDetail(text("status.legacy_remove"));
    if (isBusy() || historyDeletionPending_) return setStatusDetail(text("status.delete_all_busy"));
    historyDeletionPending_ = true;
    onStorage(
        StorageQueue::Priority::normal, [](SessionStore& store) { store.deleteAllSessions(); },
        [](AppModel& model, std::exception_ptr error) {
            model.historyDeletionPending_ = false;
            if (error) {
                return model.setStatusDetail(
                    L10n::string("status.delete_all_failed", model.interfaceLanguage_,
                                 {CustomerFacingErrorPolicy::message(error, model.interfaceLanguage_)}));
            }
            model.setLatestTranscript("");
            model.setLatestTranscriptWasCopied(false);
            model.refreshLocalState();
            model.setStatusDetail(model.text("status.all_deleted"));
        });
}

} // namespace velmora
