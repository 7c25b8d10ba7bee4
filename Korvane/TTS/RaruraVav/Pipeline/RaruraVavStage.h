#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvane {

// The seven Core ML models of the stage chain, in chain order.
enum class RaruraVavStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

namespace RaruraVavStages {

inline constexpr std::array<RaruraVavStage, 7> allCases = {
    RaruraVavStage::albert, RaruraVavStage::postAlbert, RaruraVavStage::alignment, RaruraVavStage::prosody,
    RaruraVavStage::noise,  RaruraVavStage::vocoder,    RaruraVavStage::tail};

// The stage name error payloads carry.
std::string_view rawValue(RaruraVavStage stage);
// Exact, case-sensitive raw values only.
std::optional<RaruraVavStage> fromRawValue(std::string_view text);
// The compiled bundle's file name in the model folder.
std::string_view bundleName(RaruraVavStage stage);

} // namespace RaruraVavStages

} // namespace korvane
