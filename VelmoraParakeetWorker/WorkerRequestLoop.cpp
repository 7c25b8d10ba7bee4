/*
 * Serves transcription requests one after another: an input line names a request file in the
 * inbox, and the answer goes to the outbox as a file of its own. run() takes lines from
 * readLine(), loads the request and passes it to answer(), which turns validation and recognition
 * errors into failure responses. Errors that leave no request to address, or no way to publish,
 * end the loop as fatal instead. The expected sequence and the buffered input carry over from one
 * request to the next; the decoder state does not.
 */
#include "VelmoraParakeetWorker/WorkerRequestLoop.h"

#include "VelmoraParakeetWorker/ParakeetWorkerMain.h"
#include "VelmoraParakeetWorker/WorkerMainError.h"
#include "VelmoraParakeetWorker/WorkerRecords.h"
#include "platform/foundation/DomainError.h"
#include "worker-protocol/AudioFileIdentity.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetTranscriptionRequest.h"
#include "worker-protocol/ParakeetWorkerFailureKind.h"
#include "worker-protocol/ParakeetWorkerSessionLayout.h"

#include <cerrno>
#include <chrono>
#include <utility>

namespace velmora::worker {

namespace fs = std::filesystem;
using ipc::ParakeetTranscriptionRequest;
using ipc::ParakeetTranscriptionResponse;
using ipc::ParakeetWorkerDisposition;
using ipc::ParakeetWorkerFailureKind;
using ipc::ParakeetWorkerSessionLayout;

namespace {

constexpr std::int64_t decoderLayers = 2;

} // namespace

WorkerRequestLoop::WorkerRequestLoop(Session session, Recognizer recognizer, int inputDescriptor)
    : session_(std::move(session)), recognizer_(std::move(recognizer)), input_(inputDescriptor) {}

// Returns one line without its line feed, or nothing once the input has ended and the buffer is
// empty. When one read brings two lines, the first call returns the first and the next call takes
// the second from the buffer without reading.
std::optional<std::string> WorkerRequestLoop::readLine() {
    for (;;) {
        if (const std::size_t end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        if (inputEnded_) {
            // A last line without its line feed still counts.
            if (buffered_.empty()) return std::nullopt;
            // Emptying the buffer makes the next call report the end.
            return std::exchange(buffered_, {});
        }
        char block[4096];
        const ssize_t count = ::read(input_, block, sizeof block);
        if (count < 0 && errno == EINTR) continue;
        // An input that cannot be read any more is as good as closed.
        if (count <= 0) {
            // Goes round once more, so that text still buffered is handed out before the end is
            // reported.
            inputEnded_ = true;
            continue;
        }
        buffered_.append(block, static_cast<std::size_t>(count));
    }
}

WorkerRequestLoop::End WorkerRequestLoop::run() {
    for (;;) {
        const std::optional<std::string> line = readLine();
        if (!line) return End{End::Kind::endOfInput, nullptr};
        if (*line == ParakeetWorkerSessionLayout::shutdownCommand) return End{End::Kind::shutdown, nullptr};

        // Without a request that is what its name says, there is no
        // sequence and request id a response could be addressed to.
        ParakeetTranscriptionRequest request;
        try {
            if (!ParakeetWorkerMain::isValidRequestFileName(*line)) throw WorkerMainError::invalidPath(*line);
            request = ipc::ParakeetIPCJSON::read<ParakeetTranscriptionRequest>(session_.layout.inboxURL() / *line);
            // The name must match the sequence and id inside the file, since the response is
            // addressed with the latter.
            if (ParakeetWorkerSessionLayout::requestFileName(request.sequence, request.requestID) != *line)
                throw WorkerMainError::invalidPath(*line);
        } catch (...) {
            return End{End::Kind::fatal, std::current_exception()};
        }

        const ParakeetTranscriptionResponse response = answer(request);
        try {
            publishWorkerRecord(response, session_.layout.outboxURL() / response.fileName());
        } catch (...) {
            return End{End::Kind::fatal, std::current_exception()};
        }
        // Counts every published answer, failures included, so a request refused in validation
        // uses up its turn as well.
        ++expectedSequence_;
        // A restart takes effect only after the response is in the outbox, so the request still
        // gets its answer.
        if (response.disposition == ParakeetWorkerDisposition::restart) return End{End::Kind::restart, nullptr};
    }
}

// Works in three steps: validation, recognition if that passed, and a scratch reset in either
// case. Errors of the first two steps become responses whose disposition decides whether run()
// goes on.
ParakeetTranscriptionResponse WorkerRequestLoop::answer(const ParakeetTranscriptionRequest& request) {
    const auto start = std::chrono::steady_clock::now();
    // Evaluated when a response is built, so the seconds cover the work done up to that point.
    const auto diagnostics = [&] {
        return ipc::ParakeetWorkerDiagnostics{
            session_.modelWasAlreadyInstalled,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), request.sequence};
    };
    // Uses the session's own ids, not the request's, so a request naming another session is still
    // answered under this one. The stage takes part in choosing the kind, the message and the
    // restart.
    const auto failure = [&](const std::exception_ptr& error, WorkerStage stage) {
        return ParakeetTranscriptionResponse::failure(
            session_.sessionID, session_.workerInstanceID, request.sequence, request.requestID,
            ParakeetWorkerMain::failureKind(error, stage), ParakeetWorkerMain::actionableMessage(error, stage, session_.modelVariant),
            diagnostics(),
            ParakeetWorkerMain::shouldRestart(error, stage) ? ParakeetWorkerDisposition::restart
                                                            : ParakeetWorkerDisposition::keepAlive);
    };
    const fs::path scratch = session_.layout.scratchURL();

    ParakeetTranscriptionResponse response;
    const fs::path audio = request.audioPath;
    ipc::AudioFileIdentity identity;
    std::optional<korvane::Language> language;
    bool accepted = false;
    try {
        if (request.schemaVersion != ParakeetTranscriptionRequest::currentSchemaVersion)
            throw WorkerMainError::unsupportedSchema(request.schemaVersion);
        if (request.sessionID != session_.sessionID || request.workerInstanceID != session_.workerInstanceID)
            throw WorkerMainError::invalidBootstrap();
        if (request.sequence != expectedSequence_)
            throw WorkerMainError::invalidSequence(expectedSequence_, request.sequence);
        if (request.modelVariant != session_.modelVariant)
            throw WorkerMainError::unsupportedModelVariant(std::string(ipc::rawValue(request.modelVariant)));
        if (!request.audioPath.starts_with("/")) throw WorkerMainError::invalidPath(request.audioPath);
        ParakeetWorkerMain::resetScratchDirectory(scratch);
        // Captured here and again after recognition: the first comparison catches a file that no
        // longer matches the request, the second one that changed while it was being recognized,
        // in which case the text is discarded.
        identity = ipc::AudioFileIdentity::capture(audio);
        if (identity != request.audioIdentity) throw WorkerMainError::sourceAudioChanged();
        // Without a language code, language stays empty and the recognizer is given none.
        if (const auto code = request.languageMode.languageCode()) {
            language = korvane::languageFromRawValue(ipc::rawValue(*code));
            if (!language)
                throw WorkerMainError::unsupportedModelVariant("language-" + std::string(ipc::rawValue(*code)));
        }
        accepted = true;
    } catch (...) {
        response = failure(std::current_exception(), WorkerStage::validation);
    }

    if (accepted) {
        try {
            // A fresh state for each request, so no decoder context passes from one recording to
            // the next.
            korvane::TdtDecoderState decoderState(decoderLayers);
            const korvane::ASRResult result = recognizer_(audio, decoderState, language);
            if (ipc::AudioFileIdentity::capture(audio) != identity) throw WorkerMainError::sourceAudioChanged();
            response = ParakeetTranscriptionResponse::recognized(session_.sessionID, session_.workerInstanceID,
                                                                 request.sequence, request.requestID, result.text,
                                                                 diagnostics());
        } catch (...) {
            response = failure(std::current_exception(), WorkerStage::recognition);
        }
    }

    // Nothing of one recording may survive into the next request.
    try {
        ParakeetWorkerMain::resetScratchDirectory(scratch);
    } catch (...) {
        // Replaces even a successful recognition: its text is dropped, and the restart keeps this
        // worker from taking another request with the scratch folder in an unknown state.
        response =
            ParakeetTranscriptionResponse::failure(session_.sessionID, session_.workerInstanceID, request.sequence,
                                                   request.requestID, ParakeetWorkerFailureKind::internalFailure,
                                                   platform::foundation::localizedDescription(std::current_exception()),
                                                   diagnostics(), ParakeetWorkerDisposition::restart);
    }
    return response;
}

} // namespace velmora::worker
