#include "Korvane/ASR/ASRPerformanceMetrics.h"

#include <charconv>

namespace korvane {

namespace {

// Fixed-point text with the given digits after the point, rounded as printf
// rounds, and always with "." whatever the process locale says.
std::string fixed(double value, int precision) {
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    return std::string(buffer, result.ptr);
}

} // namespace

std::string ASRPerformanceMetrics::summary() const {
    std::string text = "Performance Metrics:";
    text += "\n- Preprocessor: " + fixed(preprocessorTime, 3) + "s";
    text += "\n- Encoder: " + fixed(encoderTime, 3) + "s";
    text += "\n- Decoder: " + fixed(decoderTime, 3) + "s";
    text += "\n- Total: " + fixed(totalProcessingTime, 3) + "s";
    text += "\n- RTFx: " + fixed(rtfx, 1) + "x real-time";
    text += "\n- Peak Memory: " + fixed(peakMemoryMB, 1) + " MB";
    text += "\n- GPU Utilization: " + (gpuUtilization ? fixed(*gpuUtilization, 1) + "%" : std::string("N/A"));
    return text;
}

} // namespace korvane
