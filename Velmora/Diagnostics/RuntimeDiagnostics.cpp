#include "Velmora/Diagnostics/RuntimeDiagnostics.h"

namespace velmora {

using platform::log::SystemLog;

// Made once, thread-safe, on first use, and never destroyed: threads that
// still run while the process exits log through them, and so does the end
// that runs among the exit handlers when the display goes away, after the
// statics made later than its registration are gone.
const SystemLog& RuntimeDiagnostics::lifecycle() {
    static const SystemLog* const log = new SystemLog(subsystem, "dictation-lifecycle");
    return *log;
}

const SystemLog& RuntimeDiagnostics::hotKey() {
    static const SystemLog* const log = new SystemLog(subsystem, "global-hotkey");
    return *log;
}

const SystemLog& RuntimeDiagnostics::permissions() {
    static const SystemLog* const log = new SystemLog(subsystem, "permissions");
    return *log;
}

const SystemLog& RuntimeDiagnostics::insertion() {
    static const SystemLog* const log = new SystemLog(subsystem, "text-insertion");
    return *log;
}

const SystemLog& RuntimeDiagnostics::transcription() {
    static const SystemLog* const log = new SystemLog(subsystem, "transcription");
    return *log;
}

const SystemLog& RuntimeDiagnostics::menuBar() {
    static const SystemLog* const log = new SystemLog(subsystem, "menu-bar");
    return *log;
}

} // namespace velmora
