/*
 * Converts arrays between half and single precision, eight values at a time with F16C where the
 * tier in force allows it, otherwise one by one through Float16.h. The tier is asked on each call,
 * so a ScopedCpuTierCap also decides the path here.
 */
#include "platform/coreml/HalfConversion.h"

#include "platform/coreml/CpuTier.h"
#include "platform/coreml/Float16.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::coreml {

namespace {

#if defined(__x86_64__)
// The target attribute allows these instructions in this function alone, so callers must check
// hasF16c() first.
__attribute__((target("avx2,f16c"))) void halfToFloatWithF16c(const std::uint16_t* source, float* destination,
                                                               std::size_t count) {
    std::size_t i = 0;
    // With a count of 19 the blocks start at 0 and 8, and the scalar loop takes 16 to 18.
    for (; i + 8 <= count; i += 8) {
        const __m128i half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm256_storeu_ps(destination + i, _mm256_cvtph_ps(half));
    }
    for (; i < count; ++i) destination[i] = halfBitsToFloat(source[i]);
}

__attribute__((target("avx2,f16c"))) void floatToHalfWithF16c(const float* source, std::uint16_t* destination,
                                                               std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // The rounding mode is given in the instruction, so ties go to even as in
        // floatToHalfBits().
        const __m128i half = _mm256_cvtps_ph(_mm256_loadu_ps(source + i), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), half);
    }
    for (; i < count; ++i) destination[i] = floatToHalfBits(source[i]);
}

bool hasF16c() {
    // One comparison is enough, because processorTier() grants avx2 and above only when F16C is
    // present too.
    return cpuTier() >= CpuTier::avx2;
}
#endif

} // namespace

void convertHalfToFloat(const std::uint16_t* source, float* destination, std::size_t count) {
#if defined(__x86_64__)
    if (hasF16c()) {
        halfToFloatWithF16c(source, destination, count);
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) destination[i] = halfBitsToFloat(source[i]);
}

void convertFloatToHalf(const float* source, std::uint16_t* destination, std::size_t count) {
#if defined(__x86_64__)
    if (hasF16c()) {
        floatToHalfWithF16c(source, destination, count);
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) destination[i] = floatToHalfBits(source[i]);
}

} // namespace platform::coreml
