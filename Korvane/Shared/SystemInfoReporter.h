#pragma once

#include <mutex>

namespace korvane {

class AppLogger;

// Writes the host line to the log once per process: the first model loader's
// logger carries it, later loaders log nothing.
class SystemInfoReporter {
public:
    static SystemInfoReporter& shared();

    void logIfNeeded(const AppLogger& logger);

private:
    SystemInfoReporter() = default;

    std::mutex lock_;
    bool didLog_ = false;
};

} // namespace korvane
