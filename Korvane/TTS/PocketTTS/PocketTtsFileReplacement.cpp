/*
 * Replaces a file in one step: the bytes go to a uniquely named temporary file beside the target,
 * are flushed, and the temporary file is then renamed over the target. Until the rename succeeds
 * the target keeps its old contents, and each failure after creation removes the temporary file
 * before throwing.
 */
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"

#include "platform/foundation/Uuid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace korvane {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(const std::string& what, const fs::path& path) {
    // Reads errno at the moment of the throw, so callers restore the value they want reported
    // first.
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

} // namespace

void PocketTtsSynthesizer::replaceFile(std::span<const std::uint8_t> bytes, const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // The temporary file shares the target's folder because rename cannot move a file across file
    // systems.
    const fs::path temporary =
        folder / ("." + target.filename().string() + "." + platform::foundation::Uuid::random().uuidString() + ".tmp");
    const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (descriptor < 0) throwErrno("cannot create the temporary file", temporary);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            // A signal interrupted the call before anything was written, so the same range is
            // tried again.
            if (errno == EINTR) continue;
            const int failure = errno;
            ::close(descriptor);
            ::unlink(temporary.c_str());
            // close and unlink may overwrite errno, so the saved cause is put back.
            errno = failure;
            throwErrno("cannot write the temporary file", temporary);
        }
        written += static_cast<std::size_t>(count);
    }
    // The descriptor is closed whether or not the flush failed.
    int failure = ::fsync(descriptor) == 0 ? 0 : errno;
    if (::close(descriptor) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        errno = failure;
        throwErrno("cannot flush the temporary file", temporary);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int failure = errno;
        ::unlink(temporary.c_str());
        errno = failure;
        throwErrno("cannot replace the file", target);
    }
}

} // namespace korvane
