#pragma once

// Figures of this process from /proc/self/status, for the benchmarks that
// report memory.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace bench {

// The value of a "Key:" line (kilobytes for the memory lines, such as
// "VmRSS:" or "VmHWM:"), 0 when the line is missing.
inline std::int64_t statusKilobytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key)));
    return 0;
}

} // namespace bench
