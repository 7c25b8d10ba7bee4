/*
 * Pins the approved model manifests, their identifiers and the ready-marker names to literal
 * values. The two tables hold the expected path and size of the files of each variant, and the
 * first test walks them in step with ModelArtifact::approvedManifest. A change to a manifest, a
 * pinned revision's form or a marker name therefore has to be repeated here. Everything is
 * compared in memory, without a download or a model folder.
 */
#include "VelmoraParakeetWorker/ModelArtifact.h"
#include "VelmoraParakeetWorker/ParakeetWorkerMain.h"

#include "worker-protocol/ParakeetModelVariant.h"
#include "worker-protocol/ParakeetRuntimeContract.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace velmora::worker {
namespace {

using ipc::ParakeetModelVariant;
using Files = std::vector<std::pair<std::string, std::int64_t>>;

// The published files of the two model repositories at their pinned revisions.
const Files v3Files = {
    {"Decoder.mlmodelc/analytics/coremldata.bin", 243},
    {"Decoder.mlmodelc/coremldata.bin", 554},
    {"Decoder.mlmodelc/metadata.json", 3427},
    {"Decoder.mlmodelc/model.mil", 13110},
    {"Decoder.mlmodelc/weights/weight.bin", 23604992},
    {"Encoder.mlmodelc/analytics/coremldata.bin", 243},
    {"Encoder.mlmodelc/coremldata.bin", 485},
    {"Encoder.mlmodelc/metadata.json", 2921},
    {"Encoder.mlmodelc/model.mil", 959769},
    {"Encoder.mlmodelc/weights/weight.bin", 445187200},
    {"JointDecisionv3.mlmodelc/analytics/coremldata.bin", 243},
    {"JointDecisionv3.mlmodelc/coremldata.bin", 521},
    {"JointDecisionv3.mlmodelc/metadata.json", 3453},
    {"JointDecisionv3.mlmodelc/model.mil", 11775},
    {"JointDecisionv3.mlmodelc/weights/weight.bin", 12642764},
    {"Preprocessor.mlmodelc/analytics/coremldata.bin", 243},
    {"Preprocessor.mlmodelc/coremldata.bin", 486},
    {"Preprocessor.mlmodelc/metadata.json", 2841},
    {"Preprocessor.mlmodelc/model.mil", 28181},
    {"Preprocessor.mlmodelc/weights/weight.bin", 491072},
    {"parakeet_vocab.json", 151122},
};

// Has 18 entries against 21 for v3, because the Decoder, Encoder and JointDecisionv3 bundles come
// without a metadata.json here. The Preprocessor and vocabulary rows have the same sizes in both
// tables.
const Files ultraFiles = {
    {"Decoder.mlmodelc/analytics/coremldata.bin", 243},
    {"Decoder.mlmodelc/coremldata.bin", 560},
    {"Decoder.mlmodelc/model.mil", 13110},
    {"Decoder.mlmodelc/weights/weight.bin", 23604992},
    {"Encoder.mlmodelc/analytics/coremldata.bin", 243},
    {"Encoder.mlmodelc/coremldata.bin", 514},
    {"Encoder.mlmodelc/model.mil", 1002653},
    {"Encoder.mlmodelc/weights/weight.bin", 594211328},
    {"JointDecisionv3.mlmodelc/analytics/coremldata.bin", 243},
    {"JointDecisionv3.mlmodelc/coremldata.bin", 592},
    {"JointDecisionv3.mlmodelc/model.mil", 11777},
    {"JointDecisionv3.mlmodelc/weights/weight.bin", 12642764},
    {"Preprocessor.mlmodelc/analytics/coremldata.bin", 243},
    {"Preprocessor.mlmodelc/coremldata.bin", 486},
    {"Preprocessor.mlmodelc/metadata.json", 2841},
    {"Preprocessor.mlmodelc/model.mil", 28181},
    {"Preprocessor.mlmodelc/weights/weight.bin", 491072},
    {"parakeet_vocab.json", 151122},
};

// Order counts, since entries are compared index by index. Both tables are sorted by byte value,
// so the capital "Preprocessor" stands before the lower-case "parakeet_vocab.json".
TEST(ApprovedModelManifest, TheProgramsManifestsListThePublishedFilesInOrder) {
    const std::regex digest("[0-9a-f]{64}");
    // The totals are written out instead of being summed from the tables, so a size mistyped in
    // both table and manifest still shows up. For v3 the 21 sizes add up to 483105645.
    for (const auto& [variant, files, total] :
         {std::tuple{ParakeetModelVariant::v3Int8, v3Files, std::int64_t{483105645}},
          std::tuple{ParakeetModelVariant::ultraInt8, ultraFiles, std::int64_t{632162964}}}) {
        const auto& manifest = ModelArtifact::approvedManifest(variant);
        // Must be fatal: the loop below indexes the manifest by the table's length and would read
        // past the end of a shorter one.
        ASSERT_EQ(manifest.size(), files.size()) << ipc::rawValue(variant);
        for (std::size_t index = 0; index < files.size(); ++index) {
            EXPECT_EQ(manifest[index].relativePath, files[index].first) << index;
            EXPECT_EQ(manifest[index].byteCount, files[index].second) << files[index].first;
            // Only the form of the digest is checked, 64 lower-case hex digits; a wrong digest of
            // the right form passes this test.
            EXPECT_TRUE(std::regex_match(manifest[index].sha256, digest)) << files[index].first;
        }
        EXPECT_EQ(ParakeetWorkerMain::approvedModelByteCount(variant), total) << ipc::rawValue(variant);
    }
}

// An identifier carries the first seven digits of its revision, so moving a pin changes the
// identifier too. The suffixes differ by variant and are compared literally.
TEST(ApprovedModelManifest, ManifestIdentifiersNameTheirPinnedRevisions) {
    const std::string v3Revision(ipc::modelRepositoryRevision(ParakeetModelVariant::v3Int8));
    const std::string ultraRevision(ipc::modelRepositoryRevision(ParakeetModelVariant::ultraInt8));
    EXPECT_TRUE(std::regex_match(v3Revision, std::regex("[0-9a-f]{40}")));
    EXPECT_TRUE(std::regex_match(ultraRevision, std::regex("[0-9a-f]{40}")));
    EXPECT_EQ(ipc::artifactManifestID(ParakeetModelVariant::v3Int8),
              "parakeet-v3-int8-" + v3Revision.substr(0, 7) + "-sha256-v2-canonical-vocab");
    EXPECT_EQ(ipc::artifactManifestID(ParakeetModelVariant::ultraInt8),
              "parakeet-ultra-int8-" + ultraRevision.substr(0, 7) + "-sha256-v1");
}

// The vectors are compared whole, so both the order and the absence of further names are checked:
// v3 accepts two marker names, ultra just one.
TEST(ApprovedModelManifest, MarkerNamesAreTheVariantsCurrentNameFirst) {
    EXPECT_EQ(ParakeetWorkerMain::compatibleReadyMarkerURLs("/m", ParakeetModelVariant::v3Int8),
              (std::vector<std::filesystem::path>{"/m/.velmora-parakeet-v3-int8-ready.json",
                                                  "/m/.tessival-parakeet-v3-int8-ready.json"}));
    EXPECT_EQ(ParakeetWorkerMain::compatibleReadyMarkerURLs("/m", ParakeetModelVariant::ultraInt8),
              (std::vector<std::filesystem::path>{"/m/.velmora-parakeet-ultra-int8-ready.json"}));
}

} // namespace
} // namespace velmora::worker
