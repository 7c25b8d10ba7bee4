/*
 * Builds a complete console line in memory, then writes it out, so that a line normally leaves in
 * a single write. Standard error is written straight to its descriptor and reports failure to the
 * caller, whereas standard output goes through stdio and reports nothing.
 */
#include "Korvane/Shared/ConsoleLine.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace korvane {

namespace {

std::optional<int> writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            // A signal arrived before any byte was taken, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return errno;
        }
        // A write may take only part: if 60 of 100 bytes went out, the loop continues with the
        // other 40.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

} // namespace

std::string consoleLine(AppLogger::Level level, std::string_view category, std::string_view message,
                        std::chrono::system_clock::time_point time) {
    const auto sinceEpoch = time.time_since_epoch();
    // Rounding down keeps the milliseconds within 0 to 999 even before the epoch: -1 ms becomes
    // second -1 plus 999 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
    const std::time_t wholeSeconds = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    ::localtime_r(&wholeSeconds, &local);
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(milliseconds));

    std::string line;
    // The fixed parts, clock and level need at most 36 characters.
    line.reserve(40 + category.size() + message.size());
    line += "[";
    line += clock;
    line += "] [";
    line += AppLogger::consoleText(level);
    line += "] [Korvane.";
    line += category;
    line += "] ";
    line += message;
    line += "\n";
    return line;
}

std::optional<int> writeToStandardError(std::string_view line) {
    return writeAll(STDERR_FILENO, line);
}

void writeToStandardOutput(std::string_view line) {
    // Standard output may be buffered by the program's own stdio use; go
    // through it so this line keeps its place among the program's output.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

} // namespace korvane
