/*
 * Ties a ready record to its session through the bootstrap and to one worker process through the
 * hello, which must therefore have been read first.
 */
#include "worker-protocol/ParakeetWorkerReady.h"

#include "worker-protocol/ParakeetWorkerBootstrap.h"
#include "worker-protocol/ParakeetWorkerHello.h"

namespace velmora::ipc {

bool ParakeetWorkerReady::isAcceptedByApplication(const ParakeetWorkerBootstrap& bootstrap,
                                                  const ParakeetWorkerHello& hello) const {
    return schemaVersion == currentSchemaVersion && sessionID == bootstrap.sessionID &&
           workerInstanceID == hello.workerInstanceID;
}

} // namespace velmora::ipc
