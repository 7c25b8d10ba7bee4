#include "Korvane/VAD/VadStreamEvent.h"

#include <cmath>

namespace korvane {

double VadStreamEvent::secondsAt(std::int64_t sampleIndex, int decimals) {
    const double scale = std::pow(10.0, decimals);
    // std::round rounds halves away from zero.
    return std::round(static_cast<double>(sampleIndex) / 16000.0 * scale) / scale;
}

} // namespace korvane
