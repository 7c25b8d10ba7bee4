#include "platform/coreml/program/LogisticFunctionsAvx2.h"

#if defined(__x86_64__)

#include "platform/coreml/program/VectorLanesAvx2.h"

#include <immintrin.h>

#include <algorithm>
#include <limits>

#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")

namespace platform::coreml::program::logistic::avx2 {
namespace {

using vectorlanes::avx2::lanes;
using vectorlanes::avx2::lanesBefore;

// e^t for eight values, as the 512-bit form computes it (the same
// reduction and polynomial), with 2^n applied in two factors of 2^(n/2)
// each, normal and exact, since AVX2 has no vscalefps: the first product is
// exact and the second rounds once, to infinity or towards zero past the
// exponent's range as scaling does. Arguments are held within +-104; the
// clamps keep a NaN (vmaxps and vminps return their second operand when one
// is NaN).
inline __m256 exponential(__m256 t) {
    t = _mm256_min_ps(_mm256_set1_ps(104.0f), _mm256_max_ps(_mm256_set1_ps(-104.0f), t));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(t, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), t);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    // |n| <= 151: both halves lie within the normal exponents.
    const __m256i whole = _mm256_cvtps_epi32(n);
    const __m256i first = _mm256_srai_epi32(whole, 1);
    const __m256i second = _mm256_sub_epi32(whole, first);
    const __m256i bias = _mm256_set1_epi32(127);
    const __m256 firstPower = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(first, bias), 23));
    const __m256 secondPower = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(second, bias), 23));
    return _mm256_mul_ps(_mm256_mul_ps(p, firstPower), secondPower);
}

template <bool timesX>
inline __m256 eight(__m256 x) {
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 denominator = _mm256_add_ps(one, exponential(_mm256_sub_ps(_mm256_setzero_ps(), x)));
    return _mm256_div_ps(timesX ? x : one, denominator);
}

inline __m256 sigmoidOf(__m256 x) {
    return eight<false>(x);
}

inline __m256 siluOf(__m256 x) {
    return eight<true>(x);
}

// As the 512-bit form: 1 - 2 / (e^2|x| + 1) from |x| >= 0.55, the series
// below, the sign put back last.
inline __m256 tanhOf(__m256 x) {
    const __m256 signBit = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(0x80000000u)));
    const __m256 magnitude = _mm256_andnot_ps(signBit, x);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 far = _mm256_sub_ps(
        one, _mm256_div_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(exponential(_mm256_add_ps(magnitude, magnitude)), one)));
    const __m256 square = _mm256_mul_ps(magnitude, magnitude);
    __m256 p = _mm256_set1_ps(-929569.0f / 638512875.0f);
    p = _mm256_fmadd_ps(p, square, _mm256_set1_ps(21844.0f / 6081075.0f));
    p = _mm256_fmadd_ps(p, square, _mm256_set1_ps(-1382.0f / 155925.0f));
    p = _mm256_fmadd_ps(p, square, _mm256_set1_ps(62.0f / 2835.0f));
    p = _mm256_fmadd_ps(p, square, _mm256_set1_ps(-17.0f / 315.0f));
    p = _mm256_fmadd_ps(p, square, _mm256_set1_ps(2.0f / 15.0f));
    p = _mm256_fmadd_ps(p, square, _mm256_set1_ps(-1.0f / 3.0f));
    const __m256 near = _mm256_fmadd_ps(_mm256_mul_ps(p, square), magnitude, magnitude);
    const __m256 small = _mm256_cmp_ps(magnitude, _mm256_set1_ps(0.55f), _CMP_LT_OQ);
    const __m256 result = _mm256_blendv_ps(far, near, small);
    return _mm256_or_ps(result, _mm256_and_ps(signBit, x));
}

template <__m256 (*function)(__m256)>
void run(const float* x, float* out, std::int64_t begin, std::int64_t end) {
    std::int64_t i = begin;
    for (; i + lanes <= end; i += lanes) _mm256_storeu_ps(out + i, function(_mm256_loadu_ps(x + i)));
    if (i < end) {
        const __m256i mask = lanesBefore(i, end);
        _mm256_maskstore_ps(out + i, mask, function(_mm256_maskload_ps(x + i, mask)));
    }
}

} // namespace

void sigmoid(const float* x, float* out, std::int64_t begin, std::int64_t end) {
    run<sigmoidOf>(x, out, begin, end);
}

void silu(const float* x, float* out, std::int64_t begin, std::int64_t end) {
    run<siluOf>(x, out, begin, end);
}

void tanh(const float* x, float* out, std::int64_t begin, std::int64_t end) {
    run<tanhOf>(x, out, begin, end);
}

// As the 512-bit form: the largest value, the powers and their sum, then
// each over the sum. Lanes past the row take no part: the largest keeps its
// lanes, the sum adds zeros there.
void softmaxRow(const float* x, float* out, std::int64_t length) {
    const __m256 lowest = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    __m256 largest = lowest;
    for (std::int64_t i = 0; i < length; i += lanes) {
        const __m256i mask = lanesBefore(i, length);
        const __m256 values = _mm256_blendv_ps(lowest, _mm256_maskload_ps(x + i, mask), _mm256_castsi256_ps(mask));
        // The second operand where either is a NaN: the sum below finds it.
        largest = _mm256_max_ps(values, largest);
    }
    alignas(32) float lane[lanes];
    _mm256_store_ps(lane, largest);
    float top = lane[0];
    for (const float value : lane) top = std::max(top, value);
    const __m256 shift = _mm256_set1_ps(top);
    __m256 sum = _mm256_setzero_ps();
    for (std::int64_t i = 0; i < length; i += lanes) {
        const __m256i mask = lanesBefore(i, length);
        const __m256 power = _mm256_and_ps(exponential(_mm256_sub_ps(_mm256_maskload_ps(x + i, mask), shift)),
                                           _mm256_castsi256_ps(mask));
        _mm256_maskstore_ps(out + i, mask, power);
        sum = _mm256_add_ps(sum, power);
    }
    _mm256_store_ps(lane, sum);
    float total = 0;
    for (const float value : lane) total += value;
    const __m256 inverse = _mm256_set1_ps(1.0f / total);
    for (std::int64_t i = 0; i < length; i += lanes) {
        const __m256i mask = lanesBefore(i, length);
        _mm256_maskstore_ps(out + i, mask, _mm256_mul_ps(_mm256_maskload_ps(out + i, mask), inverse));
    }
}

} // namespace platform::coreml::program::logistic::avx2

#pragma GCC pop_options

#endif
