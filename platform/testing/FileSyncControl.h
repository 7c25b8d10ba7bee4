#pragma once

// A test's hand on the flushes of its own process: a test executable that
// links this library has its fsync, fdatasync and syncfs go through here
// (the library defines them), so that a test can make the drive slow or
// stall it, and see which threads waited for it. Untouched, every flush
// goes straight to the kernel.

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
    static void release();
    // Flushes waiting in hold() now.
    static std::size_t heldNow();
    // The threads (kernel ids) that flushed since the last forget.
    static std::set<pid_t> flushingThreads();
    static void forgetFlushingThreads();
    // No delay, no hold, nothing remembered.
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
