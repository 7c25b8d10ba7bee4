/*
 * Exercises CacheFolderLock, a scoped lock held through a file beside the folder, against other
 * threads, a child process, a stop request and a ban on creating files. Each lock lasts until its
 * scope closes, so the inner blocks in the tests decide when it is released.
 */
#include "Korvane/ModelHub/CacheFolderLock.h"
#include "Korvane/Shared/CancellationError.h"
#include "platform/foundation/FileLock.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace fs = std::filesystem;
using korvane::CacheFolderLock;
using platform::testing::TemporaryDirectory;

namespace {

// Whether another process could take the lock file's lock right now.
bool lockedElsewhere(const fs::path& lockFile) {
    // A child process does the asking, since the holding thread could take the lock again. Only
    // exit code 1 means locked; a file that cannot be opened gives 2 and so counts as not locked.
    return platform::testing::runInChild([&] {
               const auto attempt =
                   platform::foundation::FileLock::tryTake(lockFile, platform::foundation::LockTarget::existingFile);
               if (!attempt.opened) return 2;
               return attempt.lock ? 0 : 1;
           }) == 1;
}

} // namespace

TEST(CacheFolderLockTest, TheLockFileLiesBesideTheFolderAndOutlivesIt) {
    EXPECT_EQ(CacheFolderLock::lockFileFor("/models/parakeet-tdt-0.6b-v3"), "/models/.parakeet-tdt-0.6b-v3.lock");
    // A trailing slash must not leave the folder name empty.
    EXPECT_EQ(CacheFolderLock::lockFileFor("/models/ls-eend/ami/"), "/models/ls-eend/.ami.lock");

    TemporaryDirectory tmp;
    // Neither parent exists yet, so taking the lock has to create them.
    const fs::path folder = tmp / "Models" / "nested" / "repo";
    const fs::path lockFile = tmp / "Models" / "nested" / ".repo.lock";
    {
        CacheFolderLock lock(folder);
        EXPECT_TRUE(fs::is_regular_file(lockFile));
        EXPECT_EQ(fs::status(lockFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        // Deleting and remaking the folder, as a repair does, leaves the lock
        // in force.
        fs::create_directories(folder);
        fs::remove_all(folder);
        EXPECT_TRUE(lockedElsewhere(lockFile));
    }
    EXPECT_FALSE(lockedElsewhere(lockFile));
}

TEST(CacheFolderLockTest, TheHoldingThreadMayTakeItAgainWhileOtherThreadsWait) {
    TemporaryDirectory tmp;
    const fs::path folder = tmp / "repo";
    std::atomic<bool> otherHolds{false};
    // Declared outside the block because a future from std::async waits for its thread when
    // destroyed. Inside, it would go before the outer lock and wait forever.
    std::future<void> other;
    {
        CacheFolderLock outer(folder);
        { CacheFolderLock inner(folder); }
        // Still held after the inner release.
        EXPECT_TRUE(lockedElsewhere(tmp / ".repo.lock"));
        other = std::async(std::launch::async, [&] {
            CacheFolderLock lock(folder);
            otherHolds = true;
        });
        // A timeout means the other thread is still blocked in the constructor.
        EXPECT_EQ(other.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        EXPECT_FALSE(otherHolds);
    }
    // Returns once the thread has finished, which needs the outer lock released above.
    other.get();
    EXPECT_TRUE(otherHolds);
}

TEST(CacheFolderLockTest, AWaitEndsWithACancellationWhenStopped) {
    TemporaryDirectory tmp;
    const fs::path folder = tmp / "repo";
    CacheFolderLock held(folder);
    std::stop_source stopper;
    // The held lock lasts to the end of the test, so only the stop request can end this wait.
    auto waiter = std::async(std::launch::async, [&] { CacheFolderLock lock(folder, stopper.get_token()); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    stopper.request_stop();
    // The exception thrown on the waiting thread is stored in the future and rethrown here.
    EXPECT_THROW(waiter.get(), korvane::CancellationError);
}

TEST(CacheFolderLockTest, AFolderWhoseParentIsMissingIsLeftUnlockedWhenNothingMayBeCreated) {
    TemporaryDirectory tmp;
    { CacheFolderLock lock(tmp / "absent" / "repo", {}, false); }
    // With creation off, the constructor neither throws nor makes the parent folder.
    EXPECT_FALSE(fs::exists(tmp / "absent"));
}

TEST(CacheFolderLockTest, WithoutCreationOnlyALockFileThatIsThereIsUsed) {
    TemporaryDirectory tmp;
    fs::create_directories(tmp / "models" / "repo");
    const fs::path lockFile = CacheFolderLock::lockFileFor(tmp / "models" / "repo");
    {
        CacheFolderLock lock(tmp / "models" / "repo", {}, false);
        EXPECT_FALSE(fs::exists(lockFile));
    }
    // Releasing must not create the file either.
    EXPECT_FALSE(fs::exists(lockFile));

    { CacheFolderLock made(tmp / "models" / "repo"); }
    ASSERT_TRUE(fs::exists(lockFile));
    // The file left by the previous lock now exists, so the same arguments that locked nothing
    // before take a real lock.
    CacheFolderLock lock(tmp / "models" / "repo", {}, false);
    EXPECT_TRUE(lockedElsewhere(lockFile));
}
