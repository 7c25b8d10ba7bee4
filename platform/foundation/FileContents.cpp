#include "platform/foundation/FileContents.h"

#include "platform/foundation/PosixError.h"
#include "platform/foundation/Uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::foundation {

// mkdir -p. Missing folders are created private to the user; a folder that
// already exists is fine, anything else in the way is an error.
void createPrivateDirectories(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return;
        throw PosixError(ENOTDIR);
    }
    if (errno != ENOENT) throw PosixError::fromErrno();
    if (folder.has_parent_path() && folder.parent_path() != folder) createPrivateDirectories(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0) {
        if (errno != EEXIST) throw PosixError::fromErrno();
        // Made meanwhile by another process, or a link that leads nowhere:
        // only a folder will do.
        if (::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return;
        throw PosixError(ENOTDIR);
    }
    // The umask may have taken bits away, even the owner's own.
    ::chmod(folder.c_str(), 0700);
}

void reserveFileSpace(int fd, off_t length, const SpaceAllocation& allocate) {
    if (length <= 0) return;
    int result = 0;
    do {
        result = allocate ? allocate(fd, length) : (::fallocate(fd, 0, 0, length) == 0 ? 0 : errno);
    } while (result == EINTR);
    if (result == 0) return;
    if (result != EOPNOTSUPP) throw PosixError(result);
    // The C library's own fallback writes one byte a block: hundreds of
    // writes on a drive that may be slow to answer each.
    const std::vector<char> zeros(static_cast<std::size_t>(length), 0);
    off_t written = 0;
    while (written < length) {
        const ssize_t n = ::pwrite(fd, zeros.data() + written, static_cast<std::size_t>(length - written), written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw PosixError::fromErrno();
        if (n == 0) throw PosixError(EIO);
        written += n;
    }
}

bool itemExists(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

namespace {

void removeQuietly(const std::string& path) {
    ::unlink(path.c_str());
}

} // namespace

int copyDescriptor(int descriptor) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer sees a descriptor made by dup but not one made by
    // fcntl, and takes the close of one it never saw made for a race with
    // whoever held the number before. In its builds, which only tests run, a
    // program started at this moment may inherit the copy.
    const int copy = ::dup(descriptor);
    if (copy >= 0) ::fcntl(copy, F_SETFD, FD_CLOEXEC);
    return copy;
#else
    return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
#endif
}

int openRegularFile(const std::filesystem::path& path, struct stat& status, SymbolicLinks links) {
    int flags = O_PATH | O_CLOEXEC;
    if (links == SymbolicLinks::refuse) flags |= O_NOFOLLOW;
    int located;
    do {
        located = ::open(path.c_str(), flags);
    } while (located < 0 && errno == EINTR);
    if (located < 0) throw PosixError::fromErrno();
    const auto fail = [&](int code) {
        ::close(located);
        return PosixError(code);
    };
    if (::fstat(located, &status) != 0) throw fail(errno);
    if (S_ISDIR(status.st_mode)) throw fail(EISDIR);
    if (S_ISLNK(status.st_mode)) throw fail(ELOOP);
    if (!S_ISREG(status.st_mode)) throw fail(EINVAL);
    // The descriptor's own entry reopens the file it holds, not whatever
    // stands under the name by now.
    const std::string own = "/proc/self/fd/" + std::to_string(located);
    int fd;
    do {
        fd = ::open(own.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw fail(errno);
    ::close(located);
    if (::fstat(fd, &status) != 0) {
        const PosixError error = PosixError::fromErrno();
        ::close(fd);
        throw error;
    }
    return fd;
}

std::string readRegularFileContents(const std::filesystem::path& path, std::size_t maximumBytes, SymbolicLinks links) {
    maximumBytes = std::min(maximumBytes, std::numeric_limits<std::size_t>::max() - 1);
    struct stat status {};
    const int fd = openRegularFile(path, status, links);
    const auto fail = [&](PosixError error) {
        ::close(fd);
        return error;
    };
    if (static_cast<std::uintmax_t>(status.st_size) > maximumBytes) throw fail(PosixError(EFBIG));
    std::string content;
    content.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[65536];
    // One byte past the limit tells a file that grew meanwhile.
    while (content.size() <= maximumBytes) {
        const std::size_t wanted = std::min(sizeof buffer, maximumBytes + 1 - content.size());
        const ssize_t n = ::read(fd, buffer, wanted);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fail(PosixError::fromErrno());
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    if (content.size() > maximumBytes) throw fail(PosixError(EFBIG));
    ::close(fd);
    return content;
}

struct FlushWaiver::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool waived = false;
};

FlushWaiver::FlushWaiver() : state_(std::make_shared<State>()) {}

void FlushWaiver::waive() const {
    {
        std::lock_guard lock(state_->mutex);
        state_->waived = true;
    }
    state_->changed.notify_all();
}

bool FlushWaiver::waived() const {
    std::lock_guard lock(state_->mutex);
    return state_->waived;
}

FileSync FlushWaiver::sync() const {
    return [state = state_](int descriptor) {
        struct Flush {
            bool done = false;
            int result = 0;
            int error = 0;
        };
        std::unique_lock lock(state->mutex);
        if (state->waived) return 0;
        // A descriptor of the flush's own: the caller closes its one when
        // the flush is let go, and the number may be reused meanwhile.
        const int own = copyDescriptor(descriptor);
        if (own < 0) {
            lock.unlock();
            return ::fsync(descriptor);
        }
        auto flush = std::make_shared<Flush>();
        try {
            std::thread([state, flush, own] {
                const int result = ::fsync(own);
                const int error = errno;
                ::close(own);
                {
                    std::lock_guard done(state->mutex);
                    flush->done = true;
                    flush->result = result;
                    flush->error = error;
                }
                state->changed.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            lock.unlock();
            const int result = ::fsync(own);
            const int error = errno;
            ::close(own);
            errno = error;
            return result;
        }
        state->changed.wait(lock, [&] { return flush->done || state->waived; });
        if (!flush->done) return 0;
        errno = flush->error;
        return flush->result;
    };
}

void writeFileAtomically(std::string_view bytes, const std::filesystem::path& to, const AtomicWriteOptions& options) {
    const auto flushDescriptor = [&](int descriptor) {
        return options.sync ? options.sync(descriptor) : ::fsync(descriptor);
    };
    const bool durable = options.flush == FileFlush::durable;
    std::filesystem::path folder = to.parent_path();
    const std::string folderPath = folder.empty() ? std::string(".") : folder.string();
    if (options.privateFolder) {
        createPrivateDirectories(folder);
        ::chmod(folderPath.c_str(), 0700); // best effort, as for every write
    }

    const std::string temporaryPath =
        (folder / ("." + to.filename().string() + "." + Uuid::random().uuidString() + ".tmp")).string();
    int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw PosixError::fromErrno();
    const auto fail = [&](PosixError error) {
        ::close(fd);
        removeQuietly(temporaryPath);
        return error;
    };

    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw fail(n == 0 ? PosixError(EIO) : PosixError::fromErrno());
        written += static_cast<std::size_t>(n);
    }
    if (options.owner || options.group) {
        struct stat status {};
        if (::fstat(fd, &status) != 0) throw fail(PosixError::fromErrno());
        const uid_t owner = options.owner.value_or(status.st_uid);
        const gid_t group = options.group.value_or(status.st_gid);
        if ((owner != status.st_uid || group != status.st_gid) && ::fchown(fd, owner, group) != 0) {
            throw fail(PosixError::fromErrno());
        }
    }
    // Whatever the umask left of it, after the owner, whose change may clear
    // set-id bits; best effort, as a volume without modes has its own.
    ::fchmod(fd, static_cast<mode_t>(options.mode & 07777));
    if (durable && flushDescriptor(fd) != 0) throw fail(PosixError::fromErrno());
    if (::close(fd) != 0) {
        PosixError error = PosixError::fromErrno();
        removeQuietly(temporaryPath);
        throw error;
    }
    if (::rename(temporaryPath.c_str(), to.c_str()) != 0) {
        PosixError error = PosixError::fromErrno();
        removeQuietly(temporaryPath);
        throw error;
    }
    if (!durable) return;
    int folderFd = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        flushDescriptor(folderFd); // the write has succeeded either way
        ::close(folderFd);
    }
}

} // namespace platform::foundation
