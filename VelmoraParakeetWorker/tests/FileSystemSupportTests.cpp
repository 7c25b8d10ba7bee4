/*
 * Checks FileSystemSupport::createDirectories against real folders: the mode of what it makes, the
 * mode of what it finds, and the error when a file stands at the target. Each case works in a
 * temporary directory of its own, and modes are read back with lstat.
 */
#include "VelmoraParakeetWorker/FileSystemSupport.h"

#include "platform/foundation/PosixError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

namespace velmora::worker {
namespace {

namespace fs = std::filesystem;

// Does not follow links. If lstat fails, the zeroed status gives 0, which matches none of the
// expected modes.
unsigned permissionBitsOf(const fs::path& item) {
    struct stat status {};
    ::lstat(item.c_str(), &status);
    return status.st_mode & 07777;
}

// The model folders and everything the worker makes above them hold the
// user's data: no umask opens them to others, and a folder already there
// keeps its mode.
TEST(FileSystemSupport, FoldersItMakesArePrivateWhateverTheUmask) {
    // The masks err in both directions: 000 takes nothing away, while 0277 also takes the owner's
    // write bit, so a plain mkdir with 0700 would end up as 0500.
    for (const mode_t mask : {mode_t{000}, mode_t{002}, mode_t{022}, mode_t{0277}}) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << mask);
        platform::testing::TemporaryDirectory folder;
        fs::create_directory(folder / "shared");
        fs::permissions(folder / "shared", fs::perms(0755));
        // The umask belongs to the whole process, so it is changed just around the call and put
        // back before anything else is created.
        const mode_t previous = ::umask(mask);
        FileSystemSupport::createDirectories(folder / "shared/Velmora/Models/parakeet");
        ::umask(previous);
        EXPECT_EQ(permissionBitsOf(folder / "shared"), 0755u);
        for (const char* made : {"shared/Velmora", "shared/Velmora/Models", "shared/Velmora/Models/parakeet"}) {
            EXPECT_EQ(permissionBitsOf(folder / made), 0700u) << made;
        }
    }
}

TEST(FileSystemSupport, AFileInTheWayIsTheSystemsError) {
    platform::testing::TemporaryDirectory folder;
    std::ofstream(folder / "file") << "x";
    try {
        FileSystemSupport::createDirectories(folder / "file");
        FAIL() << "no error";
    } catch (const platform::foundation::PosixError& error) {
        EXPECT_EQ(error.code(), EEXIST);
    }
}

} // namespace
} // namespace velmora::worker
