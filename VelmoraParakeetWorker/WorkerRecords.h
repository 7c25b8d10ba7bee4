#pragma once

#include "VelmoraParakeetWorker/WorkerFlavour.h"
#include "platform/foundation/Uuid.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetModelSetupPhase.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora::worker {

// Publishes one of the worker's messages at `url` (and, in the test
// flavour, traces it).
template <class Record>
void publishWorkerRecord(const Record& record, const std::filesystem::path& url) {
    const std::string json = ipc::ParakeetIPCJSON::encode(record);
    ipc::ParakeetIPCJSON::writeMessageBytes(json, url);
    WorkerFlavour::traceRecord(url, json);
}

// Publishes a model-setup progress record; a record that would not pass the
// application's structural check is refused with
// WorkerMainError::invalidModelArtifact("model-setup-progress.v1.json").
void publishModelSetupProgress(const std::filesystem::path& progressURL, const platform::foundation::Uuid& sessionID,
                               const platform::foundation::Uuid& workerInstanceID, ipc::ParakeetModelSetupPhase phase,
                               std::int64_t completedBytes, std::int64_t totalBytes);

} // namespace velmora::worker
