/*
 * Turns the pinned tables built into the program into lists of artifacts, which callers share by
 * reference.
 */
#include "VelmoraParakeetWorker/ModelArtifact.h"

#include "VelmoraParakeetWorker/ApprovedModelManifestPins.h"

namespace velmora::worker {

namespace {

template <std::size_t count>
std::vector<ModelArtifact> artifactsOf(const std::array<ApprovedModelManifestPins::Entry, count>& entries) {
    std::vector<ModelArtifact> artifacts;
    artifacts.reserve(count);
    for (const auto& entry : entries)
        artifacts.push_back({std::string(entry.relativePath), entry.byteCount, std::string(entry.sha256)});
    return artifacts;
}

} // namespace

const std::vector<ModelArtifact>& ModelArtifact::approvedManifest(ipc::ParakeetModelVariant variant) {
    // Both lists are built at the first call, whichever variant is asked for, and live until the
    // program ends, so callers may keep the reference.
    static const std::vector<ModelArtifact> v3 = artifactsOf(ApprovedModelManifestPins::v3Int8);
    static const std::vector<ModelArtifact> ultra = artifactsOf(ApprovedModelManifestPins::ultraInt8);
    // Any variant other than ultraInt8 gets the v3 list.
    return variant == ipc::ParakeetModelVariant::ultraInt8 ? ultra : v3;
}

bool ModelArtifact::manifestsHavePlaceholders() {
    return ApprovedModelManifestPins::havePlaceholders;
}

} // namespace velmora::worker
