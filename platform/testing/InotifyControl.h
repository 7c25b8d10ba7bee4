#pragma once

// A test's hand on the inotify calls of its own process: a test executable
// that links this library has them go through here (the library defines
// them), so that a test can take away what the system gives out per user
// (every inotify instance, EMFILE, or every watch, ENOSPC) and see how its
// code copes. Untouched, every call goes straight to the kernel.

namespace platform::testing {

class InotifyControl {
public:
    // Every new inotify instance fails with `error` (EMFILE: the user's
    // instances are all taken).
    static void refuseInstances(int error);
    // Every new watch fails with `error` (ENOSPC: the user's watches are
    // all taken).
    static void refuseWatches(int error);
    // Every call goes to the kernel again.
    static void reset();
};

// Resets the control when the test's scope ends, whatever it set.
class ScopedInotifyControl {
public:
    ScopedInotifyControl() { InotifyControl::reset(); }
    ~ScopedInotifyControl() { InotifyControl::reset(); }
    ScopedInotifyControl(const ScopedInotifyControl&) = delete;
    ScopedInotifyControl& operator=(const ScopedInotifyControl&) = delete;
};

} // namespace platform::testing
