#pragma once

#include "Korvane/VAD/VadState.h"

namespace korvane {

// The detector's answer for one chunk.
struct VadResult {
    float probability = 0;
    bool isVoiceActive = false;
    // Seconds from the start of the chunk's processing to the end of the
    // model step.
    double processingTime = 0;
    VadState outputState;
};

} // namespace korvane
