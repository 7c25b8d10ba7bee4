#pragma once

#include "Korvane/VAD/FsmnVadSegment.h"

#include <span>
#include <vector>

namespace korvane::FsmnVadDecision {

// Speech segments from per-frame silence probabilities (10 ms frames): a
// frame is speech at p ≤ 0.2; a segment opens when 15 of the last 20 frames
// are speech (looking back 35 frames), closes after 80 frames without that
// (ending 70 frames back), and is cut at 6000 frames.
std::vector<FsmnVadSegment> decide(std::span<const float> silence);

} // namespace korvane::FsmnVadDecision
