#pragma once

#include "platform/foundation/Uuid.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace platform::foundation {

// What the kernel reports about one process.
struct KernelProcessRecord {
    // When the process started, counted from system boot in the kernel's
    // clock ticks and split into seconds and microseconds. Boot-relative
    // time never moves when the wall clock is stepped, so two readings of
    // the same process always agree.
    std::uint64_t startTimeSeconds = 0;
    std::uint64_t startTimeMicroseconds = 0;
    // The same start as the kernel counts it (field 22 of the record): the
    // process's identity, exact to the tick.
    std::uint64_t startTimeTicks = 0;
    pid_t parentProcessID = 0;
    pid_t processGroupID = 0;
    // Ended but not yet reaped by its parent.
    bool isZombie = false;
    // Its main thread waits, uninterruptibly, in the kernel (for the drive
    // or another device). Whether it gets on there, only its calls and
    // faults tell (queryKernelMainThreadWork, memoryFaults): a drive that
    // answers nothing holds it so for good.
    bool isWaitingOnDevice = false;
    // Processor time all its threads have used so far, in user and kernel
    // mode together, at the kernel's clock-tick resolution.
    std::uint64_t processorMicroseconds = 0;
    // The faults of the memory of all its threads so far, minor and major:
    // how a mapped file comes in from the drive, which no read counts.
    std::uint64_t memoryFaults = 0;
};

// Reads /proc/<pid>/stat; nothing when no such process exists or its record
// cannot be read or parsed.
std::optional<KernelProcessRecord> queryKernelProcessRecord(pid_t processID);

// What the main thread of a process has done so far that shows it getting
// on while it waits in the kernel, where it uses no processor time.
struct KernelMainThreadWork {
    // The characters its reads and writes moved and the bytes it had the
    // drive read and write, all together.
    std::uint64_t inputOutput = 0;
    // The waits it went on from (its voluntary context switches): each call
    // it waited for that came back, a look at a file's status on a slow
    // drive among them, which moves neither its reads nor its faults.
    std::uint64_t waitsEnded = 0;

    bool operator==(const KernelMainThreadWork&) const = default;
};

// The work of the process's main thread so far (/proc/<pid>/task/<pid>/io
// and status). Only a change means anything: a thread held in the kernel
// whose figures stay is not getting on. The main thread's alone, since
// another thread's own round (a watchdog that reads /proc every 250 ms)
// would move the process's figures for good. Nothing when the kernel does
// not tell (another user's process, no such process).
std::optional<KernelMainThreadWork> queryKernelMainThreadWork(pid_t processID);

// The kernel's random id of the running boot (/proc/sys/kernel/random/
// boot_id): boot-relative times and reused process ids are only comparable
// under the same one. Read once; nothing when the kernel does not tell.
std::optional<Uuid> kernelBootID();

} // namespace platform::foundation
