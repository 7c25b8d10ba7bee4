#pragma once

// The 256-bit forms of VectorLanes.h's helpers, for the kernels' avx2 forms
// (AVX2, FMA and F16C): the lanes of a last, partial vector; the lane sums of
// four vectors at once; products of one row of activations with rows of
// weights, a group of rows at a time. Private to the runtime; x86-64 only.

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace platform::coreml::program::vectorlanes::avx2 {

constexpr std::int64_t lanes = 8;

// The lanes of the vector that starts at `i` which lie before `end`, as the
// masked loads and stores take them (all ones in a lane kept).
__attribute__((target("avx2,fma,f16c"))) inline __m256i lanesBefore(std::int64_t i, std::int64_t end) {
    const auto count = static_cast<int>(std::clamp<std::int64_t>(end - i, 0, lanes));
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// The lanes before `end` of the vector at `values`, zeros after them.
__attribute__((target("avx2,fma,f16c"))) inline __m256 loadBefore(const float* values, std::int64_t i,
                                                                  std::int64_t end) {
    return _mm256_maskload_ps(values + i, lanesBefore(i, end));
}

__attribute__((target("avx2,fma,f16c"))) inline void storeBefore(float* values, std::int64_t i, std::int64_t end,
                                                                 __m256 value) {
    _mm256_maskstore_ps(values + i, lanesBefore(i, end), value);
}

// The sum of the lanes, added in order through memory.
__attribute__((target("avx2,fma,f16c"))) inline float sumOfLanes(__m256 value) {
    alignas(32) float values[lanes];
    _mm256_store_ps(values, value);
    float sum = 0;
    for (const float lane : values) sum += lane;
    return sum;
}

// [sum of a, sum of b, sum of c, sum of d], each row's lanes added in the
// same order whichever rows share the call.
__attribute__((target("avx2,fma,f16c"))) inline __m128 sumsOfFour(__m256 a, __m256 b, __m256 c, __m256 d) {
    // Within each 128-bit half: [a0 + a1, a2 + a3, b0 + b1, b2 + b3], then
    // [a, b, c, d] of the half; then the halves.
    const __m256 abcd = _mm256_hadd_ps(_mm256_hadd_ps(a, b), _mm256_hadd_ps(c, d));
    return _mm_add_ps(_mm256_castps256_ps128(abcd), _mm256_extractf128_ps(abcd, 1));
}

// The same for 32-bit integers.
__attribute__((target("avx2,fma,f16c"))) inline __m128i sumsOfFour(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i abcd = _mm256_hadd_epi32(_mm256_hadd_epi32(a, b), _mm256_hadd_epi32(c, d));
    return _mm_add_epi32(_mm256_castsi256_si128(abcd), _mm256_extracti128_si256(abcd, 1));
}

__attribute__((target("avx2,fma,f16c"))) inline __m256 loadFloats(const float* values) {
    return _mm256_loadu_ps(values);
}

__attribute__((target("avx2,fma,f16c"))) inline __m256 widenFp16(const std::uint16_t* values) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)));
}

__attribute__((target("avx2,fma,f16c"))) inline __m256 widenBf16(const std::uint16_t* values) {
    const __m256i wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)));
    return _mm256_castsi256_ps(_mm256_slli_epi32(wide, 16));
}

// The first `count` (< 8) elements at `values`, zeros after them, widened.
template <typename Element, __m256 (*widen)(const Element*)>
__attribute__((target("avx2,fma,f16c"))) inline __m256 widenPadded(const Element* values, std::int64_t count) {
    alignas(32) Element padded[lanes] = {};
    std::memcpy(padded, values, static_cast<std::size_t>(count) * sizeof(Element));
    return widen(padded);
}

// out[i] = row i of `w` (rows `stride` elements apart) times `x` over
// `inputs` values, for `count` rows, as vectorlanes::rowGroupProducts does
// with 512-bit vectors: `Group` rows (4 or 8) share each load of `x`, the
// last group repeats its last row where rows run out, inputs past the last
// whole vector go through a zero-padded copy, and each 64-byte line of the
// next group's rows is asked for once.
template <typename Element, __m256 (*widen)(const Element*), int Group = 4>
__attribute__((target("avx2,fma,f16c"))) void rowGroupProducts(const float* x, const Element* w, std::int64_t stride,
                                                               std::int64_t inputs, std::int64_t count, float* out) {
    static_assert(Group == 4 || Group == 8, "rows go four or eight at a time");
    constexpr std::int64_t perLine = 64 / sizeof(Element);
    const std::int64_t whole = inputs / lanes * lanes;
    const std::int64_t rest = inputs - whole;
    alignas(32) float restOfX[lanes] = {};
    std::copy(x + whole, x + inputs, restOfX);
    for (std::int64_t i = 0; i < count; i += Group) {
        const Element* rows[Group];
#pragma GCC unroll 8
        for (std::int64_t j = 0; j < Group; ++j) rows[j] = w + std::min(i + j, count - 1) * stride;
        __m256 a[Group];
#pragma GCC unroll 8
        for (int j = 0; j < Group; ++j) a[j] = _mm256_setzero_ps();
        for (std::int64_t k = 0; k < whole; k += lanes) {
            if (k % perLine == 0) {
#pragma GCC unroll 8
                for (int j = 0; j < Group; ++j)
                    _mm_prefetch(reinterpret_cast<const char*>(rows[j] + k + Group * stride), _MM_HINT_T0);
            }
            const __m256 v = _mm256_loadu_ps(x + k);
#pragma GCC unroll 8
            for (int j = 0; j < Group; ++j) a[j] = _mm256_fmadd_ps(widen(rows[j] + k), v, a[j]);
        }
        if (rest > 0) {
            const __m256 v = _mm256_load_ps(restOfX);
#pragma GCC unroll 8
            for (int j = 0; j < Group; ++j)
                a[j] = _mm256_fmadd_ps(widenPadded<Element, widen>(rows[j] + whole, rest), v, a[j]);
        }
        alignas(16) float sums[Group];
#pragma GCC unroll 2
        for (int j = 0; j < Group; j += 4) _mm_store_ps(sums + j, sumsOfFour(a[j], a[j + 1], a[j + 2], a[j + 3]));
        std::copy(sums, sums + std::min<std::int64_t>(Group, count - i), out + i);
    }
}

} // namespace platform::coreml::program::vectorlanes::avx2

#endif
