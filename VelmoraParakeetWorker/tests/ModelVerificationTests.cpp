// Verification, vocabulary repair and ready markers on copies of the
// generated fixture models, whose pins the test flavour carries.

#include "VelmoraParakeetWorker/ModelArtifact.h"
#include "VelmoraParakeetWorker/ParakeetWorkerMain.h"
#include "VelmoraParakeetWorker/WorkerMainError.h"
#include "WorkerProcess.h"

#include "platform/foundation/Date.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"
#include "worker-protocol/ParakeetIPCJSON.h"
#include "worker-protocol/ParakeetModelReadyMarker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

namespace velmora::worker {
namespace {

namespace fs = std::filesystem;
using ipc::ParakeetModelVariant;
using platform::testing::modeOf;
using platform::testing::TemporaryDirectory;
using platform::testing::writeFile;
using testing::copyFixtureModel;

constexpr ParakeetModelVariant v3 = ParakeetModelVariant::v3Int8;

// The file is opened for both reading and writing without truncation, so its length and all other
// bytes stay as they were. XOR with a non-zero mask always yields a different byte, for instance
// 0x00 becomes 0x5a and 0x5a becomes 0x00. The file must hold at least one byte.
void flipLastByte(const fs::path& file) {
    std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
    stream.seekg(-1, std::ios::end);
    char byte = 0;
    stream.get(byte);
    // Reading moved the position past the byte, and a file stream has a single position for reads
    // and writes. Without this seek the new byte would not replace the old one; a seek is also
    // required when switching from input to output.
    stream.seekp(-1, std::ios::end);
    stream.put(static_cast<char>(byte ^ 0x5a));
}

// Turns the outcome of verification into a value the tests can compare: the error's text if it is
// rejected, or the final return if nothing is thrown. Other exception types are not caught and
// fail the calling test.
std::string failingPath(const fs::path& folder, ParakeetModelVariant variant) {
    try {
        ParakeetWorkerMain::verifyApprovedModelArtifacts(folder, variant);
    } catch (const WorkerMainError& error) {
        // The EXPECT form is needed here, because ASSERT macros return without a value and do not
        // compile in a function that returns a string.
        EXPECT_EQ(error.kind(), WorkerMainError::Kind::invalidModelArtifact);
        return error.text();
    }
    return "";
}

TEST(ModelVerification, TheFixtureManifestsMirrorTheRealOnesAndHoldOneFileOverOneRange) {
    for (ParakeetModelVariant variant : {ParakeetModelVariant::v3Int8, ParakeetModelVariant::ultraInt8}) {
        const auto& manifest = ModelArtifact::approvedManifest(variant);
        EXPECT_EQ(manifest.size(), variant == v3 ? 21u : 18u);
        EXPECT_FALSE(ModelArtifact::manifestsHavePlaceholders());
        std::size_t overOneRange = 0;
        // The comparison is strict: 8388608 is 8 * 1024 * 1024, so a file of exactly that size is
        // not counted, while one byte more is.
        for (const ModelArtifact& artifact : manifest)
            if (artifact.byteCount > 8388608) ++overOneRange;
        EXPECT_EQ(overOneRange, 1u) << ipc::rawValue(variant);
    }
}

TEST(ModelVerification, OnlyARegularFileOfTheExactSizeAndDigestIsApproved) {
    TemporaryDirectory tmp;
    const fs::path folder = copyFixtureModel(v3, tmp / "Models");
    // This copy is never damaged. It serves as the target of the symbolic link below and as the
    // input of the digest check at the end.
    const fs::path elsewhere = copyFixtureModel(v3, tmp / "Elsewhere");
    EXPECT_EQ(failingPath(folder, v3), "") << "the intact fixture";
    writeFile(folder / "Extra.mlmodelc" / "model.mil", "not named by the manifest");
    writeFile(folder / "notes.txt", "x");
    EXPECT_EQ(failingPath(folder, v3), "") << "extra files are not looked at";

    struct Case {
        const char* what;
        std::string relativePath;
        std::function<void(const fs::path&)> damage;
    };
    // The flipped byte keeps the size, so only the digest can reveal it. The link leads to the
    // correct bytes, so a check that merely followed it would accept the file.
    const std::vector<Case> cases = {
        {"one byte changed, same size", "Encoder.mlmodelc/weights/weight.bin", flipLastByte},
        {"one byte more", "Decoder.mlmodelc/model.mil",
         [](const fs::path& f) { std::ofstream(f, std::ios::app) << "x"; }},
        {"missing", "Decoder.mlmodelc/coremldata.bin", [](const fs::path& f) { fs::remove(f); }},
        {"a link to the right file", "Preprocessor.mlmodelc/model.mil",
         [&](const fs::path& f) {
             fs::remove(f);
             fs::create_symlink(elsewhere / "Preprocessor.mlmodelc/model.mil", f);
         }},
        {"a folder in its place", "parakeet_vocab.json",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_directories(f);
         }},
    };
    for (const Case& c : cases) {
        // Each case gets its own copy, so damage does not add up and the reported path can only be
        // the one this case changed.
        const fs::path damaged = copyFixtureModel(v3, tmp / c.what);
        const auto& manifest = ModelArtifact::approvedManifest(v3);
        const auto artifact = std::find_if(manifest.begin(), manifest.end(),
                                           [&](const ModelArtifact& a) { return a.relativePath == c.relativePath; });
        // Has to stop the test, since the iterator is dereferenced on the next line.
        ASSERT_NE(artifact, manifest.end()) << c.relativePath;
        // Approval before the damage shows that the rejection afterwards comes from the damage
        // alone.
        EXPECT_TRUE(ParakeetWorkerMain::artifactIsApproved(*artifact, damaged / c.relativePath)) << c.what;
        c.damage(damaged / c.relativePath);
        EXPECT_FALSE(ParakeetWorkerMain::artifactIsApproved(*artifact, damaged / c.relativePath)) << c.what;
        EXPECT_EQ(failingPath(damaged, v3), c.relativePath) << c.what;
    }
    // The begin and end iterators come from separate calls, so approvedManifest must return the
    // same container each time.
    EXPECT_EQ(ParakeetWorkerMain::sha256(elsewhere / "parakeet_vocab.json"),
              std::find_if(ModelArtifact::approvedManifest(v3).begin(), ModelArtifact::approvedManifest(v3).end(),
                           [](const ModelArtifact& a) { return a.relativePath == "parakeet_vocab.json"; })
                  ->sha256);
}

TEST(LegacyVocabularyRepair, TheFormerNameWithTheApprovedBytesBecomesThePrivateCurrentFile) {
    TemporaryDirectory tmp;
    const fs::path folder = copyFixtureModel(v3, tmp / "Models");
    // Read before the rename, while the file still has its current name, to serve as the expected
    // content later.
    const std::string approved = platform::testing::readFile(folder / "parakeet_vocab.json");
    fs::rename(folder / "parakeet_vocab.json", folder / "parakeet_v3_vocab.json");
    // These bits are 0644, so the 0600 expected below cannot simply have been carried over from
    // the former file.
    fs::permissions(folder / "parakeet_v3_vocab.json",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // A file already standing under this name must neither block the repair nor remain after it.
    writeFile(folder / ".parakeet_vocab.json.repair", "a leftover");

    ParakeetWorkerMain::repairLegacyVocabularyIfPossible(folder);
    EXPECT_EQ(platform::testing::readFile(folder / "parakeet_vocab.json"), approved);
    EXPECT_EQ(modeOf(folder / "parakeet_vocab.json"), 0600u);
    // The former file keeps its content, so the repair has to copy it rather than move it.
    EXPECT_EQ(platform::testing::readFile(folder / "parakeet_v3_vocab.json"), approved);
    EXPECT_FALSE(fs::exists(folder / ".parakeet_vocab.json.repair"));
    EXPECT_EQ(failingPath(folder, v3), "");
}

TEST(LegacyVocabularyRepair, NothingChangesWithoutAnApprovedFormerFileOrWhenTheCurrentOneIsFine) {
    TemporaryDirectory tmp;
    const fs::path wrongLegacy = copyFixtureModel(v3, tmp / "WrongLegacy");
    fs::remove(wrongLegacy / "parakeet_vocab.json");
    writeFile(wrongLegacy / "parakeet_v3_vocab.json", "[\"other\"]");
    EXPECT_NO_THROW(ParakeetWorkerMain::repairLegacyVocabularyIfPossible(wrongLegacy));
    EXPECT_FALSE(fs::exists(wrongLegacy / "parakeet_vocab.json"));
    EXPECT_EQ(platform::testing::readFile(wrongLegacy / "parakeet_v3_vocab.json"), "[\"other\"]");

    const fs::path intact = copyFixtureModel(v3, tmp / "Intact");
    writeFile(intact / "parakeet_v3_vocab.json", "[\"other\"]");
    // The modification time also reveals a rewrite with identical bytes, which comparing contents
    // would miss.
    const auto before = fs::last_write_time(intact / "parakeet_vocab.json");
    ParakeetWorkerMain::repairLegacyVocabularyIfPossible(intact);
    EXPECT_EQ(fs::last_write_time(intact / "parakeet_vocab.json"), before);
    EXPECT_FALSE(fs::exists(intact / ".parakeet_vocab.json.repair"));
}

TEST(ReadyMarker, TheCurrentMarkerIsWrittenAndTheFormerProductsIsRemoved) {
    TemporaryDirectory tmp;
    const fs::path folder = tmp / "parakeet-tdt-0.6b-v3";
    writeFile(folder / ".tessival-parakeet-v3-int8-ready.json", "{}");
    const auto before = platform::foundation::Date::now();

    ParakeetWorkerMain::writeReadyMarker(folder, v3);
    EXPECT_FALSE(fs::exists(folder / ".tessival-parakeet-v3-int8-ready.json"));
    const auto marker =
        ipc::ParakeetIPCJSON::read<ipc::ParakeetModelReadyMarker>(folder / ".velmora-parakeet-v3-int8-ready.json");
    EXPECT_EQ(marker.modelVariant, v3);
    EXPECT_EQ(marker.korvaneVersion, "0.18.3");
    EXPECT_EQ(marker.modelRepositoryRevision, ipc::modelRepositoryRevision(v3));
    EXPECT_EQ(marker.artifactManifestID, ipc::artifactManifestID(v3));
    // One second of slack tolerates a stored date that lost its fraction: with a start of 1000.7
    // the limit is 999.7, so 1000 passes.
    EXPECT_GE(marker.installedAt.timeIntervalSinceReferenceDate, before.timeIntervalSinceReferenceDate - 1);
    EXPECT_TRUE(marker.matchesRuntimeContract(v3));

    const fs::path ultra = tmp / "parakeet-ultra";
    ParakeetWorkerMain::writeReadyMarker(ultra, ParakeetModelVariant::ultraInt8);
    // Looks the marker up through findInstalled instead of a spelled-out file name, so writer and
    // reader must agree on where it lies.
    EXPECT_TRUE(ipc::ParakeetModelReadyMarker::findInstalled(ultra, ParakeetModelVariant::ultraInt8).has_value());
}

} // namespace
} // namespace velmora::worker
