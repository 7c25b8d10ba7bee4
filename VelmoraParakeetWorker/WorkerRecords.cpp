/*
 * Builds one progress message, checks it and hands it to the shared publishing template, which
 * encodes, writes and then traces it.
 */
#include "VelmoraParakeetWorker/WorkerRecords.h"

#include "VelmoraParakeetWorker/WorkerMainError.h"
#include "worker-protocol/ParakeetModelSetupProgress.h"
#include "worker-protocol/ParakeetWorkerSessionLayout.h"

namespace velmora::worker {

void publishModelSetupProgress(const std::filesystem::path& progressURL, const platform::foundation::Uuid& sessionID,
                               const platform::foundation::Uuid& workerInstanceID, ipc::ParakeetModelSetupPhase phase,
                               std::int64_t completedBytes, std::int64_t totalBytes) {
    const ipc::ParakeetModelSetupProgress progress{ipc::ParakeetModelSetupProgress::currentSchemaVersion,
                                                   sessionID,
                                                   workerInstanceID,
                                                   phase,
                                                   completedBytes,
                                                   totalBytes};
    // Checked before anything is written, so a refused record leaves whatever is already at
    // progressURL untouched. The error carries the layout's fixed file name, not progressURL.
    if (!progress.isStructurallyValid())
        throw WorkerMainError::invalidModelArtifact(
            std::string(ipc::ParakeetWorkerSessionLayout::modelSetupProgressFileName));
    publishWorkerRecord(progress, progressURL);
}

} // namespace velmora::worker
