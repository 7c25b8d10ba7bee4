#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvane {

// How the small packs decode audio: `fp32` runs the stateful model's
// "generate" function and then the separate Mimi decoder bundle each frame;
// `fp16Fused` runs "generate_decode", which decodes inside the stateful
// model with the Mimi state held there in half precision.
enum class PocketTtsSmallMimiPrecision { fp32, fp16Fused };

namespace PocketTtsSmallMimiPrecisions {

inline constexpr std::array<PocketTtsSmallMimiPrecision, 2> allCases = {PocketTtsSmallMimiPrecision::fp32,
                                                                        PocketTtsSmallMimiPrecision::fp16Fused};

// "fp32", "fp16-fused".
std::string_view rawValue(PocketTtsSmallMimiPrecision precision);
// "fp32", "fp16Fused": the name error texts show.
std::string_view caseName(PocketTtsSmallMimiPrecision precision);
// Exact raw values only.
std::optional<PocketTtsSmallMimiPrecision> fromRawValue(std::string_view text);

} // namespace PocketTtsSmallMimiPrecisions

} // namespace korvane
