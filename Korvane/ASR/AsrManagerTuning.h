#pragma once

// Margins the recognizer's sources share, for its own sources only.

#include <cstdint>

namespace korvane::asrtuning {

// Japanese tokens this close to the newest frame may still change when the
// next window hears more; they are held back until then.
inline constexpr std::int64_t japaneseStabilityMarginFrames = 12;

} // namespace korvane::asrtuning
