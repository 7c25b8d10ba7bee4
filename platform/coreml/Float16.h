#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::coreml {

// IEEE 754 binary16 conversions. Narrowing rounds to nearest, ties to even;
// values beyond the half range become infinities.
std::uint16_t floatToHalfBits(float value);
float halfBitsToFloat(std::uint16_t bits);

} // namespace platform::coreml
