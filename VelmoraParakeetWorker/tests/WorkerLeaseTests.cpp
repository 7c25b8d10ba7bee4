#include "VelmoraParakeetWorker/WorkerLease.h"

#include "VelmoraParakeetWorker/WorkerMainError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

namespace velmora::worker {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryDirectory;

TEST(WorkerLease, OneFolderOneLockFileWhateverItsSpelling) {
    // The first 12 bytes of SHA-256("/a/m").
    const fs::path expected = "/a/.velmora-parakeet-worker-b4f16ec8462286a29dd7da73.lock";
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
        WorkerLease second(models / "parakeet-tdt-0.6b-v3/");
        FAIL() << "a second lease for the same folder";
    } catch (const WorkerMainError& error) {
        EXPECT_EQ(error.kind(), WorkerMainError::Kind::workerAlreadyRunning);
        EXPECT_STREQ(error.what(), "Für dieses Parakeet-Modell läuft bereits ein Worker.");
    }
    EXPECT_NO_THROW(WorkerLease(models / "parakeet-ultra")) << "another folder has its own lock";

    holder.reset();
    EXPECT_TRUE(fs::exists(lockFile));
    EXPECT_NO_THROW(WorkerLease{folder}) << "free again once released";
}

TEST(WorkerLease, AnUnusableLockFileIsTheSystemsError) {
    TemporaryDirectory tmp;
    const fs::path folder = tmp / "Models" / "m";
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
