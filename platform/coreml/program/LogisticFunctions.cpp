#include "platform/coreml/program/LogisticFunctions.h"

#include "platform/coreml/CpuTier.h"
#include "platform/coreml/program/LogisticFunctionsAvx2.h"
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
#include <limits>

namespace platform::coreml::program::logistic {
namespace {

using Range = void (*)(const float*, float*, std::int64_t, std::int64_t);
using Row = void (*)(const float*, float*, std::int64_t);

#if defined(__x86_64__)
// e^t for sixteen values: t = n ln 2 + r with |r| <= ln 2 / 2, e^r by the
// classic degree-6 polynomial (about one unit in the last place), and 2^n
// applied by vscalefps, which gives infinity or zero past the exponent's
// range on its own. Arguments are held within +-104 first, beyond which the
// result is infinite or zero either way, so that the reduction stays exact;
// the clamps keep a NaN (vmaxps and vminps return their second operand when
// one is NaN).
__attribute__((target("avx512f"))) inline __m512 exponential(__m512 t) {
    // The masked forms throughout: the plain ones start from an undefined
    // register, which GCC 12 warns about.
    constexpr __mmask16 all = 0xFFFF;
    t = _mm512_maskz_min_ps(all, _mm512_set1_ps(104.0f), _mm512_maskz_max_ps(all, _mm512_set1_ps(-104.0f), t));
    const __m512 n = _mm512_maskz_roundscale_ps(all, _mm512_mul_ps(t, _mm512_set1_ps(1.44269504088896341f)),
                                                _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // ln 2 in two parts: n times the first is exact for |n| < 2^11.
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), t);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    return _mm512_maskz_scalef_ps(all, p, n);
}

template <bool timesX>
__attribute__((target("avx512f"))) inline __m512 sixteen(__m512 x) {
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 denominator = _mm512_add_ps(one, exponential(_mm512_sub_ps(_mm512_setzero_ps(), x)));
    return _mm512_div_ps(timesX ? x : one, denominator);
}

__attribute__((target("avx512f"))) inline __m512 sigmoidOf(__m512 x) {
    return sixteen<false>(x);
}

__attribute__((target("avx512f"))) inline __m512 siluOf(__m512 x) {
    return sixteen<true>(x);
}

// tanh |x| is 1 - 2 / (e^2|x| + 1), which loses nothing to the subtraction
// once it is at least a half (|x| >= 0.55); below, where it would, the
// series x - x^3/3 + 2x^5/15 - ... to x^15, whose first term left out is a
// third of a unit in the last place at 0.55. The sign comes back last, so
// that -0 stays -0; a NaN fails the comparison and goes through e^x.
__attribute__((target("avx512f"))) inline __m512 tanhOf(__m512 x) {
    constexpr __mmask16 all = 0xFFFF;
    const __m512i signBit = _mm512_set1_epi32(static_cast<int>(0x80000000u));
    const __m512 magnitude = _mm512_castsi512_ps(_mm512_maskz_andnot_epi32(all, signBit, _mm512_castps_si512(x)));
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512 far = _mm512_sub_ps(
        one, _mm512_div_ps(_mm512_set1_ps(2.0f), _mm512_add_ps(exponential(_mm512_add_ps(magnitude, magnitude)), one)));
    const __m512 square = _mm512_mul_ps(magnitude, magnitude);
    __m512 p = _mm512_set1_ps(-929569.0f / 638512875.0f);
    p = _mm512_fmadd_ps(p, square, _mm512_set1_ps(21844.0f / 6081075.0f));
    p = _mm512_fmadd_ps(p, square, _mm512_set1_ps(-1382.0f / 155925.0f));
    p = _mm512_fmadd_ps(p, square, _mm512_set1_ps(62.0f / 2835.0f));
    p = _mm512_fmadd_ps(p, square, _mm512_set1_ps(-17.0f / 315.0f));
    p = _mm512_fmadd_ps(p, square, _mm512_set1_ps(2.0f / 15.0f));
    p = _mm512_fmadd_ps(p, square, _mm512_set1_ps(-1.0f / 3.0f));
    const __m512 near = _mm512_fmadd_ps(_mm512_mul_ps(p, square), magnitude, magnitude);
    const __mmask16 small = _mm512_mask_cmp_ps_mask(all, magnitude, _mm512_set1_ps(0.55f), _CMP_LT_OQ);
    const __m512 result = _mm512_mask_blend_ps(small, far, near);
    return _mm512_castsi512_ps(_mm512_maskz_or_epi32(all, _mm512_castps_si512(result),
                                                     _mm512_maskz_and_epi32(all, signBit, _mm512_castps_si512(x))));
}

template <__m512 (*function)(__m512)>
__attribute__((target("avx512f"))) void run(const float* x, float* out, std::int64_t begin, std::int64_t end) {
    std::int64_t i = begin;
    for (; i + 16 <= end; i += 16) _mm512_storeu_ps(out + i, function(_mm512_loadu_ps(x + i)));
    if (i < end) {
        const auto mask = static_cast<__mmask16>((1u << (end - i)) - 1u);
        _mm512_mask_storeu_ps(out + i, mask, function(_mm512_maskz_loadu_ps(mask, x + i)));
    }
}

// The 512-bit form from avx512, the 256-bit one below it.
template <__m512 (*function)(__m512), Range narrow>
void runParallel(const float* x, float* out, std::int64_t count) {
    // Less than one task's worth runs here, without asking libtorch: from a
    // thread of libtorch's own pool (an lstm step's share of the gates),
    // that call costs more than the values.
    const bool wide = cpuTier() >= CpuTier::avx512;
    rowtasks::split(count, 1, [&](std::int64_t begin, std::int64_t end) {
        if (wide)
            run<function>(x, out, begin, end);
        else
            narrow(x, out, begin, end);
    });
}

// One row's softmax: its largest value, then e^(x - that) into `out` while
// summing them, then each over the sum. A NaN passes the maximum by but not
// the sum, which makes the whole row NaN; so does an infinite largest value.
__attribute__((target("avx512f"))) void softmaxRow(const float* x, float* out, std::int64_t length) {
    constexpr __mmask16 all = 0xFFFF;
    __m512 largest = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
    for (std::int64_t i = 0; i < length; i += 16) {
        const __mmask16 lanes = vectorlanes::lanesBefore(i, length);
        largest = _mm512_mask_max_ps(largest, lanes, _mm512_maskz_loadu_ps(lanes, x + i), largest);
    }
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, largest);
    float top = lanes[0];
    for (const float lane : lanes) top = std::max(top, lane);
    // x - top is at most 0, so no power overflows.
    const __m512 shift = _mm512_set1_ps(top);
    __m512 sum = _mm512_setzero_ps();
    for (std::int64_t i = 0; i < length; i += 16) {
        const __mmask16 lanes = vectorlanes::lanesBefore(i, length);
        const __m512 power = exponential(_mm512_sub_ps(_mm512_maskz_loadu_ps(lanes, x + i), shift));
        _mm512_mask_storeu_ps(out + i, lanes, power);
        sum = _mm512_mask_add_ps(sum, lanes, sum, power);
    }
    _mm512_store_ps(lanes, sum);
    float total = 0;
    for (const float lane : lanes) total += lane;
    const __m512 inverse = _mm512_set1_ps(1.0f / total);
    for (std::int64_t i = 0; i < length; i += 16) {
        const __mmask16 lanes = vectorlanes::lanesBefore(i, length);
        _mm512_mask_storeu_ps(out + i, lanes, _mm512_maskz_mul_ps(all, _mm512_maskz_loadu_ps(lanes, out + i), inverse));
    }
}

constexpr auto sigmoidValues = runParallel<sigmoidOf, avx2::sigmoid>;
constexpr auto siluValues = runParallel<siluOf, avx2::silu>;
constexpr auto tanhValues = runParallel<tanhOf, avx2::tanh>;

Row softmaxForm() {
    return cpuTier() >= CpuTier::avx512 ? softmaxRow : avx2::softmaxRow;
}
#else
#if defined(__aarch64__)
// The NEON forms, each over the values [begin, end).
using neon::sigmoidRange;
using neon::siluRange;
using neon::softmaxRow;
using neon::tanhRange;
#else
// Not reached: available() is false here.
[[noreturn]] void noForm() {
    throw ProgramError("the logistic kernels have no form for this processor");
}
void sigmoidRange(const float*, float*, std::int64_t, std::int64_t) {
    noForm();
}
void siluRange(const float*, float*, std::int64_t, std::int64_t) {
    noForm();
}
void tanhRange(const float*, float*, std::int64_t, std::int64_t) {
    noForm();
}
void softmaxRow(const float*, float*, std::int64_t) {
    noForm();
}
#endif

template <Range function>
void runParallel(const float* x, float* out, std::int64_t count) {
    rowtasks::split(count, 1, [&](std::int64_t begin, std::int64_t end) { function(x, out, begin, end); });
}

constexpr auto sigmoidValues = runParallel<sigmoidRange>;
constexpr auto siluValues = runParallel<siluRange>;
constexpr auto tanhValues = runParallel<tanhRange>;

Row softmaxForm() {
    return softmaxRow;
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

void sigmoid(const float* x, float* out, std::int64_t count) {
    sigmoidValues(x, out, count);
}

void silu(const float* x, float* out, std::int64_t count) {
    siluValues(x, out, count);
}

void tanh(const float* x, float* out, std::int64_t count) {
    tanhValues(x, out, count);
}

void softmax(const float* x, float* out, std::int64_t rows, std::int64_t length) {
    const Row row = softmaxForm();
    const auto rowsOf = [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t r = begin; r < end; ++r) row(x + r * length, out + r * length, length);
    };
    rowtasks::split(rows, length, rowsOf);
}

} // namespace platform::coreml::program::logistic
