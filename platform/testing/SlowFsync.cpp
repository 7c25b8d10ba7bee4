/*
 * Builds the "NAME=value" strings that steer the preloaded library, and reads back the trace of
 * flushes that library writes.
 */
#include "platform/testing/SlowFsync.h"

#include "platform/testing/Preload.h"

#include <fstream>
#include <sstream>

namespace platform::testing {

std::vector<std::string> slowFsyncEnvironment(double seconds, const std::filesystem::path& trace) {
    std::ostringstream delay;
    // The stream's default format gives short text: 0.5 becomes "0.5" and 2.0 becomes "2".
    delay << seconds;
    std::vector<std::string> variables = preloadEnvironment(VELMORA_SLOW_FSYNC_LIBRARY);
    variables.push_back("VELMORA_SLOW_FSYNC_SECONDS=" + delay.str());
    if (!trace.empty()) variables.push_back("VELMORA_SLOW_FSYNC_TRACE=" + trace.string());
    return variables;
}

std::vector<std::string> stalledWritesEnvironment(const std::filesystem::path& folder,
                                                  const std::filesystem::path& gate) {
    // These name no library to preload, so a caller has to join them to the variables of
    // slowFsyncEnvironment.
    return {"VELMORA_STALL_WRITES_UNDER=" + folder.string(), "VELMORA_STALL_WRITES_GATE=" + gate.string()};
}

std::vector<std::string> stalledAccessEnvironment(const std::filesystem::path& folder,
                                                  const std::filesystem::path& gate) {
    std::vector<std::string> variables = stalledWritesEnvironment(folder, gate);
    variables.push_back("VELMORA_STALL_READS=1");
    return variables;
}

std::vector<std::string> readFlushedFiles(const std::filesystem::path& trace) {
    std::vector<std::string> paths;
    // A trace file that does not exist yet fails to open; the loop then reads nothing and the
    // answer is empty.
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) paths.push_back(line);
    return paths;
}

} // namespace platform::testing
