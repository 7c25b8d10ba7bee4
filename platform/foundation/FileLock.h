#pragma once

#include <cerrno>
#include <filesystem>
#include <optional>

namespace platform::foundation {

// What an exclusive lock is taken on. Never through a symbolic link in the
// last place of the name: a lock on whatever a link points at guards
// nothing the holder knows of.
enum class LockTarget {
    // A regular file, created (0600) when missing. On a volume or in a
    // folder the user may not write to, a file that is there is locked
    // through a read-only descriptor, which the lock works on too.
    file,
    // A regular file that is already there; nothing is created.
    existingFile,
    // A regular file of the user's own that others may not open, created
    // (0600) when missing, in a folder of the user's own that others may not
    // write to: whatever else stands under the name (another user's file,
    // planted while the folder was open, one others may open, a link, a
    // FIFO, an empty folder) is removed and made anew, so that nobody else's
    // lock on it is ever honoured, nor blocks the user.
    ownFile,
    // A folder.
    folder,
};

struct FileLockAttempt;

// An exclusive advisory lock (flock) between processes, held while the
// object lives and released (unlocked, then closed) when it goes. The kernel
// drops it with the process, so a crash leaves nothing locked; the
// descriptor is closed on exec, so a program started meanwhile holds none.
// Two descriptors of one process exclude each other like two processes do.
class FileLock {
public:
    // One try at the lock, which never waits: a FIFO under the name is
    // never waited on, and another holder is reported at once.
    static FileLockAttempt tryTake(const std::filesystem::path& path, LockTarget target);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    int descriptor() const { return fd_; }

private:
    explicit FileLock(int fd) : fd_(fd) {}
    void release() noexcept;

    int fd_ = -1;
};

struct FileLockAttempt {
    std::optional<FileLock> lock;
    // Why there is none: EWOULDBLOCK when another holds it; otherwise the
    // system's error of opening or locking the item: EINVAL for a file that
    // is no regular file, ELOOP for a link (ENOTDIR where a folder is
    // locked).
    int error = 0;
    // Whether the item itself could be opened; without it the lock was not
    // even asked for.
    bool opened = false;

    bool heldElsewhere() const { return error == EWOULDBLOCK; }
    // The item opened but its drive keeps no locks (ENOLCK from a network
    // file system without a lock service, EINVAL or EOPNOTSUPP from one
    // that does not know flock): nobody holds it, and nobody could.
    bool cannotLockHere() const { return opened && error != 0 && error != EWOULDBLOCK; }
};

} // namespace platform::foundation
