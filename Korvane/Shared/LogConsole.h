#pragma once

#include "Korvane/Shared/AppLogger.h"

#include <mutex>
#include <string_view>

namespace korvane {

// Writes console lines one at a time, for callers that want a line on
// standard error without going through a logger. The loggers' own mirror
// does not use it.
class LogConsole {
public:
    // The same line a logger's mirror writes. A message that is not valid
    // UTF-8 writes nothing.
    void write(AppLogger::Level level, std::string_view category, std::string_view message);

private:
    std::mutex lock_;
};

} // namespace korvane
