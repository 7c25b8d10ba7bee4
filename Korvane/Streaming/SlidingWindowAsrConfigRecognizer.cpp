/*
 * Fills an ASRConfig with fixed values, except for the decoder settings, which follow tdtConfig
 * when present.
 */
#include "Korvane/ASR/ASRConfig.h"
#include "Korvane/Streaming/SlidingWindowAsrConfig.h"

namespace korvane {

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    return ASRConfig(16000, tdtConfig.value_or(TdtConfig::defaultConfig()), 1024, 4, true, 480000, std::nullopt, false,
                     true, 0.5, true);
}

} // namespace korvane
