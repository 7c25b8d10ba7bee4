/*
 * Puts a stored error in front of the process's inotify calls: a nonzero one is returned through
 * errno with -1, and zero lets the call reach the kernel. New instances and new watches have
 * separate errors, so a test can refuse either alone; watches already added keep working.
 */
#include "platform/testing/InotifyControl.h"

#include <errno.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace platform::testing {

namespace {

std::atomic<int> instanceRefusal{0};
std::atomic<int> watchRefusal{0};

} // namespace

void InotifyControl::refuseInstances(int error) {
    instanceRefusal = error;
}

void InotifyControl::refuseWatches(int error) {
    watchRefusal = error;
}

void InotifyControl::reset() {
    instanceRefusal = 0;
    watchRefusal = 0;
}

} // namespace platform::testing

// The process's own inotify calls, in place of the C library's.
extern "C" int inotify_init1(int flags) noexcept {
    if (const int error = platform::testing::instanceRefusal.load()) {
        errno = error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_inotify_init1, flags));
}

extern "C" int inotify_init() noexcept {
    // Goes through inotify_init1 so that both ways of making an instance are refused alike.
    return inotify_init1(0);
}

extern "C" int inotify_add_watch(int descriptor, const char* path, std::uint32_t mask) noexcept {
    if (const int error = platform::testing::watchRefusal.load()) {
        errno = error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_inotify_add_watch, descriptor, path, mask));
}
