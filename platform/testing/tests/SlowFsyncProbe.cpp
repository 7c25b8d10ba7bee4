// Makes one call that waits for the drive on a file of its own and prints
// "<result> <errno> <seconds>", the seconds the call took:
//
//   slow_fsync_probe <call> <file>
//   slow_fsync_probe --child <call> <file>
//
// With --child the same probe runs as a child process with this one's
// environment, and its line is printed.

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

namespace {

int call(const std::string& name, int descriptor, void* mapped) {
    if (name == "fsync") return fsync(descriptor);
    if (name == "fdatasync") return fdatasync(descriptor);
    if (name == "syncfs") return syncfs(descriptor);
    if (name == "sync_file_range")
        return sync_file_range(descriptor, 0, 0,
                               SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    if (name == "sync_file_range-write-only") return sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (name == "msync") return msync(mapped, 4096, MS_SYNC);
    if (name == "msync-async") return msync(mapped, 4096, MS_ASYNC);
    if (name == "fsync-closed") {
        close(descriptor);
        return fsync(descriptor);
    }
    std::fprintf(stderr, "unknown call %s\n", name.c_str());
    _exit(2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        char* arguments[] = {argv[0], argv[2], argv[3], nullptr};
        pid_t child = 0;
        if (posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments, environ) != 0) return 3;
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s [--child] <call> <file>\n", argv[0]);
        return 2;
    }
    const int descriptor = open(argv[2], O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0 || ftruncate(descriptor, 4096) != 0 || write(descriptor, "x", 1) != 1) return 3;
    void* mapped = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (mapped == MAP_FAILED) return 3;
    static_cast<char*>(mapped)[1] = 'y';
    const auto start = std::chrono::steady_clock::now();
    const int result = call(argv[1], descriptor, mapped);
    const int error = result == 0 ? 0 : errno;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d %d %.3f\n", result, error, seconds);
    return 0;
}
