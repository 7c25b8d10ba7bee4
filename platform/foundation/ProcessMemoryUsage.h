#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace platform::foundation {

// What this process holds in memory, in bytes.
struct ProcessMemoryUsage {
    std::uint64_t residentBytes = 0;
    // The kernel's high-water mark of the resident size.
    std::uint64_t peakResidentBytes = 0;

    bool operator==(const ProcessMemoryUsage&) const = default;
};

// Reads /proc/self/status; nothing when it cannot be read or lacks the fields.
std::optional<ProcessMemoryUsage> queryProcessMemoryUsage();
// The same, from the given text in the form of /proc/<pid>/status.
std::optional<ProcessMemoryUsage> parseProcessMemoryUsage(std::string_view status);
// Resident bytes of this process's mappings whose path `counts` accepts
// (the path as /proc/self/smaps gives it: empty for anonymous memory,
// "[heap]" and the like for the kernel's own names), from
// /proc/self/smaps; 0 when it cannot be read.
std::uint64_t residentBytesOfMappings(const std::function<bool(std::string_view path)>& counts);
// The same, from the given text in the form of /proc/<pid>/smaps.
std::uint64_t parseResidentBytesOfMappings(std::string_view smaps,
                                           const std::function<bool(std::string_view path)>& counts);
// Starts the peak again from the present resident size, for measuring what
// one piece of work adds; false where the kernel does not allow it.
bool resetPeakResidentMemory();

} // namespace platform::foundation
