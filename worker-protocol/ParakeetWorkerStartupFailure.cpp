/*
 * Matches a startup failure by schema and session alone, as its worker instance may be absent.
 */
#include "worker-protocol/ParakeetWorkerStartupFailure.h"

#include "worker-protocol/ParakeetWorkerBootstrap.h"

namespace velmora::ipc {

bool ParakeetWorkerStartupFailure::isAcceptedByApplication(const ParakeetWorkerBootstrap& bootstrap) const {
    return schemaVersion == currentSchemaVersion && sessionID == bootstrap.sessionID;
}

} // namespace velmora::ipc
