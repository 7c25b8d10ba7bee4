#pragma once

// A test's hand on the flocks of its own process: a test executable that
// links this library has its flock go through here (the library defines
// it), so that a test can make a folder behave as a drive without locks (a
// network home whose server keeps none) and see how its code copes.
// Untouched, every flock goes straight to the kernel.

#include <filesystem>

namespace platform::testing {

class FileLockControl {
public:
    // Every flock of a file below `under` (of any, when empty) fails with
    // `error` (ENOLCK, EINVAL, EWOULDBLOCK…) without reaching the kernel.
    static void refuseEach(int error, const std::filesystem::path& under = {});
    // Every flock goes to the kernel again.
    static void reset();
};

// Resets the control when the test's scope ends, whatever it set.
class ScopedFileLockControl {
public:
    ScopedFileLockControl() { FileLockControl::reset(); }
    ~ScopedFileLockControl() { FileLockControl::reset(); }
    ScopedFileLockControl(const ScopedFileLockControl&) = delete;
    ScopedFileLockControl& operator=(const ScopedFileLockControl&) = delete;
};

} // namespace platform::testing
