/*
 * Plans one window per call from the running sample count and remembers where it ended. A final
 * stream with more than a chunk left gets ordinary windows first, so the caller has to ask
 * repeatedly until nothing comes back.
 */
#include "Korvane/Streaming/UnifiedStreamingWindower.h"

#include <algorithm>

namespace korvane {

std::optional<UnifiedStreamingWindower::Plan> UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples,
                                                                                   bool isFinal) {
    if (finalFlushEmitted) return std::nullopt;
    const std::int64_t frameSamples = config.frameSamples();
    std::int64_t target = consumedSamples + config.chunkSamples();
    // The first window also needs its look-ahead before it can run.
    if (consumedSamples == 0) target += config.rightSamples();

    std::int64_t end = target;
    if (totalSamples < target) {
        if (!isFinal) return std::nullopt;
        // A final stream whose samples were all planned already still gets its flush window; an
        // empty one gets none.
        if (consumedSamples > totalSamples || (consumedSamples == totalSamples && totalSamples <= 0))
            return std::nullopt;
        end = totalSamples;
    }
    const bool final = isFinal && end >= totalSamples;
    if (final) finalFlushEmitted = true;

    std::int64_t start = std::max<std::int64_t>(0, end - config.windowSamples());
    // Rounds up to the frame grid, so the window never outgrows its limit: with 1280-sample
    // frames, 2000 becomes 2560.
    start = (start + frameSamples - 1) / frameSamples * frameSamples;
    consumedSamples = end;
    return Plan{start, end, start / frameSamples, final ? 0 : config.rightFrames()};
}

} // namespace korvane
