/*
 * Tests the marker file that declares a model directory ready for use. A marker counts only if its
 * version, revision and manifest fit the contract of its own variant. The tests first check that
 * comparison in memory, then the JSON form, and finally the search through a directory, which
 * combines both: it reads candidate files by name and returns the first one that matches. Decoding
 * does not judge the contract, so a stale marker can be read and is turned down afterwards.
 */
#include "worker-protocol/ParakeetModelReadyMarker.h"

#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetRuntimeContract.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora::ipc {
namespace {

namespace fs = std::filesystem;
using platform::foundation::Date;
using platform::foundation::JsonDecodingError;
using platform::testing::TemporaryDirectory;
using platform::testing::writeFile;

// Takes revision and manifest from the contract of `variant`, so the marker matches whenever
// `version` is an accepted one. The half second in the date shows that fractions survive the JSON
// round trip.
ParakeetModelReadyMarker validMarker(ParakeetModelVariant variant, std::string version = "0.18.3") {
    return {variant, std::move(version), std::string(modelRepositoryRevision(variant)),
            std::string(artifactManifestID(variant)), Date{700000000.5}};
}

TEST(ParakeetModelReadyMarker, MatchesOnlyItsOwnVariantsPinnedContract) {
    using V = ParakeetModelVariant;
    const std::string v3Revision(ParakeetRuntimeContract::modelRepositoryRevision);
    const std::string ultraRevision(ParakeetRuntimeContract::ultraModelRepositoryRevision);
    const std::string v3Manifest = ParakeetRuntimeContract::artifactManifestID();
    const std::string ultraManifest = ParakeetRuntimeContract::ultraArtifactManifestID();
    struct Case {
        const char* what;
        ParakeetModelReadyMarker marker;
        bool matches;
    };
    // Versions are compared as exact text against a set for each variant: "0.15.5+300165b" is
    // accepted for v3 and refused for ultra, and a trailing blank or a leading "v" is enough to
    // fail. The later rows keep an accepted version and swap the revision, the manifest or both,
    // so neither of the two can go unchecked.
    const std::vector<Case> cases = {
        {"v3, current version", validMarker(V::v3Int8), true},
        {"v3, 0.17.4", validMarker(V::v3Int8, "0.17.4"), true},
        {"v3, former product's build", validMarker(V::v3Int8, "0.15.5+300165b"), true},
        {"ultra, that build is not in the ultra set", validMarker(V::ultraInt8, "0.15.5+300165b"), false},
        {"ultra, 0.17.4", validMarker(V::ultraInt8, "0.17.4"), true},
        {"trailing blank", validMarker(V::v3Int8, "0.18.3 "), false},
        {"leading v", validMarker(V::v3Int8, "v0.18.3"), false},
        {"unknown version", validMarker(V::v3Int8, "0.18.4"), false},
        {"another revision", {V::v3Int8, "0.18.3", std::string(40, 'f'), v3Manifest, Date{}}, false},
        {"ultra revision on v3", {V::v3Int8, "0.18.3", ultraRevision, v3Manifest, Date{}}, false},
        {"ultra manifest on v3", {V::v3Int8, "0.18.3", v3Revision, ultraManifest, Date{}}, false},
        {"stale manifest", {V::v3Int8, "0.18.3", v3Revision, "parakeet-v3-int8-0000000-sha256-v1", Date{}}, false},
        {"v3 contract on ultra", {V::ultraInt8, "0.18.3", v3Revision, v3Manifest, Date{}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.marker.matchesRuntimeContract(), c.matches) << c.what;

    // The overload with an argument also requires the marker to be of the requested variant, even
    // if it is consistent in itself.
    EXPECT_TRUE(validMarker(V::v3Int8).matchesRuntimeContract(V::v3Int8));
    EXPECT_FALSE(validMarker(V::v3Int8).matchesRuntimeContract(V::ultraInt8));
    EXPECT_TRUE(validMarker(V::ultraInt8).matchesRuntimeContract(V::ultraInt8));
    EXPECT_FALSE(validMarker(V::ultraInt8).matchesRuntimeContract(V::v3Int8));
}

// Two installations of the same model at different times are both valid, yet they are different
// records. The search test below relies on this to tell which file was returned.
TEST(ParakeetModelReadyMarker, InstallationTimeTakesPartInEqualityOnly) {
    auto first = validMarker(ParakeetModelVariant::v3Int8);
    auto second = first;
    second.installedAt = Date{first.installedAt.timeIntervalSinceReferenceDate + 1};
    EXPECT_TRUE(first.matchesRuntimeContract());
    EXPECT_TRUE(second.matchesRuntimeContract());
    EXPECT_NE(first, second);
}

TEST(ParakeetModelReadyMarker, TravelsAsAMessageFile) {
    TemporaryDirectory tmp;
    const auto marker = validMarker(ParakeetModelVariant::ultraInt8);
    ParakeetIPCJSON::writeAtomically(marker, tmp / "m.json");
    EXPECT_EQ(ParakeetIPCJSON::read<ParakeetModelReadyMarker>(tmp / "m.json"), marker);
    // Compares the exact text, with sorted keys and no blanks. A renamed key fails here, where a
    // round trip through the same code would still pass and markers already on disk would no
    // longer be readable.
    EXPECT_EQ(ParakeetIPCJSON::encode(marker),
              R"({"artifactManifestID":")" + ParakeetRuntimeContract::ultraArtifactManifestID() +
                  R"(","installedAt":700000000.5,"korvaneVersion":"0.18.3","modelRepositoryRevision":")" +
                  std::string(ParakeetRuntimeContract::ultraModelRepositoryRevision) +
                  R"(","modelVariant":"parakeet-ultra-int8"})");

    // "m" and "r" fit no contract and "extra" is an unknown key, yet the document must be
    // readable. Only the variant is filled in by the caller.
    auto document = [](std::string_view variant) {
        return R"({"artifactManifestID":"m","installedAt":1,"korvaneVersion":"0.18.3",)"
               R"("modelRepositoryRevision":"r","modelVariant":")" +
               std::string(variant) + R"(","extra":[1]})";
    };
    writeFile(tmp / "m.json", document("parakeet-tdt-0.6b-v3-int8"));
    EXPECT_EQ(ParakeetIPCJSON::read<ParakeetModelReadyMarker>(tmp / "m.json").modelVariant,
              ParakeetModelVariant::v3Int8);
    writeFile(tmp / "m.json", document("parakeet-tdt-0.6b-v3-coreml"));
    // An unknown variant is an error and does not fall back to a known one.
    EXPECT_THROW(ParakeetIPCJSON::read<ParakeetModelReadyMarker>(tmp / "m.json"), JsonDecodingError);
    // Removes one key at a time from a fresh encoding, so each field is shown to be required by
    // itself.
    for (const char* key :
         {"modelVariant", "korvaneVersion", "modelRepositoryRevision", "artifactManifestID", "installedAt"}) {
        auto json = platform::foundation::encodeJson(marker);
        json.asObject()->erase(key);
        EXPECT_THROW(platform::foundation::decodeJson<ParakeetModelReadyMarker>(json), JsonDecodingError) << key;
    }
}

// The steps build on each other: files written early stay in the directory and take part in later
// searches, so their order matters. The valid legacy marker remains to the end and is the expected
// fallback whenever the current name yields nothing.
TEST(ParakeetModelReadyMarker, FindsTheFirstMatchingMarkerAmongItsNames) {
    TemporaryDirectory tmp;
    const auto valid = validMarker(ParakeetModelVariant::v3Int8);
    const fs::path current = tmp / ".velmora-parakeet-v3-int8-ready.json";
    const fs::path legacy = tmp / ".tessival-parakeet-v3-int8-ready.json";

    EXPECT_FALSE(ParakeetModelReadyMarker::findInstalled(tmp.path(), ParakeetModelVariant::v3Int8));

    // A stale current marker does not hide a valid one under the former product's name.
    auto stale = valid;
    stale.artifactManifestID = "parakeet-v3-int8-0000000-sha256-v1";
    ParakeetIPCJSON::writeAtomically(stale, current);
    ParakeetIPCJSON::writeAtomically(valid, legacy);
    EXPECT_EQ(ParakeetModelReadyMarker::findInstalled(tmp.path(), ParakeetModelVariant::v3Int8), valid);
    // The same search with the file names given directly in place of a variant.
    EXPECT_EQ(
        ParakeetModelReadyMarker::findInstalled(tmp.path(), ParakeetRuntimeContract::compatibleReadyMarkerFileNames()),
        valid);
    // The directory holds a valid v3 marker at this point, which must not count for ultra.
    EXPECT_FALSE(ParakeetModelReadyMarker::findInstalled(tmp.path(), ParakeetModelVariant::ultraInt8));

    // Undecodable and unreadable files are skipped alike.
    writeFile(current, "{\"modelVariant\":");
    EXPECT_EQ(ParakeetModelReadyMarker::findInstalled(tmp.path(), ParakeetModelVariant::v3Int8), valid);
    fs::remove(current);
    // A directory under the marker's name exists but cannot be read as a file, which must not end
    // the search before the legacy name.
    fs::create_directory(current);
    EXPECT_EQ(ParakeetModelReadyMarker::findInstalled(tmp.path(), ParakeetModelVariant::v3Int8), valid);

    // The current name wins when both match.
    fs::remove(current);
    // Differs from `valid` in its time alone, so the comparison reveals which of the two matching
    // files was chosen.
    auto newer = valid;
    newer.installedAt = Date{800000000};
    ParakeetIPCJSON::writeAtomically(newer, current);
    EXPECT_EQ(ParakeetModelReadyMarker::findInstalled(tmp.path(), ParakeetModelVariant::v3Int8), newer);

    // A v3 marker under the ultra name is not an ultra installation.
    ParakeetIPCJSON::writeAtomically(valid, tmp / ".velmora-parakeet-ultra-int8-ready.json");
    // The name only leads to the file; the variant stored inside decides.
    EXPECT_FALSE(ParakeetModelReadyMarker::findInstalled(tmp.path(), ParakeetModelVariant::ultraInt8));
}

} // namespace
} // namespace velmora::ipc
