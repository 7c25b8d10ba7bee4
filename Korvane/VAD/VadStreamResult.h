#pragma once

#include "Korvane/VAD/VadStreamEvent.h"
#include "Korvane/VAD/VadStreamState.h"

#include <optional>

namespace korvane {

// The answer for one streaming chunk: the state for the next chunk, at most
// one boundary and the chunk's speech probability.
struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;
    float probability = 0;
};

} // namespace korvane
