#include "platform/foundation/FileLock.h"

#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What can stand under a lock's name, and what a try at the lock makes of
// it. Each try runs in a child within a time limit, so that one that waits
// (on a FIFO, on another holder) fails its case instead of hanging the test;
// the child's descriptor is its own, so a lock the test holds excludes it.
TEST(FileLock, OnlyTheItemAskedForIsLockedAndNothingIsWaitedFor) {
    enum class Expect { taken, heldElsewhere, refused };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        LockTarget target;
        Expect expect;
        int error = 0;
        bool unprivileged = false;
        // Giving an item to another user takes root.
        bool needsRoot = false;
    };
    const auto anotherUsers = [](const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0); };
    platform::testing::TemporaryDirectory folder;
    const auto file = [](const fs::path& path) { std::ofstream(path) << "x"; };
    std::vector<FileLock> held;
    const Case cases[] = {
        {"a missing file", [](const fs::path&) {}, LockTarget::file, Expect::taken},
        {"a file", file, LockTarget::file, Expect::taken},
        {"a file that is there", file, LockTarget::existingFile, Expect::taken},
        {"a missing file that is not to be made", [](const fs::path&) {}, LockTarget::existingFile, Expect::refused,
         ENOENT},
        {"a file another holds",
         [&](const fs::path& path) { held.push_back(std::move(*FileLock::tryTake(path, LockTarget::file).lock)); },
         LockTarget::file, Expect::heldElsewhere, EWOULDBLOCK},
        {"a link to a file",
         [&](const fs::path& path) {
             file(folder / "target");
             fs::create_symlink(folder / "target", path);
         },
         LockTarget::file, Expect::refused, ELOOP},
        {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, LockTarget::file,
         Expect::refused, EINVAL},
        {"a link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
         LockTarget::existingFile, Expect::refused, ELOOP},
        {"a folder where a file belongs", [](const fs::path& path) { fs::create_directory(path); }, LockTarget::file,
         Expect::refused, EISDIR},
        {"a folder", [](const fs::path& path) { fs::create_directory(path); }, LockTarget::folder, Expect::taken},
        {"a link to a folder", [&](const fs::path& path) { fs::create_directory_symlink(folder.path(), path); },
         LockTarget::folder, Expect::refused, ENOTDIR},
        // Root's file, which the user may read but not write.
        {"a file the user may not write",
         [&](const fs::path& path) {
             file(path);
             fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                       fs::perms::others_read);
         },
         LockTarget::file, Expect::taken, 0, true},
        // Where only the user's own file will do, whatever else stands
        // there is made anew, and nothing of anyone else's is locked.
        {"the user's own file", file, LockTarget::ownFile, Expect::taken},
        {"another user's file",
         [&](const fs::path& path) {
             file(path);
             anotherUsers(path);
         },
         LockTarget::ownFile, Expect::taken, 0, false, true},
        {"another user's file that another holds",
         [&](const fs::path& path) {
             held.push_back(std::move(*FileLock::tryTake(path, LockTarget::file).lock));
             anotherUsers(path);
         },
         LockTarget::ownFile, Expect::taken, 0, false, true},
        {"a second name of a file elsewhere",
         [&](const fs::path& path) {
             file(folder / "elsewhere");
             fs::create_hard_link(folder / "elsewhere", path);
         },
         LockTarget::ownFile, Expect::taken},
        {"a link where the user's own file belongs",
         [&](const fs::path& path) {
             file(folder / "linked");
             fs::create_symlink(folder / "linked", path);
         },
         LockTarget::ownFile, Expect::taken},
        {"a FIFO where the user's own file belongs",
         [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }, LockTarget::ownFile, Expect::taken},
        {"an empty folder where the user's own file belongs", [](const fs::path& path) { fs::create_directory(path); },
         LockTarget::ownFile, Expect::taken},
        {"a folder with something in it where the user's own file belongs",
         [&](const fs::path& path) {
             fs::create_directory(path);
             file(path / "inside");
         },
         LockTarget::ownFile, Expect::refused, ENOTEMPTY},
    };
    // The unprivileged user reaches the files.
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        const fs::path path = folder / ("case-" + std::to_string(index));
        c.make(path);
        const auto attempt = [&] {
            const FileLockAttempt made = FileLock::tryTake(path, c.target);
            switch (c.expect) {
            case Expect::taken:
                return made.lock && made.opened && made.error == 0 ? 0 : 1;
            case Expect::heldElsewhere:
                return !made.lock && made.opened && made.heldElsewhere() ? 0 : 1;
            case Expect::refused:
                return !made.lock && !made.opened && made.error == c.error ? 0 : 1;
            }
            return 1;
        };
        const auto outcome = platform::testing::runInChildWithin(
            10s, [&] { return c.unprivileged ? platform::testing::runAsUnprivilegedUser(attempt) : attempt(); });
        EXPECT_EQ(outcome, 0) << "nothing: the try did not end";
        if (c.expect == Expect::taken && c.target == LockTarget::file && !c.unprivileged) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        }
        if (c.expect == Expect::taken && c.target == LockTarget::ownFile) {
            struct stat status {};
            ASSERT_EQ(::lstat(path.c_str(), &status), 0);
            EXPECT_TRUE(S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && status.st_nlink == 1)
                << "the lock is not the user's own file";
            EXPECT_EQ(status.st_mode & 07777, 0600u);
        }
        if (c.error == ENOENT) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        }
    }
    // A lock made by the try is private to the user.
    EXPECT_EQ(fs::status(folder / "case-0").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// The lock lasts as long as its holder: another try is refused while it
// lives, in this process as in another, and succeeds once it is gone,
// whether released or ended with its process.
TEST(FileLock, AHolderExcludesEveryOtherUntilItLetsGoOrEnds) {
    platform::testing::TemporaryDirectory folder;
    const fs::path path = folder / "instance.lock";
    const auto othersTake = [&] {
        return platform::testing::runInChild([&] { return FileLock::tryTake(path, LockTarget::file).lock ? 1 : 0; });
    };

    auto first = FileLock::tryTake(path, LockTarget::file);
    ASSERT_TRUE(first.lock);
    EXPECT_TRUE(FileLock::tryTake(path, LockTarget::file).heldElsewhere());
    EXPECT_EQ(othersTake(), 0);
    FileLock moved = std::move(*first.lock);
    first.lock.reset();
    EXPECT_EQ(othersTake(), 0) << "a moved lock is still held";
    { FileLock gone = std::move(moved); }
    EXPECT_EQ(othersTake(), 1);

    // A child that takes it and ends without letting go leaves it free.
    EXPECT_EQ(platform::testing::runInChild([&] {
                  auto taken = FileLock::tryTake(path, LockTarget::file);
                  if (!taken.lock) return 1;
                  ::_exit(0);
              }),
              0);
    EXPECT_TRUE(FileLock::tryTake(path, LockTarget::file).lock);
}

} // namespace
} // namespace platform::foundation
