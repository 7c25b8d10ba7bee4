#pragma once

#include <string_view>

namespace korvane {

// Precision of the PocketTTS flow model.
enum class PocketTtsPrecision { fp16, int8 };

// The case name, as log lines print it: "fp16" or "int8".
constexpr std::string_view caseName(PocketTtsPrecision precision) {
    return precision == PocketTtsPrecision::int8 ? "int8" : "fp16";
}

} // namespace korvane
