#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvane {

// Which of the three encoder bundles of the Parakeet TDT v3 model set loads.
enum class ParakeetEncoderPrecision { int8, int8V2, int4 };

inline constexpr std::array<ParakeetEncoderPrecision, 3> allParakeetEncoderPrecisions = {
    ParakeetEncoderPrecision::int8, ParakeetEncoderPrecision::int8V2, ParakeetEncoderPrecision::int4};

// "int8", "int8-v2", "int4".
std::string_view rawValue(ParakeetEncoderPrecision precision);
// "Encoder.mlmodelc", "Encoder_v2.mlmodelc", "EncoderInt4.mlmodelc".
std::string_view encoderFileName(ParakeetEncoderPrecision precision);
// Exact, case-sensitive match of the raw value.
std::optional<ParakeetEncoderPrecision> parakeetEncoderPrecisionFromRawValue(std::string_view rawValue);

} // namespace korvane
