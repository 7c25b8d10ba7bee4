/*
 * Carries out the worker's removals and mode changes, turning a failed system step into a
 * PosixError unless the quiet form was chosen.
 */
#include "VelmoraParakeetWorker/FileSystemSupport.h"

#include "platform/foundation/PosixError.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace velmora::worker {

namespace fs = std::filesystem;
using platform::foundation::PosixError;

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
    // chmod follows a symbolic link, so the mode would land on the link's target.
    if (::chmod(item.c_str(), static_cast<mode_t>(mode)) != 0) throw PosixError::fromErrno();
}

} // namespace velmora::worker
