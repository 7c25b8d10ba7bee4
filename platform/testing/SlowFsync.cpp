#include "platform/testing/SlowFsync.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform::testing {

std::vector<std::string> slowFsyncEnvironment(double seconds, const std::filesystem::path& trace) {
    std::ostringstream delay;
    delay << seconds;
    std::string preload = VELMORA_SLOW_FSYNC_LIBRARY;
    if (const char* earlier = std::getenv("LD_PRELOAD"); earlier && *earlier) preload += std::string(":") + earlier;
    std::vector<std::string> variables{"LD_PRELOAD=" + preload, "VELMORA_SLOW_FSYNC_SECONDS=" + delay.str()};
    if (!trace.empty()) variables.push_back("VELMORA_SLOW_FSYNC_TRACE=" + trace.string());
#if defined(__SANITIZE_ADDRESS__)
    const char* options = std::getenv("ASAN_OPTIONS");
    variables.push_back(std::string("ASAN_OPTIONS=") + (options && *options ? std::string(options) + ":" : "") +
                        "verify_asan_link_order=0");
#endif
    return variables;
}

std::vector<std::string> stalledWritesEnvironment(const std::filesystem::path& folder,
                                                  const std::filesystem::path& gate) {
    return {"VELMORA_STALL_WRITES_UNDER=" + folder.string(), "VELMORA_STALL_WRITES_GATE=" + gate.string()};
}

std::vector<std::string> readFlushedFiles(const std::filesystem::path& trace) {
    std::vector<std::string> paths;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) paths.push_back(line);
    return paths;
}

} // namespace platform::testing
