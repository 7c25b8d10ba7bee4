#pragma once

#include <string_view>

namespace korvane {

// Encoder precision of the unified streaming and offline recognizers.
enum class UnifiedEncoderPrecision { int8, fp16 };

constexpr std::string_view rawValue(UnifiedEncoderPrecision precision) {
    return precision == UnifiedEncoderPrecision::int8 ? "int8" : "fp16";
}

} // namespace korvane
