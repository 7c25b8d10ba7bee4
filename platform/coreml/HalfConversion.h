#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::coreml {

// Conversions between IEEE 754 binary16 and single precision over `count`
// contiguous values, with the processor's conversion instructions where it
// has them; every result equals that of floatToHalfBits or halfBitsToFloat
// (narrowing rounds to nearest, ties to even).
void convertHalfToFloat(const std::uint16_t* source, float* destination, std::size_t count);
void convertFloatToHalf(const float* source, std::uint16_t* destination, std::size_t count);

} // namespace platform::coreml
