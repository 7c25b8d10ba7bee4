#pragma once

// Where a test that hangs hangs: the stacks of every thread of a process and
// of every program it started, read from outside through gdb and, where gdb
// cannot attach (another user's process without the privilege, a thread held
// in the kernel, a stopped process, no gdb), through /proc.

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace platform::testing {

struct ProcessStacksConstants {
    // Innermost frames per thread; a hang's cause is near the top, and a Qt
    // event loop or a nested dispatch can be hundreds deep.
    static constexpr int framesPerThread = 64;
    // One gdb run may take this long (the symbols of a large test program on
    // a busy machine) before it is killed and /proc answers instead.
    static constexpr std::chrono::seconds oneProcessLimit{30};
    // What a whole tree may take: a test's time limit leaves room for it
    // before CTest's own ends the test without a word.
    static constexpr std::chrono::seconds treeBudget{45};
};

// The state letter the kernel reports for process `pid` ('R' running, 'S'
// sleeping, 'T' stopped by a signal, 'Z' ended and not yet reaped, ...), or
// '\0' when there is no such process.
char processState(pid_t pid);

// The parent of process `pid`, or 0 when there is no such process.
pid_t parentOf(pid_t pid);

// The processes descended from `root` now, each after its parent.
std::vector<pid_t> descendantsOf(pid_t root);

// Writes to the descriptor `output` the stacks of every thread of `root` and
// of each of its descendants, one process after the other, the root first.
// Threads whose frames match an earlier thread's of the same process are
// named only. Once `budget` is spent the remaining processes are read from
// /proc alone, so the whole takes little more than `budget`. `root` is left
// stopped (SIGSTOP) once read, for the caller to end. The caller must not be
// a thread of `root` (gdb stops every thread of the process it reads).
void writeProcessTreeStacks(pid_t root, int output, std::chrono::milliseconds budget);

} // namespace platform::testing
