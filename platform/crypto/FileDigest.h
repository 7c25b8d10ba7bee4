#pragma once

#include "platform/crypto/Digest.h"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace platform::crypto {

// Digests of files, read sequentially in fixed blocks so that memory use
// does not grow with the file (model files run to hundreds of megabytes).
struct FileDigest {
    static constexpr std::size_t blockByteCount = 1'048'576;

    // Feeds everything that is left to read from the open `descriptor` to
    // `digest`, one block of at most `blockByteCount` bytes at a time, until
    // a read returns nothing. `afterBlock`, when given, runs after each block
    // has been fed. Throws platform::foundation::PosixError when a read fails.
    template <class AfterBlock>
    static void feed(int descriptor, Digest& digest, AfterBlock&& afterBlock);
    static void feed(int descriptor, Digest& digest) {
        feed(descriptor, digest, [] {});
    }

    // The digest of the whole file at `path`, as lower-case hexadecimal
    // digits. Throws PosixError when the file cannot be opened or read.
    static std::string hex(const std::filesystem::path& path, DigestAlgorithm algorithm);

private:
    // One read of at most `blockByteCount` bytes into `buffer`; 0 at the end.
    static std::size_t readBlock(int descriptor, std::byte* buffer);
};

template <class AfterBlock>
void FileDigest::feed(int descriptor, Digest& digest, AfterBlock&& afterBlock) {
    std::vector<std::byte> buffer(blockByteCount);
    for (;;) {
        std::size_t count = readBlock(descriptor, buffer.data());
        if (count == 0) return;
        digest.update(std::span<const std::byte>(buffer.data(), count));
        afterBlock();
    }
}

} // namespace platform::crypto
