/*
 * Decides whether a model folder holds a marker that the current runtime contract accepts. Both
 * searches share one loop over candidate file names and differ only in the names and the test they
 * pass in. The test compares the marker's recorded version, revision and manifest with the values
 * pinned for its variant.
 */
#include "worker-protocol/ParakeetModelReadyMarker.h"

#include "platform/foundation/JsonCodingError.h"
#include "platform/foundation/PosixError.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetRuntimeContract.h"

namespace velmora::ipc {

bool ParakeetModelReadyMarker::matchesRuntimeContract() const {
    // The marker's own variant selects the accepted versions, so a version accepted for one
    // variant does not vouch for the other.
    const auto& versions = modelVariant == ParakeetModelVariant::ultraInt8
                               ? ParakeetRuntimeContract::ultraCompatibleKorvaneVersions()
                               : ParakeetRuntimeContract::compatibleKorvaneVersions();
    if (!versions.contains(korvaneVersion)) return false;
    // The ipc:: prefix is required: inside this struct the bare name means the data member, which
    // hides the free function.
    if (modelRepositoryRevision != ipc::modelRepositoryRevision(modelVariant)) return false;
    return artifactManifestID == ipc::artifactManifestID(modelVariant);
}

bool ParakeetModelReadyMarker::matchesRuntimeContract(ParakeetModelVariant variant) const {
    return modelVariant == variant && matchesRuntimeContract();
}

namespace {

template <class Accepts>
std::optional<ParakeetModelReadyMarker> firstMarker(const std::filesystem::path& modelDirectory,
                                                    std::span<const std::string_view> fileNames, Accepts accepts) {
    // Errors are caught per file, so a damaged first marker does not hide a good later one. A
    // marker that decodes but is not accepted also lets the search go on. Other exceptions reach
    // the caller.
    for (std::string_view name : fileNames) {
        try {
            auto marker = ParakeetIPCJSON::read<ParakeetModelReadyMarker>(modelDirectory / name);
            if (accepts(marker)) return marker;
        } catch (const platform::foundation::PosixError&) {
        } catch (const platform::foundation::JsonDecodingError&) {
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<ParakeetModelReadyMarker>
ParakeetModelReadyMarker::findInstalled(const std::filesystem::path& modelDirectory,
                                        std::span<const std::string_view> fileNames) {
    return firstMarker(modelDirectory, fileNames,
                       [](const ParakeetModelReadyMarker& marker) { return marker.matchesRuntimeContract(); });
}

std::optional<ParakeetModelReadyMarker>
ParakeetModelReadyMarker::findInstalled(const std::filesystem::path& modelDirectory, ParakeetModelVariant variant) {
    return firstMarker(
        modelDirectory, readyMarkerFileNames(variant),
        [variant](const ParakeetModelReadyMarker& marker) { return marker.matchesRuntimeContract(variant); });
}

} // namespace velmora::ipc
