#include "platform/coreml/Float16.h"

#include <cstring>

namespace platform::coreml {

// The compiler's half type converts with correct rounding in both
// directions, so no bit twiddling of our own is needed.
static_assert(sizeof(_Float16) == 2);

std::uint16_t floatToHalfBits(float value) {
    const _Float16 half = static_cast<_Float16>(value);
    std::uint16_t bits;
    std::memcpy(&bits, &half, sizeof bits);
    return bits;
}

float halfBitsToFloat(std::uint16_t bits) {
    _Float16 half;
    std::memcpy(&half, &bits, sizeof half);
    return static_cast<float>(half);
}

} // namespace platform::coreml
