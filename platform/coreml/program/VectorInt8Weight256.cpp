#include "platform/coreml/program/VectorInt8Weight256.h"

#if defined(__x86_64__)

#include "platform/coreml/CpuTier.h"
#include "platform/coreml/program/Int8Dot256.h"
#include "platform/coreml/program/VectorInt8Weight.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

namespace platform::coreml::program::int8panels256 {
namespace {

constexpr std::int64_t lanes = 8;
constexpr std::int64_t stepBytes = VectorInt8Weight::panelWidth * VectorInt8Weight::depthStep;
// A panel's step holds its outputs sixteen at a time (the 512-bit layout):
// a quarter is two 256-bit vectors, 64 bytes.
constexpr std::int64_t quarterOutputs = 16;
constexpr std::int64_t quarters = VectorInt8Weight::panelWidth / quarterOutputs;
// Rows multiplied together. avx2: 4 rows × 2 vectors of sums, the quarter's
// weights and their magnitudes, the broadcast and its signed copy take 14
// of the 16 registers; avxvnni: 6 × 2 sums, 2 weights and the broadcast 15.
template <typename Dot>
constexpr int rowGroup = Dot::unsignedActivations ? 6 : 4;
// Bytes of activations multiplied by a panel's quarters before the next rows.
constexpr std::int64_t rowBlockBytes = std::int64_t{128} << 10;

} // namespace
} // namespace platform::coreml::program::int8panels256

#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")

namespace platform::coreml::program::int8panels256 {
namespace {

// `Rows` rows of activations by one quarter of a panel, over steps
// [firstStep, endStep).
template <typename Dot, int Rows, typename Out>
void quarterRows(const std::int8_t* quarter, const std::uint8_t* activations, std::int64_t activationStride,
                 std::int64_t firstStep, std::int64_t endStep, const Out& out) {
    // Unrolled over rows and vectors, so that the sums stay in registers.
    __m256i sum[Rows][2];
#pragma GCC unroll 8
    for (int r = 0; r < Rows; ++r) sum[r][0] = sum[r][1] = _mm256_setzero_si256();
    for (std::int64_t s = firstStep; s < endStep; ++s) {
        const std::int8_t* step = quarter + s * stepBytes;
        const auto w0 = Dot::weights(_mm256_load_si256(reinterpret_cast<const __m256i*>(step)));
        const auto w1 = Dot::weights(_mm256_load_si256(reinterpret_cast<const __m256i*>(step + 32)));
#pragma GCC unroll 8
        for (int r = 0; r < Rows; ++r) {
            std::int32_t four;
            std::memcpy(&four, activations + r * activationStride + s * VectorInt8Weight::depthStep, sizeof four);
            const __m256i broadcast = _mm256_set1_epi32(four);
            sum[r][0] = Dot::add(sum[r][0], broadcast, w0);
            sum[r][1] = Dot::add(sum[r][1], broadcast, w1);
        }
    }
    // Out of the registers the same way for either output, as the 512-bit
    // kernel does: another use here kept the sums in memory in the loop.
    std::int32_t* sums = nullptr;
    std::int64_t sumStride = 0;
    alignas(32) std::int32_t stash[std::is_same_v<Out, Sums> ? 1 : Rows * quarterOutputs];
    if constexpr (std::is_same_v<Out, Sums>) {
        sums = out.sums;
        sumStride = out.stride;
    } else {
        sums = stash;
        sumStride = quarterOutputs;
    }
#pragma GCC unroll 8
    for (int r = 0; r < Rows; ++r) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + r * sumStride), sum[r][0]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + r * sumStride + lanes), sum[r][1]);
    }
    if constexpr (!std::is_same_v<Out, Sums>) {
        // The steps of the scalar scale-back, in its order. Outputs past the
        // weight's last are neither read nor written.
        for (std::int64_t v = 0; v < 2; ++v) {
            const std::int64_t here = std::clamp<std::int64_t>(out.outputs - v * lanes, 0, lanes);
            if (here == 0) break;
            const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(here)),
                                                    _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
            const __m256 scale = _mm256_maskload_ps(out.scales + v * lanes, mask);
            const __m256 shifted =
                out.shifted != nullptr ? _mm256_maskload_ps(out.shifted + v * lanes, mask) : _mm256_setzero_ps();
            const __m256 bias =
                out.bias != nullptr ? _mm256_maskload_ps(out.bias + v * lanes, mask) : _mm256_setzero_ps();
            for (int r = 0; r < Rows; ++r) {
                const __m256i rowSums =
                    _mm256_load_si256(reinterpret_cast<const __m256i*>(stash + r * quarterOutputs + v * lanes));
                const __m256 factor = _mm256_mul_ps(_mm256_set1_ps(out.rowScales[r]), scale);
                __m256 value = _mm256_cvtepi32_ps(rowSums);
                if (out.shifted != nullptr) value = _mm256_sub_ps(value, shifted);
                value = _mm256_mul_ps(value, factor);
                if (out.bias != nullptr) value = _mm256_add_ps(value, bias);
                _mm256_maskstore_ps(out.values + r * out.stride + v * lanes, mask, value);
            }
        }
    }
}

template <typename Dot, typename Out>
using QuarterKernel = void (*)(const std::int8_t*, const std::uint8_t*, std::int64_t, std::int64_t, std::int64_t,
                               const Out&);

template <typename Dot, typename Out, std::size_t... counts>
constexpr auto kernelTable(std::index_sequence<counts...>) {
    return std::array<QuarterKernel<Dot, Out>, sizeof...(counts) + 1>{nullptr,
                                                                      quarterRows<Dot, int(counts) + 1, Out>...};
}

// The rows in blocks that the core's second-level cache holds beside the
// panel, and within a block the panel's quarters one after another, each
// over every group of the block's rows: a quarter's weights stay in the
// caches while the rows pass, and the rows while the quarters pass. Without
// the blocks, 188 rows of 4096 inputs (770 KB) came from the shared cache
// again for every quarter.
template <typename Dot, typename Out>
void panelRows(const std::int8_t* panel, const std::uint8_t* activations, std::int64_t activationStride,
               std::int64_t rows, std::int64_t firstStep, std::int64_t endStep, const Out& out) {
    constexpr int group = rowGroup<Dot>;
    static constexpr auto kernels = kernelTable<Dot, Out>(std::make_index_sequence<group>());
    const std::int64_t block = std::max<std::int64_t>(group, rowBlockBytes / activationStride / group * group);
    for (std::int64_t first = 0; first < rows; first += block)
        for (std::int64_t q = 0; q < quarters; ++q) {
            Out quarterOut = out;
            if constexpr (std::is_same_v<Out, Sums>) {
                quarterOut.sums += q * quarterOutputs;
            } else {
                if (out.outputs <= q * quarterOutputs) break;
                quarterOut.scales += q * quarterOutputs;
                if (quarterOut.shifted != nullptr) quarterOut.shifted += q * quarterOutputs;
                if (quarterOut.bias != nullptr) quarterOut.bias += q * quarterOutputs;
                quarterOut.values += q * quarterOutputs;
                quarterOut.outputs = std::min(quarterOutputs, out.outputs - q * quarterOutputs);
            }
            for (std::int64_t r = first; r < std::min(rows, first + block); r += group) {
                const auto count = static_cast<int>(std::min<std::int64_t>(group, rows - r));
                Out rowsOut = quarterOut;
                if constexpr (std::is_same_v<Out, Sums>) {
                    rowsOut.sums += r * out.stride;
                } else {
                    rowsOut.rowScales += r;
                    rowsOut.values += r * out.stride;
                }
                kernels[static_cast<std::size_t>(count)](panel + q * quarterOutputs * VectorInt8Weight::depthStep,
                                                         activations + r * activationStride, activationStride,
                                                         firstStep, endStep, rowsOut);
            }
        }
}

} // namespace
} // namespace platform::coreml::program::int8panels256

#pragma GCC pop_options

namespace platform::coreml::program::int8panels256 {
namespace {

template <typename Out>
void dispatch(Form form, const std::int8_t* panel, const std::uint8_t* activations, std::int64_t activationStride,
              std::int64_t rows, std::int64_t firstStep, std::int64_t endStep, const Out& out) {
    switch (form) {
    case Form::signedPairs:
        panelRows<int8dot::SignedPairs>(panel, activations, activationStride, rows, firstStep, endStep, out);
        return;
    case Form::vexDot:
        panelRows<int8dot::VexDot>(panel, activations, activationStride, rows, firstStep, endStep, out);
        return;
    case Form::evexDot:
        panelRows<int8dot::EvexDot>(panel, activations, activationStride, rows, firstStep, endStep, out);
        return;
    }
}

} // namespace

Form formOfTier() {
    if (cpuTier() < CpuTier::avxvnni) return Form::signedPairs;
    return cpuHasAvxVnniEncoding() ? Form::vexDot : Form::evexDot;
}

bool takesUnsignedActivations(Form form) {
    return form != Form::signedPairs;
}

void multiply(Form form, const std::int8_t* panel, const std::uint8_t* activations, std::int64_t activationStride,
              std::int64_t rows, std::int64_t firstStep, std::int64_t endStep, const Sums& out) {
    dispatch(form, panel, activations, activationStride, rows, firstStep, endStep, out);
}

void multiply(Form form, const std::int8_t* panel, const std::uint8_t* activations, std::int64_t activationStride,
              std::int64_t rows, std::int64_t firstStep, std::int64_t endStep, const Values& out) {
    dispatch(form, panel, activations, activationStride, rows, firstStep, endStep, out);
}

} // namespace platform::coreml::program::int8panels256

#endif
