#pragma once

#include <optional>
#include <string_view>

namespace korvane {

// The weight precision of the SenseVoice encoder bundle.
enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };

// "fp16", "int8" or "fp32".
std::string_view rawValue(SenseVoiceEncoderPrecision precision);
// Exactly the raw values.
std::optional<SenseVoiceEncoderPrecision> senseVoiceEncoderPrecision(std::string_view rawValue);
// "SenseVoiceSmall", "SenseVoiceSmall_int8" or "SenseVoiceSmall_fp32".
std::string_view encoderBundleName(SenseVoiceEncoderPrecision precision);

} // namespace korvane
