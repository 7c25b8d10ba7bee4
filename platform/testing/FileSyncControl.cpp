#include "platform/testing/FileSyncControl.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace platform::testing {

namespace {

struct Control {
    std::mutex mutex;
    std::condition_variable released;
    std::chrono::milliseconds delay{0};
    bool holding = false;
    std::chrono::milliseconds holdLimit{0};
    std::size_t held = 0;
    std::set<pid_t> threads;
};

// Never destroyed: a flush may come from a thread that outlives main.
Control& control() {
    static Control* const shared = new Control;
    return *shared;
}

// Waits as the test asked, then lets the kernel flush.
long flushed(long number, int descriptor) {
    Control& state = control();
    {
        std::unique_lock lock(state.mutex);
        state.threads.insert(static_cast<pid_t>(::syscall(SYS_gettid)));
        const auto delay = state.delay;
        if (delay.count() > 0) {
            state.released.wait_for(lock, delay, [] { return false; });
        }
        if (state.holding) {
            ++state.held;
            state.released.wait_for(lock, state.holdLimit, [&] { return !state.holding; });
            --state.held;
        }
    }
    return ::syscall(number, descriptor);
}

} // namespace

void FileSyncControl::delayEach(std::chrono::milliseconds delay) {
    std::lock_guard lock(control().mutex);
    control().delay = delay;
}

void FileSyncControl::hold(std::chrono::milliseconds limit) {
    std::lock_guard lock(control().mutex);
    control().holding = true;
    control().holdLimit = limit;
}

void FileSyncControl::release() {
    {
        std::lock_guard lock(control().mutex);
        control().holding = false;
    }
    control().released.notify_all();
}

std::size_t FileSyncControl::heldNow() {
    std::lock_guard lock(control().mutex);
    return control().held;
}

std::set<pid_t> FileSyncControl::flushingThreads() {
    std::lock_guard lock(control().mutex);
    return control().threads;
}

void FileSyncControl::forgetFlushingThreads() {
    std::lock_guard lock(control().mutex);
    control().threads.clear();
}

void FileSyncControl::reset() {
    {
        std::lock_guard lock(control().mutex);
        control().delay = std::chrono::milliseconds(0);
        control().holding = false;
        control().threads.clear();
    }
    control().released.notify_all();
}

} // namespace platform::testing

// The process's own flushes, in place of the C library's.
extern "C" {

int fsync(int descriptor) {
    return static_cast<int>(platform::testing::flushed(SYS_fsync, descriptor));
}

int fdatasync(int descriptor) {
    return static_cast<int>(platform::testing::flushed(SYS_fdatasync, descriptor));
}

int syncfs(int descriptor) {
    return static_cast<int>(platform::testing::flushed(SYS_syncfs, descriptor));
}

} // extern "C"
