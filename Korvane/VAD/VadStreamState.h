#pragma once

#include "Korvane/VAD/VadState.h"

#include <cstdint>
#include <optional>

namespace korvane {

// What the caller carries from one streaming chunk to the next.
struct VadStreamState {
    VadState modelState = VadState::initial();
    // Inside speech: a start was reported and no end yet.
    bool triggered = false;
    // Where the current silence inside speech began (the end of the chunk in
    // which it was first seen).
    std::optional<std::int64_t> tempEndSample;
    std::int64_t processedSamples = 0;

    static VadStreamState initial() { return VadStreamState{}; }

    bool operator==(const VadStreamState&) const = default;
};

} // namespace korvane
