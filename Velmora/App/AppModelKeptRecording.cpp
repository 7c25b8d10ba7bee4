#include "Velmora/App/AppModel.h"

#include "Velmora/App/AppModelError.h"
#include "Velmora/App/AppModelSupport.h"
#include "Velmora/App/CustomerFacingErrorPolicy.h"
#include "Velmora/Diagnostics/RuntimeDiagnostics.h"
#include "Velmora/Domain/NonEmptyText.h"
#include "Velmora/Domain/TranscriptionError.h"
#include "Velmora/Localization/L10n.h"
#include "Velmora/Transcription/TranscriptSegmentJoiner.h"

// A dictation whose stop came while the history did not make its folder:
// what was heard lives in a kept recording outside the history, and its
// words still reach the field the user dictated into.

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
        applyEvent(DictationEvent::recordingStarted());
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
        [this, vocabulary, keptSaying, fail, done = std::move(done)](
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
            applyEventIgnoringRefusal(outcome.diagnosticCode() == "retained-only" ? DictationEvent::failed()
                                                                                  : DictationEvent::delivered());
            setStatusDetail(keptSaying(*this, outcome.localizedDescription(interfaceLanguage_)));
            finishCycle();
            done();
        });
}

} // namespace velmora
