#include "Velmora/Diagnostics/RuntimeDiagnostics.h"

namespace velmora {

using platform::log::SystemLog;

// Function-local statics: made once, thread-safe, on first use.
const SystemLog& RuntimeDiagnostics::lifecycle() {
    static const SystemLog log(subsystem, "dictation-lifecycle");
    return log;
}

const SystemLog& RuntimeDiagnostics::hotKey() {
    static const SystemLog log(subsystem, "global-hotkey");
    return log;
}

const SystemLog& RuntimeDiagnostics::permissions() {
    static const SystemLog log(subsystem, "permissions");
    return log;
}

const SystemLog& RuntimeDiagnostics::insertion() {
    static const SystemLog log(subsystem, "text-insertion");
    return log;
}

const SystemLog& RuntimeDiagnostics::transcription() {
    static const SystemLog log(subsystem, "transcription");
    return log;
}

const SystemLog& RuntimeDiagnostics::menuBar() {
    static const SystemLog log(subsystem, "menu-bar");
    return log;
}

} // namespace velmora
