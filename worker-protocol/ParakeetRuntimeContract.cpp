/*
 * Holds the values behind the contract: version sets, manifest ids and marker names. The pinned
 * revisions are checked at compile time, then the ids are built from them at run time. Sets and
 * ids are function-local statics, built on the first call and then shared, so the returned
 * references stay valid afterwards.
 */
#include "worker-protocol/ParakeetRuntimeContract.h"

#include <algorithm>
#include <array>

namespace velmora::ipc {

namespace {

// Exactly 40 lower-case hex digits; an upper-case digit or a shortened revision fails.
constexpr bool isCommitIdentifier(std::string_view text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The manifest ids embed the revisions, so a malformed pin must not build.
static_assert(isCommitIdentifier(ParakeetRuntimeContract::modelRepositoryRevision));
static_assert(isCommitIdentifier(ParakeetRuntimeContract::ultraModelRepositoryRevision));

std::string manifestID(std::string_view prefix, std::string_view revision, std::string_view suffix) {
    std::string id(prefix);
    id += revision.substr(0, 7);
    id += suffix;
    return id;
}

constexpr std::array legacyNames{std::string_view(".tessival-parakeet-v3-int8-ready.json")};
// The current name comes first, and legacy names are copied in by index.
constexpr std::array compatibleNames{ParakeetRuntimeContract::readyMarkerFileName, legacyNames[0]};
// A second legacy name would make this 2 against 3 and stop the build until it is listed above
// too.
static_assert(compatibleNames.size() == 1 + legacyNames.size());

} // namespace

const std::set<std::string, std::less<>>& ParakeetRuntimeContract::compatibleKorvaneVersions() {
    // Matching is exact: "0.15.5" alone is not found. The transparent comparator allows lookup by
    // string_view without building a string.
    static const std::set<std::string, std::less<>> versions{"0.18.3", "0.17.4", "0.15.5+300165b"};
    return versions;
}

const std::set<std::string, std::less<>>& ParakeetRuntimeContract::ultraCompatibleKorvaneVersions() {
    static const std::set<std::string, std::less<>> versions{"0.18.3", "0.17.4"};
    return versions;
}

const std::string& ParakeetRuntimeContract::artifactManifestID() {
    static const std::string id =
        manifestID("parakeet-v3-int8-", modelRepositoryRevision, "-sha256-v2-canonical-vocab");
    return id;
}

const std::string& ParakeetRuntimeContract::ultraArtifactManifestID() {
    static const std::string id = manifestID("parakeet-ultra-int8-", ultraModelRepositoryRevision, "-sha256-v1");
    return id;
}

std::span<const std::string_view> ParakeetRuntimeContract::legacyReadyMarkerFileNames() {
    return legacyNames;
}

std::span<const std::string_view> ParakeetRuntimeContract::compatibleReadyMarkerFileNames() {
    return compatibleNames;
}

} // namespace velmora::ipc
