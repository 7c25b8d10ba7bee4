/*
 * Stands in for the C library's flush, write, read, open and status calls and can make them wait.
 * The wrappers at the end pass through flushed(), written(), readFrom() or accessed(), which
 * compare the path with the folder a test named and, on a match, wait on one shared condition
 * variable until release(), reset() or a time limit. The call then goes on to the kernel or the
 * next library's function, so a hold delays a call without failing it. Settings and counters live
 * in one Control under its mutex; three atomic flags let writes, reads and accesses skip that lock
 * while nothing of their kind is held.
 */
#include "platform/testing/FileSyncControl.h"

#include "platform/testing/DescriptorPaths.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace platform::testing {

namespace {

struct Control {
    // Guards every field below. The atomic flags are changed under it too, so a waiter cannot miss
    // a release between testing its condition and falling asleep.
    std::mutex mutex;
    // Shared by all kinds of hold, so a wake-up may be meant for another kind: each waiter tests
    // its own condition again, and notifiers must use notify_all.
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
    // Bytes the held writes may still hand over before they wait again.
    std::size_t writesLetThrough = 0;
    std::string readsHeldUnder;
    std::chrono::milliseconds readHoldLimit{0};
    std::size_t heldReads = 0;
    // Every thread that flushed, whether or not it had to wait.
    std::set<pid_t> threads;
    // The held folder as named and as the drive resolves it.
    std::string accessHeldUnder;
    std::string accessHeldUnderResolved;
    std::chrono::milliseconds accessHoldLimit{0};
    std::size_t heldAccesses = 0;
    std::set<pid_t> accessThreads;
};

// Read by every write of the process, without a lock while nothing is held.
std::atomic<bool> holdingWrites{false};
// Read by every open and status query, likewise.
std::atomic<bool> holdingAccess{false};
// Read by every read, likewise.
std::atomic<bool> holdingReads{false};
// Set while the control itself looks at the drive, which it never holds.
thread_local bool lookingItself = false;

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
        // Noted before any folder is compared, so flushes that are neither delayed nor held count
        // as well.
        state.threads.insert(static_cast<pid_t>(::syscall(SYS_gettid)));
        const auto delay = state.delay;
        if (delay.count() > 0 && isAtOrBelow(path, state.delayedUnder)) {
            // The condition is false throughout, so a release() meant for others does not cut the
            // delay short. Waiting here instead of sleeping gives up the mutex, and several
            // flushes can be delayed side by side.
            state.released.wait_for(lock, delay, [] { return false; });
        }
        // Tested after the delay: with a delay of 50 ms and a hold, a flush waits 50 ms and then
        // up to the limit, but a hold released within those 50 ms no longer stops it.
        if (state.holding && isAtOrBelow(path, state.heldUnder)) {
            ++state.held;
            state.released.wait_for(lock, state.holdLimit, [&] { return !state.holding; });
            --state.held;
        }
    }
    // Outside the lock, so a flush that is slow in the kernel blocks neither other threads nor the
    // test's own calls to the control.
    return ::syscall(number, descriptor);
}

// Waits while writes below the held folder are held, then lets the kernel
// write. Only files count: a test's own output goes on.
long written(int descriptor, const void* bytes, std::size_t count) {
    if (holdingWrites.load(std::memory_order_acquire)) {
        const std::string path = pathOfDescriptor(descriptor);
        Control& state = control();
        std::unique_lock lock(state.mutex);
        // The flag is tested again because a release may have come before the mutex was taken.
        // Pipes and sockets have links such as "pipe:[123]", without a leading slash, and
        // terminals lie in /dev, so both go on.
        if (holdingWrites && path.starts_with("/") && !path.starts_with("/dev/") &&
            isAtOrBelow(path, state.writesHeldUnder)) {
            ++state.heldWrites;
            state.released.wait_for(lock, state.writeHoldLimit,
                                    [&] { return !holdingWrites.load() || state.writesLetThrough > 0; });
            // A write takes its bytes from the allowance, which stops at zero. With 10 let
            // through, three writes of 4 leave 6, 2 and 0, the third going whole, and a fourth
            // waits. A write whose limit ran out finds 0 and takes nothing.
            state.writesLetThrough -= std::min(state.writesLetThrough, count);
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

// Waits while reads of files below the held folder are held.
void readFrom(int descriptor) {
    // The usual way out, before the descriptor's path is looked up in /proc.
    if (!holdingReads.load(std::memory_order_acquire)) return;
    const std::string path = pathOfDescriptor(descriptor);
    Control& state = control();
    std::unique_lock lock(state.mutex);
    if (!holdingReads || !path.starts_with("/") || path.starts_with("/dev/") ||
        !isAtOrBelow(path, state.readsHeldUnder)) {
        return;
    }
    ++state.heldReads;
    state.released.wait_for(lock, state.readHoldLimit, [] { return !holdingReads.load(); });
    --state.heldReads;
}

// Where `path`, as a call names it relative to `directory`, leads, without
// asking the drive; empty when that cannot be told.
std::string namedPath(int directory, const char* path) {
    // An empty name stands for the descriptor itself, as with AT_EMPTY_PATH. For the current
    // folder it gives an empty result, which accessed() lets go on.
    if (!path || !*path) return directory == AT_FDCWD ? std::string() : pathOfDescriptor(directory);
    std::string full = path;
    if (!full.starts_with("/")) {
        std::string base;
        if (directory == AT_FDCWD) {
            char current[4096];
            if (::getcwd(current, sizeof current)) base = current;
        } else {
            base = pathOfDescriptor(directory);
        }
        if (base.empty()) return {};
        full = base + "/" + full;
    }
    // Worked out on the text alone, since following links would be a query to the very drive that
    // is held: "../b/./c/" from "/data/a" becomes "/data/b/c".
    std::string normal = std::filesystem::path(full).lexically_normal().string();
    while (normal.size() > 1 && normal.ends_with("/")) normal.pop_back();
    return normal;
}

// Waits while opens and queries below the held folder are held.
void accessed(int directory, const char* path) {
    // A thread that is setting up a hold passes freely; other threads still wait.
    if (!holdingAccess.load(std::memory_order_acquire) || lookingItself) return;
    const std::string named = namedPath(directory, path);
    if (named.empty()) return;
    Control& state = control();
    std::unique_lock lock(state.mutex);
    // Names are compared unresolved, so the folder is known under two spellings: if "/tmp/link"
    // leads to "/data/real", both "/tmp/link/x" and "/data/real/x" are held, but a name through
    // some other link is not.
    if (!holdingAccess ||
        !(isAtOrBelow(named, state.accessHeldUnder) || isAtOrBelow(named, state.accessHeldUnderResolved))) {
        return;
    }
    ++state.heldAccesses;
    // Noted before the wait, so a test can see the thread while it is still held.
    state.accessThreads.insert(static_cast<pid_t>(::syscall(SYS_gettid)));
    state.released.wait_for(lock, state.accessHoldLimit, [] { return !holdingAccess.load(); });
    --state.heldAccesses;
}

// The C library's own `name` (or a sanitizer's, which stands before it).
template <typename Function>
Function next(const char* name) {
    // RTLD_NEXT searches the libraries after this one; an ordinary lookup could find the wrapper
    // itself and recurse without end. Callers keep the result in a static, so each name is looked
    // up once.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// The mode argument of an open that creates.
mode_t creationMode(int flags, va_list arguments) {
    // O_TMPFILE includes the bit of O_DIRECTORY, so all its bits must be set: opening a folder
    // passes no mode, and reading an argument that was not passed is undefined.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) return static_cast<mode_t>(va_arg(arguments, int));
    return 0;
}

} // namespace

namespace {

// Resolves links as far as the folder exists, because descriptors are compared by the resolved
// paths /proc gives. A folder that cannot be resolved is used as given, and an empty one stays
// empty, which matches any path.
std::string absoluteOf(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(folder), error);
    return (error ? folder : resolved).string();
}

} // namespace

void FileSyncControl::delayEach(std::chrono::milliseconds delay, const std::filesystem::path& under) {
    // Resolved before the lock is taken, here and in the other setters: the status queries this
    // makes can come back through accessed(), which locks the same mutex.
    const std::string folder = absoluteOf(under);
    std::lock_guard lock(control().mutex);
    control().delay = delay;
    control().delayedUnder = folder;
}

void FileSyncControl::hold(std::chrono::milliseconds limit, const std::filesystem::path& under) {
    const std::string folder = absoluteOf(under);
    std::lock_guard lock(control().mutex);
    // There is one held folder for flushes, so a second hold() replaces the first one's folder and
    // limit.
    control().holding = true;
    control().holdLimit = limit;
    control().heldUnder = folder;
}

void FileSyncControl::holdWrites(std::chrono::milliseconds limit, const std::filesystem::path& under) {
    const std::string folder = absoluteOf(under);
    std::lock_guard lock(control().mutex);
    control().writeHoldLimit = limit;
    control().writesHeldUnder = folder;
    // Set under the same lock as folder and limit, so a write that sees the flag and then gets the
    // mutex finds both in place.
    holdingWrites = true;
}

void FileSyncControl::letWritesThrough(std::size_t bytes) {
    {
        std::lock_guard lock(control().mutex);
        // Replaces the allowance and does not add to it: 5 given while 2 are left makes 5. Woken
        // writes that find it used up again wait on for the rest of their limit.
        control().writesLetThrough = bytes;
    }
    control().released.notify_all();
}

void FileSyncControl::holdReads(std::chrono::milliseconds limit, const std::filesystem::path& under) {
    // An empty folder would match every path, so the call does nothing and an earlier hold stays
    // as it was.
    if (under.empty()) return;
    const std::string folder = absoluteOf(under);
    std::lock_guard lock(control().mutex);
    control().readHoldLimit = limit;
    control().readsHeldUnder = folder;
    holdingReads = true;
}

void FileSyncControl::holdAccess(std::chrono::milliseconds limit, const std::filesystem::path& under) {
    if (under.empty()) return;
    // With an earlier hold still on, the queries made while resolving the folder would otherwise
    // wait for a release this thread could not give.
    lookingItself = true;
    // A trailing slash must go, since isAtOrBelow() adds its own: "/data/" would be compared as
    // "/data//".
    std::string named = std::filesystem::absolute(under).lexically_normal().string();
    const std::string resolved = absoluteOf(under);
    lookingItself = false;
    while (named.size() > 1 && named.ends_with("/")) named.pop_back();
    std::lock_guard lock(control().mutex);
    control().accessHoldLimit = limit;
    control().accessHeldUnder = named;
    control().accessHeldUnderResolved = resolved;
    holdingAccess = true;
}

// Delays set with delayEach() stay in force; reset() is what clears them.
void FileSyncControl::release() {
    {
        std::lock_guard lock(control().mutex);
        control().holding = false;
        holdingWrites = false;
        holdingAccess = false;
        holdingReads = false;
        // What is left of the allowance is dropped, or the next holdWrites() would begin by
        // letting writes pass.
        control().writesLetThrough = 0;
    }
    control().released.notify_all();
}

// Leaves out flushes that are still in their delay.
std::size_t FileSyncControl::heldNow() {
    std::lock_guard lock(control().mutex);
    return control().held;
}

std::size_t FileSyncControl::heldWritesNow() {
    std::lock_guard lock(control().mutex);
    return control().heldWrites;
}

std::size_t FileSyncControl::heldReadsNow() {
    std::lock_guard lock(control().mutex);
    return control().heldReads;
}

std::size_t FileSyncControl::heldAccessesNow() {
    std::lock_guard lock(control().mutex);
    return control().heldAccesses;
}

std::set<pid_t> FileSyncControl::threadsHeldOnAccess() {
    std::lock_guard lock(control().mutex);
    return control().accessThreads;
}

std::set<pid_t> FileSyncControl::flushingThreads() {
    std::lock_guard lock(control().mutex);
    return control().threads;
}

void FileSyncControl::forgetFlushingThreads() {
    std::lock_guard lock(control().mutex);
    control().threads.clear();
}

// The held counters are left alone, because each waiting thread takes itself off when it wakes and
// zeroing them would make them wrap below zero. Folders and limits may stay, as they are not
// consulted without a flag or a delay.
void FileSyncControl::reset() {
    {
        std::lock_guard lock(control().mutex);
        control().delay = std::chrono::milliseconds(0);
        control().holding = false;
        holdingWrites = false;
        holdingAccess = false;
        holdingReads = false;
        control().writesLetThrough = 0;
        control().threads.clear();
        control().accessThreads.clear();
    }
    control().released.notify_all();
}

} // namespace platform::testing

// The process's own flushes, writes, opens and status queries, in place of
// the C library's.
extern "C" {

// The three flushes differ in the system call number alone; syscall() sets errno and returns -1 on
// failure, as the library's functions do.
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

ssize_t read(int descriptor, void* bytes, size_t count) {
    platform::testing::readFrom(descriptor);
    static const auto real = platform::testing::next<ssize_t (*)(int, void*, size_t)>("read");
    return real(descriptor, bytes, count);
}

ssize_t pread(int descriptor, void* bytes, size_t count, off_t offset) {
    platform::testing::readFrom(descriptor);
    static const auto real = platform::testing::next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return real(descriptor, bytes, count, offset);
}

// Programs built for large files call the names ending in 64, which are separate symbols and need
// wrappers of their own.
ssize_t pread64(int descriptor, void* bytes, size_t count, off64_t offset) {
    platform::testing::readFrom(descriptor);
    static const auto real = platform::testing::next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    return real(descriptor, bytes, count, offset);
}

ssize_t readv(int descriptor, const struct iovec* vectors, int count) {
    platform::testing::readFrom(descriptor);
    static const auto real = platform::testing::next<ssize_t (*)(int, const struct iovec*, int)>("readv");
    return real(descriptor, vectors, count);
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = platform::testing::creationMode(flags, arguments);
    va_end(arguments);
    platform::testing::accessed(AT_FDCWD, path);
    static const auto real = platform::testing::next<int (*)(const char*, int, ...)>("open");
    // The mode is passed every time; it is 0 when nothing is created, and open then ignores it.
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = platform::testing::creationMode(flags, arguments);
    va_end(arguments);
    platform::testing::accessed(AT_FDCWD, path);
    static const auto real = platform::testing::next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = platform::testing::creationMode(flags, arguments);
    va_end(arguments);
    // The directory goes along, so that a relative name is placed below it and not below the
    // current folder.
    platform::testing::accessed(directory, path);
    static const auto real = platform::testing::next<int (*)(int, const char*, int, ...)>("openat");
    return real(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = platform::testing::creationMode(flags, arguments);
    va_end(arguments);
    platform::testing::accessed(directory, path);
    static const auto real = platform::testing::next<int (*)(int, const char*, int, ...)>("openat64");
    return real(directory, path, flags, mode);
}

// Wrapped separately, because the C library opens the file by an internal call that does not come
// through open() above.
FILE* fopen(const char* path, const char* mode) {
    platform::testing::accessed(AT_FDCWD, path);
    static const auto real = platform::testing::next<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    platform::testing::accessed(AT_FDCWD, path);
    static const auto real = platform::testing::next<FILE* (*)(const char*, const char*)>("fopen64");
    return real(path, mode);
}

DIR* opendir(const char* path) {
    platform::testing::accessed(AT_FDCWD, path);
    static const auto real = platform::testing::next<DIR* (*)(const char*)>("opendir");
    return real(path);
}

// The noexcept repeats the C library's declaration, which a definition in C++ has to match; open
// and read are declared without it.
int stat(const char* __restrict path, struct stat* __restrict status) noexcept {
    platform::testing::accessed(AT_FDCWD, path);
    static const auto real = platform::testing::next<int (*)(const char*, struct stat*)>("stat");
    return real(path, status);
}

int stat64(const char* __restrict path, struct stat64* __restrict status) noexcept {
    platform::testing::accessed(AT_FDCWD, path);
    static const auto real = platform::testing::next<int (*)(const char*, struct stat64*)>("stat64");
    return real(path, status);
}

int lstat(const char* __restrict path, struct stat* __restrict status) noexcept {
    platform::testing::accessed(AT_FDCWD, path);
    static const auto real = platform::testing::next<int (*)(const char*, struct stat*)>("lstat");
    return real(path, status);
}

int lstat64(const char* __restrict path, struct stat64* __restrict status) noexcept {
    platform::testing::accessed(AT_FDCWD, path);
    static const auto real = platform::testing::next<int (*)(const char*, struct stat64*)>("lstat64");
    return real(path, status);
}

// The flags play no part in the hold: a link is held by its own name, whether or not the query
// follows it.
int fstatat(int directory, const char* __restrict path, struct stat* __restrict status, int flags) noexcept {
    platform::testing::accessed(directory, path);
    static const auto real = platform::testing::next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return real(directory, path, status, flags);
}

int fstatat64(int directory, const char* __restrict path, struct stat64* __restrict status, int flags) noexcept {
    platform::testing::accessed(directory, path);
    static const auto real = platform::testing::next<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
    return real(directory, path, status, flags);
}

int statx(int directory, const char* __restrict path, int flags, unsigned int mask,
          struct statx* __restrict status) noexcept {
    platform::testing::accessed(directory, path);
    static const auto real =
        platform::testing::next<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
    return real(directory, path, flags, mask, status);
}

int access(const char* path, int mode) noexcept {
    platform::testing::accessed(AT_FDCWD, path);
    static const auto real = platform::testing::next<int (*)(const char*, int)>("access");
    return real(path, mode);
}

} // extern "C"
