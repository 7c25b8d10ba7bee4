#include "platform/testing/FileSyncControl.h"

#include "platform/testing/DescriptorPaths.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace platform::testing {

namespace {

struct Control {
    std::mutex mutex;
    std::condition_variable released;
    std::chrono::milliseconds delay{0};
    std::string delayedUnder;
    std::string heldUnder;
    bool holding = false;
    std::chrono::milliseconds holdLimit{0};
    std::size_t held = 0;
    std::string writesHeldUnder;
    std::chrono::milliseconds writeHoldLimit{0};
    std::size_t heldWrites = 0;
    std::set<pid_t> threads;
};

// Read by every write of the process, without a lock while nothing is held.
std::atomic<bool> holdingWrites{false};

// Never destroyed: a flush may come from a thread that outlives main.
Control& control() {
    static Control* const shared = new Control;
    return *shared;
}

// Waits as the test asked, then lets the kernel flush.
long flushed(long number, int descriptor) {
    Control& state = control();
    const std::string path = pathOfDescriptor(descriptor);
    {
        std::unique_lock lock(state.mutex);
        state.threads.insert(static_cast<pid_t>(::syscall(SYS_gettid)));
        const auto delay = state.delay;
        if (delay.count() > 0 && isAtOrBelow(path, state.delayedUnder)) {
            state.released.wait_for(lock, delay, [] { return false; });
        }
        if (state.holding && isAtOrBelow(path, state.heldUnder)) {
            ++state.held;
            state.released.wait_for(lock, state.holdLimit, [&] { return !state.holding; });
            --state.held;
        }
    }
    return ::syscall(number, descriptor);
}

// Waits while writes below the held folder are held, then lets the kernel
// write. Only files count: a test's own output goes on.
long written(int descriptor, const void* bytes, std::size_t count) {
    if (holdingWrites.load(std::memory_order_acquire)) {
        const std::string path = pathOfDescriptor(descriptor);
        Control& state = control();
        std::unique_lock lock(state.mutex);
        if (holdingWrites && path.starts_with("/") && !path.starts_with("/dev/") &&
            isAtOrBelow(path, state.writesHeldUnder)) {
            ++state.heldWrites;
            state.released.wait_for(lock, state.writeHoldLimit, [] { return !holdingWrites.load(); });
            --state.heldWrites;
        }
    }
    // The C library's own (or a sanitizer's, which stands before it), so
    // that a write is the same call as without this library.
    using Write = ssize_t (*)(int, const void*, std::size_t);
    static const auto next = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
    if (next) return next(descriptor, bytes, count);
    return ::syscall(SYS_write, descriptor, bytes, count);
}

} // namespace

namespace {

std::string absoluteOf(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(folder), error);
    return (error ? folder : resolved).string();
}

} // namespace

void FileSyncControl::delayEach(std::chrono::milliseconds delay, const std::filesystem::path& under) {
    const std::string folder = absoluteOf(under);
    std::lock_guard lock(control().mutex);
    control().delay = delay;
    control().delayedUnder = folder;
}

void FileSyncControl::hold(std::chrono::milliseconds limit, const std::filesystem::path& under) {
    const std::string folder = absoluteOf(under);
    std::lock_guard lock(control().mutex);
    control().holding = true;
    control().holdLimit = limit;
    control().heldUnder = folder;
}

void FileSyncControl::holdWrites(std::chrono::milliseconds limit, const std::filesystem::path& under) {
    const std::string folder = absoluteOf(under);
    std::lock_guard lock(control().mutex);
    control().writeHoldLimit = limit;
    control().writesHeldUnder = folder;
    holdingWrites = true;
}

void FileSyncControl::release() {
    {
        std::lock_guard lock(control().mutex);
        control().holding = false;
        holdingWrites = false;
    }
    control().released.notify_all();
}

std::size_t FileSyncControl::heldNow() {
    std::lock_guard lock(control().mutex);
    return control().held;
}

std::size_t FileSyncControl::heldWritesNow() {
    std::lock_guard lock(control().mutex);
    return control().heldWrites;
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
        holdingWrites = false;
        control().threads.clear();
    }
    control().released.notify_all();
}

} // namespace platform::testing

// The process's own flushes and writes, in place of the C library's.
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

ssize_t write(int descriptor, const void* bytes, size_t count) {
    return static_cast<ssize_t>(platform::testing::written(descriptor, bytes, count));
}

} // extern "C"
