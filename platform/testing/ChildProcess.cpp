#include "platform/testing/ChildProcess.h"

#include "platform/testing/Waiting.h"

#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace platform::testing {

int runInChild(const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) ::_exit(body());
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool forkedChildMayStartThreads() {
#if defined(__SANITIZE_THREAD__)
    // Asked of the tool itself rather than counted in /proc/self/task, where
    // its own background thread stands beside ours once any thread has been
    // started: in a child it takes for forked from one thread, it starts that
    // background thread again at once, and in any other child it starts
    // nothing. So a probe child that sees a second thread of its own right
    // after the fork was judged as one whose threads the tool follows.
    const int threadsInChild = runInChild([] {
        DIR* tasks = ::opendir("/proc/self/task");
        if (tasks == nullptr) return 0;
        int threads = 0;
        while (const dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.') ++threads;
        ::closedir(tasks);
        return threads;
    });
    return threadsInChild >= 2;
#else
    return true;
#endif
}

std::optional<int> runInChildWithin(std::chrono::milliseconds limit, const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        // Where ptrace is kept to a process's own descendants, gdb started by
        // this parent may still read the child once it has overrun.
        ::prctl(PR_SET_PTRACER, ::getppid());
        ::_exit(body());
    }
    int status = 0;
    pid_t reaped = 0;
    const bool ended = eventually(
        [&] {
            while ((reaped = ::waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
            }
            return reaped != 0;
        },
        limit);
    if (ended && reaped < 0) return -1;
    if (!ended) {
        const std::string overrun = "[ OVERRUN  ] a child (process " + std::to_string(child) + ") still runs after " +
                                    std::to_string(waitLimit(limit).count()) +
                                    " ms; its stacks and those of the programs it started, before it is killed:\n";
        std::fwrite(overrun.data(), 1, overrun.size(), stderr);
        std::fflush(stderr);
        writeProcessTreeStacks(child, STDERR_FILENO, ProcessStacksConstants::treeBudget);
        ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return std::nullopt;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool capAddressSpaceGrowth(std::size_t bytes) {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    if (!(statm >> pages)) return false;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + bytes;
    const rlimit cap{limit, limit};
    return ::setrlimit(RLIMIT_AS, &cap) == 0;
}

std::size_t peakResidentBytes() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024; // reported in KiB
}

namespace {

std::optional<std::size_t> bytesReadAsTold(const char* account) {
    std::ifstream io(account);
    std::string key;
    std::size_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::size_t> bytesReadByThisThreadSoFar() {
    return bytesReadAsTold("/proc/thread-self/io");
}

std::optional<std::size_t> bytesReadSoFar() {
    return bytesReadAsTold("/proc/self/io");
}

int runAsUnprivilegedUser(const std::function<int()>& body) {
    return runInChild([&] {
        constexpr gid_t nobodyGroup = 65534;
        constexpr uid_t nobodyUser = 65534;
        if (::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGroup) != 0 || ::setuid(nobodyUser) != 0) return 125;
        }
        return body();
    });
}

void endChildProcess(pid_t pid, std::chrono::milliseconds grace) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool socketAcceptsConnections(const std::filesystem::path& socketPath) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    const bool connected = ::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(descriptor);
    return connected;
}

} // namespace platform::testing
