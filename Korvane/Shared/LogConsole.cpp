/*
 * Formats a message as a console line and writes it to standard error under a lock, reporting on
 * standard output if that write fails.
 */
#include "Korvane/Shared/LogConsole.h"

#include "Korvane/Shared/ConsoleLine.h"
#include "platform/foundation/PosixError.h"
#include "platform/unicode/UnicodeText.h"

namespace korvane {

void LogConsole::write(AppLogger::Level level, std::string_view category, std::string_view message) {
    std::lock_guard guard(lock_);
    const std::string line = consoleLine(level, category, message, std::chrono::system_clock::now());
    // Repair alters only invalid UTF-8, so any difference drops the whole line.
    if (platform::unicode::repairedUtf8(line) != line) return;
    if (auto failure = writeToStandardError(line)) {
        writeToStandardOutput("Fatal: Failed to write to standard error. Underlying error: " +
                              platform::foundation::PosixError(*failure).localizedDescription() + "\n");
    }
}

} // namespace korvane
