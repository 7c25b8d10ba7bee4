#pragma once

namespace velmora {

// What a shortcut press means in the current phase.
enum class HotKeyPressDisposition {
    // Begin a new recording.
    start,
    // A start is being prepared; the press may cancel it.
    cancelPreparedStart,
    // Stop the running recording.
    stop,
    // A dictation is being processed; the press is not acted upon.
    busy,
};

} // namespace velmora
