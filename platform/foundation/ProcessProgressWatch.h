#pragma once

#include "platform/foundation/KernelProcessInfo.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace platform::foundation {

// Whether a process that is waited for gets on, by what the kernel counts
// of it from one look to the next: processor time (`processorMicroseconds`
// of it since the last look that counted, so that the thin share of a
// crowded processor adds up), the reads and writes of its main thread and
// the waits it went on from, or the faults of its memory, wherever its
// threads take them. The last three move while it waits for a slow drive
// without using the processor: a file it reads, a file's status it looks
// at, a mapped file its threads bring in. A process stopped, asleep, or held
// in the kernel by a drive that answers nothing shows none; one that wakes
// from a short sleep again and again counts as getting on.
class ProcessProgressWatch {
public:
    ProcessProgressWatch(pid_t process, std::uint64_t processorMicroseconds)
        : process_(process), processorMicroseconds_(processorMicroseconds) {}

    // Whether the process got on since the last look; never at the first,
    // which only takes the figures to compare with.
    bool gotOn();

private:
    pid_t process_;
    std::uint64_t processorMicroseconds_;
    std::optional<std::uint64_t> processorBaseline_;
    std::optional<std::uint64_t> lastFaults_;
    std::optional<KernelMainThreadWork> lastWork_;
};

} // namespace platform::foundation
