/*
 * Checks a worker's hello against the session's bootstrap and the process id the application
 * launched, refusing it at the first mismatch.
 */
#include "worker-protocol/ParakeetWorkerHello.h"

#include "worker-protocol/ParakeetTranscriptionRequest.h"
#include "worker-protocol/ParakeetWorkerBootstrap.h"

namespace velmora::ipc {

bool ParakeetWorkerHello::isAcceptedByApplication(const ParakeetWorkerBootstrap& bootstrap,
                                                  std::int32_t workerProcessID,
                                                  bool validatesWorkerProcessIdentity) const {
    if (schemaVersion != currentSchemaVersion || sessionID != bootstrap.sessionID) return false;
    if (workerIdentity.processID != workerProcessID) return false;
    if (validatesWorkerProcessIdentity && !workerIdentity.isCurrent()) return false;
    // A process group's id is its leader's process id, so a worker launched as 812 leads its own
    // group only if it reports 812.
    if (processGroupID != workerProcessID) return false;
    return requestSchemaVersion == ParakeetTranscriptionRequest::currentSchemaVersion;
}

} // namespace velmora::ipc
