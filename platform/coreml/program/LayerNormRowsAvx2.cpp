#include "platform/coreml/program/LayerNormRowsAvx2.h"

#if defined(__x86_64__)

#include "platform/coreml/program/VectorLanesAvx2.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")

namespace platform::coreml::program::layernorm::avx2 {

using vectorlanes::avx2::lanes;
using vectorlanes::avx2::loadBefore;
using vectorlanes::avx2::sumOfLanes;

// The 512-bit form's passes: a first mean, the deviations from it and their
// squares (whose mean corrects the first and the variance), the normalised
// values; four and two independent sums keep the additions in flight.
void normalizeRow(const float* x, float* out, std::int64_t length, const float* gamma, const float* beta,
                  float epsilon) {
    const __m256 zero = _mm256_setzero_ps();
    __m256 s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    std::int64_t i = 0;
    for (; i + 4 * lanes <= length; i += 4 * lanes) {
        s0 = _mm256_add_ps(s0, _mm256_loadu_ps(x + i));
        s1 = _mm256_add_ps(s1, _mm256_loadu_ps(x + i + lanes));
        s2 = _mm256_add_ps(s2, _mm256_loadu_ps(x + i + 2 * lanes));
        s3 = _mm256_add_ps(s3, _mm256_loadu_ps(x + i + 3 * lanes));
    }
    for (; i < length; i += lanes) s0 = _mm256_add_ps(s0, loadBefore(x, i, length));
    const float count = static_cast<float>(length);
    const __m256 first =
        _mm256_set1_ps(sumOfLanes(_mm256_add_ps(_mm256_add_ps(s0, s1), _mm256_add_ps(s2, s3))) / count);
    __m256 d0 = zero, d1 = zero, q0 = zero, q1 = zero;
    for (i = 0; i + 2 * lanes <= length; i += 2 * lanes) {
        const __m256 a = _mm256_sub_ps(_mm256_loadu_ps(x + i), first);
        const __m256 b = _mm256_sub_ps(_mm256_loadu_ps(x + i + lanes), first);
        d0 = _mm256_add_ps(d0, a);
        d1 = _mm256_add_ps(d1, b);
        q0 = _mm256_add_ps(q0, _mm256_mul_ps(a, a));
        q1 = _mm256_add_ps(q1, _mm256_mul_ps(b, b));
    }
    // A lane past the end would otherwise hold minus the first mean and enter both sums.
    for (; i < length; i += lanes) {
        // Zero outside the row, as the deviations' sums need.
        const __m256 a = _mm256_and_ps(_mm256_sub_ps(loadBefore(x, i, length), first),
                                       _mm256_castsi256_ps(vectorlanes::avx2::lanesBefore(i, length)));
        d0 = _mm256_add_ps(d0, a);
        q0 = _mm256_add_ps(q0, _mm256_mul_ps(a, a));
    }
    // For 1, 2, 3, 6 and a first mean off at 2.5, the deviations sum to 2, so the correction is
    // 0.5 and the centre 3; the variance is 15 / 4 - 0.25 = 3.5.
    const float correction = sumOfLanes(_mm256_add_ps(d0, d1)) / count;
    // Rounding can leave a tiny negative difference, which the clamp keeps from the square root.
    // It also turns a NaN into 0, so a row with a NaN or an infinity becomes NaN through the
    // centre instead.
    const float variance = std::max(0.0f, sumOfLanes(_mm256_add_ps(q0, q1)) / count - correction * correction);
    const __m256 center = _mm256_add_ps(first, _mm256_set1_ps(correction));
    const __m256 inverse = _mm256_set1_ps(1.0f / std::sqrt(variance + epsilon));
    // Values are written only after both statistics passes, and each step loads before it stores,
    // so out may be x. The masks keep the last step from writing beyond the row.
    for (i = 0; i < length; i += lanes) {
        const __m256i mask = vectorlanes::avx2::lanesBefore(i, length);
        __m256 value = _mm256_mul_ps(_mm256_sub_ps(_mm256_maskload_ps(x + i, mask), center), inverse);
        if (gamma != nullptr) value = _mm256_mul_ps(value, _mm256_maskload_ps(gamma + i, mask));
        if (beta != nullptr) value = _mm256_add_ps(value, _mm256_maskload_ps(beta + i, mask));
        _mm256_maskstore_ps(out + i, mask, value);
    }
}

} // namespace platform::coreml::program::layernorm::avx2

#pragma GCC pop_options

#endif
