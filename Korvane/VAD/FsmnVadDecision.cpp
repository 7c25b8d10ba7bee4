/*
 * Turns silence probabilities into segments with a three-phase state machine driven by a sliding
 * count of speech frames. Each frame updates the count first, then the phase, and last the length
 * limit. All state is local, so calls do not affect each other.
 */
#include "Korvane/VAD/FsmnVadDecision.h"

#include <algorithm>
#include <deque>

namespace korvane::FsmnVadDecision {

namespace {

constexpr float speechProbabilityCeiling = 0.2f;
constexpr int windowFrames = 20;
constexpr int startFrames = 15;
constexpr int holdFrames = 16;
constexpr int lookBackFrames = 35;
constexpr int endSilenceFrames = 80;
constexpr int endBackOffFrames = 70;
constexpr int maxSegmentFrames = 6000;
constexpr int msPerFrame = 10;

enum class Phase { idle, speech, trailingSilence };

} // namespace

std::vector<FsmnVadSegment> decide(std::span<const float> silence) {
    std::vector<FsmnVadSegment> segments;
    std::deque<bool> window;
    int speechInWindow = 0;
    Phase phase = Phase::idle;
    int start = 0;
    int silentRun = 0;

    const int frames = static_cast<int>(silence.size());
    for (int j = 0; j < frames; ++j) {
        // NaN compares false here and so counts as silence.
        const bool speech = silence[static_cast<std::size_t>(j)] <= speechProbabilityCeiling;
        window.push_back(speech);
        speechInWindow += speech ? 1 : 0;
        if (static_cast<int>(window.size()) > windowFrames) {
            speechInWindow -= window.front() ? 1 : 0;
            window.pop_front();
        }

        switch (phase) {
        case Phase::idle:
            if (speechInWindow >= startFrames) {
                // With speech from frame 0 the count reaches 15 at j = 14, and the clamp turns -21
                // into 0.
                start = std::max(0, j - lookBackFrames);
                phase = Phase::speech;
                silentRun = 0;
            }
            break;
        case Phase::speech:
            if (speechInWindow >= holdFrames) {
                silentRun = 0;
            } else {
                silentRun = 1;
                phase = Phase::trailingSilence;
            }
            break;
        case Phase::trailingSilence:
            if (speechInWindow >= startFrames) {
                phase = Phase::speech;
                silentRun = 0;
            } else if (++silentRun >= endSilenceFrames) {
                // If only frames 0 to 99 are speech, the count falls to 15 at frame 104, which
                // starts the run at 1. The run reaches 80 at frame 183, so the segment ends at
                // (183 - 70) * 10 = 1130 ms.
                segments.push_back({start * msPerFrame, (j - endBackOffFrames) * msPerFrame});
                phase = Phase::idle;
            }
            break;
        }

        // The idle test keeps a segment that was closed just above from being pushed twice.
        if (phase != Phase::idle && j - start >= maxSegmentFrames) {
            segments.push_back({start * msPerFrame, j * msPerFrame});
            phase = Phase::idle;
        }
    }
    // A segment still open at the end runs to the last frame with no back-off: 50 speech frames
    // give 0 to 500 ms.
    if (phase != Phase::idle) segments.push_back({start * msPerFrame, frames * msPerFrame});
    return segments;
}

} // namespace korvane::FsmnVadDecision
