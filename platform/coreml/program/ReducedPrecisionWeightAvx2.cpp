/*
 * Multiplies rows of a reduced weight by one row of activations, 256 bits at a time, and finds the
 * outputs that the rounding leaves in doubt as the largest. The integer products gather eight
 * rows' 32-bit sums at once and pass them to one shared step that takes off the shift, scales and
 * adds the bias. The products with single-precision activations widen the weights to floats
 * instead. For a choice, one scan finds the largest guaranteed value and a second collects each
 * output that may still reach it, both with the same error margin. The code is compiled for AVX2,
 * FMA and F16C whatever the build's flags, so it must run only on a processor that has them.
 */
#include "platform/coreml/program/ReducedPrecisionWeightAvx2.h"

#if defined(__x86_64__)

#include "platform/coreml/program/Int8Dot256.h"
#include "platform/coreml/program/VectorLanesAvx2.h"

#include <immintrin.h>

#include <algorithm>
#include <limits>

#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")

namespace platform::coreml::program::reducedprecision::avx2 {
namespace {

using vectorlanes::avx2::lanes;
using vectorlanes::avx2::lanesBefore;

constexpr std::int64_t vectorBytes = 32;

// The activations as `Dot` takes them: unsigned as held, or signed again.
template <typename Dot>
inline __m256i activationsAt(const std::uint8_t* x) {
    const __m256i held = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
    if constexpr (Dot::unsignedActivations) return held;
    // Flipping the top bit takes 128 off and reads the byte as signed: 131 (0x83) becomes 3, and 1
    // (0x01) becomes 0x81, which is -127.
    return _mm256_xor_si256(held, _mm256_set1_epi8(static_cast<char>(0x80)));
}

// A group's eight sums (`count` of them valid, from row `i`) into values:
// a whole group in one vector, a last, partial one lane by lane.
inline void storeValues(__m256i sums, std::int64_t i, std::int64_t count, bool shifted, const Int8Scaling& scaling,
                        float* out) {
    constexpr int group = 8;
    if (count - i >= group) {
        // The shift is taken off only when the sums still hold it; otherwise zeros keep one
        // formula for both cases.
        const __m256i shift = shifted && scaling.shifted != nullptr
                                  ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scaling.shifted + i))
                                  : _mm256_setzero_si256();
        // The two scales are multiplied together first, as in the lane loop below, so a row
        // follows the same formula in a whole or a partial group.
        const __m256 factor = _mm256_mul_ps(_mm256_set1_ps(scaling.rowScale), _mm256_loadu_ps(scaling.scales + i));
        __m256 value = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(sums, shift)), factor);
        if (scaling.bias != nullptr) value = _mm256_add_ps(value, _mm256_loadu_ps(scaling.bias + i));
        _mm256_storeu_ps(out + i, value);
        return;
    }
    // Fewer than eight rows remain here, so the scales, shifts, biases and outputs may end before
    // a whole vector would; only the valid lanes are touched.
    alignas(32) std::int32_t groupSums[group];
    _mm256_store_si256(reinterpret_cast<__m256i*>(groupSums), sums);
    for (std::int64_t j = 0; j < count - i; ++j) {
        const std::int32_t shift = shifted && scaling.shifted != nullptr ? scaling.shifted[i + j] : 0;
        // The shift comes off in integers, where it is exact; a float holds only 24 significant
        // bits. An activation of 3 held as 131, times a weight of 2, sums to 262; less 2 × 128 =
        // 256, that leaves 6.
        float value = static_cast<float>(groupSums[j] - shift) * (scaling.rowScale * scaling.scales[i + j]);
        if (scaling.bias != nullptr) value = value + scaling.bias[i + j];
        out[i + j] = value;
    }
}

// Eight rows at a time, as the 512-bit form takes them: the last group
// repeats its last row, and each line of the next group's rows is asked for
// once. A whole group's eight sums become values in one vector.
template <typename Dot>
void int8Values(const std::uint8_t* x, const std::int8_t* w, std::int64_t stride, std::int64_t count,
                const Int8Scaling& scaling, float* out) {
    constexpr int group = 8;
    for (std::int64_t i = 0; i < count; i += group) {
        const std::int8_t* rows[group];
#pragma GCC unroll 8
        // With ten rows the second group is 8, 9, 9, 9 and so on: the repeats keep the loads
        // inside the weights, and storeValues drops their sums.
        for (int j = 0; j < group; ++j) rows[j] = w + std::min<std::int64_t>(i + j, count - 1) * stride;
        __m256i a[group];
#pragma GCC unroll 8
        for (int j = 0; j < group; ++j) a[j] = _mm256_setzero_si256();
        // Runs over the padding too, so both the activations and the weights must be readable for
        // the whole stride. Zero weights there add nothing, whatever the activation.
        for (std::int64_t k = 0; k < stride; k += vectorBytes) {
            if (k % 64 == 0) {
#pragma GCC unroll 8
                // Asks for the same column eight rows further on. Past the last group this address
                // may lie outside the weights, which a prefetch tolerates without faulting.
                for (int j = 0; j < group; ++j)
                    _mm_prefetch(reinterpret_cast<const char*>(rows[j] + k + group * stride), _MM_HINT_T0);
            }
            const __m256i v = activationsAt<Dot>(x + k);
#pragma GCC unroll 8
            for (int j = 0; j < group; ++j)
                a[j] =
                    Dot::add(a[j], v, Dot::weights(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j] + k))));
        }
        // Lane j must end up holding row i + j, since storeValues pairs each lane with that row's
        // scale, shift and bias.
        const __m256i sums = _mm256_setr_m128i(vectorlanes::avx2::sumsOfFour(a[0], a[1], a[2], a[3]),
                                               vectorlanes::avx2::sumsOfFour(a[4], a[5], a[6], a[7]));
        storeValues(sums, i, count, Dot::unsignedActivations, scaling, out);
    }
}

// The same over 16-bit activations: sixteen weights at a time widened to
// words, their pairs of products with the activations summed in 32 bits.
void int8x16Rows(const std::int16_t* x, const std::int8_t* w, std::int64_t stride, std::int64_t count,
                 const Int8Scaling& scaling, float* out) {
    constexpr int group = 8;
    constexpr std::int64_t weightsPerStep = 16;
    for (std::int64_t i = 0; i < count; i += group) {
        const std::int8_t* rows[group];
#pragma GCC unroll 8
        for (int j = 0; j < group; ++j) rows[j] = w + std::min<std::int64_t>(i + j, count - 1) * stride;
        __m256i a[group];
#pragma GCC unroll 8
        for (int j = 0; j < group; ++j) a[j] = _mm256_setzero_si256();
        for (std::int64_t k = 0; k < stride; k += weightsPerStep) {
            if (k % 64 == 0) {
#pragma GCC unroll 8
                for (int j = 0; j < group; ++j)
                    _mm_prefetch(reinterpret_cast<const char*>(rows[j] + k + group * stride), _MM_HINT_T0);
            }
            // Here k counts elements: sixteen words fill this vector, while the matching sixteen
            // weights take 16 bytes.
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
#pragma GCC unroll 8
            // Activations 300 and -200 with weights 5 and 7 give one 32-bit lane 1500 - 1400 =
            // 100. The additions wrap silently, so the activations' range must be small enough for
            // a whole row's sum to fit.
            for (int j = 0; j < group; ++j)
                a[j] = _mm256_add_epi32(
                    a[j], _mm256_madd_epi16(
                              v, _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[j] + k)))));
        }
        const __m256i sums = _mm256_setr_m128i(vectorlanes::avx2::sumsOfFour(a[0], a[1], a[2], a[3]),
                                               vectorlanes::avx2::sumsOfFour(a[4], a[5], a[6], a[7]));
        // The words are signed and carry no shift, so nothing is taken off.
        storeValues(sums, i, count, false, scaling, out);
    }
}

// Reads exactly eight bytes, and each int8 value is exact in single precision.
inline __m256 widenInt8(const std::int8_t* w) {
    return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w))));
}

// Lanes outside the mask are not read and count as zero. With perRow 0.5, first 0.02, no scales
// and an output of -3, the margin is 0.01 + 0.000003.
inline __m256 boundsAt(const Bound& bound, std::int64_t o, __m256i mask, __m256 values) {
    __m256 result = _mm256_mul_ps(_mm256_maskload_ps(bound.perRow + o, mask), _mm256_set1_ps(bound.first));
    if (bound.scales != nullptr)
        result = _mm256_add_ps(result,
                               _mm256_mul_ps(_mm256_maskload_ps(bound.scales + o, mask), _mm256_set1_ps(bound.second)));
    // Clears the sign bit, so that a negative output widens the margin instead of narrowing it.
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), values);
    return _mm256_add_ps(result, _mm256_mul_ps(_mm256_set1_ps(1e-6f), magnitude));
}

} // namespace

void int8ValuesWithoutShift(const std::uint8_t* x, const std::int8_t* w, std::int64_t stride, std::int64_t count,
                            const Int8Scaling& scaling, float* out) {
    int8Values<int8dot::SignedPairs>(x, w, stride, count, scaling, out);
}

void int8x16Values(const std::int16_t* x, const std::int8_t* w, std::int64_t stride, std::int64_t count,
                   const Int8Scaling& scaling, float* out) {
    int8x16Rows(x, w, stride, count, scaling, out);
}

// Makes no check that the processor has this encoding of the dot product; the caller must have
// chosen it accordingly.
void int8ValuesVex(const std::uint8_t* x, const std::int8_t* w, std::int64_t stride, std::int64_t count,
                   const Int8Scaling& scaling, float* out) {
    int8Values<int8dot::VexDot>(x, w, stride, count, scaling, out);
}

void int8ValuesEvex(const std::uint8_t* x, const std::int8_t* w, std::int64_t stride, std::int64_t count,
                    const Int8Scaling& scaling, float* out) {
    int8Values<int8dot::EvexDot>(x, w, stride, count, scaling, out);
}

float int8TimesFloat(const std::int8_t* w, const float* x, std::int64_t inputs) {
    __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
    std::int64_t k = 0;
    // Two accumulators let one multiply-add start before the previous one finishes. Of 21 inputs,
    // this loop takes 16 and the masked one the last 5.
    for (; k + 2 * lanes <= inputs; k += 2 * lanes) {
        a = _mm256_fmadd_ps(widenInt8(w + k), _mm256_loadu_ps(x + k), a);
        b = _mm256_fmadd_ps(widenInt8(w + k + lanes), _mm256_loadu_ps(x + k + lanes), b);
    }
    // The weights past `inputs` are zero; the activations there are not read.
    for (; k < inputs; k += lanes)
        a = _mm256_fmadd_ps(widenInt8(w + k), _mm256_maskload_ps(x + k, lanesBefore(k, inputs)), a);
    return vectorlanes::avx2::sumOfLanes(_mm256_add_ps(a, b));
}

void bf16Products(const float* x, const std::uint16_t* w, std::int64_t stride, std::int64_t count, float* out) {
    vectorlanes::avx2::rowGroupProducts<std::uint16_t, vectorlanes::avx2::widenBf16, 8>(x, w, stride, stride, count,
                                                                                        out);
}

// The activations' padding must be zero even though the weights' is: zero times an infinity or a
// NaN is NaN and would spoil the row's sum.
void int8FloatProducts(const float* x, const std::int8_t* w, std::int64_t stride, std::int64_t count, float* out) {
    vectorlanes::avx2::rowGroupProducts<std::int8_t, widenInt8, 8>(x, w, stride, stride, count, out);
}

void fp16Products(const float* x, const std::uint16_t* w, std::int64_t stride, std::int64_t count, float* out) {
    vectorlanes::avx2::rowGroupProducts<std::uint16_t, vectorlanes::avx2::widenFp16, 8>(x, w, stride, stride, count,
                                                                                        out);
}

float largestLowerBound(const float* out, const Bound& bound, std::int64_t begin, std::int64_t end) {
    // Also the result for an empty range, or where every lower bound is NaN.
    const __m256 none = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    __m256 lowest = none;
    for (std::int64_t o = begin; o < end; o += lanes) {
        const __m256i mask = lanesBefore(o, end);
        const __m256 values = _mm256_maskload_ps(out + o, mask);
        // Lanes past the end read as zero, which would beat outputs that are all negative; they
        // are replaced by minus infinity.
        const __m256 lower =
            _mm256_blendv_ps(none, _mm256_sub_ps(values, boundsAt(bound, o, mask, values)), _mm256_castsi256_ps(mask));
        // The second operand where either is a NaN: a NaN output is passed over.
        lowest = _mm256_max_ps(lower, lowest);
    }
    alignas(32) float lane[lanes];
    _mm256_store_ps(lane, lowest);
    return *std::max_element(lane, lane + lanes);
}

// With outputs 5.0, 4.9 and 4.0, margins of 0.1 and the threshold 4.9 from largestLowerBound, the
// upper bounds are 5.1, 5.0 and 4.1, so the first two are collected.
void collectReaching(const float* out, const Bound& bound, std::int64_t begin, std::int64_t end, float lowest,
                     std::vector<std::int64_t>& reaching) {
    const __m256 threshold = _mm256_set1_ps(lowest);
    for (std::int64_t o = begin; o < end; o += lanes) {
        const __m256i mask = lanesBefore(o, end);
        const __m256 values = _mm256_maskload_ps(out + o, mask);
        const __m256 upper = _mm256_add_ps(values, boundsAt(bound, o, mask, values));
        // Not-less-than is also true for a NaN, which keeps such an output in. The mask then drops
        // lanes past the end, whose zeros would pass a negative threshold.
        const __m256 hits = _mm256_and_ps(_mm256_cmp_ps(upper, threshold, _CMP_NLT_UQ), _mm256_castsi256_ps(mask));
        // Each turn takes the lowest set bit and clears it, which keeps the indices ascending:
        // bits 2 and 5 append o + 2, then o + 5.
        for (auto bits = static_cast<unsigned>(_mm256_movemask_ps(hits)); bits != 0; bits &= bits - 1)
            reaching.push_back(o + __builtin_ctz(bits));
    }
}

} // namespace platform::coreml::program::reducedprecision::avx2

#pragma GCC pop_options

#endif
