/*
 * Converts a millisecond window to a half-open frame range, rounding outwards in floating point
 * and casting to integers only after a range check.
 */
#include "worker-protocol/AutomaticLanguageIDFrameWindowPlanner.h"

#include <algorithm>
#include <cmath>

namespace velmora::ipc {

namespace {

// Exactly representable as a double, which INT64_MAX is not; hence the strict upper comparison in
// fitsInt64.
constexpr double twoToThe63 = 9223372036854775808.0;

bool fitsInt64(double value) {
    return value >= -twoToThe63 && value < twoToThe63;
}

} // namespace

std::optional<AutomaticLanguageIDFrameWindowPlanner::FrameRange>
AutomaticLanguageIDFrameWindowPlanner::frameRange(const AutomaticLanguageIDAudioWindow& window, double sampleRate,
                                                  std::int64_t totalFrameCount) {
    if (totalFrameCount <= 0 || window.startMilliseconds < 0 || window.startMilliseconds >= window.endMilliseconds) {
        return std::nullopt;
    }
    if (!(std::isfinite(sampleRate) && sampleRate > 0)) return std::nullopt;

    // Floor here and ceil below keep partly covered frames: 1 to 2 ms at 44100 Hz gives 44.1 and
    // 88.2, so frames 44 ..< 89.
    const double first = std::floor(static_cast<double>(window.startMilliseconds) / 1000 * sampleRate);
    if (std::isinf(first)) return std::nullopt;
    const double last = std::ceil(static_cast<double>(window.endMilliseconds) / 1000 * sampleRate);
    if (!std::isfinite(last) || last > twoToThe63) return std::nullopt;
    if (!fitsInt64(first) || !fitsInt64(last)) return std::nullopt;

    const auto lower = static_cast<std::int64_t>(first);
    const std::int64_t upper = std::min(static_cast<std::int64_t>(last), totalFrameCount);
    // A start of 500 in a 400-frame file ends here, with upper cut to 400.
    if (upper <= lower) return std::nullopt;
    return FrameRange{lower, upper};
}

} // namespace velmora::ipc
