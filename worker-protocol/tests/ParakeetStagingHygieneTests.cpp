/*
 * Exercises the removal of partial downloads left behind in a model staging folder, using real
 * files in temporary directories. The tests go from the name pattern to the walk through the tree,
 * and then to what the walk must leave alone: other names, folders, links and files of other
 * users. A root that is unsuitable or cannot be walked has to end in an exception, and never in a
 * count. The cases that involve a second user need root and are skipped or left out without it.
 */
#include "worker-protocol/ParakeetStagingHygiene.h"

#include "platform/foundation/PosixError.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/TemporaryDirectory.h"
#include "worker-protocol/ParakeetStagingHygieneError.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace velmora::ipc {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryDirectory;

// Used as the group id too in the chown calls below.
constexpr uid_t nobody = 65534;
const std::string uuid = "0F8E2C41-7A3B-4C5D-9E6F-1A2B3C4D5E6F";
// The pattern is a dot, the file's name, a dot, a UUID and ".download"; here the name is
// "parakeet-encoder.bin".
const std::string staleName = ".parakeet-encoder.bin." + uuid + ".download";

void putPartialFile(const fs::path& path) {
    std::ofstream(path, std::ios::binary) << "partial";
}

// Turns the outcome into one text, either "purged" or the error's description, so that a single
// comparison covers both. Other exceptions, such as PosixError, pass through to the caller.
std::string purgeFailure(const fs::path& root) {
    try {
        ParakeetStagingHygiene::purgeStaleDownloadFiles(root);
        return "purged";
    } catch (const ParakeetStagingHygieneError& error) {
        return error.localizedDescription();
    }
}

TEST(ParakeetStagingHygiene, RecognisesStaleDownloadNames) {
    std::string lowerUUID = uuid;
    // tolower is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : lowerUUID) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The UUID may be in either case, and the name before it may contain dots or start with one:
    // in "..x." plus UUID the name is ".x".
    for (const std::string& name : {staleName, ".model.bin." + lowerUUID + ".download", "..x." + uuid + ".download",
                                    ".a.b.c." + uuid + ".download"}) {
        EXPECT_TRUE(ParakeetStagingHygiene::isStaleDownloadFileName(name)) << name;
    }
    for (const std::string& name : std::vector<std::string>{
             "." + uuid + ".download",                                   // no second "."
             staleName.substr(1),                                        // no leading "."
             staleName + ".part",                                        // further suffix
             ".model.bin.0F8E2C41-7A3B-4C5D-9E6F-1A2B3C4D5E6.download",  // a digit short
             ".model.bin.0F8E2C41-7A3B-4C5D-9E6F1A2B3C4D5E6F.download",  // a hyphen short
             ".model.bin.0F8E2C41-7A3B-4C5D-9E6F-1A2B3C4D5E6G.download", // not hexadecimal
             ".model.bin." + uuid,
             ".download",
             "..download",
         }) {
        EXPECT_FALSE(ParakeetStagingHygiene::isStaleDownloadFileName(name)) << name;
    }
}

TEST(ParakeetStagingHygiene, RemovesOnlyStaleFilesThroughoutTheTree) {
    TemporaryDirectory tmp;
    const fs::path root = tmp / "Staging";
    fs::create_directories(root / "a" / "b" / "c");
    putPartialFile(root / staleName);
    putPartialFile(root / "a" / "b" / "c" / staleName);
    // This name has no part before the UUID, so it does not fit the pattern and has to survive.
    putPartialFile(root / "a" / ("." + uuid + ".download"));
    putPartialFile(root / "a" / "model.bin");
    // The name fits the pattern, but it belongs to a folder, and only files may be removed.
    fs::create_directory(root / "a" / (".folder." + uuid + ".download"));

    // Two files match, one directly in the root and one three levels down.
    EXPECT_EQ(ParakeetStagingHygiene::purgeStaleDownloadFiles(root), 2);
    EXPECT_FALSE(fs::exists(root / staleName));
    EXPECT_FALSE(fs::exists(root / "a" / "b" / "c" / staleName));
    EXPECT_TRUE(fs::exists(root / "a" / ("." + uuid + ".download")));
    EXPECT_TRUE(fs::exists(root / "a" / "model.bin"));
    EXPECT_TRUE(fs::is_directory(root / "a" / (".folder." + uuid + ".download")));

    // A second run finds nothing left to count, although the unmatched entries are still there.
    EXPECT_EQ(ParakeetStagingHygiene::purgeStaleDownloadFiles(root), 0);
}

TEST(ParakeetStagingHygiene, AnEmptyRootGivesZero) {
    TemporaryDirectory tmp;
    fs::create_directory(tmp / "Staging");
    EXPECT_EQ(ParakeetStagingHygiene::purgeStaleDownloadFiles(tmp / "Staging"), 0);
}

TEST(ParakeetStagingHygiene, NeverFollowsSymbolicLinks) {
    TemporaryDirectory tmp;
    const fs::path root = tmp / "Staging";
    const fs::path outside = tmp / "outside";
    fs::create_directories(root);
    fs::create_directories(outside);
    putPartialFile(outside / staleName);
    // Two ways out of the root: a link whose own name fits the pattern, and a folder link leading
    // to a matching file. Neither the links nor their targets may be touched.
    fs::create_symlink(outside / staleName, root / (".linked.bin." + uuid + ".download"));
    fs::create_directory_symlink(outside, root / "linked-folder");

    EXPECT_EQ(ParakeetStagingHygiene::purgeStaleDownloadFiles(root), 0);
    EXPECT_TRUE(fs::is_symlink(root / (".linked.bin." + uuid + ".download")));
    EXPECT_TRUE(fs::exists(outside / staleName));
}

TEST(ParakeetStagingHygiene, LeavesOtherUsersFilesInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    TemporaryDirectory tmp;
    const fs::path root = tmp / "Staging";
    fs::create_directories(root / "sub");
    putPartialFile(root / "sub" / staleName);
    // The caller's own stale file beside the foreign one makes the count 1, which shows that a
    // foreign file is passed over without stopping the walk.
    putPartialFile(root / ("." + std::string("other.bin.") + uuid + ".download"));
    ASSERT_EQ(::chown((root / "sub" / staleName).c_str(), nobody, nobody), 0);

    EXPECT_EQ(ParakeetStagingHygiene::purgeStaleDownloadFiles(root), 1);
    EXPECT_TRUE(fs::exists(root / "sub" / staleName));
}

TEST(ParakeetStagingHygiene, RefusesARootThatIsNotAPrivateRealFolder) {
    TemporaryDirectory tmp;
    fs::create_directory(tmp / "real");
    putPartialFile(tmp / "real" / staleName);
    // The link leads to a folder that would be accepted by itself, so the refusal has to come from
    // looking at the link and not at its target.
    fs::create_directory_symlink(tmp / "real", tmp / "link");
    putPartialFile(tmp / "file");
    const std::string prefix = "Modell-Staging ist kein eigener, regulärer Ordner: ";

    for (const char* name : {"link", "file"}) {
        EXPECT_EQ(purgeFailure(tmp / name), prefix + (tmp / name).string()) << name;
    }
    EXPECT_TRUE(fs::exists(tmp / "real" / staleName));

    if (::geteuid() == 0) {
        // Root has the permission to delete in here, so it is the folder's ownership that has to
        // cause the refusal.
        fs::create_directory(tmp / "foreign");
        putPartialFile(tmp / "foreign" / staleName);
        ASSERT_EQ(::chown((tmp / "foreign").c_str(), nobody, nobody), 0);
        EXPECT_EQ(purgeFailure(tmp / "foreign"), prefix + (tmp / "foreign").string());
        EXPECT_TRUE(fs::exists(tmp / "foreign" / staleName));
    }

    // A missing root is reported as the system error ENOENT and not as a hygiene error, which is
    // why purgeFailure() is not used here.
    try {
        ParakeetStagingHygiene::purgeStaleDownloadFiles(tmp / "missing");
        ADD_FAILURE();
    } catch (const platform::foundation::PosixError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
}

TEST(ParakeetStagingHygiene, AnUnreadableSubfolderFailsTheWalk) {
    if (::geteuid() != 0) GTEST_SKIP() << "preparing another user's tree needs root";
    TemporaryDirectory tmp;
    // The purge runs as another user, who needs the execute bit on this directory to reach the
    // staging folder inside it.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path root = tmp / "Staging";
    fs::create_directories(root / "locked");
    // The root has to belong to the user who purges; otherwise it would be refused for its owner
    // before the walk reached the locked folder.
    for (const fs::path& path : {root, root / "locked"}) ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
    // Without any permission bits even the owner cannot list the folder. Root could, so the purge
    // has to run as an unprivileged user.
    fs::permissions(root / "locked", fs::perms::none);

    // The message names the root of the walk, not the subfolder that could not be read.
    const std::string expected = "Modell-Staging konnte nicht sicher geprüft werden: " + root.string();
    int status = platform::testing::runAsUnprivilegedUser([&] { return purgeFailure(root) == expected ? 0 : 1; });
    EXPECT_EQ(status, 0);
}

} // namespace
} // namespace velmora::ipc
