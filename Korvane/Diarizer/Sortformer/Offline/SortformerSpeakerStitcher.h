#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

// The model numbers the speakers of each window on its own, so one person can
// sit in different slots in two windows of a recording. The stitcher finds the
// renumbering of a window's slots that agrees best with the predictions
// already assembled over the frames both share.
namespace SortformerSpeakerStitcher {

// `global` and `window` hold probabilities frame after frame, `numSpeakers`
// per frame; only their first `frames` frames are compared. Entry w of the
// result is the global slot that window slot w continues. The identity is
// returned when there is nothing to compare (no frames, no speakers, or an
// array too short), and it wins every tie. A negative speaker count gives an
// empty map.
std::vector<std::int64_t> alignment(std::span<const float> global, std::span<const float> window, std::int64_t frames,
                                    std::int64_t numSpeakers);

} // namespace SortformerSpeakerStitcher

} // namespace korvane
