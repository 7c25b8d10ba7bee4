#pragma once

#include "Korvane/Shared/AppLogger.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// "[HH:mm:ss.SSS] [LEVEL] [Korvane.<category>] <message>\n", the time being
// the given wall-clock time in the process's local time zone.
std::string consoleLine(AppLogger::Level level, std::string_view category, std::string_view message,
                        std::chrono::system_clock::time_point time);

// Writes the whole line to standard error with as few writes as the system
// allows (one, unless it takes the bytes in parts), so a line is never
// interleaved with another logger's. Gives the error number on failure.
std::optional<int> writeToStandardError(std::string_view line);

// Writes one line to standard output, for reporting that standard error failed.
void writeToStandardOutput(std::string_view line);

} // namespace korvane
