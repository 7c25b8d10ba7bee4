#include "platform/coreml/Float16.h"

#include <cstring>

namespace platform::coreml {

// The compiler's half type converts with correct rounding in both
// directions, so no bit twiddling of our own is needed. GCC 12 has
// _Float16 in C++ on x86-64 only; on 64-bit ARM its __fp16, in the IEEE
// format there, converts with the processor's own instructions the same way.
namespace {
#if defined(__aarch64__)
using NativeHalf = __fp16;
#else
using NativeHalf = _Float16;
#endif
} // namespace
static_assert(sizeof(NativeHalf) == 2);

std::uint16_t floatToHalfBits(float value) {
    const NativeHalf half = static_cast<NativeHalf>(value);
    std::uint16_t bits;
    std::memcpy(&bits, &half, sizeof bits);
    return bits;
}

float halfBitsToFloat(std::uint16_t bits) {
    NativeHalf half;
    std::memcpy(&half, &bits, sizeof half);
    return static_cast<float>(half);
}

} // namespace platform::coreml
