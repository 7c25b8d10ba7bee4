#pragma once

// A test's hand on the flushes, writes and reads of its own process: a test
// executable that links this library has its fsync, fdatasync, syncfs,
// write, read, pread and readv, and its opens and status queries by path
// (open, openat, fopen, stat, lstat, fstatat, statx, access, opendir), go
// through here (the library defines them), so that a test can make the
// drive slow or stall it, and see which threads waited for it. Untouched,
// every call goes straight to the C library.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <set>

namespace platform::testing {

class FileSyncControl {
public:
    // Every flush of a file or folder below `under` (of any, when empty)
    // first waits `delay`, as on a busy disk or a network home.
    static void delayEach(std::chrono::milliseconds delay, const std::filesystem::path& under = {});
    // Every flush of a file or folder below `under` (of any, when empty)
    // waits until release(), at most `limit` (so that a test whose code
    // waits for the drive fails instead of hanging).
    static void hold(std::chrono::milliseconds limit, const std::filesystem::path& under = {});
    // Every write to a file below `under` (of any file, when empty) waits
    // until release(), at most `limit`, as on a drive that stops answering
    // altogether; writes to pipes, sockets and terminals go on.
    static void holdWrites(std::chrono::milliseconds limit, const std::filesystem::path& under = {});
    // While writes are held: the next writes go on until they have handed
    // the drive `bytes` (the write that passes the count goes whole), and
    // those after wait again, as on a drive that takes a little at a time.
    static void letWritesThrough(std::size_t bytes);
    // Every read of a file below `under` (which must be named) waits until
    // release(), at most `limit`, as on a network home that stops answering
    // reads too; reads of pipes, sockets and terminals go on. With
    // holdAccess and holdWrites, a drive that answers nothing at all.
    static void holdReads(std::chrono::milliseconds limit, const std::filesystem::path& under);
    // Every open and every status query of a path at or below the folder
    // `under` (which must be named) waits until release(), at most `limit`,
    // as on a drive that answers nothing, not even whether a file is there.
    // Descriptors already open, and other paths, go on.
    static void holdAccess(std::chrono::milliseconds limit, const std::filesystem::path& under);
    // Ends every hold.
    static void release();
    // Flushes waiting in hold() now.
    static std::size_t heldNow();
    // Writes waiting in holdWrites() now.
    static std::size_t heldWritesNow();
    // Reads waiting in holdReads() now.
    static std::size_t heldReadsNow();
    // Opens and queries waiting in holdAccess() now.
    static std::size_t heldAccessesNow();
    // The threads (kernel ids) that waited in holdAccess() since the last
    // reset.
    static std::set<pid_t> threadsHeldOnAccess();
    // The threads (kernel ids) that flushed since the last forget.
    static std::set<pid_t> flushingThreads();
    static void forgetFlushingThreads();
    // No delay, no holds, nothing remembered.
    static void reset();
};

// Resets the control when the test's scope ends, whatever it set.
class ScopedFileSyncControl {
public:
    ScopedFileSyncControl() { FileSyncControl::reset(); }
    ~ScopedFileSyncControl() { FileSyncControl::reset(); }
    ScopedFileSyncControl(const ScopedFileSyncControl&) = delete;
    ScopedFileSyncControl& operator=(const ScopedFileSyncControl&) = delete;
};

} // namespace platform::testing
