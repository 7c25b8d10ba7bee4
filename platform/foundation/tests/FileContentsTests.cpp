#include "platform/foundation/FileContents.h"

#include "platform/foundation/PosixError.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;

fs::perms modeOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::all;
}

TEST(FileContents, FoldersAndFilesArePrivateWhateverTheUmask) {
    for (mode_t mask : {mode_t{0}, mode_t{002}, mode_t{022}, mode_t{0277}}) {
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

// The write calls this thread has made so far; nothing where the kernel
// keeps no count.
std::optional<long long> writeCallsOfThisThread() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "syscw:") return value;
    }
    return std::nullopt;
}

// Room reserved on a drive that cannot allocate is written in one go: the
// C library's own fallback writes a byte a block, hundreds of writes to a
// drive that may answer each slowly.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitizerChecksWrite = true;
#else
constexpr bool sanitizerChecksWrite = false;
#endif

TEST(FileContents, ReservedRoomIsThereWhetherOrNotTheDriveAllocatesAndTakesAtMostOneWrite) {
    constexpr off_t length = off_t{1} << 20;
    struct Case {
        const char* name;
        SpaceAllocation allocate;
        int error; // what the reservation throws, 0 for none
    };
    const Case cases[] = {
        {"the drive's own allocation", {}, 0},
        {"a drive that cannot allocate", [](int, off_t) { return EOPNOTSUPP; }, 0},
        {"a drive without that much room", [](int, off_t) { return ENOSPC; }, ENOSPC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TemporaryDirectory folder;
        const fs::path file = folder / "reserve";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::optional<long long> writesBefore = writeCallsOfThisThread();
        int thrown = 0;
        try {
            reserveFileSpace(fd, length, c.allocate);
        } catch (const PosixError& error) {
            thrown = error.code();
        }
        const std::optional<long long> writesAfter = writeCallsOfThisThread();
        ::close(fd);
        EXPECT_EQ(thrown, c.error);
        // A sanitizer's type checks write to a pipe of their own.
        if (writesBefore && writesAfter && !sanitizerChecksWrite) {
            EXPECT_LE(*writesAfter - *writesBefore, c.error == 0 ? 1 : 0);
        }
        if (c.error != 0) continue;
        EXPECT_EQ(fs::file_size(file), static_cast<std::uintmax_t>(length));
        const std::string content = readRegularFileContents(file, length);
        EXPECT_EQ(content.find_first_not_of('\0'), std::string::npos);
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        // Real blocks, not a hole a later write would still have to find room for.
        EXPECT_GE(static_cast<off_t>(status.st_blocks) * 512, length);
    }
}

// A folder already there, or a link to one, is left as it is; anything
// else in the way is refused as no folder, a link that leads nowhere too
// (the name exists, so making the folder fails, and nothing is a folder
// behind it).
TEST(FileContents, CreatingFoldersLeavesExistingOnesAloneAndRefusesAnythingElseInTheWay) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        const char* folder;
        int error; // 0: made or left alone
    };
    const Case cases[] = {
        {"a folder there, open to all",
         [](const fs::path& root) {
             fs::create_directory(root / "open");
             fs::permissions(root / "open", fs::perms::all);
         },
         "open", 0},
        {"a link to a folder",
         [](const fs::path& root) {
             fs::create_directory(root / "real");
             fs::create_directory_symlink(root / "real", root / "link");
         },
         "link/sub", 0},
        {"a file in the folder's place", [](const fs::path& root) { std::ofstream(root / "file") << "x"; }, "file",
         ENOTDIR},
        {"a file in a parent's place", [](const fs::path& root) { std::ofstream(root / "file") << "x"; }, "file/sub",
         ENOTDIR},
        {"a link that leads nowhere",
         [](const fs::path& root) { fs::create_symlink(root / "gone", root / "dangling"); }, "dangling", ENOTDIR},
        {"a link that leads nowhere as a parent",
         [](const fs::path& root) { fs::create_symlink(root / "gone", root / "dangling"); }, "dangling/sub", ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::TemporaryDirectory folder;
        c.prepare(folder.path());
        int error = 0;
        try {
            createPrivateDirectories(folder / c.folder);
        } catch (const PosixError& failure) {
            error = failure.code();
        }
        EXPECT_EQ(error, c.error) << std::strerror(error);
        if (c.error == 0) {
            EXPECT_TRUE(fs::is_directory(folder / c.folder));
        }
    }
    platform::testing::TemporaryDirectory folder;
    fs::create_directory(folder / "open");
    fs::permissions(folder / "open", fs::perms::all);
    createPrivateDirectories(folder / "open/made");
    EXPECT_EQ(modeOf(folder / "open"), fs::perms::all);
    EXPECT_EQ(modeOf(folder / "open/made"), fs::perms::owner_all);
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

// A file can hold more than its size said at its opening: one that grows
// while it is read, or a kernel file, whose size says 0 whatever it holds.
// The read stops a byte past the limit, not at the end of the file: here the
// page entries of the reader's whole address space, hundreds of gigabytes
// (read in whole entries of 8 bytes, so the limit is one short of a page).
TEST(FileContents, ABoundedReadStopsAtTheLimitWhereTheFileHoldsMoreThanItsSizeSaid) {
    using namespace std::chrono_literals;
    const fs::path endless = "/proc/self/pagemap";
    ASSERT_EQ(fs::file_size(endless), 0u);
    const auto outcome = platform::testing::runInChildWithin(20s, [&] {
        if (!platform::testing::capAddressSpaceGrowth(std::size_t{1} << 30)) return 4;
        try {
            readRegularFileContents(endless, 4095);
            return 1;
        } catch (const PosixError& error) {
            return error.code() == EFBIG ? 0 : 2;
        } catch (...) {
            return 3;
        }
    });
    EXPECT_EQ(outcome, 0) << "nothing: the read did not end; 1: content; 2: another error; 3: no PosixError (out "
                             "of memory); 4: no memory cap";
}

// The file judged regular is the file read, however often its name is
// swapped meanwhile with a FIFO's: what stands under the name by the time it
// is opened is never opened.
TEST(FileContents, TheFileJudgedIsTheFileReadWhileItsNameIsSwapped) {
    platform::testing::TemporaryDirectory folder;
    const fs::path name = folder / "record";
    const fs::path other = folder / "other";
    std::ofstream(name) << "kept";
    ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        while (!done.load()) ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    });
    int read = 0;
    int foreign = 0;
    std::string firstForeign;
    for (int attempt = 0; attempt < 20000; ++attempt) {
        try {
            const std::string content = readRegularFileContents(name, 16);
            ++read;
            if (content != "kept" && foreign++ == 0) firstForeign = content;
        } catch (const PosixError& error) {
            // The FIFO stood there when the name was taken.
            if (error.code() != EINVAL && foreign++ == 0) firstForeign = error.what();
        }
    }
    done = true;
    swapper.join();
    EXPECT_GT(read, 0);
    EXPECT_EQ(foreign, 0) << "first: \"" << firstForeign << "\"";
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
        for (int i = 0; i < 200 && platform::testing::processState(writer) != 'S'; ++i)
            std::this_thread::sleep_for(5ms);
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
