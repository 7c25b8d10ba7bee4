/*
 * Checks what resetScratchDirectory leaves behind, working on real files below a temporary
 * directory. Two tests expect an empty folder with mode 0700, whether or not it existed before.
 * The third hands in a symlink and a plain file, and expects a WorkerMainError with everything
 * behind the link still in place.
 */
#include "VelmoraParakeetWorker/ParakeetWorkerMain.h"

#include "VelmoraParakeetWorker/WorkerMainError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace velmora::worker {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryDirectory;

// Parents come first because an ofstream creates no folders. The stream is a temporary, so the
// file is written and closed when the statement ends.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

unsigned modeOf(const fs::path& item) {
    // lstat reports on the item itself, so a symlink would give its own mode rather than its
    // target's.
    struct stat status {};
    ::lstat(item.c_str(), &status);
    return status.st_mode & 07777;
}

TEST(ResetScratchDirectory, EmptiesHiddenAndNestedItemsAndLeavesMode0700) {
    TemporaryDirectory tmp;
    const fs::path scratch = tmp / "Scratch";
    touch(scratch / "plain.wav");
    touch(scratch / ".hidden");
    touch(scratch / "nested" / "deeper" / ".file");
    fs::create_directories(scratch / ".hidden-folder");
    // The link dangles until the next line creates its target.
    fs::create_symlink(tmp / "outside", scratch / "link");
    touch(tmp / "outside" / "keep");
    // Sets 0744, so the 0700 expected below has to come from the call itself.
    fs::permissions(scratch, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

    ParakeetWorkerMain::resetScratchDirectory(scratch);
    EXPECT_TRUE(fs::is_empty(scratch));
    EXPECT_EQ(modeOf(scratch), 0700u);
    EXPECT_TRUE(fs::exists(tmp / "outside" / "keep")) << "a link inside is removed, not followed";
}

TEST(ResetScratchDirectory, AMissingFolderIsCreated) {
    TemporaryDirectory tmp;
    const fs::path scratch = tmp / "session" / "Scratch";
    ParakeetWorkerMain::resetScratchDirectory(scratch);
    EXPECT_TRUE(fs::is_directory(scratch));
    EXPECT_EQ(modeOf(scratch), 0700u);
}

TEST(ResetScratchDirectory, RefusesAnythingButARealFolderAndDeletesNothing) {
    TemporaryDirectory tmp;
    touch(tmp / "target" / "keep");
    touch(tmp / "target" / ".keep");
    fs::create_directory_symlink(tmp / "target", tmp / "LinkedScratch");
    touch(tmp / "FileScratch");

    for (const fs::path& scratch : {tmp / "LinkedScratch", tmp / "FileScratch"}) {
        try {
            ParakeetWorkerMain::resetScratchDirectory(scratch);
            // FAIL returns from the test instead of throwing, so the handler below cannot swallow
            // it.
            FAIL() << scratch;
        } catch (const WorkerMainError& error) {
            EXPECT_EQ(error.kind(), WorkerMainError::Kind::scratchCleanup);
            EXPECT_EQ(error.localizedDescription(),
                      "Temporäre Transkriptionsdaten konnten nicht sicher entfernt werden: " + scratch.string());
        }
    }
    EXPECT_TRUE(fs::exists(tmp / "target" / "keep"));
    EXPECT_TRUE(fs::exists(tmp / "target" / ".keep"));
    EXPECT_TRUE(fs::is_symlink(tmp / "LinkedScratch"));
}

} // namespace
} // namespace velmora::worker
