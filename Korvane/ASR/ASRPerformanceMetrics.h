#pragma once

#include "platform/foundation/JsonCoding.h"

#include <optional>
#include <string>
#include <tuple>

namespace korvane {

// Per-stage timings of a transcription, for callers that measure them.
struct ASRPerformanceMetrics {
    // Seconds.
    double preprocessorTime = 0;
    double encoderTime = 0;
    double decoderTime = 0;
    double totalProcessingTime = 0;
    float rtfx = 0;
    float peakMemoryMB = 0;
    // Percent.
    std::optional<float> gpuUtilization;

    // Eight lines, "Performance Metrics:" first, no line break at the end.
    std::string summary() const;

    bool operator==(const ASRPerformanceMetrics&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        using M = ASRPerformanceMetrics;
        return std::tuple{jsonField("preprocessorTime", &M::preprocessorTime),
                          jsonField("encoderTime", &M::encoderTime),
                          jsonField("decoderTime", &M::decoderTime),
                          jsonField("totalProcessingTime", &M::totalProcessingTime),
                          jsonField("rtfx", &M::rtfx),
                          jsonField("peakMemoryMB", &M::peakMemoryMB),
                          jsonField("gpuUtilization", &M::gpuUtilization)};
    }
};

} // namespace korvane
