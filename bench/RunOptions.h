#pragma once

// What most benchmark programs share: the time since a start, and the
// round and thread counts of their command line.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace bench {

// Seconds from `from` until now.
inline double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

struct RunCounts {
    int repeats = 5;
    int threads = 1;
};

// "--repeats N" and "--threads N" (each at least 1) over the given defaults;
// other options are left to the program.
inline RunCounts runCounts(int argc, char** argv, RunCounts counts) {
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--repeats") counts.repeats = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--threads") counts.threads = std::max(1, std::atoi(argv[i + 1]));
    }
    return counts;
}

} // namespace bench
