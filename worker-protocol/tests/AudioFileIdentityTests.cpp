/*
 * Tests how the identity of an audio file is captured, compared and carried as JSON. Tests that
 * need files make them in a temporary directory of their own. Refusals are checked through
 * captureFailure, which turns the outcome of a capture into text, so that one string comparison
 * covers both the error's type and its message.
 */
#include "worker-protocol/AudioFileIdentity.h"

#include "platform/foundation/PosixError.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/TestFiles.h"
#include "worker-protocol/AudioFileIdentityError.h"
#include "worker-protocol/ParakeetIPCJSON.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

namespace velmora::ipc {
namespace {

namespace fs = std::filesystem;
using platform::foundation::PosixError;
using platform::testing::TemporaryDirectory;
using platform::testing::writeFile;

// A failed ASSERT_EQ leaves only this helper, not the test that called it, and needs the void
// return type.
void setModificationTime(const fs::path& path, time_t seconds, long nanoseconds) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The message of the AudioFileIdentityError that capturing `path` throws, or
// a note on what happened instead.
std::string captureFailure(const fs::path& path) {
    try {
        AudioFileIdentity::capture(path);
        return "captured";
    } catch (const AudioFileIdentityError& error) {
        return error.localizedDescription();
    } catch (const std::exception& error) {
        // The prefix keeps another exception from passing for the expected message.
        return std::string("other error: ") + error.what();
    }
}

TEST(AudioFileIdentity, WrongKindsOfItemAreNotReadableRegularFiles) {
    TemporaryDirectory tmp;
    writeFile(tmp / "audio.caf", "data");
    // The target is a readable regular file, so a refusal shows that the link itself is judged.
    fs::create_symlink(tmp / "audio.caf", tmp / "link.caf");
    fs::create_directory(tmp / "folder.caf");
    // Told apart without being opened, which would wait for a writer.
    ASSERT_EQ(::mkfifo((tmp / "fifo.caf").c_str(), 0600), 0);

    for (const char* name : {"link.caf", "folder.caf", "fifo.caf"}) {
        EXPECT_EQ(captureFailure(tmp / name), "Audio ist keine lesbare, reguläre Datei: " + (tmp / name).string());
    }
    // The message does not show the kind, so the link is captured once more for the error's
    // fields. A capture that did not throw would already have failed in the loop above.
    try {
        AudioFileIdentity::capture(tmp / "link.caf");
    } catch (const AudioFileIdentityError& error) {
        EXPECT_EQ(error.kind(), AudioFileIdentityError::Kind::notReadableRegularFile);
        EXPECT_EQ(error.path(), (tmp / "link.caf").string());
    }
}

TEST(AudioFileIdentity, AFileWithoutReadPermissionIsRefused) {
    TemporaryDirectory tmp;
    // The unprivileged checker must be able to reach the file itself.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path file = tmp / "locked.caf";
    // Written before the permissions go, as an ordinary owner could not open the file for writing
    // afterwards.
    writeFile(file, "data");
    fs::permissions(file, fs::perms::none);
    const std::string expected = "Audio ist keine lesbare, reguläre Datei: " + file.string();
    // Root may read a file whatever its mode, so the capture has to run without privileges; 0
    // stands for the expected message.
    int status = platform::testing::runAsUnprivilegedUser([&] { return captureFailure(file) == expected ? 0 : 1; });
    EXPECT_EQ(status, 0);
}

// A missing file surfaces as a PosixError, apart from the AudioFileIdentityError for items of the
// wrong kind.
TEST(AudioFileIdentity, NothingThereIsTheFileSystemsError) {
    TemporaryDirectory tmp;
    try {
        AudioFileIdentity::capture(tmp / "missing.caf");
        // Reached only when the capture returned instead of throwing.
        ADD_FAILURE();
    } catch (const PosixError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
}

TEST(AudioFileIdentity, EqualExactlyWhileTheFileIsUnchanged) {
    TemporaryDirectory tmp;
    const fs::path file = tmp / "audio.caf";
    writeFile(file, "12345");
    setModificationTime(file, 1700000000, 250000000);

    AudioFileIdentity first = AudioFileIdentity::capture(file);
    EXPECT_EQ(first.byteCount, 5);
    // A quarter of a second is exact in binary, so 1700000000 s and 250000000 ns can be compared
    // as a double without a tolerance.
    EXPECT_EQ(first.modificationTime, 1700000000.25);
    EXPECT_TRUE(first.fileSystemNumber && first.fileNumber);
    EXPECT_EQ(AudioFileIdentity::capture(file), first);

    // Only the modification time changes.
    setModificationTime(file, 1700000001, 250000000);
    EXPECT_NE(AudioFileIdentity::capture(file), first);

    // Another file of the same size and time under the same name.
    setModificationTime(file, 1700000000, 250000000);
    // Created while the old file still exists, so the two cannot share an inode number. After the
    // rename, size and time are equal and only the file's number can tell them apart.
    writeFile(tmp / "replacement.caf", "54321");
    setModificationTime(tmp / "replacement.caf", 1700000000, 250000000);
    fs::rename(tmp / "replacement.caf", file);
    AudioFileIdentity replaced = AudioFileIdentity::capture(file);
    EXPECT_EQ(replaced.byteCount, first.byteCount);
    EXPECT_EQ(replaced.modificationTime, first.modificationTime);
    EXPECT_NE(replaced, first);
}

// An empty optional equals another empty one but no value, so an identity without a file system
// number matches only one that lacks it too.
TEST(AudioFileIdentity, AbsentOptionalsNeverEqualPresentOnes) {
    AudioFileIdentity full{5, 1.5, 1, 2};
    AudioFileIdentity withoutFileSystem{5, 1.5, std::nullopt, 2};
    EXPECT_NE(full, withoutFileSystem);
    EXPECT_EQ(withoutFileSystem, withoutFileSystem);
    // NaN is unequal even to itself, and the comparison of identities inherits that.
    AudioFileIdentity notANumber{5, std::nan(""), 1, 2};
    EXPECT_NE(notANumber, notANumber);
}

TEST(AudioFileIdentity, TravelsAsJson) {
    // Empty optionals leave out their keys instead of writing null.
    EXPECT_EQ(ParakeetIPCJSON::encode(AudioFileIdentity{5, 1.5, std::nullopt, std::nullopt}),
              R"({"byteCount":5,"modificationTime":1.5})");
    TemporaryDirectory tmp;
    // The largest unsigned 64-bit value would not survive a detour through a signed integer or a
    // double, so equality after reading shows that all its digits were kept.
    AudioFileIdentity full{-1, 1700000000.123456, 18446744073709551615u, 42};
    ParakeetIPCJSON::writeAtomically(full, tmp / "identity.json");
    EXPECT_EQ(ParakeetIPCJSON::read<AudioFileIdentity>(tmp / "identity.json"), full);
}

} // namespace
} // namespace velmora::ipc
