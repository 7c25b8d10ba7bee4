// The NEON form of the layer norm's rows (see LayerNormRows.cpp): the same
// three passes and the same corrected two-pass variance, four values to a
// register and the last few values one at a time.

#if defined(__aarch64__)

#include "platform/coreml/program/NeonRowKernels.h"

#include <arm_neon.h>

#include <algorithm>
#include <cmath>

namespace platform::coreml::program::layernorm::neon {

// Two reading passes find the mean and variance, and the third writes the scaled values. No output
// is stored until both statistics are complete, and each value is loaded before its own slot is
// written, so out may be x itself. Gamma and beta may each be null; otherwise they hold length
// values.
void normalizeRow(const float* x, float* out, std::int64_t length, const float* gamma, const float* beta,
                  float epsilon) {
    const float32x4_t zero = vdupq_n_f32(0.0f);
    // Four independent sums keep the additions in flight.
    float32x4_t s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    // Rounded down to a multiple of four: for 23 values it is 20, so the first loop takes 16, the
    // next 4 and the scalar one 3.
    const std::int64_t whole = length / 4 * 4;
    std::int64_t i = 0;
    for (; i + 16 <= whole; i += 16) {
        s0 = vaddq_f32(s0, vld1q_f32(x + i));
        s1 = vaddq_f32(s1, vld1q_f32(x + i + 4));
        s2 = vaddq_f32(s2, vld1q_f32(x + i + 8));
        s3 = vaddq_f32(s3, vld1q_f32(x + i + 12));
    }
    for (; i < whole; i += 4) s0 = vaddq_f32(s0, vld1q_f32(x + i));
    float sum = vaddvq_f32(vaddq_f32(vaddq_f32(s0, s1), vaddq_f32(s2, s3)));
    for (i = whole; i < length; ++i) sum += x[i];
    const float count = static_cast<float>(length);
    const float first = sum / count;

    const float32x4_t center0 = vdupq_n_f32(first);
    float32x4_t d0 = zero, d1 = zero, q0 = zero, q1 = zero;
    for (i = 0; i + 8 <= whole; i += 8) {
        const float32x4_t a = vsubq_f32(vld1q_f32(x + i), center0);
        const float32x4_t b = vsubq_f32(vld1q_f32(x + i + 4), center0);
        d0 = vaddq_f32(d0, a);
        d1 = vaddq_f32(d1, b);
        q0 = vaddq_f32(q0, vmulq_f32(a, a));
        q1 = vaddq_f32(q1, vmulq_f32(b, b));
    }
    for (; i < whole; i += 4) {
        const float32x4_t a = vsubq_f32(vld1q_f32(x + i), center0);
        d0 = vaddq_f32(d0, a);
        q0 = vaddq_f32(q0, vmulq_f32(a, a));
    }
    float deviations = vaddvq_f32(vaddq_f32(d0, d1));
    float squares = vaddvq_f32(vaddq_f32(q0, q1));
    for (i = whole; i < length; ++i) {
        const float a = x[i] - first;
        deviations += a;
        squares += a * a;
    }
    // In exact arithmetic the deviations would sum to zero; their mean is the rounding error left
    // in first. For 1, 2, 3, 6 with first at 2.5, correction is 0.5, variance 15/4 - 0.25 = 3.5
    // and center 3.
    const float correction = deviations / count;
    // Rounding can take the difference slightly below zero, which the square root must not see.
    const float variance = std::max(0.0f, squares / count - correction * correction);
    const float center = first + correction;
    // For a constant row the variance is 0, and only a positive epsilon keeps this finite.
    const float inverse = 1.0f / std::sqrt(variance + epsilon);

    const float32x4_t centers = vdupq_n_f32(center);
    const float32x4_t inverses = vdupq_n_f32(inverse);
    for (i = 0; i < whole; i += 4) {
        float32x4_t value = vmulq_f32(vsubq_f32(vld1q_f32(x + i), centers), inverses);
        if (gamma != nullptr) value = vmulq_f32(value, vld1q_f32(gamma + i));
        if (beta != nullptr) value = vaddq_f32(value, vld1q_f32(beta + i));
        vst1q_f32(out + i, value);
    }
    // Continues at whole, where the vector loop left i.
    for (; i < length; ++i) {
        float value = (x[i] - center) * inverse;
        if (gamma != nullptr) value = value * gamma[i];
        if (beta != nullptr) value = value + beta[i];
        out[i] = value;
    }
}

} // namespace platform::coreml::program::layernorm::neon

#endif
