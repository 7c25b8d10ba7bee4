#pragma once

// The most multiply-adds one core gives per second on the product
// instruction of a processor tier: a short loop of independent chains of
// that instruction on registers alone, no loads, so that a benchmark can put
// a kernel's rate beside the processor's limit. The int8 chains are those
// the runtime's kernels run at each tier (avx2: its exact pairs of
// vpmaddubsw and vpmaddwd; avxvnni: vpdpbusd on 256 bits; avx512 and amx:
// vpdpbusd on 512 bits, the tiles unmeasured); the single-precision one is
// vfmadd on the widest vectors the tier has. Other processors have none of
// these: their peaks are not measured. Each loop keeps the products inside
// it: a product of inputs that never change, and that no sum feeds, would
// be computed once before it.

#include "platform/coreml/CpuTier.h"
#include "platform/coreml/program/Int8Dot256.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace bench {

struct ProductPeak {
    std::string instruction; // empty: the tier has no such product
    double multiplyAddsPerSecond = 0;
};

#if defined(__x86_64__)
namespace productpeak {

using Clock = std::chrono::steady_clock;
// Chains in flight: enough to cover the instructions' latency on two ports.
constexpr int chains = 12;
constexpr std::int64_t rounds = 2'000'000;

// Keeps a register's value live and unknown to the compiler.
#define VELMORA_BENCH_OPAQUE(value) __asm__ volatile("" : "+x"(value))

template <typename Dot>
__attribute__((target("avx2,fma,f16c"), noinline)) double int8Chains256() {
    __m256i sum[chains];
    for (int i = 0; i < chains; ++i) sum[i] = _mm256_set1_epi32(i);
    __m256i activations = _mm256_set1_epi32(0x01020304), weights = _mm256_set1_epi32(0x7f80017f);
    VELMORA_BENCH_OPAQUE(activations);
    VELMORA_BENCH_OPAQUE(weights);
    const auto prepared = Dot::weights(weights);
    const auto start = Clock::now();
    for (std::int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 12
        for (int i = 0; i < chains; ++i) sum[i] = Dot::add(sum[i], activations, prepared);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    __m256i total = sum[0];
    for (int i = 1; i < chains; ++i) total = _mm256_add_epi32(total, sum[i]);
    VELMORA_BENCH_OPAQUE(total);
    return static_cast<double>(rounds) * chains * 32 / seconds;
}

__attribute__((target("avx512f,avx512bw,avx512vnni"), noinline)) inline double int8Chains512() {
    __m512i sum[chains];
    for (int i = 0; i < chains; ++i) sum[i] = _mm512_set1_epi32(i);
    __m512i activations = _mm512_set1_epi32(0x01020304), weights = _mm512_set1_epi32(0x7f80017f);
    VELMORA_BENCH_OPAQUE(activations);
    VELMORA_BENCH_OPAQUE(weights);
    const auto start = Clock::now();
    for (std::int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 12
        for (int i = 0; i < chains; ++i) sum[i] = _mm512_dpbusd_epi32(sum[i], activations, weights);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    __m512i total = sum[0];
    for (int i = 1; i < chains; ++i) total = _mm512_add_epi32(total, sum[i]);
    VELMORA_BENCH_OPAQUE(total);
    return static_cast<double>(rounds) * chains * 64 / seconds;
}

__attribute__((target("avx2,fma,f16c"), noinline)) inline double fmaChains256() {
    __m256 sum[chains];
    for (int i = 0; i < chains; ++i) sum[i] = _mm256_set1_ps(0.01f * static_cast<float>(i));
    __m256 factor = _mm256_set1_ps(0.999f), addend = _mm256_set1_ps(0.001f);
    VELMORA_BENCH_OPAQUE(factor);
    VELMORA_BENCH_OPAQUE(addend);
    const auto start = Clock::now();
    for (std::int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 12
        for (int i = 0; i < chains; ++i) sum[i] = _mm256_fmadd_ps(sum[i], factor, addend);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    __m256 total = sum[0];
    for (int i = 1; i < chains; ++i) total = _mm256_add_ps(total, sum[i]);
    VELMORA_BENCH_OPAQUE(total);
    return static_cast<double>(rounds) * chains * 8 / seconds;
}

__attribute__((target("avx512f"), noinline)) inline double fmaChains512() {
    __m512 sum[chains];
    for (int i = 0; i < chains; ++i) sum[i] = _mm512_set1_ps(0.01f * static_cast<float>(i));
    __m512 factor = _mm512_set1_ps(0.999f), addend = _mm512_set1_ps(0.001f);
    VELMORA_BENCH_OPAQUE(factor);
    VELMORA_BENCH_OPAQUE(addend);
    const auto start = Clock::now();
    for (std::int64_t r = 0; r < rounds; ++r) {
#pragma GCC unroll 12
        for (int i = 0; i < chains; ++i) sum[i] = _mm512_fmadd_ps(sum[i], factor, addend);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    __m512 total = sum[0];
    for (int i = 1; i < chains; ++i) total = _mm512_add_ps(total, sum[i]);
    VELMORA_BENCH_OPAQUE(total);
    return static_cast<double>(rounds) * chains * 16 / seconds;
}

// avx2's exact pairs as its kernels issue them: each weight vector's
// magnitudes (vpabsb, once per weight vector and step in the kernels) times
// an activation carrying the weight's sign (vpsignb), the pairs added into
// 32 bits (vpmaddwd by ones) and onto the sum (vpaddd). The products do not
// depend on the sums, so the same activations and weights round after round
// would let the compiler compute them once, before the loop, and time the
// additions alone: the loop is written out, three rows of activations by
// two weight vectors, six sums on registers as the kernels keep theirs.
__attribute__((target("avx2,fma,f16c"), noinline)) inline double signedPairChains256() {
    __m256i s0 = _mm256_set1_epi32(0), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0;
    __m256i a0 = _mm256_set1_epi32(0x01020304), a1 = _mm256_set1_epi32(0x05060708), a2 = _mm256_set1_epi32(0x090a0b0c);
    __m256i w0 = _mm256_set1_epi32(0x7f80017f), w1 = _mm256_set1_epi32(0x7e81027f);
    VELMORA_BENCH_OPAQUE(w0);
    VELMORA_BENCH_OPAQUE(w1);
    const __m256i m0 = _mm256_abs_epi8(w0), m1 = _mm256_abs_epi8(w1), ones = _mm256_set1_epi16(1);
    std::int64_t left = rounds;
    const auto start = Clock::now();
#define VELMORA_BENCH_PAIR(sum, a, w, m)                                                                               \
    "vpsignb %[" #w "], %[" #a "], %%ymm15\n\t"                                                                        \
    "vpmaddubsw %%ymm15, %[" #m "], %%ymm15\n\t"                                                                       \
    "vpmaddwd %[ones], %%ymm15, %%ymm15\n\t"                                                                           \
    "vpaddd %%ymm15, %[" #sum "], %[" #sum "]\n\t"
    __asm__ volatile(
        "1:\n\t" VELMORA_BENCH_PAIR(s0, a0, w0, m0) VELMORA_BENCH_PAIR(s1, a0, w1, m1)
            VELMORA_BENCH_PAIR(s2, a1, w0, m0) VELMORA_BENCH_PAIR(s3, a1, w1, m1) VELMORA_BENCH_PAIR(s4, a2, w0, m0)
                VELMORA_BENCH_PAIR(s5, a2, w1, m1) "dec %[left]\n\t"
                                                   "jnz 1b"
        : [s0] "+x"(s0), [s1] "+x"(s1), [s2] "+x"(s2), [s3] "+x"(s3), [s4] "+x"(s4), [s5] "+x"(s5), [left] "+r"(left)
        : [a0] "x"(a0), [a1] "x"(a1), [a2] "x"(a2), [w0] "x"(w0), [w1] "x"(w1), [m0] "x"(m0), [m1] "x"(m1),
          [ones] "x"(ones)
        : "xmm15", "cc");
#undef VELMORA_BENCH_PAIR
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    __m256i total = _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(s0, s1), _mm256_add_epi32(s2, s3)),
                                     _mm256_add_epi32(s4, s5));
    VELMORA_BENCH_OPAQUE(total);
    return static_cast<double>(rounds) * 6 * 32 / seconds;
}

#undef VELMORA_BENCH_OPAQUE

// The best of a few runs: a run the machine interrupts says less.
template <typename Run>
double best(Run run) {
    double most = 0;
    for (int i = 0; i < 5; ++i) most = std::max(most, run());
    return most;
}

} // namespace productpeak
#endif

// The int8 product of the tier in force (none at portable).
inline ProductPeak int8ProductPeak() {
#if defined(__x86_64__)
    using platform::coreml::CpuTier;
    namespace dot = platform::coreml::program::int8dot;
    const CpuTier tier = platform::coreml::cpuTier();
    if (tier >= CpuTier::avx512)
        return {tier >= CpuTier::amx ? "vpdpbusd zmm (the tiles not measured)" : "vpdpbusd zmm",
                productpeak::best(productpeak::int8Chains512)};
    if (tier >= CpuTier::avxvnni)
        return platform::coreml::cpuHasAvxVnniEncoding()
                   ? ProductPeak{"vpdpbusd ymm (VEX)", productpeak::best(productpeak::int8Chains256<dot::VexDot>)}
                   : ProductPeak{"vpdpbusd ymm (EVEX)", productpeak::best(productpeak::int8Chains256<dot::EvexDot>)};
    if (tier >= CpuTier::avx2)
        return {"vpsignb, vpmaddubsw, vpmaddwd, vpaddd ymm", productpeak::best(productpeak::signedPairChains256)};
#endif
    return {};
}

// Single-precision multiply-adds on the widest vectors of the tier in force;
// at portable, on 256 bits where the processor has FMA (the libraries' own
// kernels choose it).
inline ProductPeak fp32ProductPeak() {
#if defined(__x86_64__)
    using platform::coreml::CpuTier;
    if (platform::coreml::cpuTier() >= CpuTier::avx512)
        return {"vfmadd zmm", productpeak::best(productpeak::fmaChains512)};
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx2")) return {};
    return {"vfmadd ymm", productpeak::best(productpeak::fmaChains256)};
#else
    return {};
#endif
}

} // namespace bench
