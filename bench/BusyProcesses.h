#pragma once

// Processes that keep cores busy beside a measurement, as the user's other
// work does, and the machine's load while it runs.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// `count` processes that each spin on one core until stopped.
inline std::vector<pid_t> startSpinners(int count) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            volatile std::uint64_t spin = 0;
            for (;;) spin = spin + 1;
        }
        if (child > 0) children.push_back(child);
    }
    return children;
}

inline void stopSpinners(const std::vector<pid_t>& children) {
    for (const pid_t child : children) kill(child, SIGKILL);
    for (const pid_t child : children) waitpid(child, nullptr, 0);
}

// The first line of /proc/loadavg.
inline std::string loadAverage() {
    std::ifstream loadavg("/proc/loadavg");
    std::string line;
    std::getline(loadavg, line);
    return line;
}

} // namespace bench
