/*
 * Builds the worker's bootstrap record and decides whether the worker may act on one it was given.
 * The constructor takes a missing contract id from the same manifest lookup that the check
 * compares with, so a record built without one meets that condition.
 */
#include "worker-protocol/ParakeetWorkerBootstrap.h"

#include "worker-protocol/ParakeetWorkerSessionLayout.h"

namespace velmora::ipc {

ParakeetWorkerBootstrap::ParakeetWorkerBootstrap(std::int64_t schemaVersion, platform::foundation::Uuid sessionID,
                                                 ParakeetProcessIdentity parentIdentity, std::string modelDirectoryPath,
                                                 ParakeetModelVariant modelVariant,
                                                 std::optional<std::string> runtimeContractID)
    : schemaVersion(schemaVersion), sessionID(sessionID), parentIdentity(parentIdentity),
      modelDirectoryPath(std::move(modelDirectoryPath)), modelVariant(modelVariant),
      runtimeContractID(runtimeContractID ? std::move(*runtimeContractID)
                                          : std::string(ipc::artifactManifestID(modelVariant))) {}

bool ParakeetWorkerBootstrap::isAcceptedByWorker(const std::filesystem::path& bootstrapLocation,
                                                 std::int32_t parentProcessID) const {
    if (schemaVersion != currentSchemaVersion) return false;
    if (runtimeContractID != ipc::artifactManifestID(modelVariant)) return false;
    // The ids are compared first, so isCurrent() is asked only about the process the caller named.
    if (parentIdentity.processID != parentProcessID || !parentIdentity.isCurrent()) return false;
    if (!modelDirectoryPath.starts_with('/')) return false;
    // For /tmp/session-X/bootstrap.v1.json the parent folder's name is session-X, which must be
    // the name derived from the record's own session id.
    return bootstrapLocation.parent_path().filename() == ParakeetWorkerSessionLayout::sessionFolderName(sessionID);
}

} // namespace velmora::ipc
