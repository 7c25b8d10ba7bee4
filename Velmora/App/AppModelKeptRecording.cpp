#include "Velmora/App/AppModel.h"

#include "Velmora/App/AppModelError.h"
#include "Velmora/App/AppModelSupport.h"
#include "Velmora/App/CustomerFacingErrorPolicy.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Domain/CapturedAudioPolicy.h"
#include "Velmora/Domain/NonEmptyText.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Sessions/ApplicationInstanceLock.h"
#include "Velmora/Sessions/SessionStore.h"
#include "Velmora/Transcription/TranscriptSegmentJoiner.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/StandardDirectories.h"

// A dictation whose history did not make its folder in time: what was
// heard lives in a recording kept outside the history, its words still
// reach the field the user dictated into, and the history takes it up as
// that session once its drive answers (or, failing that, the next launch
// does, from the record kept beside it).

namespace velmora {

namespace {

using platform::log::LogType;

} // namespace

void AppModel::transcribeKeptRecording(std::filesystem::path kept, SessionMetadata record, TargetSnapshot target,
                                       Completion done) {
    // Every ending says where the recording is kept; nothing of it is in
    // the history.
    const auto keptSaying = [kept](AppModel& model, const std::string& outcome) {
        return L10n::string("status.recording_kept_elsewhere", model.interfaceLanguage_, {outcome, kept.string()});
    };
    const auto fail = [keptSaying](AppModel& model, std::exception_ptr error, Completion done) {
        model.failCurrent(error, [&model, error, keptSaying, done] {
            model.setStatusDetail(
                keptSaying(model, CustomerFacingErrorPolicy::message(error, model.interfaceLanguage_)));
            done();
        });
    };
    RuntimeDiagnostics::lifecycle().log(LogType::info, "Transcribing a recording kept outside the history");
    try {
        // The machine passes through the recording it never wrote into the
        // history, so that the phase shows the work and no new start comes
        // meanwhile.
        if (machine_.phase == DictationPhase::arming) applyEvent(DictationEvent::recordingStarted());
        applyEvent(DictationEvent::captureFinished());
        applyEvent(DictationEvent::transcriptionStarted());
    } catch (...) {
        return fail(*this, std::current_exception(), std::move(done));
    }
    currentTarget_ = std::move(target);
    const std::string language = record.localeIdentifier ? *record.localeIdentifier : languageIdentifier_;
    setStatusDetail(transcriptionStatusDetail(language));
    const std::vector<std::string> vocabulary = vocabularyOf(record);
    transcribeLocally(
        kept, language, record.languageSegments, vocabulary,
        [this, kept, record, vocabulary, keptSaying, fail, done = std::move(done)](
            std::optional<ManualLanguageTranscriptionBatch> batch, std::exception_ptr error) mutable {
            if (error) return fail(*this, appmodel::transcriptionEnding(error, terminationRequested_), std::move(done));
            std::string finalText;
            try {
                // Nothing is typed into another application while this one quits.
                if (terminationRequested_) throw AppModelError::quitDuringTranscription();
                std::vector<std::string> cleaned;
                for (const TranscribedLanguageSegment& segment : batch->segments) {
                    cleaned.push_back(cleanSegment(segment, vocabulary));
                }
                const auto joined = nonEmptyTranscript(TranscriptSegmentJoiner::join(cleaned));
                if (!joined) throw TranscriptionError::emptyResult();
                finalText = *joined;
                applyEvent(DictationEvent::transcriptionCompleted());
                setLatestTranscript(finalText);
                setLatestTranscriptWasCopied(false);
                applyEvent(DictationEvent::insertionStarted());
                setStatusDetail(text("status.inserting_safely"));
            } catch (...) {
                return fail(*this, std::current_exception(), std::move(done));
            }
            const InsertionOutcome outcome = insertFinalText(finalText, *batch, vocabulary);
            const bool retainedOnly = outcome.diagnosticCode() == "retained-only";
            applyEventIgnoringRefusal(retainedOnly ? DictationEvent::failed() : DictationEvent::delivered());
            SessionMetadata ended = record;
            ended.phase = phase_;
            ended.updatedAt = now();
            ended.finalTranscript = finalText;
            ended.deliveryDescription = outcome.localizedDescription(interfaceLanguage_);
            ended.deliveryDiagnosticCode = outcome.diagnosticCode();
            ended.deliveryDiagnosticDetail = outcome.diagnosticDetail();
            if (retainedOnly) ended.errorMessage = outcome.localizedDescription(interfaceLanguage_);
            adoptKeptRecordingLater(kept, std::move(ended));
            setStatusDetail(keptSaying(*this, outcome.localizedDescription(interfaceLanguage_)));
            finishCycle();
            done();
        });
}

void AppModel::stopKeptRecording(CaptureStopAssessment assessment, Completion done) {
    const std::filesystem::path kept = *keptRecording_;
    SessionMetadata record = *currentMetadata_;
    TargetSnapshot target = currentTarget_ ? *currentTarget_ : TargetSnapshot{};
    auto captured = std::make_shared<CapturedAudioAssessment>(CapturedAudioAssessment::noAudio());
    runOffMainThread(
        [kept, captured] { *captured = CapturedAudioPolicy::assess(kept); },
        [kept, record, target, captured, assessment, done = std::move(done)](AppModel& model,
                                                                             std::exception_ptr) mutable {
            if (!std::holds_alternative<CapturedAudioAssessment::Usable>(captured->value)) {
                // Nothing to keep: the folder made late goes too.
                model.keptRecordings_.erase(record.id.uuidString());
                model.runOffMainThread(
                    [kept] {
                        std::error_code ignored;
                        std::filesystem::remove(kept, ignored);
                        std::filesystem::remove(SessionStore::keptRecordFile(kept), ignored);
                    },
                    [](AppModel&, std::exception_ptr) {});
                model.onStorage(
                    StorageQueue::Priority::normal,
                    [id = record.id](SessionStore& store) { store.deleteDirectory(store.directoryURL(id)); }, {},
                    record.id);
                model.applyEventIgnoringRefusal(DictationEvent::cancel());
                model.setStatusDetail(captured->userMessage(model.interfaceLanguage_));
                model.finishCycle();
                return done();
            }
            if (assessment.failureDescription) {
                record.errorMessage = model.text("status.recording_finished_with_error");
            }
            model.keptRecording_.reset();
            model.transcribeKeptRecording(kept, std::move(record), std::move(target), std::move(done));
        });
}

void AppModel::adoptKeptRecordingLater(std::filesystem::path kept, SessionMetadata record) {
    const std::string id = record.id.uuidString();
    keptRecordings_.insert(id);
    runOffMainThread(
        [kept, record] {
            // Beside the recording first (in memory, at once): should the
            // history not answer before the program ends, the next launch
            // takes it up so.
            platform::foundation::writeFileAtomically(SessionStore::encode(record), SessionStore::keptRecordFile(kept));
        },
        [kept, record](AppModel& model, std::exception_ptr) {
            model.onStorage(
                StorageQueue::Priority::normal,
                [kept, record](SessionStore& store) { store.adoptKeptRecording(kept, record); },
                [id = record.id](AppModel& model, std::exception_ptr error) {
                    if (error) {
                        RuntimeDiagnostics::lifecycle().log(LogType::error,
                                                            "A recording kept outside the history stays there: " +
                                                                appmodel::describe(error));
                        return;
                    }
                    RuntimeDiagnostics::lifecycle().log(LogType::info,
                                                        "A recording kept outside the history is in it now");
                    model.refreshLocalState();
                },
                record.id);
        });
}

std::vector<std::filesystem::path> AppModel::keptRecordingFolders() {
    std::vector<std::filesystem::path> folders;
    if (const auto runtime = ApplicationInstanceLock::runtimeDirectory()) {
        folders.push_back(*runtime / "velmora" / "kept-recordings");
    }
    try {
        folders.push_back(platform::foundation::stateDirectory() / "Velmora" / "Kept Recordings");
    } catch (const std::exception&) {
    }
    return folders;
}

} // namespace velmora
