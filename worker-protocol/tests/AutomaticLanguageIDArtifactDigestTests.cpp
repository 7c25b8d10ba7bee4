/*
 * Checks the SHA-256 digest of a file against an independent tool, and checks that hashing gives
 * up when the file changes meanwhile or cannot be accepted at all. The change is made from the
 * callback that the hash function runs between blocks, so no second thread or timing is involved.
 * Each test works in its own temporary directory.
 */
#include "worker-protocol/AutomaticLanguageIDArtifactDigest.h"

#include "platform/foundation/PosixError.h"
#include "platform/testing/TemporaryDirectory.h"
#include "worker-protocol/AudioFileIdentityError.h"
#include "worker-protocol/AutomaticLanguageIDArtifactError.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

namespace velmora::ipc {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryDirectory;

constexpr std::size_t mebibyte = 1'048'576;

// The byte pattern repeats every 251 bytes, a prime length that does not line up with power-of-two
// blocks, so blocks read twice or in the wrong order change the digest. An existing file is
// truncated in place, and a count of 0 leaves it empty.
void writeBytes(const fs::path& path, std::size_t count, char seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < count; ++i) out.put(static_cast<char>(seed + static_cast<char>(i * 31 % 251)));
}

// The tool prints the digest, a space and then the name, so the text before the first space is the
// result. A failed run yields text that matches no digest and fails the comparison. The path must
// not contain a single quote, as it is quoted for the shell with those.
std::string sha256sum(const fs::path& path) {
    FILE* pipe = ::popen(("sha256sum '" + path.string() + "'").c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    char line[256] = {};
    std::string output = std::fgets(line, sizeof line, pipe) != nullptr ? line : "";
    ::pclose(pipe);
    return output.substr(0, output.find(' '));
}

// The description of the changedDuringHash error that hashing `file` throws
// when `change` runs after the first block, or a note on what happened.
std::string changeMidHash(const fs::path& file, const std::function<void()>& change) {
    int blocks = 0;
    try {
        AutomaticLanguageIDArtifactDigest::sha256Hex(file, [&] {
            // Later blocks must not repeat the change: a second rename, for one, would find its
            // source gone.
            if (++blocks == 1) change();
        });
        return "no error";
    } catch (const AutomaticLanguageIDArtifactError& error) {
        EXPECT_EQ(error.path(), file.string());
        return error.localizedDescription();
    }
}

TEST(AutomaticLanguageIDArtifactDigest, IsTheStandardDigestOfTheContents) {
    TemporaryDirectory tmp;
    writeBytes(tmp / "empty.bin", 0, 0);
    EXPECT_EQ(AutomaticLanguageIDArtifactDigest::sha256Hex(tmp / "empty.bin"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The sizes cover exactly one MiB, one byte more, and several MiB with an odd remainder.
    for (std::size_t size : {mebibyte, mebibyte + 1, 3 * mebibyte + 17}) {
        const fs::path file = tmp / ("model-" + std::to_string(size) + ".bin");
        writeBytes(file, size, 7);
        EXPECT_EQ(AutomaticLanguageIDArtifactDigest::sha256Hex(file), sha256sum(file)) << size;
    }
}

TEST(AutomaticLanguageIDArtifactDigest, AFileChangedDuringTheReadFails) {
    TemporaryDirectory tmp;
    const fs::path file = tmp / "model.bin";
    const std::string expected = "Datei wurde während der Integritätsprüfung verändert: " + file.string();

    writeBytes(file, 2 * mebibyte, 1);
    writeBytes(tmp / "replacement.bin", 2 * mebibyte, 1);
    // The replacement has the same size and bytes, so the digest would come out equal; only the
    // identity of the file gives the change away.
    EXPECT_EQ(changeMidHash(file, [&] { fs::rename(tmp / "replacement.bin", file); }), expected);

    writeBytes(file, 2 * mebibyte, 2);
    // One appended byte changes the size while the file stays the same one.
    EXPECT_EQ(changeMidHash(file, [&] { std::ofstream(file, std::ios::binary | std::ios::app) << "x"; }), expected);

    writeBytes(file, 2 * mebibyte, 3);
    EXPECT_EQ(changeMidHash(file,
                            [&] {
                                // Size and content stay as they are here. Only the timestamps
                                // move, to 1,000,000,000 seconds after the epoch.
                                timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
                                ::utimensat(AT_FDCWD, file.c_str(), times, 0);
                            }),
              expected);
}

TEST(AutomaticLanguageIDArtifactDigest, AMissingOrUnsuitableFileFailsWithTheIdentityError) {
    TemporaryDirectory tmp;
    try {
        AutomaticLanguageIDArtifactDigest::sha256Hex(tmp / "missing.bin");
        ADD_FAILURE();
    } catch (const platform::foundation::PosixError& error) {
        // A missing file keeps its system error code, unlike a file that exists but is of the
        // wrong kind.
        EXPECT_EQ(error.code(), ENOENT);
    }
    writeBytes(tmp / "model.bin", 10, 0);
    fs::create_symlink(tmp / "model.bin", tmp / "link.bin");
    // The link points to a good regular file, so it is the link itself that is refused, not its
    // target.
    EXPECT_THROW(AutomaticLanguageIDArtifactDigest::sha256Hex(tmp / "link.bin"), AudioFileIdentityError);
    EXPECT_THROW(AutomaticLanguageIDArtifactDigest::sha256Hex(tmp.path()), AudioFileIdentityError);
}

} // namespace
} // namespace velmora::ipc
