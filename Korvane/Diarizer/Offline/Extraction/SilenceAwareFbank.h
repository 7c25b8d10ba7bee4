#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace korvane {

// Finds the filterbank frames whose audio is entirely zero, such as the zero
// fill behind a chunk shorter than the filterbank input, so that they stay out
// of the feature centering.
namespace SilenceAwareFbank {

// Samples per frame window (25 ms at 16 kHz) and per hop (10 ms).
inline constexpr std::int64_t frameWindowSamples = 400;
inline constexpr std::int64_t frameHopSamples = 160;

// One entry per frame, true when the frame's window holds no non-zero sample.
// A NaN sample counts as non-zero; frames past the end of the audio are silent.
std::vector<bool> silentFrames(std::span<const float> audio, std::int64_t frameCount);

// Re-centres every bin of a [.., .., bins, frames] float32 feature array on the
// mean of its non-silent frames, in place; `audio` is the window the features
// were computed from. Arrays of another data type or rank are left alone, and
// so are features with no silent frame or no signal frame.
void recenterOnSignal(platform::coreml::MLMultiArray& features, const platform::coreml::MLMultiArray& audio);

} // namespace SilenceAwareFbank

} // namespace korvane
