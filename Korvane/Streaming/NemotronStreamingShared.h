#pragma once

// Values that the sources of the Nemotron streaming managers share, for
// those sources only.

#include <cstdint>
#include <string_view>

namespace korvane::nemotronstreaming {

inline constexpr double frameSeconds = 0.08;
// Tokens the decoder may emit for one encoder frame before moving on.
inline constexpr int maxSymbolsPerFrame = 10;
// Width of the encoder's projection that the joint takes.
inline constexpr std::int64_t projectionWidth = 640;
inline constexpr std::string_view noDecodePath =
    "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint";

} // namespace korvane::nemotronstreaming
