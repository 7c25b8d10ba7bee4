/*
 * Derives a request's file name and checks a received request against what the worker expects.
 */
#include "worker-protocol/ParakeetTranscriptionRequest.h"

#include "worker-protocol/ParakeetWorkerSessionLayout.h"

namespace velmora::ipc {

std::string ParakeetTranscriptionRequest::fileName() const {
    return ParakeetWorkerSessionLayout::requestFileName(sequence, requestID);
}

bool ParakeetTranscriptionRequest::isAcceptedByWorker(const platform::foundation::Uuid& expectedSessionID,
                                                      const platform::foundation::Uuid& expectedWorkerInstanceID,
                                                      std::uint64_t expectedSequence,
                                                      ParakeetModelVariant expectedModelVariant) const {
    // All comparisons are exact, so a repeated or skipped sequence number fails: with 5 expected,
    // both 4 and 6 are refused. An empty or relative path fails the last test; whether the file
    // exists is not looked at here.
    return schemaVersion == currentSchemaVersion && sessionID == expectedSessionID &&
           workerInstanceID == expectedWorkerInstanceID && sequence == expectedSequence &&
           modelVariant == expectedModelVariant && audioPath.starts_with('/');
}

} // namespace velmora::ipc
