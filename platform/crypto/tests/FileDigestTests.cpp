/*
 * Compares file hashing with the checksum programs of the system, run through a shell on the same
 * temporary file, so the expected values come from an independent implementation. Generated files
 * sit on and beside block boundaries, where reading in blocks is likeliest to slip. Further tests
 * count the per-block callback and check which errno value a failed open or read carries.
 */
#include "platform/crypto/FileDigest.h"

#include "platform/foundation/PosixError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace platform::crypto {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryDirectory;

// Deterministic bytes that differ from block to block.
void writePattern(const fs::path& path, std::size_t byteCount) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The seed must not be zero: these xor and shift steps turn zero into zero, and the file would
    // then hold nothing but zero bytes.
    std::uint32_t state = 2463534242u;
    for (std::size_t i = 0; i < byteCount; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        out.put(static_cast<char>(state & 0xFF));
    }
}

// The first word that a coreutils checksum program prints for `path`.
std::string coreutilsDigest(const char* program, const fs::path& path) {
    std::string command = std::string(program) + " '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    char line[256] = {};
    std::string output = std::fgets(line, sizeof line, pipe) != nullptr ? line : "";
    ::pclose(pipe);
    // The program prints the digest, spaces, then the path. Without a space find() gives npos and
    // the whole text is returned, so empty output simply fails the comparison.
    return output.substr(0, output.find(' '));
}

TEST(FileDigest, AgreesWithCoreutilsAroundTheBlockSize) {
    TemporaryDirectory tmp;
    // Zero and exactly one block put the end of the file on a block boundary; the last size is
    // three full blocks and a rest of 5 bytes.
    const std::size_t sizes[] = {0,
                                 1,
                                 FileDigest::blockByteCount - 1,
                                 FileDigest::blockByteCount,
                                 FileDigest::blockByteCount + 1,
                                 3 * FileDigest::blockByteCount + 5};
    for (std::size_t size : sizes) {
        const fs::path file = tmp / ("pattern-" + std::to_string(size) + ".bin");
        writePattern(file, size);
        EXPECT_EQ(FileDigest::hex(file, DigestAlgorithm::sha256), coreutilsDigest("sha256sum", file)) << size;
        EXPECT_EQ(FileDigest::hex(file, DigestAlgorithm::sha1), coreutilsDigest("sha1sum", file)) << size;
    }
}

TEST(FileDigest, FeedsWholeBlocksAndReportsEachOne) {
    TemporaryDirectory tmp;
    const fs::path file = tmp / "two-blocks-and-a-bit.bin";
    writePattern(file, 2 * FileDigest::blockByteCount + 7);
    FILE* stream = std::fopen(file.c_str(), "rb");
    // Stops the test here, as fileno() below needs a valid stream.
    ASSERT_NE(stream, nullptr);
    Digest digest = Digest::sha256();
    int blocks = 0;
    FileDigest::feed(::fileno(stream), digest, [&] { ++blocks; });
    std::fclose(stream);
    // Two full blocks and the rest of 7 bytes: the short last block is reported as well.
    EXPECT_EQ(blocks, 3);
    EXPECT_EQ(digest.finishHex(), coreutilsDigest("sha256sum", file));
}

TEST(FileDigest, MissingOrUnreadableFilesAreTheSystemsError) {
    TemporaryDirectory tmp;
    try {
        FileDigest::hex(tmp / "missing.bin", DigestAlgorithm::sha256);
        // Reached only when hex() returns without throwing.
        ADD_FAILURE();
    } catch (const platform::foundation::PosixError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
    // A folder opens but cannot be read.
    try {
        FileDigest::hex(tmp.path(), DigestAlgorithm::sha256);
        ADD_FAILURE();
    } catch (const platform::foundation::PosixError& error) {
        EXPECT_EQ(error.code(), EISDIR);
    }
}

} // namespace
} // namespace platform::crypto
