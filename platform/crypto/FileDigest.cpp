/*
 * Hashes a whole file by opening it, passing its descriptor through feed into a Digest and
 * returning the hex text; a failed open or read is thrown as PosixError.
 */
#include "platform/crypto/FileDigest.h"

#include "platform/foundation/PosixError.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::crypto {

using platform::foundation::PosixError;

std::size_t FileDigest::readBlock(int descriptor, std::byte* buffer) {
    for (;;) {
        ssize_t count = ::read(descriptor, buffer, blockByteCount);
        if (count >= 0) return static_cast<std::size_t>(count);
        // A signal that arrives before any data was read gives EINTR; nothing was consumed, so the
        // loop reads again.
        if (errno != EINTR) throw PosixError::fromErrno();
    }
}

std::string FileDigest::hex(const std::filesystem::path& path, DigestAlgorithm algorithm) {
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw PosixError::fromErrno();
    try {
        Digest digest(algorithm);
        feed(descriptor, digest);
        ::close(descriptor);
        return digest.finishHex();
    } catch (...) {
        ::close(descriptor);
        throw;
    }
}

} // namespace platform::crypto
