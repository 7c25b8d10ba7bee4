#include "VelmoraParakeetWorker/WorkerLease.h"

#include "VelmoraParakeetWorker/WorkerMainError.h"
#include "platform/testing/FileLockControl.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace velmora::worker {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryDirectory;

TEST(WorkerLease, OneFolderOneLockFileWhateverItsSpelling) {
    // The first 12 bytes of SHA-256("/a/m").
    const fs::path expected = "/a/.velmora-parakeet-worker-b4f16ec8462286a29dd7da73.lock";
    // Each spelling comes down to /a/m once dot segments and trailing slashes are resolved. If the
    // name followed the raw text, two workers could hold the same model under different lock
    // files.
    for (const char* spelling : {"/a/m", "/a/m/", "/a/m//", "/a/./m", "/a/x/../m", "/a/m/."})
        EXPECT_EQ(WorkerLease::lockFileURL(spelling), expected) << spelling;
    EXPECT_EQ(WorkerLease::lockFileURL("/a/n"), "/a/.velmora-parakeet-worker-be8b87871aa840224e1d7b40.lock");
}

TEST(WorkerLease, OneHolderAtATimeAndTheLockFileStays) {
    TemporaryDirectory tmp;
    const fs::path models = tmp / "deeper" / "Models";
    const fs::path folder = models / "parakeet-tdt-0.6b-v3";
    const fs::path lockFile = WorkerLease::lockFileURL(folder);

    auto holder = std::make_unique<WorkerLease>(folder);
    struct stat status {};
    ASSERT_EQ(::stat(lockFile.c_str(), &status), 0) << "the parent folder is created for the lock file";
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    // Another open of the same file is another holder, as another process would be.
    try {
        // The trailing slash also proves that the constructor, not just lockFileURL, treats both
        // spellings as one folder.
        WorkerLease second(models / "parakeet-tdt-0.6b-v3/");
        FAIL() << "a second lease for the same folder";
    } catch (const WorkerMainError& error) {
        EXPECT_EQ(error.kind(), WorkerMainError::Kind::workerAlreadyRunning);
        EXPECT_STREQ(error.what(), "Für dieses Parakeet-Modell läuft bereits ein Worker.");
    }
    // The temporary lease ends with this statement, while holder keeps the first folder locked
    // throughout.
    EXPECT_NO_THROW(WorkerLease(models / "parakeet-ultra")) << "another folder has its own lock";

    holder.reset();
    EXPECT_TRUE(fs::exists(lockFile));
    EXPECT_NO_THROW(WorkerLease{folder}) << "free again once released";
}

// A model folder on a drive that keeps no locks is no sign of another
// worker: the lease is held in the runtime folders instead, where a second
// worker of this machine still meets it. Only a holder is "already running".
TEST(WorkerLease, ADriveWithoutLocksLeasesInTheRuntimeFolderAndOnlyAHolderRefuses) {
    platform::testing::ScopedFileLockControl control;
    TemporaryDirectory tmp;
    const fs::path models = tmp / "home" / "Models";
    const fs::path folder = models / "parakeet-tdt-0.6b-v3";
    const std::vector<fs::path> standIns = {tmp / "run" / "velmora", tmp / "system-run" / "velmora"};
    const struct {
        const char* name;
        int error;
        bool leased;
    } cases[] = {
        {"another worker holds the folder", EWOULDBLOCK, false},
        {"a network file system without a lock service", ENOLCK, true},
        {"a file system that does not know the call", EINVAL, true},
        {"a file system that refuses the operation", EOPNOTSUPP, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::FileLockControl::refuseEach(c.error, models);
        if (!c.leased) {
            try {
                WorkerLease lease(folder, standIns);
                FAIL() << "a lease beside the holder";
            } catch (const WorkerMainError& error) {
                EXPECT_EQ(error.kind(), WorkerMainError::Kind::workerAlreadyRunning);
            }
            continue;
        }
        auto lease = std::make_unique<WorkerLease>(folder, standIns);
        EXPECT_TRUE(lease->isStandIn());
        for (const fs::path& standIn : standIns) EXPECT_FALSE(fs::is_empty(standIn)) << standIn;
        try {
            // The second worker knows only the last folder. It is refused only if the first lease
            // locked that one as well, so workers that see different sets of runtime folders still
            // meet when the sets overlap.
            WorkerLease second(folder, {standIns.back()});
            FAIL() << "a second worker beside the first";
        } catch (const WorkerMainError& error) {
            EXPECT_EQ(error.kind(), WorkerMainError::Kind::workerAlreadyRunning);
        }
        lease.reset();
        EXPECT_NO_THROW(WorkerLease(folder, standIns)) << "free again once released";
    }
    platform::testing::FileLockControl::reset();
    EXPECT_FALSE(WorkerLease(folder, standIns).isStandIn()) << "a drive that locks holds the lease itself";
}

TEST(WorkerLease, AnUnusableLockFileIsTheSystemsError) {
    TemporaryDirectory tmp;
    const fs::path folder = tmp / "Models" / "m";
    // Puts a folder where the lock file belongs. Opening a folder for writing fails with EISDIR
    // even for root, so the result does not depend on who runs the test.
    fs::create_directories(WorkerLease::lockFileURL(folder));
    try {
        WorkerLease lease(folder);
        FAIL() << "a folder in place of the lock file";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EISDIR);
    }
}

} // namespace
} // namespace velmora::worker
