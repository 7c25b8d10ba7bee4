#pragma once

// Figures of this process from /proc/self, for the benchmarks that report
// memory or the libraries their kernels run on.

#include <cstdint>
#include <cstring>
#include <filesystem>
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

// Resident kilobytes of the mappings of the program's own files (its
// executable and shared libraries): code and read-only data it has run and
// read, which a model's memory figure leaves aside. Grows as code is first
// run and does not shrink while the machine has memory to spare.
inline std::int64_t programFileKilobytes() {
    std::error_code error;
    const std::string executable = std::filesystem::read_symlink("/proc/self/exe", error).string();
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool counted = false;
    std::int64_t total = 0;
    while (std::getline(smaps, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            if (counted) total += std::stoll(line.substr(4));
            continue;
        }
        // A mapping's header: "start-end perms offset device inode [path]".
        const auto dash = line.find('-');
        if (dash == std::string::npos || dash == 0 || line.find(':') < dash) continue;
        const auto slash = line.find('/');
        const std::string path = slash == std::string::npos ? std::string() : line.substr(slash);
        counted = !path.empty() &&
                  (path == executable || std::filesystem::path(path).filename().string().find(".so") != std::string::npos);
    }
    return total;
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
