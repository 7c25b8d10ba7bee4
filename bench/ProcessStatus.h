#pragma once

// Figures of this process from /proc/self, for the benchmarks that report
// memory or the libraries their kernels run on.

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

// The path of the first BLAS library mapped into this process ("none
// found" when none is), for the benchmarks whose speed depends on it.
inline std::string loadedBlasLibrary() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("blas") != std::string::npos) return line.substr(line.find('/'));
    return "none found";
}

} // namespace bench
