/*
 * Normalises one row eight floats at a time, for processors that have AVX2 but not the 512-bit
 * form. The signatures match the 512-bit kernels', so the two public functions can pick either
 * through one pointer. The pushed target options cover all the code down to the pop, so nothing
 * here may be called before the processor's tier has been checked.
 */
#include "platform/coreml/program/BatchNormChannelsAvx2.h"

#if defined(__x86_64__)

#include "platform/coreml/program/VectorLanesAvx2.h"

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")

namespace platform::coreml::program::batchnorm::avx2 {
namespace {

using vectorlanes::avx2::lanes;
using vectorlanes::avx2::lanesBefore;

// As the 512-bit form: separate multiplies and adds, never fused, a true
// division, and no step for a missing gamma or beta.
inline __m256 affine(__m256 x, __m256 mean, __m256 deviation, bool scaled, __m256 gamma, bool shifted, __m256 beta) {
    __m256 value = _mm256_div_ps(_mm256_sub_ps(x, mean), deviation);
    if (scaled) value = _mm256_mul_ps(value, gamma);
    if (shifted) value = _mm256_add_ps(value, beta);
    return value;
}

} // namespace

void channelRow(const float* x, float* out, std::int64_t positions, const Channels& channels, std::int64_t c) {
    const __m256 mean = _mm256_set1_ps(channels.mean[c]);
    const __m256 deviation = _mm256_set1_ps(channels.deviation[c]);
    const bool scaled = channels.gamma != nullptr;
    const bool shifted = channels.beta != nullptr;
    // The 1 and 0 are fillers that affine ignores; the test keeps a null pointer from being
    // indexed.
    const __m256 gamma = _mm256_set1_ps(scaled ? channels.gamma[c] : 1.0f);
    const __m256 beta = _mm256_set1_ps(shifted ? channels.beta[c] : 0.0f);
    for (std::int64_t i = 0; i < positions; i += lanes) {
        // For 188 positions the last turn starts at 184 and selects four lanes, so neither the
        // load nor the store touches what lies beyond the row.
        const __m256i mask = lanesBefore(i, positions);
        _mm256_maskstore_ps(out + i, mask,
                            affine(_mm256_maskload_ps(x + i, mask), mean, deviation, scaled, gamma, shifted, beta));
    }
}

void positionRow(const float* x, float* out, const Channels& channels) {
    const bool scaled = channels.gamma != nullptr;
    const bool shifted = channels.beta != nullptr;
    for (std::int64_t c = 0; c < channels.count; c += lanes) {
        // AVX2 has no mask registers: the top bit of each 32-bit lane selects it, for the masked
        // loads and stores and for the blend alike. The cast for the blend changes the type and no
        // bits.
        const __m256i mask = lanesBefore(c, channels.count);
        // The masked-off lanes divide zero by one.
        const __m256 deviation = _mm256_blendv_ps(
            _mm256_set1_ps(1.0f), _mm256_maskload_ps(channels.deviation + c, mask), _mm256_castsi256_ps(mask));
        // A null array is never loaded from; affine then leaves the step out, so the zeros do not
        // reach the result.
        const __m256 gamma = scaled ? _mm256_maskload_ps(channels.gamma + c, mask) : _mm256_setzero_ps();
        const __m256 beta = shifted ? _mm256_maskload_ps(channels.beta + c, mask) : _mm256_setzero_ps();
        const __m256 value = affine(_mm256_maskload_ps(x + c, mask), _mm256_maskload_ps(channels.mean + c, mask),
                                    deviation, scaled, gamma, shifted, beta);
        _mm256_maskstore_ps(out + c, mask, value);
    }
}

} // namespace platform::coreml::program::batchnorm::avx2

#pragma GCC pop_options

#endif
