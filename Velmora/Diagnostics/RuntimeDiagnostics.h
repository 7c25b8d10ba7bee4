#pragma once

#include "platform/log/SystemLog.h"

namespace velmora {

// The application's shared log handles, one per program area, all in the
// subsystem "com.velmora.app". Each is made on first use and can then be
// used from any thread.
struct RuntimeDiagnostics {
    static constexpr const char* subsystem = "com.velmora.app";

    // The controller: start, recording, processing, interruptions, failures.
    static const platform::log::SystemLog& lifecycle();
    // Shortcut selection, installation and events.
    static const platform::log::SystemLog& hotKey();
    static const platform::log::SystemLog& permissions();
    static const platform::log::SystemLog& insertion();
    // The router, the background model upgrade, local speech setup.
    static const platform::log::SystemLog& transcription();
    static const platform::log::SystemLog& menuBar();
};

} // namespace velmora
