#include "platform/testing/TestTimeLimit.h"

#include "platform/testing/ProcessStacks.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::testing {
namespace {

// One page shared by the test program and its watcher: the watcher's
// identity, and the case that runs now.
struct RunningCase {
    pid_t watcher;
    char name[2048];
};

void record(RunningCase& shared, const std::string& text) {
    const std::size_t size = std::min(text.size(), sizeof shared.name - 1);
    std::memcpy(shared.name, text.data(), size);
    shared.name[size] = '\0';
}

class RunningCaseRecorder : public ::testing::EmptyTestEventListener {
public:
    explicit RunningCaseRecorder(RunningCase& shared) : shared_(shared) {}

    void OnTestStart(const ::testing::TestInfo& test) override { record(shared_, nameOf(test)); }
    void OnTestEnd(const ::testing::TestInfo& test) override {
        record(shared_, "no case (after " + nameOf(test) + ")");
    }

private:
    static std::string nameOf(const ::testing::TestInfo& test) {
        return std::string(test.test_suite_name()) + "." + test.name();
    }

    RunningCase& shared_;
};

void say(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        at += static_cast<std::size_t>(written);
    }
}

// Whether the processes in `pids` have all ended (a zombie has), looked at
// until `limit` has passed.
bool endedWithin(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const bool ended = std::all_of(pids.begin(), pids.end(), [](pid_t pid) {
            const char state = processState(pid);
            return state == '\0' || state == 'Z' || state == 'X';
        });
        if (ended || std::chrono::steady_clock::now() >= until) return ended;
        ::poll(nullptr, 0, 10);
    }
}

// The watcher: waits, without a wake-up, for the test program to end or
// its limit to pass. `testHandle` is a process descriptor of the program,
// which stays its own even once the number is another's. The temporary
// folders of the program and of what it started lie in `temporaryBase`.
[[noreturn]] void watch(pid_t test, int testHandle, const RunningCase& shared, int limitMilliseconds,
                        const std::string& limitText, const std::filesystem::path& temporaryBase) {
    ::prctl(PR_SET_NAME, "test time limit");
    ::signal(SIGPIPE, SIG_IGN);
    // Of the program's descriptors only its output is the watcher's.
    if (::dup2(testHandle, 3) < 0) ::_exit(1);
    ::closefrom(4);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMilliseconds);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ended{3, POLLIN, 0};
        const int ready = ::poll(&ended, 1, static_cast<int>(left.count()));
        if (ready > 0 || (ready < 0 && errno != EINTR)) ::_exit(0);
    }
    const std::string running = shared.name;
    say("\n[ OVERRUN  ] " + running + " still runs after " + limitText + " s (" +
        TestTimeLimitConstants::environmentVariable + "); the stacks of the test program (" + std::to_string(test) +
        ") and of every program it started follow, then they are killed\n");
    writeProcessTreeStacks(test, STDERR_FILENO, ProcessStacksConstants::treeBudget);
    // Taken before the program goes: its orphans would no longer be its.
    std::vector<pid_t> ended = descendantsOf(test);
    ::syscall(SYS_pidfd_send_signal, 3, SIGKILL, nullptr, 0);
    for (const pid_t pid : ended) ::kill(pid, SIGKILL);
    say("[ OVERRUN  ] " + running + ": the test program is killed, and every program it started\n");
    // What their ends never removed: an installed program, a home, a
    // mounted drive.
    ended.push_back(test);
    if (!endedWithin(ended, std::chrono::seconds(10))) {
        say("[ OVERRUN  ] " + running + ": a program it started outlives the kill; its folders stay\n");
        ::_exit(0);
    }
    for (const pid_t pid : ended) TemporaryDirectory::removeLeftBy(pid, temporaryBase);
    say("[ OVERRUN  ] " + running + ": the temporary folders they left are removed\n");
    ::_exit(0);
}

// Starts the watcher of this program when the variable names a limit, the
// program running `running` for now; the page the watcher reads what runs
// from, or nothing when there is no watcher.
RunningCase* startWatcher(const std::string& running) {
    const char* text = std::getenv(TestTimeLimitConstants::environmentVariable);
    if (text == nullptr || *text == '\0') return nullptr;
    char* end = nullptr;
    const double seconds = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(seconds > 0) || seconds > 1e6) {
        std::fprintf(stderr, "%s=%s is no number of seconds: the test runs without a time limit\n",
                     TestTimeLimitConstants::environmentVariable, text);
        return nullptr;
    }
    void* page = ::mmap(nullptr, sizeof(RunningCase), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return nullptr;
    auto* shared = static_cast<RunningCase*>(page);
    shared->watcher = 0;
    record(*shared, running);
    const pid_t test = ::getpid();
    const std::filesystem::path temporaryBase = TemporaryDirectory::baseFolder();
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, test, 0));
    if (handle < 0) {
        std::fprintf(stderr, "no process descriptor (%s): the test runs without a time limit\n", std::strerror(errno));
        return nullptr;
    }
    // Twice forked, so that the watcher is no child of the test program.
    const pid_t middle = ::fork();
    if (middle == 0) {
        const pid_t watcher = ::fork();
        if (watcher == 0) watch(test, handle, *shared, static_cast<int>(seconds * 1000), text, temporaryBase);
        shared->watcher = watcher;
        ::_exit(0);
    }
    ::close(handle);
    if (middle < 0) return nullptr;
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (shared->watcher <= 0) {
        std::fprintf(stderr, "the watcher of the time limit did not start: the test runs without one\n");
        return nullptr;
    }
    // Where ptrace is kept to a process's own descendants, the gdb the
    // watcher starts may still read this program.
    ::prctl(PR_SET_PTRACER, shared->watcher);
    return shared;
}

} // namespace

void watchTestTimeLimit() {
    if (RunningCase* shared = startWatcher("no case yet"))
        ::testing::UnitTest::GetInstance()->listeners().Append(new RunningCaseRecorder(*shared));
}

void watchTimeLimitOf(const std::string& name) {
    startWatcher(name);
}

} // namespace platform::testing
