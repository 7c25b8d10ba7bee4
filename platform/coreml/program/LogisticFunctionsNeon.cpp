// The NEON forms of the logistic functions and the softmax (see
// LogisticFunctions.cpp): the same reduction, polynomials and fused steps,
// four values to a register. The last few values of a range go through a
// register padded with zeros.

#if defined(__aarch64__)

#include "platform/coreml/program/NeonRowKernels.h"

#include <arm_neon.h>

#include <algorithm>
#include <limits>

namespace platform::coreml::program::logistic::neon {
namespace {

// 2^k for integers k in [-126, 127].
inline float32x4_t powerOfTwo(int32x4_t k) {
    return vreinterpretq_f32_s32(vshlq_n_s32(vaddq_s32(k, vdupq_n_s32(127)), 23));
}

// e^t: t = n ln 2 + r with |r| <= ln 2 / 2, e^r by the degree-6 polynomial,
// and 2^n applied as two factors, each a normal number, so that the product
// rounds once, to infinity or into the subnormals where it leaves the
// exponent's range. Arguments are held within +-104 first; FMAX and FMIN
// keep a NaN.
inline float32x4_t exponential(float32x4_t t) {
    t = vminq_f32(vdupq_n_f32(104.0f), vmaxq_f32(vdupq_n_f32(-104.0f), t));
    const float32x4_t n = vrndnq_f32(vmulq_f32(t, vdupq_n_f32(1.44269504088896341f)));
    // ln 2 in two parts: n times the first is exact for |n| < 2^11.
    float32x4_t r = vfmsq_f32(t, n, vdupq_n_f32(0.693359375f));
    r = vfmsq_f32(r, n, vdupq_n_f32(-2.12194440e-4f));
    float32x4_t p = vdupq_n_f32(1.9875691500e-4f);
    p = vfmaq_f32(vdupq_n_f32(1.3981999507e-3f), p, r);
    p = vfmaq_f32(vdupq_n_f32(8.3334519073e-3f), p, r);
    p = vfmaq_f32(vdupq_n_f32(4.1665795894e-2f), p, r);
    p = vfmaq_f32(vdupq_n_f32(1.6666665459e-1f), p, r);
    p = vfmaq_f32(vdupq_n_f32(5.0000001201e-1f), p, r);
    p = vfmaq_f32(vaddq_f32(r, vdupq_n_f32(1.0f)), p, vmulq_f32(r, r));
    // |n| <= 150, so each half lies within [-75, 75].
    const int32x4_t k = vcvtq_s32_f32(n);
    const int32x4_t lower = vshrq_n_s32(k, 1);
    return vmulq_f32(vmulq_f32(p, powerOfTwo(lower)), powerOfTwo(vsubq_s32(k, lower)));
}

template <bool timesX>
inline float32x4_t logisticOf(float32x4_t x) {
    const float32x4_t one = vdupq_n_f32(1.0f);
    const float32x4_t denominator = vaddq_f32(one, exponential(vsubq_f32(vdupq_n_f32(0.0f), x)));
    return vdivq_f32(timesX ? x : one, denominator);
}

// tanh |x| is 1 - 2 / (e^2|x| + 1) from 0.55 on and the odd series to x^15
// below, as in the 512-bit form; the sign comes back last, so that -0 stays
// -0, and a NaN fails the comparison and goes through e^x.
inline float32x4_t tanhOf(float32x4_t x) {
    const float32x4_t magnitude = vabsq_f32(x);
    const float32x4_t one = vdupq_n_f32(1.0f);
    const float32x4_t far =
        vsubq_f32(one, vdivq_f32(vdupq_n_f32(2.0f), vaddq_f32(exponential(vaddq_f32(magnitude, magnitude)), one)));
    const float32x4_t square = vmulq_f32(magnitude, magnitude);
    float32x4_t p = vdupq_n_f32(-929569.0f / 638512875.0f);
    p = vfmaq_f32(vdupq_n_f32(21844.0f / 6081075.0f), p, square);
    p = vfmaq_f32(vdupq_n_f32(-1382.0f / 155925.0f), p, square);
    p = vfmaq_f32(vdupq_n_f32(62.0f / 2835.0f), p, square);
    p = vfmaq_f32(vdupq_n_f32(-17.0f / 315.0f), p, square);
    p = vfmaq_f32(vdupq_n_f32(2.0f / 15.0f), p, square);
    p = vfmaq_f32(vdupq_n_f32(-1.0f / 3.0f), p, square);
    const float32x4_t near = vfmaq_f32(magnitude, vmulq_f32(p, square), magnitude);
    const uint32x4_t small = vcltq_f32(magnitude, vdupq_n_f32(0.55f));
    const uint32x4_t signBit = vdupq_n_u32(0x80000000u);
    const uint32x4_t result = vreinterpretq_u32_f32(vbslq_f32(small, near, far));
    return vreinterpretq_f32_u32(vorrq_u32(result, vandq_u32(vreinterpretq_u32_f32(x), signBit)));
}

// The first `count` (< 4) values at `x`, zeros after them.
inline float32x4_t loadPart(const float* x, std::int64_t count) {
    float part[4] = {};
    std::copy(x, x + count, part);
    return vld1q_f32(part);
}

inline void storePart(float* out, float32x4_t values, std::int64_t count) {
    float part[4];
    vst1q_f32(part, values);
    std::copy(part, part + count, out);
}

template <float32x4_t (*function)(float32x4_t)>
void run(const float* x, float* out, std::int64_t begin, std::int64_t end) {
    std::int64_t i = begin;
    for (; i + 4 <= end; i += 4) vst1q_f32(out + i, function(vld1q_f32(x + i)));
    if (i < end) storePart(out + i, function(loadPart(x + i, end - i)), end - i);
}

} // namespace

void sigmoidRange(const float* x, float* out, std::int64_t begin, std::int64_t end) {
    run<logisticOf<false>>(x, out, begin, end);
}

void siluRange(const float* x, float* out, std::int64_t begin, std::int64_t end) {
    run<logisticOf<true>>(x, out, begin, end);
}

void tanhRange(const float* x, float* out, std::int64_t begin, std::int64_t end) {
    run<tanhOf>(x, out, begin, end);
}

// The largest value, then e^(x - that) into `out` while summing them, then
// each over the sum. A NaN reaches the sum, through the maximum or not, and
// an infinite largest value makes x - that NaN: either way the row is NaN
// throughout.
void softmaxRow(const float* x, float* out, std::int64_t length) {
    const std::int64_t whole = length / 4 * 4;
    float32x4_t largest = vdupq_n_f32(-std::numeric_limits<float>::infinity());
    for (std::int64_t i = 0; i < whole; i += 4) largest = vmaxq_f32(largest, vld1q_f32(x + i));
    float top = vmaxvq_f32(largest);
    for (std::int64_t i = whole; i < length; ++i) top = std::max(top, x[i]);
    const float32x4_t shift = vdupq_n_f32(top);
    float32x4_t sum = vdupq_n_f32(0.0f);
    for (std::int64_t i = 0; i < whole; i += 4) {
        const float32x4_t power = exponential(vsubq_f32(vld1q_f32(x + i), shift));
        vst1q_f32(out + i, power);
        sum = vaddq_f32(sum, power);
    }
    float total = vaddvq_f32(sum);
    if (whole < length) {
        const std::int64_t rest = length - whole;
        float powers[4];
        vst1q_f32(powers, exponential(vsubq_f32(loadPart(x + whole, rest), shift)));
        for (std::int64_t i = 0; i < rest; ++i) {
            out[whole + i] = powers[i];
            total += powers[i];
        }
    }
    const float inverse = 1.0f / total;
    std::int64_t i = 0;
    for (; i < whole; i += 4) vst1q_f32(out + i, vmulq_n_f32(vld1q_f32(out + i), inverse));
    for (; i < length; ++i) out[i] = out[i] * inverse;
}

} // namespace platform::coreml::program::logistic::neon

#endif
