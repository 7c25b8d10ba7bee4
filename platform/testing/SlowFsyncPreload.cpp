// A drive that is slow to make writes durable (a busy disk, a home on the
// network, an SD card), for programs started with this library preloaded:
// every call that waits for written data to reach the drive returns only
// after the seconds that VELMORA_SLOW_FSYNC_SECONDS names ("0.5", "2") have
// passed once the drive took it; an error comes back at once, as from a
// drive that refused. Without the variable, or with zero, nothing is slowed.
// The variable and LD_PRELOAD are left in the environment, so that every
// program the preloaded one starts (its workers) meets the same drive.
// Where VELMORA_SLOW_FSYNC_TRACE names a file, every such call that
// succeeded adds a line to it: the path of the descriptor it flushed (the
// call's name for msync, which names no descriptor), so that a test can
// tell which files a program waits for.
//
// A drive that stops answering for a while (a network home, a disk that
// retries): where VELMORA_STALL_WRITES_UNDER names a folder and
// VELMORA_STALL_WRITES_GATE a file, every write to a regular file below
// that folder waits while the gate file exists, and goes on once it is
// removed. The test makes and removes the gate when it likes, so the
// stall starts and ends where the test says, never by the clock. Where
// VELMORA_STALL_READS is "1" as well, reads of regular files below that
// folder, and opens of paths below it, wait the same way: a network home
// that answers nothing at all while it is gone.
//
//   LD_PRELOAD=libslow_fsync.so VELMORA_SLOW_FSYNC_SECONDS=0.5 program
//
// Tests and benchmarks take the environment from slowFsyncEnvironment()
// (SlowFsync.h).

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Read once: a program that changes its own environment later does not
// change its drive.
double delaySeconds() {
    static const double seconds = [] {
        const char* text = std::getenv("VELMORA_SLOW_FSYNC_SECONDS");
        if (!text || !*text) return 0.0;
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        return *end == '\0' && std::isfinite(value) && value > 0 ? value : 0.0;
    }();
    return seconds;
}

// The whole delay, whatever signals arrive meanwhile; errno as the call
// left it.
void waitForTheDrive() {
    const double seconds = delaySeconds();
    if (seconds <= 0) return;
    const int saved = errno;
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    const double whole = std::floor(seconds);
    until.tv_sec += static_cast<time_t>(whole);
    until.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    errno = saved;
}

// One line per flush, written whole with O_APPEND so that the lines of
// the threads and programs that share the file never mix.
void trace(int descriptor, const char* call) {
    static const char* const file = [] {
        const char* text = std::getenv("VELMORA_SLOW_FSYNC_TRACE");
        return text && *text ? text : nullptr;
    }();
    if (!file) return;
    const int saved = errno;
    char line[4097];
    ssize_t length = -1;
    if (descriptor >= 0) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
        length = readlink(link, line, sizeof line - 1);
    }
    if (length < 0) {
        length = static_cast<ssize_t>(std::strlen(call));
        std::memcpy(line, call, static_cast<std::size_t>(length));
    }
    line[length++] = '\n';
    const int out = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out >= 0) {
        (void)!write(out, line, static_cast<std::size_t>(length));
        close(out);
    }
    errno = saved;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

const char* environmentText(const char* name) {
    const char* text = std::getenv(name);
    return text && *text ? text : nullptr;
}

// While the gate exists, a write to a regular file below the stalled
// folder waits, as one to a drive that does not answer; errno stays.
void waitWhileWritesStall(int descriptor) {
    static const char* const folder = environmentText("VELMORA_STALL_WRITES_UNDER");
    static const char* const gate = environmentText("VELMORA_STALL_WRITES_GATE");
    if (!folder || !gate) return;
    const int saved = errno;
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        char link[64];
        char path[4097];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
        const ssize_t length = readlink(link, path, sizeof path - 1);
        if (length > 0) path[length] = '\0';
        const std::size_t prefix = std::strlen(folder);
        if (length > 0 && static_cast<std::size_t>(length) >= prefix && std::strncmp(path, folder, prefix) == 0 &&
            (path[prefix] == '/' || path[prefix] == '\0')) {
            const timespec poll{0, 20 * 1000 * 1000};
            while (access(gate, F_OK) == 0) nanosleep(&poll, nullptr);
        }
    }
    errno = saved;
}

bool readsStall() {
    static const bool stalls = [] {
        const char* text = environmentText("VELMORA_STALL_READS");
        return text && std::strcmp(text, "1") == 0;
    }();
    return stalls;
}

// Whether `path` is the stalled folder or lies below it.
bool isBelowStalledFolder(const char* path) {
    static const char* const folder = environmentText("VELMORA_STALL_WRITES_UNDER");
    if (!folder || !path) return false;
    const std::size_t prefix = std::strlen(folder);
    return std::strncmp(path, folder, prefix) == 0 && (path[prefix] == '/' || path[prefix] == '\0');
}

void waitWhileTheGateExists() {
    static const char* const gate = environmentText("VELMORA_STALL_WRITES_GATE");
    if (!gate) return;
    const timespec poll{0, 20 * 1000 * 1000};
    while (access(gate, F_OK) == 0) nanosleep(&poll, nullptr);
}

// While the gate exists and reads stall, a read of a regular file below
// the stalled folder waits; errno stays.
void waitWhileReadsStall(int descriptor) {
    if (!readsStall()) return;
    const int saved = errno;
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        char link[64];
        char path[4097];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
        const ssize_t length = readlink(link, path, sizeof path - 1);
        if (length > 0) {
            path[length] = '\0';
            if (isBelowStalledFolder(path)) waitWhileTheGateExists();
        }
    }
    errno = saved;
}

// The same for an open of an absolute path below the stalled folder (the
// program names its files so).
void waitWhileOpensStall(const char* path) {
    if (!readsStall() || !path || path[0] != '/') return;
    const int saved = errno;
    if (isBelowStalledFolder(path)) waitWhileTheGateExists();
    errno = saved;
}

// The mode argument of an open that creates.
mode_t creationMode(int flags, va_list arguments) {
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) return static_cast<mode_t>(va_arg(arguments, int));
    return 0;
}

// The call as the C library makes it, then, when it waited for the drive
// and succeeded, its trace line and the drive's delay. `descriptor` is the
// file flushed, or -1 where the call names none.
template <class Function, class... Arguments>
int passOn(bool waitsForTheDrive, int descriptor, const char* call, Function real, Arguments... arguments) {
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    const int result = real(arguments...);
    if (result == 0 && waitsForTheDrive) {
        trace(descriptor, call);
        waitForTheDrive();
    }
    return result;
}

} // namespace

extern "C" {

ssize_t write(int descriptor, const void* buffer, size_t count) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    waitWhileWritesStall(descriptor);
    return real(descriptor, buffer, count);
}

ssize_t pwrite(int descriptor, const void* buffer, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    waitWhileWritesStall(descriptor);
    return real(descriptor, buffer, count, offset);
}

ssize_t pwrite64(int descriptor, const void* buffer, size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    waitWhileWritesStall(descriptor);
    return real(descriptor, buffer, count, offset);
}

ssize_t writev(int descriptor, const struct iovec* vectors, int count) {
    static const auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    waitWhileWritesStall(descriptor);
    return real(descriptor, vectors, count);
}

ssize_t read(int descriptor, void* buffer, size_t count) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    waitWhileReadsStall(descriptor);
    return real(descriptor, buffer, count);
}

ssize_t pread(int descriptor, void* buffer, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    waitWhileReadsStall(descriptor);
    return real(descriptor, buffer, count, offset);
}

ssize_t pread64(int descriptor, void* buffer, size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    waitWhileReadsStall(descriptor);
    return real(descriptor, buffer, count, offset);
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = creationMode(flags, arguments);
    va_end(arguments);
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    waitWhileOpensStall(path);
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = creationMode(flags, arguments);
    va_end(arguments);
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    waitWhileOpensStall(path);
    return real(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = creationMode(flags, arguments);
    va_end(arguments);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    waitWhileOpensStall(path);
    return real(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = creationMode(flags, arguments);
    va_end(arguments);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    waitWhileOpensStall(path);
    return real(directory, path, flags, mode);
}

int fsync(int descriptor) {
    static const auto real = next<int (*)(int)>("fsync");
    return passOn(true, descriptor, "fsync", real, descriptor);
}

int fdatasync(int descriptor) {
    static const auto real = next<int (*)(int)>("fdatasync");
    return passOn(true, descriptor, "fdatasync", real, descriptor);
}

int syncfs(int descriptor) {
    static const auto real = next<int (*)(int)>("syncfs");
    return passOn(true, descriptor, "syncfs", real, descriptor);
}

int sync_file_range(int descriptor, off64_t offset, off64_t count, unsigned int flags) {
    static const auto real = next<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    // Only a call that waits for its range to be written waits for the drive.
    return passOn((flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0, descriptor, "sync_file_range", real, descriptor, offset,
                  count, flags);
}

int msync(void* address, size_t length, int flags) {
    static const auto real = next<int (*)(void*, size_t, int)>("msync");
    return passOn((flags & MS_SYNC) != 0, -1, "msync", real, address, length, flags);
}

} // extern "C"
