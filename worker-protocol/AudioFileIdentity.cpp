/*
 * Takes a snapshot of a file's size, modification time and file-system numbers from a single lstat
 * call, so the values belong to the same moment.
 */
#include "worker-protocol/AudioFileIdentity.h"

#include "platform/foundation/PosixError.h"
#include "worker-protocol/AudioFileIdentityError.h"

#include <sys/stat.h>
#include <unistd.h>

namespace velmora::ipc {

AudioFileIdentity AudioFileIdentity::capture(const std::filesystem::path& location) {
    const std::string path = location.string();
    struct stat status {};
    // lstat: the item itself counts, never the target of a link.
    if (::lstat(path.c_str(), &status) != 0) throw platform::foundation::PosixError::fromErrno();
    // access follows symbolic links, so the file type is tested first; a link has already failed
    // S_ISREG and its target is not consulted.
    if (!S_ISREG(status.st_mode) || ::access(path.c_str(), R_OK) != 0) {
        throw AudioFileIdentityError::notReadableRegularFile(path);
    }

    AudioFileIdentity identity;
    identity.byteCount = static_cast<std::int64_t>(status.st_size);
    // Whole seconds and nanoseconds become one number: 5 s and 500000000 ns give 5.5.
    identity.modificationTime =
        static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
    // Both optional numbers are filled on each successful capture.
    identity.fileSystemNumber = static_cast<std::uint64_t>(status.st_dev);
    identity.fileNumber = static_cast<std::uint64_t>(status.st_ino);
    return identity;
}

} // namespace velmora::ipc
