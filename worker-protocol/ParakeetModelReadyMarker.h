#pragma once

#include "platform/foundation/Date.h"
#include "platform/foundation/JsonCoding.h"
#include "worker-protocol/ParakeetModelVariant.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

namespace velmora::ipc {

// The hidden file the worker writes into a model folder once every file of
// the pinned manifest is installed and verified. Its presence lets the
// application know a model is installed without starting the worker.
struct ParakeetModelReadyMarker {
    ParakeetModelVariant modelVariant = ParakeetModelVariant::v3Int8;
    std::string korvaneVersion;
    std::string modelRepositoryRevision;
    std::string artifactManifestID;
    platform::foundation::Date installedAt;

    // Written by an accepted package version for exactly the pinned revision
    // and manifest of its own variant. `installedAt` plays no part.
    bool matchesRuntimeContract() const;
    // As above, and for `variant` only.
    bool matchesRuntimeContract(ParakeetModelVariant variant) const;

    // The first marker among `fileNames` (tried in order inside
    // `modelDirectory`) that matches the runtime contract. Missing,
    // unreadable and undecodable files are skipped.
    static std::optional<ParakeetModelReadyMarker> findInstalled(const std::filesystem::path& modelDirectory,
                                                                 std::span<const std::string_view> fileNames);
    // The first marker of `variant` under the variant's own marker names that
    // matches the runtime contract.
    static std::optional<ParakeetModelReadyMarker> findInstalled(const std::filesystem::path& modelDirectory,
                                                                 ParakeetModelVariant variant);

    bool operator==(const ParakeetModelReadyMarker&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("modelVariant", &ParakeetModelReadyMarker::modelVariant),
            jsonField("korvaneVersion", &ParakeetModelReadyMarker::korvaneVersion),
            jsonField("modelRepositoryRevision", &ParakeetModelReadyMarker::modelRepositoryRevision),
            jsonField("artifactManifestID", &ParakeetModelReadyMarker::artifactManifestID),
            jsonField("installedAt", &ParakeetModelReadyMarker::installedAt),
        };
    }
};

} // namespace velmora::ipc
