#pragma once

#include "worker-protocol/ParakeetPins.h"

#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace velmora::ipc {

// What an installed Parakeet model must look like: the speech package
// versions whose markers are trusted, the pinned revisions and the manifest
// identifiers derived from them, and the names a ready marker may have.
struct ParakeetRuntimeContract {
    // The version the worker writes into every new marker.
    static constexpr std::string_view korvaneVersion = "0.18.3";
    // Versions whose v3Int8 markers are accepted; plain set membership, no
    // version parsing.
    static const std::set<std::string, std::less<>>& compatibleKorvaneVersions();
    // Versions whose ultraInt8 markers are accepted.
    static const std::set<std::string, std::less<>>& ultraCompatibleKorvaneVersions();

    static constexpr std::string_view modelRepositoryRevision = ParakeetPins::modelRepositoryRevision;
    static constexpr std::string_view ultraModelRepositoryRevision = ParakeetPins::ultraModelRepositoryRevision;

    // "parakeet-v3-int8-" + the first seven characters of the revision + "-sha256-v2-canonical-vocab".
    static const std::string& artifactManifestID();
    // "parakeet-ultra-int8-" + the first seven characters of the revision + "-sha256-v1".
    static const std::string& ultraArtifactManifestID();

    static constexpr std::string_view readyMarkerFileName = ".velmora-parakeet-v3-int8-ready.json";
    static constexpr std::string_view ultraReadyMarkerFileName = ".velmora-parakeet-ultra-int8-ready.json";
    // Names under which the former product wrote v3Int8 markers.
    static std::span<const std::string_view> legacyReadyMarkerFileNames();
    // `readyMarkerFileName`, then the legacy names: everywhere a v3Int8 marker may be.
    static std::span<const std::string_view> compatibleReadyMarkerFileNames();
};

} // namespace velmora::ipc
