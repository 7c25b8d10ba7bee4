#include "Velmora/Audio/RecordingLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velmora {

RecordingLock::RecordingLock(RecordingLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RecordingLock& RecordingLock::operator=(RecordingLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

RecordingLock::~RecordingLock() {
    if (fd_ >= 0) ::close(fd_); // closing the last descriptor drops the flock
}

std::optional<RecordingLock> RecordingLock::tryTake(const std::filesystem::path& folder, bool* heldElsewhere) {
    if (heldElsewhere) *heldElsewhere = false;
    // Close-on-exec: a worker the program starts must not keep a recording
    // locked after the program has gone.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (heldElsewhere) *heldElsewhere = errno == EWOULDBLOCK;
        ::close(fd);
        return std::nullopt;
    }
    return RecordingLock(fd);
}

} // namespace velmora
