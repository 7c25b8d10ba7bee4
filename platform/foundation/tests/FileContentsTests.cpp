#include "platform/foundation/FileContents.h"

#include "platform/foundation/PosixError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;

fs::perms modeOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::all;
}

TEST(FileContents, FoldersAndFilesArePrivateWhateverTheUmask) {
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        platform::testing::TemporaryDirectory folder;
        const mode_t previous = ::umask(mask);
        createPrivateDirectories(folder / "a/b");
        writeFileAtomically("text", folder / "a/b/c/file.txt");
        ::umask(previous);
        for (const char* made : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(folder / made), fs::perms::owner_all) << made;
        EXPECT_EQ(modeOf(folder / "a/b/c/file.txt"), fs::perms::owner_read | fs::perms::owner_write) << mask;
        EXPECT_EQ(readFileContents(folder / "a/b/c/file.txt"), "text");
    }
}

TEST(FileContents, CreatingFoldersLeavesExistingOnesAloneAndRefusesAFileInTheWay) {
    platform::testing::TemporaryDirectory folder;
    fs::create_directory(folder / "open");
    fs::permissions(folder / "open", fs::perms::all);
    createPrivateDirectories(folder / "open");
    EXPECT_EQ(modeOf(folder / "open"), fs::perms::all);

    std::ofstream(folder / "file") << "x";
    try {
        createPrivateDirectories(folder / "file/sub");
        FAIL() << "a file stands in the way";
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), ENOTDIR);
    }
}

} // namespace
} // namespace platform::foundation
