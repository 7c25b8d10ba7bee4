#include "platform/coreml/program/LayerNormRows.h"

#include "platform/coreml/CpuTier.h"
#include "platform/coreml/program/LayerNormRowsAvx2.h"
#include "platform/coreml/program/RowTasks.h"
#include "platform/coreml/program/VectorLanes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include "platform/coreml/program/NeonRowKernels.h"
#else
#include "platform/coreml/program/ProgramError.h"
#endif

#include <algorithm>
#include <cmath>

namespace platform::coreml::program::layernorm {
namespace {

using Row = void (*)(const float* x, float* out, std::int64_t length, const float* gamma, const float* beta,
                     float epsilon);

#if defined(__x86_64__)
__attribute__((target("avx512f"))) float sumOfLanes(__m512 a, __m512 b, __m512 c, __m512 d) {
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, _mm512_add_ps(_mm512_add_ps(a, b), _mm512_add_ps(c, d)));
    float sum = 0;
    for (const float lane : lanes) sum += lane;
    return sum;
}

// The lanes' distances from `center`, zero outside them.
__attribute__((target("avx512f"))) inline __m512 deviation(const float* x, __m512 center, __mmask16 lanes) {
    return _mm512_maskz_sub_ps(lanes, _mm512_maskz_loadu_ps(lanes, x), center);
}

// One row: a first mean, then the sums of the deviations from it and of
// their squares, then the normalised values. The deviations' own mean
// corrects the first (whose float sum of values far from zero rounds) and
// the variance with it, the corrected two-pass formula; a single pass of
// sums and sums of squares would cancel there instead. Two independent
// sums of each keep the additions in flight; a row of a few thousand values
// stays in the first-level cache between the passes.
__attribute__((target("avx512f"))) void normalizeRow(const float* x, float* out, std::int64_t length,
                                                     const float* gamma, const float* beta, float epsilon) {
    using vectorlanes::all;
    using vectorlanes::lanesBefore;
    const __m512 zero = _mm512_setzero_ps();
    __m512 s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    std::int64_t i = 0;
    for (; i + 64 <= length; i += 64) {
        s0 = _mm512_add_ps(s0, _mm512_loadu_ps(x + i));
        s1 = _mm512_add_ps(s1, _mm512_loadu_ps(x + i + 16));
        s2 = _mm512_add_ps(s2, _mm512_loadu_ps(x + i + 32));
        s3 = _mm512_add_ps(s3, _mm512_loadu_ps(x + i + 48));
    }
    for (; i < length; i += 16) s0 = _mm512_add_ps(s0, _mm512_maskz_loadu_ps(lanesBefore(i, length), x + i));
    const float count = static_cast<float>(length);
    const __m512 first = _mm512_set1_ps(sumOfLanes(s0, s1, s2, s3) / count);
    __m512 d0 = zero, d1 = zero, q0 = zero, q1 = zero;
    for (i = 0; i + 32 <= length; i += 32) {
        const __m512 a = deviation(x + i, first, all);
        const __m512 b = deviation(x + i + 16, first, all);
        d0 = _mm512_add_ps(d0, a);
        d1 = _mm512_add_ps(d1, b);
        q0 = _mm512_add_ps(q0, _mm512_mul_ps(a, a));
        q1 = _mm512_add_ps(q1, _mm512_mul_ps(b, b));
    }
    for (; i < length; i += 16) {
        const __m512 a = deviation(x + i, first, lanesBefore(i, length));
        d0 = _mm512_add_ps(d0, a);
        q0 = _mm512_add_ps(q0, _mm512_mul_ps(a, a));
    }
    const float correction = sumOfLanes(d0, d1, zero, zero) / count;
    const float variance = std::max(0.0f, sumOfLanes(q0, q1, zero, zero) / count - correction * correction);
    const __m512 center = _mm512_add_ps(first, _mm512_set1_ps(correction));
    const __m512 inverse = _mm512_set1_ps(1.0f / std::sqrt(variance + epsilon));
    for (i = 0; i < length; i += 16) {
        const __mmask16 lanes = lanesBefore(i, length);
        __m512 value = _mm512_mul_ps(_mm512_sub_ps(_mm512_maskz_loadu_ps(lanes, x + i), center), inverse);
        if (gamma != nullptr) value = _mm512_mul_ps(value, _mm512_maskz_loadu_ps(lanes, gamma + i));
        if (beta != nullptr) value = _mm512_add_ps(value, _mm512_maskz_loadu_ps(lanes, beta + i));
        _mm512_mask_storeu_ps(out + i, lanes, value);
    }
}

// The 512-bit form from avx512, the 256-bit one below it.
Row rowForm() {
    return cpuTier() >= CpuTier::avx512 ? normalizeRow : avx2::normalizeRow;
}
#elif defined(__aarch64__)
Row rowForm() {
    return neon::normalizeRow;
}
#else
// Not reached: available() is false here.
void normalizeRow(const float*, float*, std::int64_t, const float*, const float*, float) {
    throw ProgramError("the layer norm kernel has no form for this processor");
}
Row rowForm() {
    return normalizeRow;
}
#endif

} // namespace

bool available() {
#if defined(__x86_64__)
    return cpuTier() >= CpuTier::avx2;
#elif defined(__aarch64__)
    return cpuTier() >= CpuTier::neon;
#else
    return false;
#endif
}

void normalizeRows(const float* x, float* out, std::int64_t rows, std::int64_t length, const float* gamma,
                   const float* beta, float epsilon) {
    const Row row = rowForm();
    const auto rowsOf = [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t r = begin; r < end; ++r) row(x + r * length, out + r * length, length, gamma, beta, epsilon);
    };
    rowtasks::split(rows, length, rowsOf);
}

} // namespace platform::coreml::program::layernorm
