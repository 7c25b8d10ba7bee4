/*
 * Turns the fixed window and overlap durations into sample counts that are whole multiples of the
 * encoder frame, and lists where windows begin in a recording. The constructor settles both sizes
 * once and refuses any that leave no forward step, so chunkStarts can loop on the stride without
 * checking it.
 */
#include "Korvane/Streaming/UnifiedBatchLayout.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace korvane {

namespace {

constexpr std::int64_t windowSeconds = 15;
constexpr std::int64_t overlapSeconds = 2;

} // namespace

UnifiedBatchLayout::UnifiedBatchLayout(UnifiedConfig config) : config_(std::move(config)) {
    const std::int64_t frame = config_.frameSamples();
    std::int64_t fifteenSeconds = 0;
    if (frame <= 0 || __builtin_mul_overflow(config_.sampleRate(), windowSeconds, &fifteenSeconds)) {
        throw std::invalid_argument("Unified batch layout: encoder frames must be positive");
    }
    windowSamples_ = fifteenSeconds / frame * frame;
    // Cannot overflow, since the larger product by 15 has already passed. With 16000 Hz and
    // 1280-sample frames the window is 187 frames or 239360 samples, the overlap 25 frames or
    // 32000, the stride 207360.
    overlapSamples_ = std::min(windowSamples_ / 2, config_.sampleRate() * overlapSeconds) / frame * frame;
    // A window shorter than one frame would never advance through the audio.
    if (strideSamples() <= 0) throw std::invalid_argument("Unified batch layout: frames longer than the window");
}

std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t totalSamples) const {
    std::vector<std::int64_t> starts;
    if (totalSamples < 1) return starts;
    starts.push_back(0);
    const std::int64_t stride = strideSamples();
    for (std::int64_t start = stride; start < totalSamples; start += stride) {
        // Audio up to start + overlap already lies in the previous window. With those sizes 239360
        // samples give one window, 239361 a second at 207360.
        if (start + overlapSamples_ < totalSamples) starts.push_back(start);
    }
    return starts;
}

} // namespace korvane
