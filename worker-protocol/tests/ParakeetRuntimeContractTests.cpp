/*
 * Pins the constants that tie an installed model to its runtime: repository revisions, manifest
 * ids, accepted versions and ready marker names. The contract tests check the constants
 * themselves, and the variant test then checks that each model variant leads to its own set of
 * them. Manifest ids are compared with text built from the revision, while versions and marker
 * names are written out literally, so changing one of those means changing it here too.
 */
#include "worker-protocol/ParakeetRuntimeContract.h"

#include "worker-protocol/ParakeetModelVariant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmora::ipc {
namespace {

// Accepts exactly 40 lower-case hexadecimal digits, the full form of a Git SHA-1 commit id. A
// shortened id or a branch name fails, which also guarantees that the seven characters cut off
// later exist.
bool isCommitIdentifier(std::string_view text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A span has no equality operator, so the names are copied into a vector that can be compared and
// printed on failure.
std::vector<std::string> asStrings(std::span<const std::string_view> names) {
    return {names.begin(), names.end()};
}

TEST(ParakeetRuntimeContract, ManifestIdsEmbedTheStartOfThePinnedRevision) {
    ASSERT_TRUE(isCommitIdentifier(ParakeetRuntimeContract::modelRepositoryRevision));
    ASSERT_TRUE(isCommitIdentifier(ParakeetRuntimeContract::ultraModelRepositoryRevision));
    EXPECT_NE(ParakeetRuntimeContract::modelRepositoryRevision, ParakeetRuntimeContract::ultraModelRepositoryRevision);

    // Cutting the short form from the constant itself means that a new revision with an old
    // manifest id fails here.
    const std::string v3Short(ParakeetRuntimeContract::modelRepositoryRevision.substr(0, 7));
    const std::string ultraShort(ParakeetRuntimeContract::ultraModelRepositoryRevision.substr(0, 7));
    EXPECT_EQ(ParakeetRuntimeContract::artifactManifestID(),
              "parakeet-v3-int8-" + v3Short + "-sha256-v2-canonical-vocab");
    EXPECT_EQ(ParakeetRuntimeContract::ultraArtifactManifestID(), "parakeet-ultra-int8-" + ultraShort + "-sha256-v1");
}

TEST(ParakeetRuntimeContract, VersionSetsAndMarkerNames) {
    EXPECT_EQ(ParakeetRuntimeContract::korvaneVersion, "0.18.3");
    // The comparator is part of the set's type, so the expected set has to name std::less<> as
    // well to be comparable.
    EXPECT_EQ(ParakeetRuntimeContract::compatibleKorvaneVersions(),
              (std::set<std::string, std::less<>>{"0.18.3", "0.17.4", "0.15.5+300165b"}));
    EXPECT_EQ(ParakeetRuntimeContract::ultraCompatibleKorvaneVersions(),
              (std::set<std::string, std::less<>>{"0.18.3", "0.17.4"}));
    // The current version has to be listed in both sets, or a model made with it would not count
    // as compatible.
    EXPECT_TRUE(ParakeetRuntimeContract::compatibleKorvaneVersions().contains(ParakeetRuntimeContract::korvaneVersion));
    EXPECT_TRUE(
        ParakeetRuntimeContract::ultraCompatibleKorvaneVersions().contains(ParakeetRuntimeContract::korvaneVersion));

    EXPECT_EQ(asStrings(ParakeetRuntimeContract::legacyReadyMarkerFileNames()),
              std::vector<std::string>{".tessival-parakeet-v3-int8-ready.json"});
    // Vectors compare in order, so the current name has to come before the legacy one.
    EXPECT_EQ(
        asStrings(ParakeetRuntimeContract::compatibleReadyMarkerFileNames()),
        (std::vector<std::string>{".velmora-parakeet-v3-int8-ready.json", ".tessival-parakeet-v3-int8-ready.json"}));
}

TEST(ParakeetModelVariant, PerVariantValues) {
    struct Case {
        ParakeetModelVariant variant;
        std::string rawValue, repositoryName;
        std::string_view revision;
        std::string manifestID;
        std::vector<std::string> markerNames;
    };
    // The v3 variant lists a legacy marker as its second name; the ultra variant has a single
    // name.
    const std::vector<Case> cases = {
        {ParakeetModelVariant::v3Int8,
         "parakeet-tdt-0.6b-v3-int8",
         "parakeet-tdt-0.6b-v3-coreml",
         ParakeetRuntimeContract::modelRepositoryRevision,
         ParakeetRuntimeContract::artifactManifestID(),
         {".velmora-parakeet-v3-int8-ready.json", ".tessival-parakeet-v3-int8-ready.json"}},
        {ParakeetModelVariant::ultraInt8,
         "parakeet-ultra-int8",
         "parakeet-ultra-coreml",
         ParakeetRuntimeContract::ultraModelRepositoryRevision,
         ParakeetRuntimeContract::ultraArtifactManifestID(),
         {".velmora-parakeet-ultra-int8-ready.json"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rawValue(c.variant), c.rawValue);
        EXPECT_EQ(parakeetModelVariantFromRawValue(c.rawValue), c.variant);
        EXPECT_EQ(repositoryName(c.variant), c.repositoryName);
        EXPECT_EQ(modelRepositoryRevision(c.variant), c.revision);
        EXPECT_EQ(artifactManifestID(c.variant), c.manifestID);
        EXPECT_EQ(asStrings(readyMarkerFileNames(c.variant)), c.markerNames);
    }
    // Near misses that must give nothing: the empty text, a repository name in place of the raw
    // value, a capital letter, the enumerator's name and a trailing space. The lookup neither
    // trims nor ignores case.
    for (std::string_view text :
         {"", "parakeet-tdt-0.6b-v3-coreml", "Parakeet-ultra-int8", "v3Int8", "parakeet-ultra-int8 "}) {
        EXPECT_FALSE(parakeetModelVariantFromRawValue(text)) << text;
    }
}

} // namespace
} // namespace velmora::ipc
