#pragma once

// Helpers for the runtime's 512-bit kernels over single-precision rows: the
// lanes of a last, partial vector; the lane sums of four vectors at once;
// and products of one row of activations with rows of weights, a group of
// rows at a time. Private to the runtime.
//
// Summing each vector of products on its own, lane after lane, is a chain
// of sixteen dependent additions per row: on a decoder's 640-wide rows that
// chain costs as much as the multiply-adds. Folding four vectors into each
// other takes five additions and five shuffles for the four rows, and adds
// each row's lanes in the same order whichever rows share the call.

#include "platform/coreml/CpuTier.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace platform::coreml::program::vectorlanes {

// Whether the kernels run at a tier with 512-bit vectors; below it, and on
// other processors, each kernel here has a plain loop or a library call of
// its own.
inline bool available() {
#if defined(__x86_64__)
    return cpuTier() >= CpuTier::avx512;
#else
    return false;
#endif
}

#if defined(__x86_64__)
// The masked forms, every lane kept: the plain ones start from an undefined
// register, which GCC 12 warns about.
constexpr __mmask16 all = 0xFFFF;

// The lanes of the vector that starts at `i` which lie before `end`.
inline __mmask16 lanesBefore(std::int64_t i, std::int64_t end) {
    return end - i >= 16 ? all : static_cast<__mmask16>((1u << (end - i)) - 1);
}

// [sum of a, sum of b, sum of c, sum of d].
__attribute__((target("avx512f"))) inline __m128 sumsOfFour(__m512 a, __m512 b, __m512 c, __m512 d) {
    // Within each 128-bit lane: [a0 + a2, b0 + b2, a1 + a3, b1 + b3], the same for c and d.
    const __m512 ab = _mm512_add_ps(_mm512_maskz_unpacklo_ps(all, a, b), _mm512_maskz_unpackhi_ps(all, a, b));
    const __m512 cd = _mm512_add_ps(_mm512_maskz_unpacklo_ps(all, c, d), _mm512_maskz_unpackhi_ps(all, c, d));
    // Within each 128-bit lane: [a, b, c, d].
    const __m512 abcd = _mm512_add_ps(_mm512_maskz_shuffle_ps(all, ab, cd, _MM_SHUFFLE(1, 0, 1, 0)),
                                      _mm512_maskz_shuffle_ps(all, ab, cd, _MM_SHUFFLE(3, 2, 3, 2)));
    // Then the four 128-bit lanes.
    const __m512 halves = _mm512_add_ps(abcd, _mm512_maskz_shuffle_f32x4(all, abcd, abcd, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm512_maskz_extractf32x4_ps(
        0xF, _mm512_add_ps(halves, _mm512_maskz_shuffle_f32x4(all, halves, halves, _MM_SHUFFLE(2, 3, 0, 1))), 0);
}

// The same for 32-bit integers.
__attribute__((target("avx512f"))) inline __m128i sumsOfFour(__m512i a, __m512i b, __m512i c, __m512i d) {
    const __m512i ab = _mm512_add_epi32(_mm512_maskz_unpacklo_epi32(all, a, b), _mm512_maskz_unpackhi_epi32(all, a, b));
    const __m512i cd = _mm512_add_epi32(_mm512_maskz_unpacklo_epi32(all, c, d), _mm512_maskz_unpackhi_epi32(all, c, d));
    const __m512 abF = _mm512_castsi512_ps(ab);
    const __m512 cdF = _mm512_castsi512_ps(cd);
    const __m512i abcd =
        _mm512_add_epi32(_mm512_castps_si512(_mm512_maskz_shuffle_ps(all, abF, cdF, _MM_SHUFFLE(1, 0, 1, 0))),
                         _mm512_castps_si512(_mm512_maskz_shuffle_ps(all, abF, cdF, _MM_SHUFFLE(3, 2, 3, 2))));
    const __m512i halves = _mm512_add_epi32(abcd, _mm512_maskz_shuffle_i32x4(all, abcd, abcd, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm512_maskz_extracti32x4_epi32(
        0xF, _mm512_add_epi32(halves, _mm512_maskz_shuffle_i32x4(all, halves, halves, _MM_SHUFFLE(2, 3, 0, 1))), 0);
}

// Asks for the same place `rows` rows on, which the next group of rows
// reads. Rows read side by side are that many streams a row apart, which
// the processor's own prefetching does not follow: a decoder's weights,
// read from memory between its steps, came in at about half the speed of
// one row read at a time. Past the last row it asks for nothing that
// matters: a prefetch never faults.
template <typename Element>
__attribute__((target("avx512f"))) inline void prefetchNextGroup(const Element* at, std::int64_t stride,
                                                                 std::int64_t rows) {
    _mm_prefetch(reinterpret_cast<const char*>(at + rows * stride), _MM_HINT_T0);
}

// The first `count` (< 16) elements at `values`, zeros after them, widened.
template <typename Element, __m512 (*widen)(const Element*)>
__attribute__((target("avx512f"))) inline __m512 widenPadded(const Element* values, std::int64_t count) {
    alignas(64) Element padded[16] = {};
    std::memcpy(padded, values, static_cast<std::size_t>(count) * sizeof(Element));
    return widen(padded);
}

// out[i] = row i of `w` (rows `stride` elements apart) times `x` over
// `inputs` values, for `count` rows. `widen` turns sixteen elements into
// single precision. `Group` rows (4 or 8) share each load of `x` and the
// folding of their lanes, four at a time; the last group repeats its last
// row where rows run out, and inputs past the last whole vector go through
// a zero-padded copy. Each 64-byte line of the next group's rows is asked
// for once. Eight rows suit 16-bit weights: each vector of them feeds a
// widening and a multiply-add of its own, and eight independent sums keep
// more of both in flight than four (a quarter to two fifths more bytes a
// second on one core, from the caches or from memory); single-precision
// rows gain nothing from it.
template <typename Element, __m512 (*widen)(const Element*), int Group = 4>
__attribute__((target("avx512f"))) void rowGroupProducts(const float* x, const Element* w, std::int64_t stride,
                                                         std::int64_t inputs, std::int64_t count, float* out) {
    static_assert(Group == 4 || Group == 8, "rows go four or eight at a time");
    constexpr std::int64_t perLine = 64 / sizeof(Element);
    const std::int64_t whole = inputs / 16 * 16;
    const std::int64_t rest = inputs - whole;
    alignas(64) float restOfX[16] = {};
    std::copy(x + whole, x + inputs, restOfX);
    for (std::int64_t i = 0; i < count; i += Group) {
        // Every loop over the group unrolled, so that the sums stay in
        // registers: at this build's optimisation GCC would keep them in
        // memory otherwise.
        const Element* rows[Group];
#pragma GCC unroll 8
        for (std::int64_t j = 0; j < Group; ++j) rows[j] = w + std::min(i + j, count - 1) * stride;
        __m512 a[Group];
#pragma GCC unroll 8
        for (int j = 0; j < Group; ++j) a[j] = _mm512_setzero_ps();
        for (std::int64_t k = 0; k < whole; k += 16) {
            if (k % perLine == 0) {
#pragma GCC unroll 8
                for (int j = 0; j < Group; ++j) prefetchNextGroup(rows[j] + k, stride, Group);
            }
            const __m512 v = _mm512_loadu_ps(x + k);
#pragma GCC unroll 8
            for (int j = 0; j < Group; ++j) a[j] = _mm512_fmadd_ps(widen(rows[j] + k), v, a[j]);
        }
        if (rest > 0) {
            const __m512 v = _mm512_load_ps(restOfX);
#pragma GCC unroll 8
            for (int j = 0; j < Group; ++j)
                a[j] = _mm512_fmadd_ps(widenPadded<Element, widen>(rows[j] + whole, rest), v, a[j]);
        }
        alignas(16) float sums[Group];
#pragma GCC unroll 2
        for (int j = 0; j < Group; j += 4) _mm_store_ps(sums + j, sumsOfFour(a[j], a[j + 1], a[j + 2], a[j + 3]));
        std::copy(sums, sums + std::min<std::int64_t>(Group, count - i), out + i);
    }
}
#endif

} // namespace platform::coreml::program::vectorlanes
