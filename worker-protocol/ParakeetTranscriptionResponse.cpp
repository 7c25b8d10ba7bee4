/*
 * Builds the worker's answers, reads their outcome and matches them to a request. Recognised text
 * enters through recognized(), which picks success() or failure(); both copy the request's
 * identifying values into the record. The application side later compares those same values in
 * isAcceptedByApplication().
 */
#include "worker-protocol/ParakeetTranscriptionResponse.h"

#include "platform/unicode/UnicodeText.h"
#include "worker-protocol/ParakeetTranscriptionRequest.h"
#include "worker-protocol/ParakeetWorkerSessionLayout.h"

namespace velmora::ipc {

using platform::foundation::Uuid;

ParakeetTranscriptionResponse
ParakeetTranscriptionResponse::success(const Uuid& sessionID, const Uuid& workerInstanceID, std::uint64_t sequence,
                                       const Uuid& requestID, std::string rawTranscript,
                                       ParakeetWorkerDiagnostics diagnostics, ParakeetWorkerDisposition disposition) {
    // Filled by position, so the order must follow the member declarations. The 3 must stay equal
    // to the request's currentSchemaVersion, or isAcceptedByApplication() refuses every answer
    // built here.
    return {3,
            sessionID,
            workerInstanceID,
            sequence,
            requestID,
            disposition,
            ParakeetTranscriptionSuccess{std::move(rawTranscript), diagnostics}};
}

ParakeetTranscriptionResponse
ParakeetTranscriptionResponse::failure(const Uuid& sessionID, const Uuid& workerInstanceID, std::uint64_t sequence,
                                       const Uuid& requestID, ParakeetWorkerFailureKind kind, std::string message,
                                       ParakeetWorkerDiagnostics diagnostics, ParakeetWorkerDisposition disposition) {
    // The same positional layout as in success(), with kind and message wrapped into one failure
    // record.
    return {3,
            sessionID,
            workerInstanceID,
            sequence,
            requestID,
            disposition,
            ParakeetTranscriptionFailure{ParakeetWorkerFailure{kind, std::move(message)}, diagnostics}};
}

ParakeetTranscriptionResponse ParakeetTranscriptionResponse::recognized(const Uuid& sessionID,
                                                                        const Uuid& workerInstanceID,
                                                                        std::uint64_t sequence, const Uuid& requestID,
                                                                        std::string rawTranscript,
                                                                        ParakeetWorkerDiagnostics diagnostics) {
    // Trimming only decides emptiness; the text itself travels unchanged.
    if (platform::unicode::trimmingWhitespacesAndNewlines(rawTranscript).empty()) {
        // Text such as " \n" ends here and is not passed on; the fixed message takes its place.
        return failure(sessionID, workerInstanceID, sequence, requestID, ParakeetWorkerFailureKind::emptyResult,
                       std::string(emptyResultMessage), diagnostics, ParakeetWorkerDisposition::keepAlive);
    }
    // The text is moved only now, after the emptiness test has read it. " Hallo " arrives with
    // both spaces.
    return success(sessionID, workerInstanceID, sequence, requestID, std::move(rawTranscript), diagnostics,
                   ParakeetWorkerDisposition::keepAlive);
}

std::optional<std::string> ParakeetTranscriptionResponse::rawTranscript() const {
    // Returns a copy, so the result does not depend on the response's lifetime. An empty
    // transcript still gives a value, which differs from the nothing of a failure.
    if (const auto* success = std::get_if<ParakeetTranscriptionSuccess>(&outcome)) return success->rawTranscript;
    return std::nullopt;
}

std::optional<ParakeetWorkerFailure> ParakeetTranscriptionResponse::failure() const {
    if (const auto* failed = std::get_if<ParakeetTranscriptionFailure>(&outcome)) return failed->failure;
    return std::nullopt;
}

const ParakeetWorkerDiagnostics& ParakeetTranscriptionResponse::diagnostics() const {
    // The explicit return type keeps this a reference into the outcome; without it the lambda
    // would return a copy and the caller a dangling reference. The reference is valid only while
    // this response lives and its outcome is not replaced.
    return std::visit([](const auto& result) -> const ParakeetWorkerDiagnostics& { return result.diagnostics; },
                      outcome);
}

std::string ParakeetTranscriptionResponse::fileName() const {
    return ParakeetWorkerSessionLayout::responseFileName(sequence, requestID);
}

bool ParakeetTranscriptionResponse::isAcceptedByApplication(const ParakeetTranscriptionRequest& request) const {
    // Says only that the answer belongs to this request. Disposition and outcome are not examined,
    // so a failure is accepted just like a success. A matching sequence with another request id is
    // refused.
    return schemaVersion == ParakeetTranscriptionRequest::currentSchemaVersion && sessionID == request.sessionID &&
           workerInstanceID == request.workerInstanceID && sequence == request.sequence &&
           requestID == request.requestID;
}

} // namespace velmora::ipc
