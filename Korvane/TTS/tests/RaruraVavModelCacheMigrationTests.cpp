/*
 * Tests how stale CoreML bundles in a local model folder are found, set aside as backups and
 * replaced from a hub, and how the old ones come back when a step fails. The fixture points
 * downloads at a loopback hub and keeps the models in a temporary root, so a test prepares the
 * disk and the hub, runs the repair, then reads both. File contents act as evidence: text starting
 * with "old" was on disk before the repair, text starting with "data" came from the hub. The hub's
 * request log shows whether a download was attempted at all.
 */
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/RaruraVav/Assets/RaruraVavModelCacheMigration.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/tests/RaruraVavTestSupport.h"
#include "platform/log/testing/JournalCapture.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Compatibility = RaruraVavModelCompatibility;
using platform::testing::LoopbackHub;
using platform::testing::readFile;
using platform::testing::writeFile;
using testing::kokoro::marked;
using testing::kokoro::repository;

// Program text without the flexible-shape mark. It stands for a stale bundle on disk and, in one
// test, for a hub that still serves stale programs.
const std::string unmarked = "program(1.0)\nfunc main() {}";

// A Kokoro repository folder in a temporary models root, and a loopback hub
// that serves the english model set with bundles as `served` says.
class RaruraVavModelCacheMigration : public ::testing::Test {
protected:
    // The registry address must be set before any repair runs, or the download would not go to the
    // loopback hub. Offline mode is set through a static call rather than on a fixture object, so
    // it is put into a known state here.
    void SetUp() override {
        environment.set("REGISTRY_URL", hub.baseURL());
        environment.unset("HF_TOKEN");
        environment.unset("HUGGING_FACE_HUB_TOKEN");
        ModelHub::setOfflineMode(false);
        serve(marked);
    }

    // Can be called again after SetUp: the same paths are put once more, and the later program
    // text is the one the test relies on.
    void serve(const std::string& program) {
        for (const auto& name : ModelNames::RaruraVav::requiredCoreMLModels()) {
            hub.putFile(repository, "main", "ANE/" + name + "/model.mil", {program});
            hub.putFile(repository, "main", "ANE/" + name + "/coremldata.bin", {"data " + name});
        }
        hub.putFile(repository, "main", "ANE/vocab.json", {R"({"a":1})"});
        hub.putFile(repository, "main", "ANE/af_heart.bin", {std::string(522240, '\0')});
    }

    fs::path repoDirectory() const { return root.path() / "kokoro-82m-coreml" / "ANE"; }
    // Passing nullopt leaves model.mil out, which gives a bundle folder that exists but has no
    // program to inspect.
    void bundle(const std::string& name, const std::optional<std::string>& program) {
        fs::create_directories(repoDirectory() / name);
        writeFile(repoDirectory() / name / "coremldata.bin", "old " + name);
        if (program) writeFile(repoDirectory() / name / "model.mil", *program);
    }
    void repair() {
        RaruraVavModelCacheMigrationCoordinator::shared().repairIfNeeded(Repo::raruraVav, root.path(), repoDirectory());
    }
    // Counts only requests with /resolve/ in their path, so other traffic to the hub does not pass
    // for a file download.
    std::size_t fileRequests() const {
        std::size_t count = 0;
        for (const auto& request : hub.requests())
            if (request.path.find("/resolve/") != std::string::npos) ++count;
        return count;
    }
    // The repository folder must exist, because directory_iterator throws on a missing one.
    std::vector<std::string> backups() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(repoDirectory()))
            if (entry.path().filename().string().ends_with(".pre-flexible-shape-migration"))
                found.push_back(entry.path().filename().string());
        return found;
    }

    // Members are destroyed in reverse order, so the environment object that was given the hub's
    // address goes before the hub itself.
    LoopbackHub hub;
    platform::testing::ScopedEnvironment environment;
    platform::testing::TemporaryDirectory root;
};

TEST_F(RaruraVavModelCacheMigration, RecognisesStaleBundles) {
    fs::create_directories(repoDirectory());
    std::set<std::string> names = {"A.mlmodelc", "B.mlmodelc", "C.mlmodelc", "D.mlmodelc"};
    // Names with no folder on disk are not stale; there is nothing to migrate.
    EXPECT_TRUE(Compatibility::existingBundlesRequiringMigration(repoDirectory(), names).empty());

    // The bundles are created out of order on purpose: the expected list is sorted by name, not by
    // creation.
    bundle("D.mlmodelc", unmarked);
    bundle("B.mlmodelc", std::nullopt);                    // no program file
    // With 4096 filler bytes in front, a check that read only the first 4 KiB would miss the mark
    // and report C as stale.
    bundle("C.mlmodelc", std::string(4096, 'x') + marked); // mark in the last bytes
    bundle("A.mlmodelc", "[FlexibleShapeInformation  =");  // near miss
    EXPECT_EQ(Compatibility::existingBundlesRequiringMigration(repoDirectory(), names),
              (std::vector<std::string>{"A.mlmodelc", "B.mlmodelc", "D.mlmodelc"}));
}

TEST_F(RaruraVavModelCacheMigration, FolderWithoutBundlesOrWithCurrentOnesIsLeftAlone) {
    fs::create_directories(repoDirectory());
    repair();
    for (const auto& name : ModelNames::RaruraVav::requiredCoreMLModels()) bundle(name, marked);
    repair();
    // Covers both repairs above, the one on an empty folder and the one with the full marked set.
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(RaruraVavModelCacheMigration, StaleBundlesAreReplacedAndBackupsDeleted) {
    // One bundle has a program without the mark and the other has no program at all; both count as
    // stale.
    bundle("KokoroAlbert.mlmodelc", unmarked);
    bundle("KokoroTail_v2.mlmodelc", std::nullopt);
    repair();
    EXPECT_EQ(readFile(repoDirectory() / "KokoroAlbert.mlmodelc" / "model.mil"), marked);
    EXPECT_EQ(readFile(repoDirectory() / "KokoroTail_v2.mlmodelc" / "coremldata.bin"), "data KokoroTail_v2.mlmodelc");
    EXPECT_TRUE(backups().empty());
    EXPECT_GT(fileRequests(), 0u);
}

TEST_F(RaruraVavModelCacheMigration, DownloadStillWithoutMarkRestoresBothBundles) {
    // The download itself succeeds here, so the failure has to come from checking the fetched
    // bundles afterwards.
    serve(unmarked);
    bundle("KokoroAlbert.mlmodelc", unmarked);
    bundle("KokoroVocoder.mlmodelc", "old vocoder");
    try {
        repair();
        // ADD_FAILURE records the failure without leaving the test, so the checks on the restored
        // files still run.
        ADD_FAILURE() << "the repair succeeded";
    } catch (const RaruraVavError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "RaruraVav download failed: Replacement bundles still lack FlexibleShapeInformation: "
                  "KokoroAlbert.mlmodelc, KokoroVocoder.mlmodelc");
    }
    // The old and the served model.mil are identical for this bundle, so only coremldata.bin can
    // show that the old copy returned. The vocoder has its own program text and can be checked
    // directly.
    EXPECT_EQ(readFile(repoDirectory() / "KokoroAlbert.mlmodelc" / "coremldata.bin"), "old KokoroAlbert.mlmodelc");
    EXPECT_EQ(readFile(repoDirectory() / "KokoroVocoder.mlmodelc" / "model.mil"), "old vocoder");
    EXPECT_TRUE(backups().empty());
}

TEST_F(RaruraVavModelCacheMigration, FailedSecondMoveMovesTheFirstBackWithoutDownload) {
    // A backup name longer than the file system allows makes the second move fail.
    const std::string longName = "B" + std::string(230, 'x') + ".mlmodelc";
    // A sorts before B, so its move comes first and succeeds. The long name has 1 + 230 + 9 = 240
    // characters, and the 29-character backup suffix brings it to 269, above the usual limit of
    // 255, while the bundle itself can still be created.
    bundle("A.mlmodelc", unmarked);
    bundle(longName, unmarked);
    try {
        RaruraVavModelCacheMigrationCoordinator::shared().repairIfNeeded(Repo::raruraVav, root.path(), repoDirectory(),
                                                                         {"A.mlmodelc", longName}, {});
        ADD_FAILURE() << "the repair succeeded";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::filename_too_long);
    }
    EXPECT_EQ(readFile(repoDirectory() / "A.mlmodelc" / "model.mil"), unmarked);
    EXPECT_TRUE(fs::exists(repoDirectory() / longName));
    EXPECT_TRUE(backups().empty());
    // No request at all means the moves are finished before downloading begins, and a failed move
    // ends the repair there.
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(RaruraVavModelCacheMigration, FailedDownloadPutsBackupsBack) {
    // Ten faults are queued so that a few retries would still meet a 404 instead of reaching the
    // good file.
    hub.scriptFaults(LoopbackHub::resolvePath(repository, "main", "ANE/KokoroAlbert.mlmodelc/model.mil"),
                     std::vector<platform::testing::HubFault>(10, platform::testing::HubFault::status(404)));
    bundle("KokoroAlbert.mlmodelc", unmarked);
    EXPECT_ANY_THROW(repair());
    EXPECT_EQ(readFile(repoDirectory() / "KokoroAlbert.mlmodelc" / "model.mil"), unmarked);
    EXPECT_TRUE(backups().empty());
}

TEST_F(RaruraVavModelCacheMigration, LeftoverBackupBesideMarkedBundleIsDeleted) {
    bundle("KokoroAlbert.mlmodelc", marked);
    // The state left when a repair stops after the new bundle is in place but before its backup is
    // removed. The marked bundle wins and the backup must not overwrite it.
    writeFile(Compatibility::backupPath(repoDirectory(), "KokoroAlbert.mlmodelc") / "model.mil", unmarked);
    repair();
    EXPECT_EQ(readFile(repoDirectory() / "KokoroAlbert.mlmodelc" / "model.mil"), marked);
    EXPECT_TRUE(backups().empty());
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(RaruraVavModelCacheMigration, LoneBackupIsRecoveredThenMigrated) {
    // Only the backup exists, as after a stop between the move and the download. It is moved back
    // first, then found to lack the mark and replaced like any stale bundle.
    writeFile(Compatibility::backupPath(repoDirectory(), "KokoroNoise_v2.mlmodelc") / "model.mil", unmarked);
    repair();
    EXPECT_EQ(readFile(repoDirectory() / "KokoroNoise_v2.mlmodelc" / "model.mil"), marked);
    EXPECT_TRUE(backups().empty());
    EXPECT_GT(fileRequests(), 0u);
}

TEST_F(RaruraVavModelCacheMigration, OverlappingRepairsOfOneFolderBothSucceed) {
    bundle("KokoroAlbert.mlmodelc", unmarked);
    bundle("KokoroVocoder.mlmodelc", unmarked);
    // The first repair's fetch of the program file waits until the second
    // repair has had time to start; without serialising, the second would
    // move the first one's backups back.
    const std::string held = LoopbackHub::resolvePath(repository, "main", "ANE/KokoroAlbert.mlmodelc/model.mil");
    hub.watchRequests(held, platform::testing::HubHold{0, held, 2, std::chrono::milliseconds(1500)});
    std::exception_ptr failure;
    std::thread second([&] {
        // Once the hub has seen this request, the first repair has already moved its bundles to
        // backups, which is the moment when a second repair could do damage.
        hub.waitForRequests(held, 1);
        try {
            repair();
        } catch (...) {
            // An exception leaving a thread function would terminate the process, so it is kept
            // and checked on the main thread.
            failure = std::current_exception();
        }
    });
    EXPECT_NO_THROW(repair());
    // The join must come before failure is read, since the other thread writes it without a lock.
    second.join();
    EXPECT_FALSE(failure);
    EXPECT_EQ(readFile(repoDirectory() / "KokoroAlbert.mlmodelc" / "model.mil"), marked);
    EXPECT_EQ(readFile(repoDirectory() / "KokoroVocoder.mlmodelc" / "model.mil"), marked);
    EXPECT_TRUE(backups().empty());
}

TEST_F(RaruraVavModelCacheMigration, LogsRecoveryAndMigrationButNothingWhenCurrent) {
    // Keeps only the migration's own log category, so messages from the download code do not
    // disturb the exact comparisons below.
    auto messages = [](const platform::log::testing::JournalCapture& capture) {
        std::vector<std::string> found;
        for (auto entry : capture.entries)
            if (entry["LOG_CATEGORY"] == "RaruraVavModelCacheMigration") found.push_back(entry["MESSAGE"]);
        return found;
    };
    fs::create_directories(repoDirectory());
    auto quiet = platform::log::testing::captureJournal([&] { repair(); });
    if (!quiet) GTEST_SKIP() << "no private mount namespace for a journal socket";
    EXPECT_TRUE(messages(*quiet).empty());

    writeFile(Compatibility::backupPath(repoDirectory(), "KokoroNoise_v2.mlmodelc") / "model.mil", unmarked);
    auto recovered = platform::log::testing::captureJournal([&] { repair(); });
    // An assertion, not an expectation, because the next statement dereferences the capture.
    ASSERT_TRUE(recovered);
    // The whole list is compared, so order matters and an extra message fails the test: recovery
    // is logged before the replacement it leads to, and completion comes last.
    EXPECT_EQ(messages(*recovered),
              (std::vector<std::string>{
                  "Recovered interrupted Kokoro ANE cache migration for KokoroNoise_v2.mlmodelc",
                  "Replacing legacy Kokoro ANE bundles without OS 27 flexible-shape metadata: KokoroNoise_v2.mlmodelc",
                  "Kokoro ANE flexible-shape cache migration completed"}));
}

} // namespace
} // namespace korvane
