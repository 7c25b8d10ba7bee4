#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

struct stat;

namespace platform::foundation {

// Whether a symbolic link in the last place of a name is followed. Where a
// peer process writes the file, a link there is refused: a peer names its
// own files and has no reason to point one at anything else.
enum class SymbolicLinks { follow, refuse };

// Opens `path` for reading only when it is a regular file, for names that
// something else may have put in the way. The name is first taken without
// opening what it names (O_PATH), and only the very file judged regular is
// then opened for reading, through that descriptor: a device is never
// opened, even one swapped in meanwhile, and a FIFO is never waited on.
// `status` receives the file's status. Throws PosixError: the system's error
// for a missing or unreadable file, EISDIR for a folder, ELOOP for a link
// that `links` refuses, EINVAL for anything else that is no regular file.
// The caller closes the descriptor.
int openRegularFile(const std::filesystem::path& path, struct stat& status,
                    SymbolicLinks links = SymbolicLinks::follow);

// A new descriptor of the open file `descriptor`, closed on exec; -1 with
// errno set where none could be made. The caller closes it.
int copyDescriptor(int descriptor);

// Reads a whole regular file of at most `maximumBytes` bytes (opened as
// `openRegularFile` does), for files that something else may have put in
// the way: a FIFO is never opened to wait for a writer, and a device or a
// file far larger than its content can be is never read. Throws PosixError:
// the errors of `openRegularFile`, EFBIG for a file of more than
// `maximumBytes` bytes (also one that grows past them while it is read).
std::string readRegularFileContents(const std::filesystem::path& path, std::size_t maximumBytes,
                                    SymbolicLinks links = SymbolicLinks::follow);

// Allocates `length` bytes of `fd` from offset 0 (fallocate with mode 0).
// Returns 0 or the errno; ::fallocate when not given.
using SpaceAllocation = std::function<int(int descriptor, off_t length)>;

// Gives the file open for writing as `fd` `length` bytes of real room on the
// drive, so that later writes into them cannot fail for want of space.
// Where the file system cannot allocate (EOPNOTSUPP: many FUSE file systems)
// the room is written as zeros in one write rather than a block at a time.
// Throws PosixError: ENOSPC or EDQUOT when the drive has not that much room,
// or whatever else allocating or writing met.
void reserveFileSpace(int fd, off_t length, const SpaceAllocation& allocate = {});

// Whether an atomic write waits for the drive. `deferred` still replaces the
// file in one step for every reader, but a crash may lose it: only for a
// write that the caller makes durable soon after, or for a file that nobody
// needs after a crash (a message between running processes).
enum class FileFlush { durable, deferred };

// What flushes a descriptor for an atomic write, as fsync does (its result
// and errno); fsync itself when not given.
using FileSync = std::function<int(int descriptor)>;

// Flushes that can be let go: its sync() flushes as fsync does, on a thread
// of its own, and returns as soon as either the flush has ended or waive()
// has been called, for the writes of a program that must not wait for a
// slow drive any longer (its quit). A flush let go counts as done: the file
// is in place once renamed, and the drive makes it durable in its own time.
// Waiving is safe from any thread; flushes after it return at once.
class FlushWaiver {
public:
    FlushWaiver();
    void waive() const;
    bool waived() const;
    FileSync sync() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// How an atomic write treats the folder it writes in and the file it puts
// in place. By default both are the system's own: private to the user.
struct AtomicWriteOptions {
    // Missing folders are created private (0700) and the parent is set to
    // 0700 on every write. Off for a folder of the user's own (one a link
    // leads to), which must exist and is left as it is.
    bool privateFolder = true;
    // The permission bits the new file takes, whatever the umask.
    unsigned mode = 0600;
    // The owner and group the new file takes, where they differ from the
    // writer's; a change the system refuses fails the write with EPERM.
    std::optional<unsigned> owner;
    std::optional<unsigned> group;
    FileFlush flush = FileFlush::durable;
    FileSync sync;
};

// Publishes `bytes` as `to` so that a reader only ever sees the old or the
// complete new content: the bytes go to a hidden temporary sibling
// (".<name>.<UUID>.tmp", created exclusively, mode 0600 until it takes the
// mode and owner of `options`) that is flushed, closed and renamed over the
// target, and then the folder is flushed (neither flush for
// `FileFlush::deferred`). Any failure removes the temporary file and leaves
// `to` as it was; it is thrown as PosixError.
void writeFileAtomically(std::string_view bytes, const std::filesystem::path& to,
                         const AtomicWriteOptions& options = {});

// Whether anything stands under `path` itself, a symbolic link (even one
// that points nowhere) included: a link is never followed. A name that
// cannot be looked up (a folder on the way that may not be searched) counts
// as nothing there.
bool itemExists(const std::filesystem::path& path);

// Creates `folder` and its missing parents, each private to the user (0700
// whatever the umask); folders that already exist (or links to them) are
// left as they are. Throws PosixError, ENOTDIR when anything else is in the
// way, a link that leads nowhere included.
void createPrivateDirectories(const std::filesystem::path& folder);

} // namespace platform::foundation
