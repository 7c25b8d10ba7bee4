#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvane {

// The weight quantisation of a vector-estimator variant.
enum class Supertonic3Quantization { int8, int6, int4 };

namespace Supertonic3Quantizations {

inline constexpr std::array<Supertonic3Quantization, 3> allCases = {
    Supertonic3Quantization::int8, Supertonic3Quantization::int6, Supertonic3Quantization::int4};

// "int8", "int6", "int4".
std::string_view rawValue(Supertonic3Quantization quantization);
// Exact and case-sensitive: "INT8" is none.
std::optional<Supertonic3Quantization> fromRawValue(std::string_view text);

} // namespace Supertonic3Quantizations

} // namespace korvane
