#include "platform/foundation/ProcessProgressWatch.h"

#include "platform/testing/ChildProcess.h"
#include "platform/testing/ProcessStacks.h"
#include "platform/testing/SlowHome.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/testing/Waiting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t page = 4096;
constexpr std::size_t pages = 1024;

// A child process that says it is ready and then does what `body` does,
// until it is killed.
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

pid_t startChild(const std::function<void(int ready)>& body) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        body(ready[1]);
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return started ? pid : -1;
}

void sayReady(int ready) {
    const char byte = 1;
    (void)!::write(ready, &byte, 1);
    ::close(ready);
}

// Touches every page of a mapping of `file`, one every 10 ms; private and
// written, so that each page is a fault of its own.
void bringIn(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    auto* mapped = static_cast<char*>(::mmap(nullptr, page * pages, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
    for (std::size_t at = 0; at < pages; ++at) {
        mapped[at * page] = 'm';
        std::this_thread::sleep_for(10ms);
    }
}

// Blocked for good, without a look at a clock or a file.
[[noreturn]] void blockForGood() {
    int never[2];
    (void)!::pipe(never);
    char byte = 0;
    for (;;) (void)!::read(never[0], &byte, 1);
}

// A waiting process is judged by what it does between looks: keeping the
// processor busy gets on, and so does reading a file (waiting between reads,
// or never waiting at all), bringing in a mapped one or looking at the
// status of one file after another on a slow home with next to no
// processor time, as a worker on a slow drive does, also on
// threads beside the main one (the processor time that would count is then
// more than the child ever uses); one asleep, stopped, or whose only moving
// part is another thread's reads (a watchdog's looks at /proc) does not.
TEST(ProcessProgressWatch, AProcessGetsOnWhileItReadsOrMapsAFileAndNotWhileItWaitsForNothing) {
    platform::testing::TemporaryDirectory folder;
    const fs::path file = folder / "model.bin";
    std::ofstream(file, std::ios::binary) << std::string(page * pages, 'w');
    // Files on a home whose every call is answered 20 to 200 ms late.
    fs::create_directory(folder / "network");
    std::vector<std::string> slowFiles;
    for (int name = 0; name < 100; ++name) {
        std::ofstream(folder / "network" / std::to_string(name));
        slowFiles.push_back((folder / "home" / std::to_string(name)).string());
    }
    std::string whyNot;
    const auto home = platform::testing::SlowHome::mount(folder / "network", folder / "home", whyNot);

    const struct {
        const char* name;
        std::function<void(int ready)> body;
        bool stopped;
        bool getsOn;
        std::uint64_t processorMicroseconds = 100'000'000;
        bool onTheSlowHome = false;
        // ThreadSanitizer's runtime does work of its own at each of the
        // other thread's calls (its clocks, its shadow memory), which the
        // kernel counts as the process getting on.
        bool stillOnlyWithoutThreadSanitizer = false;
    } cases[] = {
        {"keeps the processor busy",
         [](int ready) {
             sayReady(ready);
             volatile std::uint64_t turns = 0;
             for (;;) turns = turns + 1;
         },
         false, true, 10000},
        {"reads a file a page at a time",
         [&](int ready) {
             // Its memory settled first (a forked child's first writes are
             // faults), so that only its reads and waits move.
             const int fd = ::open(file.c_str(), O_RDONLY);
             char buffer[page];
             (void)!::pread(fd, buffer, page, 0);
             std::this_thread::sleep_for(10ms);
             sayReady(ready);
             for (std::size_t at = 0;; at = (at + 1) % pages) {
                 (void)!::pread(fd, buffer, page, static_cast<off_t>(at * page));
                 std::this_thread::sleep_for(10ms);
             }
         },
         false, true},
        {"reads a file without ever waiting, as on a crowded processor",
         [&](int ready) {
             // Preempted between its reads, never waiting itself: only its
             // reads move within the processor time that would count.
             const int fd = ::open(file.c_str(), O_RDONLY);
             char buffer[page];
             (void)!::pread(fd, buffer, page, 0);
             sayReady(ready);
             for (std::size_t at = 0;; at = (at + 1) % pages)
                 (void)!::pread(fd, buffer, page, static_cast<off_t>(at * page));
         },
         false, true},
        {"brings in a mapped file a page at a time",
         [&](int ready) {
             sayReady(ready);
             bringIn(file);
             blockForGood();
         },
         false, true},
        {"waits while another thread brings in a mapped file",
         [&](int ready) {
             sayReady(ready);
             std::thread([&] { bringIn(file); }).detach();
             blockForGood();
         },
         false, true},
        {"looks at the status of one file after another on a slow home",
         [&](int ready) {
             // Its memory settled first (a forked child's first writes are
             // faults), the files' names made ahead.
             struct stat status {};
             ::stat(slowFiles.front().c_str(), &status);
             sayReady(ready);
             for (std::size_t at = 0;; at = (at + 1) % slowFiles.size()) ::stat(slowFiles[at].c_str(), &status);
         },
         false, true, 100'000'000, true},
        {"is asleep",
         [](int ready) {
             sayReady(ready);
             blockForGood();
         },
         false, false},
        {"is stopped",
         [](int ready) {
             sayReady(ready);
             ::raise(SIGSTOP);
             blockForGood();
         },
         true, false},
        {"is asleep while another thread reads /proc",
         [](int ready) {
             // Ready once that thread's own start is over: its stack and
             // memory are faults while it makes them. It allocates nothing
             // as it goes, so that an allocator that hands out fresh pages
             // (a sanitizer's, which holds freed memory back) makes no fault.
             std::thread([ready] {
                 char path[64];
                 std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(::getppid()));
                 char buffer[256];
                 for (int round = 0;; ++round) {
                     const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
                     if (fd >= 0) {
                         (void)!::read(fd, buffer, sizeof buffer);
                         ::close(fd);
                     }
                     if (round == 5) sayReady(ready);
                     std::this_thread::sleep_for(10ms);
                 }
             }).detach();
             blockForGood();
         },
         false, false, 100'000'000, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#if defined(__SANITIZE_THREAD__)
        if (c.stillOnlyWithoutThreadSanitizer) continue;
#endif
        if (c.onTheSlowHome && !home) {
            std::cerr << c.name << ": not run, " << whyNot << "\n";
            continue;
        }
        Child child{startChild(c.body)};
        ASSERT_GT(child.pid, 0);
        if (c.stopped) {
            int status = 0;
            ASSERT_EQ(::waitpid(child.pid, &status, WUNTRACED), child.pid);
            ASSERT_TRUE(WIFSTOPPED(status));
        }
        ProcessProgressWatch watch(child.pid, c.processorMicroseconds);
        EXPECT_FALSE(watch.gotOn()) << "the first look only takes the figures";
        if (c.getsOn) {
            EXPECT_TRUE(platform::testing::eventually([&] { return watch.gotOn(); }, 10s, 100ms));
        } else {
            // Once its main thread waits in the kernel, nothing of it moves.
            ASSERT_TRUE(platform::testing::eventually(
                [&] { return platform::testing::processState(child.pid) == (c.stopped ? 'T' : 'S'); }, 10s));
            watch.gotOn();
            std::this_thread::sleep_for(300ms);
            EXPECT_FALSE(watch.gotOn());
        }
    }
}

TEST(ProcessProgressWatch, NoSuchProcessShowsNothing) {
    EXPECT_FALSE(queryKernelMainThreadWork(0));
    EXPECT_FALSE(queryKernelMainThreadWork(-1));
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    EXPECT_FALSE(queryKernelMainThreadWork(ended));
    ProcessProgressWatch watch(ended, 10000);
    EXPECT_FALSE(watch.gotOn());
    EXPECT_FALSE(watch.gotOn());
}

} // namespace
} // namespace platform::foundation
