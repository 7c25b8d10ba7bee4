#include "VelmoraParakeetWorker/FileSystemSupport.h"

#include "platform/foundation/PosixError.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace velmora::worker {

namespace fs = std::filesystem;
using platform::foundation::PosixError;

void FileSystemSupport::createDirectories(const fs::path& folder) {
    if (folder.empty()) return;
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return;
        throw PosixError(EEXIST);
    }
    if (errno != ENOENT) throw PosixError::fromErrno();
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) createDirectories(parent);
    if (::mkdir(folder.c_str(), 0700) != 0) {
        // Someone else may have made it meanwhile; only a folder will do.
        const int error = errno;
        if (error != EEXIST || ::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
            throw PosixError(error);
        return;
    }
    // The umask may have taken bits away, even the owner's own.
    ::chmod(folder.c_str(), 0700);
}

void FileSystemSupport::removeItem(const fs::path& item) {
    std::error_code error;
    fs::remove_all(item, error);
    if (error) throw PosixError(error.value());
}

void FileSystemSupport::removeItemQuietly(const fs::path& item) noexcept {
    std::error_code ignored;
    fs::remove_all(item, ignored);
}

void FileSystemSupport::setPermissions(const fs::path& item, unsigned mode) {
    if (::chmod(item.c_str(), static_cast<mode_t>(mode)) != 0) throw PosixError::fromErrno();
}

} // namespace velmora::worker
