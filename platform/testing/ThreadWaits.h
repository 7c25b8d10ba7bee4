#pragma once

// What the threads of this process are blocked in, read from the kernel's
// account of each thread's current system call (/proc/self/task/<id>/syscall).
// A thread that sleeps in a wait with a deadline wakes again by itself; an
// idle program's threads should wait without one, for something to happen.

#include <sys/types.h>

#include <chrono>
#include <set>
#include <string>

namespace platform::testing {

enum class ThreadWait {
    // On a processor, or between system calls.
    running,
    // In a wait that only an event ends (poll without a timeout, a condition
    // variable's plain wait, a blocking read).
    withoutDeadline,
    // In a wait that ends by itself (a timeout, a sleep).
    withDeadline,
    // In another system call, or the thread is gone.
    other,
};

// The wait of the thread `thread` of this process as its current system
// call and arguments show it.
ThreadWait currentWait(pid_t thread);
// Decodes one line of a syscall file ("<number> <arguments...>",
// "running").
ThreadWait waitOfSystemCall(const std::string& line);
std::string describe(ThreadWait wait);

// The identifiers of this process's threads right now.
std::set<pid_t> threadsOfThisProcess();
// The threads of this process that are not in `before`.
std::set<pid_t> threadsStartedSince(const std::set<pid_t>& before);

// Whether all of `threads` are seen at once, within `limit`, in waits
// without a deadline. A thread that only ever sleeps with one (a periodic
// poll) never is; `failure` then names the threads last seen otherwise and
// their waits.
bool eventuallyAllWaitWithoutDeadline(const std::set<pid_t>& threads, std::chrono::milliseconds limit,
                                      std::string* failure = nullptr);

} // namespace platform::testing
