#include "platform/foundation/FileContents.h"

#include "platform/foundation/PosixError.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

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
        EXPECT_EQ(readRegularFileContents(folder / "a/b/c/file.txt", 64), "text");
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

// Whatever stands under a name counts, a link that points nowhere too, and
// nothing is followed to see it.
TEST(FileContents, AnItemIsThereWhateverItIsAndWhereverItPoints) {
    platform::testing::TemporaryDirectory folder;
    std::ofstream(folder / "file") << "x";
    fs::create_directory(folder / "folder");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_symlink(folder / "missing", folder / "dangling");
    fs::create_symlink("/dev/zero", folder / "device");
    const std::pair<const char*, bool> cases[] = {
        {"file", true},   {"folder", true},   {"fifo", true},        {"dangling", true},
        {"device", true}, {"missing", false}, {"file/below", false}, {"missing/below", false},
    };
    for (const auto& [name, there] : cases) EXPECT_EQ(itemExists(folder / name), there) << name;
}

// What a damaged or hostile folder puts under a file's name: only a
// regular file within the limit is read, and nothing else is waited for or
// read on. Each read runs in a child, so that one that blocks fails its case
// instead of hanging the test.
TEST(FileContents, ABoundedReadTakesRegularFilesWithinTheLimitOnly) {
    using namespace std::chrono_literals;
    platform::testing::TemporaryDirectory folder;
    constexpr std::size_t limit = 16;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        // The content read, or else the error number.
        std::optional<std::string> content;
        int error = 0;
    };
    const auto text = [](std::string bytes) { return [bytes](const fs::path& path) { std::ofstream(path) << bytes; }; };
    const Case cases[] = {
        {"a file", text("{\"id\": 1}"), "{\"id\": 1}"},
        {"an empty file", text(""), ""},
        {"a file of the limit", text(std::string(limit, 'x')), std::string(limit, 'x')},
        {"a file of one byte more", text(std::string(limit + 1, 'x')), std::nullopt, EFBIG},
        {"a sparse file of a terabyte",
         [](const fs::path& path) {
             std::ofstream(path).close();
             fs::resize_file(path, uintmax_t{1} << 40);
         },
         std::nullopt, EFBIG},
        {"a link to a file",
         [&](const fs::path& path) {
             std::ofstream(folder / "target") << "kept";
             fs::create_symlink(folder / "target", path);
         },
         "kept"},
        {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, std::nullopt, EINVAL},
        {"a link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }, std::nullopt,
         EINVAL},
        {"a folder", [](const fs::path& path) { fs::create_directory(path); }, std::nullopt, EISDIR},
        {"nothing", [](const fs::path&) {}, std::nullopt, ENOENT},
    };
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        const fs::path path = folder / ("case-" + std::to_string(index));
        c.make(path);
        const auto outcome = platform::testing::runInChildWithin(10s, [&] {
            // A read that never ends on /dev/zero stops at this in the child.
            if (!platform::testing::capAddressSpaceGrowth(std::size_t{1} << 30)) return 4;
            try {
                const std::string content = readRegularFileContents(path, limit);
                return c.content == content ? 0 : 1;
            } catch (const PosixError& error) {
                return !c.content && error.code() == c.error ? 0 : 2;
            } catch (...) {
                return 3;
            }
        });
        EXPECT_EQ(outcome, 0)
            << "nothing: the read did not end; 1: other content; 2: another error; 3: no PosixError; 4: no memory cap";
    }
}

// Where a peer process writes the file, a link under its name is refused,
// whatever it points at; a regular file is read as ever.
TEST(FileContents, ALinkIsRefusedWhereLinksAreNotFollowed) {
    platform::testing::TemporaryDirectory folder;
    std::ofstream(folder / "target") << "kept";
    fs::create_symlink(folder / "target", folder / "link");
    fs::create_symlink("/dev/zero", folder / "device");
    fs::create_symlink(folder / "missing", folder / "dangling");
    for (const char* name : {"link", "device", "dangling"}) {
        SCOPED_TRACE(name);
        try {
            readRegularFileContents(folder / name, 16, SymbolicLinks::refuse);
            ADD_FAILURE() << "a link was followed";
        } catch (const PosixError& error) {
            EXPECT_EQ(error.code(), ELOOP);
        }
    }
    EXPECT_EQ(readRegularFileContents(folder / "target", 16, SymbolicLinks::refuse), "kept");
    EXPECT_EQ(readRegularFileContents(folder / "link", 16), "kept");
}

// Opening a FIFO for reading, even without waiting, releases a writer that
// waits for a reader: a writer that stays blocked shows that nothing opened
// it. The same holds for a device, which is refused before it is opened.
TEST(FileContents, NothingThatIsNoRegularFileIsOpened) {
    using namespace std::chrono_literals;
    platform::testing::TemporaryDirectory folder;
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, folder / "link");
    for (const fs::path& name : {fifo, folder / "link"}) {
        SCOPED_TRACE(name.filename().string());
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            ::_exit(fd >= 0 ? 0 : 1);
        }
        // The writer is in its open before the read looks.
        for (int i = 0; i < 200 && platform::testing::processState(writer) != 'S'; ++i) std::this_thread::sleep_for(5ms);
        struct stat status {};
        EXPECT_THROW(::close(openRegularFile(name, status)), PosixError);
        EXPECT_THROW(readRegularFileContents(name, 16), PosixError);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(platform::testing::processState(writer), 'S') << "the FIFO was opened";
        // Release the writer.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int waited = 0;
        ::waitpid(writer, &waited, 0);
        if (reader >= 0) ::close(reader);
    }
}

} // namespace
} // namespace platform::foundation
