/*
 * Judges from the system call a thread is in whether it waits for good, waits with a deadline or
 * does something else. The kernel's text for one thread is read by currentWait and decoded by
 * waitOfSystemCall, and eventuallyAllWaitWithoutDeadline repeats that over a set of threads until
 * all of them wait for good or the limit passes. Such a set can come from listing the threads
 * before and after the code under test starts its own.
 */
#include "platform/testing/ThreadWaits.h"

#include "platform/testing/Waiting.h"

#include <linux/futex.h>
#include <sys/syscall.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace platform::testing {
namespace {

ThreadWait deadlineIf(bool hasDeadline) {
    return hasDeadline ? ThreadWait::withDeadline : ThreadWait::withoutDeadline;
}

// A timeout given in milliseconds as an int: negative waits for good.
bool millisecondsBound(std::uint64_t argument) {
    // Only the low 32 bits hold the int: 0xffffffff becomes -1 and has no deadline, while 0x64 is
    // 100 ms and has one. Zero counts as a deadline too.
    return static_cast<int>(static_cast<std::uint32_t>(argument)) >= 0;
}

} // namespace

// The line holds the call's number in decimal and then its arguments in hexadecimal. On x86-64,
// where poll is 7, "7 0x7ffd10 0x1 0xffffffff 0x0 0x0 0x0" has -1 as its third argument, so the
// answer is withoutDeadline.
ThreadWait waitOfSystemCall(const std::string& line) {
    std::istringstream fields(line);
    std::string first;
    if (!(fields >> first) || first == "running") return ThreadWait::running;
    long number = 0;
    try {
        number = std::stol(first);
    } catch (...) {
        return ThreadWait::other;
    }
    // Blocked outside a system call (a page fault), or in none.
    if (number < 0) return ThreadWait::other;
    std::vector<std::uint64_t> arguments;
    std::string word;
    while (arguments.size() < 6 && fields >> word) arguments.push_back(std::stoull(word, nullptr, 16));
    // The cases below index into the arguments without a check of their own, so a shorter line has
    // to stop here.
    if (arguments.size() < 6) return ThreadWait::other;
    switch (number) {
#ifdef SYS_poll
    // Some architectures lack the older calls, as AArch64 lacks poll, select, epoll_wait and
    // pause; their cases are compiled only where the number exists.
    case SYS_poll:
        return deadlineIf(millisecondsBound(arguments[2]));
#endif
    case SYS_ppoll:
        // Here the timeout is a pointer to a time, not a number, so null means waiting for good.
        return deadlineIf(arguments[2] != 0);
#ifdef SYS_select
    case SYS_select:
#endif
    case SYS_pselect6:
        return deadlineIf(arguments[4] != 0);
#ifdef SYS_epoll_wait
    case SYS_epoll_wait:
#endif
    case SYS_epoll_pwait:
        return deadlineIf(millisecondsBound(arguments[3]));
#ifdef SYS_epoll_pwait2
    case SYS_epoll_pwait2:
        return deadlineIf(arguments[3] != 0);
#endif
    case SYS_futex: {
        // The mask strips the private and realtime-clock flags: 0x189 becomes 9,
        // FUTEX_WAIT_BITSET.
        const auto command = static_cast<int>(arguments[1]) & FUTEX_CMD_MASK;
        if (command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET || command == FUTEX_LOCK_PI ||
            command == FUTEX_WAIT_REQUEUE_PI)
            return deadlineIf(arguments[3] != 0);
        // Other commands, such as a wake, may carry a count in the fourth argument, so it cannot
        // be read as a timeout for them.
        return ThreadWait::other;
    }
    case SYS_rt_sigtimedwait:
        return deadlineIf(arguments[2] != 0);
    case SYS_nanosleep:
    case SYS_clock_nanosleep:
        return ThreadWait::withDeadline;
    // None of these calls takes a timeout argument, so the number alone decides.
    case SYS_read:
    case SYS_readv:
    case SYS_recvfrom:
    case SYS_recvmsg:
    case SYS_accept4:
    case SYS_wait4:
    case SYS_waitid:
    case SYS_rt_sigsuspend:
#ifdef SYS_accept
    case SYS_accept:
#endif
#ifdef SYS_pause
    case SYS_pause:
#endif
        return ThreadWait::withoutDeadline;
    default:
        return ThreadWait::other;
    }
}

ThreadWait currentWait(pid_t thread) {
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string line;
    // A thread that has ended has no such file, and so is not taken for one that waits.
    if (!std::getline(file, line)) return ThreadWait::other;
    return waitOfSystemCall(line);
}

std::string describe(ThreadWait wait) {
    switch (wait) {
    case ThreadWait::running:
        return "running";
    case ThreadWait::withoutDeadline:
        return "waiting without a deadline";
    case ThreadWait::withDeadline:
        return "waiting with a deadline";
    case ThreadWait::other:
        break;
    }
    return "in another system call";
}

std::set<pid_t> threadsOfThisProcess() {
    // ThreadSanitizer starts a thread of its own beside the first thread the
    // program starts: one started and joined before the first listing keeps
    // that thread out of what a test sees its own new thread among.
    static const bool firstThreadStarted = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)firstThreadStarted;
    std::set<pid_t> threads;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        try {
            threads.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
        } catch (...) {
        }
    }
    return threads;
}

// Compares by id, so threads that ended before this call are left out. `before` should come from
// threadsOfThisProcess, whose first call also brings up the sanitizer's thread.
std::set<pid_t> threadsStartedSince(const std::set<pid_t>& before) {
    std::set<pid_t> started;
    for (pid_t thread : threadsOfThisProcess())
        if (!before.contains(thread)) started.insert(thread);
    return started;
}

// All threads must be found waiting in the same pass, and an empty set passes. `failure` may be
// null and is written only when the limit runs out.
bool eventuallyAllWaitWithoutDeadline(const std::set<pid_t>& threads, std::chrono::milliseconds limit,
                                      std::string* failure) {
    std::string lastSeen;
    const bool seen = eventually(
        [&] {
            // Starting afresh on each pass leaves only the last pass's offenders for the message,
            // and lets an empty text mean success.
            lastSeen.clear();
            for (pid_t thread : threads) {
                const ThreadWait wait = currentWait(thread);
                if (wait != ThreadWait::withoutDeadline)
                    lastSeen += "thread " + std::to_string(thread) + " " + describe(wait) + "; ";
            }
            return lastSeen.empty();
        },
        limit);
    if (!seen && failure) *failure = lastSeen;
    return seen;
}

} // namespace platform::testing
