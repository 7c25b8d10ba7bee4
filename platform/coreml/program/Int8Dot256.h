#pragma once

// The int8 dot products of the runtime's 256-bit kernels: eight 32-bit sums,
// each of four products of bytes, added to eight running sums. Private to
// the runtime; every function here runs only at a tier that has its
// instructions (callers compile for "avx2,fma,f16c").
//
// - `SignedPairs` (avx2) takes signed activations within +-127 and signed
//   weights: vpmaddubsw multiplies the weight's magnitude (unsigned, at most
//   128) by the activation carrying the weight's sign (at most 127), so a
//   pair's sum is at most 2 · 128 · 127 = 32512 and never saturates its 16
//   bits; vpmaddwd by ones adds the pairs into 32 bits. Activations shifted
//   into unsigned bytes would reach 2 · 255 · 127 and saturate.
// - `VexDot` and `EvexDot` (avxvnni) take unsigned activations (shifted by
//   128) and signed weights into vpdpbusd, in its AVX-VNNI encoding or in
//   AVX-512 VNNI's 256-bit one, the only one a processor may have. The
//   instruction is written out, so that the code around it stays the same
//   (AVX2's registers) whichever encoding it is.

#if defined(__x86_64__)

#include <immintrin.h>

namespace platform::coreml::program::int8dot {

struct SignedPairs {
    static constexpr bool unsignedActivations = false;
    // A vector of weights as the products take it: as given, and its
    // magnitudes.
    struct Weights {
        __m256i values;
        __m256i magnitudes;
    };
    __attribute__((target("avx2,fma,f16c"))) static inline Weights weights(__m256i values) {
        return {values, _mm256_abs_epi8(values)};
    }
    // sum + the four products of each lane's bytes of `activations` and `w`.
    __attribute__((target("avx2,fma,f16c"))) static inline __m256i add(__m256i sum, __m256i activations,
                                                                       const Weights& w) {
        const __m256i pairs = _mm256_maddubs_epi16(w.magnitudes, _mm256_sign_epi8(activations, w.values));
        return _mm256_add_epi32(sum, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
    }
};

// The dot product in its AVX-VNNI (`vex`) or AVX-512 VNNI encoding.
template <bool vex>
struct Dot {
    static constexpr bool unsignedActivations = true;
    struct Weights {
        __m256i values;
    };
    __attribute__((target("avx2,fma,f16c"))) static inline Weights weights(__m256i values) { return {values}; }
    __attribute__((target("avx2,fma,f16c"))) static inline __m256i add(__m256i sum, __m256i activations,
                                                                       const Weights& w) {
        if constexpr (vex)
            __asm__("%{vex%} vpdpbusd %2, %1, %0" : "+x"(sum) : "x"(activations), "x"(w.values));
        else
            __asm__("%{evex%} vpdpbusd %2, %1, %0" : "+x"(sum) : "x"(activations), "x"(w.values));
        return sum;
    }
};

using VexDot = Dot<true>;
using EvexDot = Dot<false>;

} // namespace platform::coreml::program::int8dot

#endif
