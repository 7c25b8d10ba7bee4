#include "platform/coreml/program/Int8Weight.h"

#include "platform/coreml/CpuTier.h"
#include "platform/coreml/program/ActivationRows.h"
#include "platform/coreml/program/ProgramError.h"
#include "platform/coreml/program/RowTasks.h"
#include "platform/coreml/program/TileInt8Weight.h"
#include "platform/coreml/program/VectorInt8Weight.h"

#include <ATen/Parallel.h>
#include <oneapi/dnnl/dnnl.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace platform::coreml::program {
namespace {

#if defined(__x86_64__)
// oneDNN (the one libtorch runs too) picks its instructions for itself, the
// first time it is asked, and takes a limit only before then: a cap on the
// tier reaches it at start-up, as the lowest of its instruction sets that
// still has the capped tier's products. Without a cap it chooses freely.
dnnl::cpu_isa oneDnnLimitFor(CpuTier tier) {
    switch (tier) {
    case CpuTier::portable:
        return dnnl::cpu_isa::sse41;
    case CpuTier::avx2:
        return dnnl::cpu_isa::avx2;
    case CpuTier::avxvnni:
        // Where the processor has the 256-bit dot products only as part of
        // AVX-512, oneDNN has them only in its AVX-512 set.
        return cpuHasAvxVnniEncoding() ? dnnl::cpu_isa::avx2_vnni : dnnl::cpu_isa::avx512_core_vnni;
    case CpuTier::avx512:
        return dnnl::cpu_isa::avx512_core_vnni;
    case CpuTier::amx:
        break;
    }
    return dnnl::cpu_isa::all;
}

[[maybe_unused]] const bool oneDnnLimited = [] {
    const std::optional<CpuTier> cap = cpuTierCap();
    if (!cap || *cap >= cpuTiers().back()) return false;
    const auto status = static_cast<dnnl_status_t>(
        dnnl_set_max_cpu_isa(static_cast<dnnl_cpu_isa_t>(oneDnnLimitFor(availableCpuTier()))));
    if (status != dnnl_success)
        std::fprintf(stderr, "%s: oneDNN had already chosen its instructions and keeps them\n",
                     std::string(CpuTierConstants::environmentVariable).c_str());
    return status == dnnl_success;
}();
#endif

dnnl::engine& engine() {
    static dnnl::engine cpu(dnnl::engine::kind::cpu, 0);
    return cpu;
}

// The loops below run once per product over every activation and every
// result, plain loops the compiler vectorises: each is compiled for the
// widest vectors of the tiers below as well as for none, and the tier in
// force picks one at each call. Each loop is inlined into every form, so
// that it is compiled for that form's vectors.
#if defined(__x86_64__)
template <auto loop, typename... Arguments>
__attribute__((target("avx512f"))) void withVectorsOf512Bits(Arguments&&... arguments) {
    loop(std::forward<Arguments>(arguments)...);
}

template <auto loop, typename... Arguments>
__attribute__((target("avx2"))) void withVectorsOf256Bits(Arguments&&... arguments) {
    loop(std::forward<Arguments>(arguments)...);
}

template <auto loop, typename... Arguments>
void withWidestVectors(Arguments&&... arguments) {
    const CpuTier tier = cpuTier();
    if (tier >= CpuTier::avx512)
        withVectorsOf512Bits<loop>(std::forward<Arguments>(arguments)...);
    else if (tier >= CpuTier::avx2)
        withVectorsOf256Bits<loop>(std::forward<Arguments>(arguments)...);
    else
        loop(std::forward<Arguments>(arguments)...);
}
#else
// Elsewhere the loops are compiled once, for the vectors every processor of
// the architecture has (NEON on 64-bit ARM).
template <auto loop, typename... Arguments>
void withWidestVectors(Arguments&&... arguments) {
    loop(std::forward<Arguments>(arguments)...);
}
#endif

using activationrows::inverseOf;
using activationrows::largestMagnitude;
using activationrows::roundToNearest;
using activationrows::scaleOf;
// oneDNN takes only signed bytes on the right, so activations there stay
// signed.
constexpr std::int32_t activationShift = activationrows::shift;

std::int64_t roundUp(std::int64_t value, std::int64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// A row that holds a NaN or an infinity has no scale that puts it among
// the bytes: it is held as zeros and marked by a scale that is NaN, and its
// outputs are computed again in single precision, where the value reaches
// exactly the outputs it would reach with the weight expanded.
bool unquantizable(float scale) {
    return std::isnan(scale);
}

// Rows [begin, end) of x [rows, k] to int8 with a scale per row, shifted by
// `shift` (128 into unsigned bytes, or 0), in rows of `outStride` bytes; with
// `sums`, also the sum of each block of each row's signed values.
[[gnu::always_inline]] inline void quantizeRows(const float* x, std::int64_t k, std::int64_t blocks, std::int64_t begin,
                                                std::int64_t end, std::int32_t shift, std::uint8_t* out,
                                                std::int64_t outStride, float* scales, float* sums) {
    for (std::int64_t r = begin; r < end; ++r) {
        const float* row = x + r * k;
        const float largest = largestMagnitude(row, k);
        std::uint8_t* target = out + r * outStride;
        if (!std::isfinite(largest)) {
            scales[r] = std::numeric_limits<float>::quiet_NaN();
            std::memset(target, shift, static_cast<std::size_t>(k));
            if (sums != nullptr) std::fill(sums + r * blocks, sums + (r + 1) * blocks, 0.0f);
            continue;
        }
        const float inverse = inverseOf(largest);
        scales[r] = scaleOf(largest);
        for (std::int64_t i = 0; i < k; ++i)
            target[i] = static_cast<std::uint8_t>(static_cast<std::int32_t>(roundToNearest(row[i] * inverse)) + shift);
        if (sums == nullptr) continue;
        const std::int64_t blockSize = k / blocks;
        for (std::int64_t b = 0; b < blocks; ++b) {
            std::int32_t sum = 0;
            for (std::int64_t i = b * blockSize; i < (b + 1) * blockSize; ++i)
                // The byte's top bit flipped back by the shift (128 or none)
                // gives the signed value either way.
                sum += static_cast<std::int8_t>(target[i] ^ shift);
            sums[r * blocks + b] = static_cast<float>(sum);
        }
    }
}

#if defined(__x86_64__)
// Sixteen magnitudes as bits, the sign bits cleared (the same as fabs).
__attribute__((target("avx512f"))) inline __m512i magnitudes(const float* at) {
    return _mm512_and_si512(_mm512_castps_si512(_mm512_loadu_ps(at)), _mm512_set1_epi32(0x7fffffff));
}

// quantizeRows without block sums in explicit 512-bit vectors, the same
// steps in the same order (so the same bytes): the compiler's own vectors
// for the plain loop ran at a third of this speed, and an encoder
// quantises some 70 million activations per window.
__attribute__((target("avx512f"))) void quantizeRows512(const float* x, std::int64_t k, std::int64_t begin,
                                                        std::int64_t end, std::int32_t shift, std::uint8_t* out,
                                                        std::int64_t outStride, float* scales) {
    constexpr std::int64_t lanes = 16;
    const std::int64_t whole = k / lanes * lanes;
    const __m512 magic = _mm512_set1_ps(12582912.0f);
    const __m512i shifted = _mm512_set1_epi32(shift);
    // The masked forms, every lane kept: the plain ones start from an
    // undefined register, which GCC 12 warns about.
    constexpr __mmask16 all = 0xFFFF;
    for (std::int64_t r = begin; r < end; ++r) {
        const float* row = x + r * k;
        // Each lane keeps its largest magnitude, compared as bits as
        // largestMagnitude compares them, so that a NaN is kept.
        __m512i a = _mm512_setzero_si512(), b = a, c = a, d = a;
        std::int64_t i = 0;
        for (; i + 4 * lanes <= whole; i += 4 * lanes) {
            a = _mm512_maskz_max_epu32(all, magnitudes(row + i), a);
            b = _mm512_maskz_max_epu32(all, magnitudes(row + i + lanes), b);
            c = _mm512_maskz_max_epu32(all, magnitudes(row + i + 2 * lanes), c);
            d = _mm512_maskz_max_epu32(all, magnitudes(row + i + 3 * lanes), d);
        }
        for (; i < whole; i += lanes) a = _mm512_maskz_max_epu32(all, magnitudes(row + i), a);
        alignas(64) std::uint32_t lane[lanes];
        _mm512_store_si512(lane, _mm512_maskz_max_epu32(all, _mm512_maskz_max_epu32(all, a, b),
                                                        _mm512_maskz_max_epu32(all, c, d)));
        std::uint32_t bits = activationrows::magnitudeBits(largestMagnitude(row + whole, k - whole));
        for (const std::uint32_t value : lane) bits = std::max(bits, value);
        float largest;
        std::memcpy(&largest, &bits, sizeof largest);
        std::uint8_t* target = out + r * outStride;
        if (!std::isfinite(largest)) {
            scales[r] = std::numeric_limits<float>::quiet_NaN();
            std::memset(target, shift, static_cast<std::size_t>(k));
            continue;
        }
        const float inverse = inverseOf(largest);
        scales[r] = scaleOf(largest);
        const __m512 factor = _mm512_set1_ps(inverse);
        for (i = 0; i < whole; i += lanes) {
            const __m512 rounded =
                _mm512_sub_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(row + i), factor), magic), magic);
            const __m512i bytes = _mm512_add_epi32(_mm512_maskz_cvttps_epi32(all, rounded), shifted);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(target + i), _mm512_maskz_cvtepi32_epi8(all, bytes));
        }
        for (; i < k; ++i)
            target[i] = static_cast<std::uint8_t>(static_cast<std::int32_t>(roundToNearest(row[i] * inverse)) + shift);
    }
}
#endif

// Positions [begin, end) of x [k, positions] (channels first) to int8 with a
// scale per position, written in the same layout; with `sums`, also the sum
// of each block of channels at each position.
[[gnu::always_inline]] inline void quantizeColumns(const float* x, std::int64_t k, std::int64_t positions,
                                                   std::int64_t blocks, std::int64_t begin, std::int64_t end,
                                                   std::int8_t* out, float* scales, float* sums) {
    const std::int64_t count = end - begin;
    // Each position's largest magnitude, as bits (as largestMagnitude
    // compares them, keeping a NaN), then, in its place, its inverse: zero
    // for a position that is not finite, which is held as zeros and marked.
    std::vector<std::uint32_t> largest(static_cast<std::size_t>(count), 0);
    std::vector<float> factor(static_cast<std::size_t>(count), 0.0f);
    std::uint32_t* l = largest.data();
    float* f = factor.data();
    for (std::int64_t c = 0; c < k; ++c) {
        const float* row = x + c * positions + begin;
        for (std::int64_t p = 0; p < count; ++p) l[p] = std::max(l[p], activationrows::magnitudeBits(row[p]));
    }
    for (std::int64_t p = 0; p < count; ++p) {
        float magnitude;
        std::memcpy(&magnitude, &l[p], sizeof magnitude);
        const bool finite = std::isfinite(magnitude);
        scales[begin + p] = finite ? scaleOf(magnitude) : std::numeric_limits<float>::quiet_NaN();
        f[p] = finite ? inverseOf(magnitude) : 0.0f;
    }
    for (std::int64_t c = 0; c < k; ++c) {
        const float* row = x + c * positions + begin;
        std::int8_t* target = out + c * positions + begin;
        // A NaN or an infinity times a factor of zero would not be zero.
        for (std::int64_t p = 0; p < count; ++p)
            target[p] = f[p] != 0 ? static_cast<std::int8_t>(static_cast<std::int32_t>(roundToNearest(row[p] * f[p])))
                                  : std::int8_t{0};
    }
    if (sums == nullptr) return;
    const std::int64_t blockSize = k / blocks;
    std::vector<std::int32_t> sum(static_cast<std::size_t>(count));
    for (std::int64_t b = 0; b < blocks; ++b) {
        std::fill(sum.begin(), sum.end(), 0);
        for (std::int64_t c = b * blockSize; c < (b + 1) * blockSize; ++c) {
            const std::int8_t* row = out + c * positions + begin;
            for (std::int64_t p = 0; p < count; ++p) sum[static_cast<std::size_t>(p)] += row[p];
        }
        for (std::int64_t p = 0; p < count; ++p) sums[(begin + p) * blocks + b] = static_cast<float>(sum[p]);
    }
}

// What turns one block's 32-bit sums back into values:
// value(r, o) = (sum - shifted(o) - offset(o) * blockSum(r)) * (rowScale(r) * scale(o)).
struct ScaleBack {
    const std::int32_t* sums; // [rows, outputs], or [outputs, rows] channels first
    std::int64_t sumStride;   // between rows of `sums` (rows only)
    std::int64_t outputs;
    std::int64_t rows;
    std::int64_t block;
    std::int64_t blocks;
    const float* rowScales;      // [rows]
    const float* weightScales;   // [outputs, blocks]
    const float* shifted;        // [outputs, blocks]: what shifted activations added, or none
    const float* offsets;        // [outputs, blocks] or none
    const float* activationSums; // [rows, blocks] or none
    bool accumulate;             // add to what earlier blocks wrote
    const float* bias;           // [outputs] or none: added after the last block
};

// Rows [begin, end) into `out` [rows, outputs]; the bias is added after the
// last block, in the same pass rather than one of its own over the result.
[[gnu::always_inline]] inline void scaleBackRows(const ScaleBack& a, std::int64_t begin, std::int64_t end, float* out) {
    const std::int64_t n = a.outputs, blocks = a.blocks, b = a.block;
    const float* bias = a.bias;
    for (std::int64_t r = begin; r < end; ++r) {
        const std::int32_t* sum = a.sums + r * a.sumStride;
        float* target = out + r * n;
        const float rowScale = a.rowScales[r];
        if (blocks == 1 && a.offsets == nullptr) {
            // Per-channel scales without offsets, the common case: one
            // contiguous pass.
            if (a.shifted == nullptr && bias == nullptr) {
                for (std::int64_t o = 0; o < n; ++o)
                    target[o] = static_cast<float>(sum[o]) * (rowScale * a.weightScales[o]);
            } else if (a.shifted == nullptr) {
                for (std::int64_t o = 0; o < n; ++o)
                    target[o] = static_cast<float>(sum[o]) * (rowScale * a.weightScales[o]) + bias[o];
            } else if (bias == nullptr) {
                for (std::int64_t o = 0; o < n; ++o)
                    target[o] = (static_cast<float>(sum[o]) - a.shifted[o]) * (rowScale * a.weightScales[o]);
            } else {
                for (std::int64_t o = 0; o < n; ++o)
                    target[o] = (static_cast<float>(sum[o]) - a.shifted[o]) * (rowScale * a.weightScales[o]) + bias[o];
            }
            continue;
        }
        const float activationSum = a.activationSums != nullptr ? a.activationSums[r * blocks + b] : 0.0f;
        for (std::int64_t o = 0; o < n; ++o) {
            float value = static_cast<float>(sum[o]);
            if (a.shifted != nullptr) value -= a.shifted[o * blocks + b];
            if (a.offsets != nullptr) value -= a.offsets[o * blocks + b] * activationSum;
            value *= rowScale * a.weightScales[o * blocks + b];
            value = a.accumulate ? target[o] + value : value;
            target[o] = bias != nullptr ? value + bias[o] : value;
        }
    }
}

// Outputs [begin, end) into `out` [outputs, rows], from sums in that
// layout; the bias is added after the last block.
[[gnu::always_inline]] inline void scaleBackChannelsFirst(const ScaleBack& a, std::int64_t begin, std::int64_t end,
                                                          float* out) {
    const std::int64_t rows = a.rows;
    for (std::int64_t o = begin; o < end; ++o) {
        const std::int32_t* sum = a.sums + o * rows;
        float* target = out + o * rows;
        const float scale = a.weightScales[o * a.blocks + a.block];
        const float bias = a.bias != nullptr ? a.bias[o] : 0.0f;
        if (a.offsets == nullptr && !a.accumulate) {
            if (a.bias == nullptr) {
                for (std::int64_t r = 0; r < rows; ++r)
                    target[r] = static_cast<float>(sum[r]) * (a.rowScales[r] * scale);
            } else {
                for (std::int64_t r = 0; r < rows; ++r)
                    target[r] = static_cast<float>(sum[r]) * (a.rowScales[r] * scale) + bias;
            }
            continue;
        }
        const float offset = a.offsets != nullptr ? a.offsets[o * a.blocks + a.block] : 0.0f;
        for (std::int64_t r = 0; r < rows; ++r) {
            float value = static_cast<float>(sum[r]);
            if (a.offsets != nullptr) value -= offset * a.activationSums[r * a.blocks + a.block];
            value *= a.rowScales[r] * scale;
            value = a.accumulate ? target[r] + value : value;
            target[r] = a.bias != nullptr ? value + bias : value;
        }
    }
}

// Exact 32-bit sums of signed activations by a weight as given, outputs
// [begin, end) over inputs [first, first + count) of each row: where the
// weight has no layout of its own and the tier no VNNI, whose absence makes
// oneDNN's int8 products saturate their pairs of byte products in 16 bits.
[[gnu::always_inline]] inline void plainSums(const std::int8_t* weights, std::int64_t inputs, std::int64_t first,
                                             std::int64_t count, const std::int8_t* activations, std::int64_t rows,
                                             std::int64_t begin, std::int64_t end, std::int32_t* sums,
                                             std::int64_t sumStride) {
    for (std::int64_t o = begin; o < end; ++o) {
        const std::int8_t* w = weights + o * inputs + first;
        for (std::int64_t r = 0; r < rows; ++r) {
            const std::int8_t* a = activations + r * inputs + first;
            std::int32_t sum = 0;
            for (std::int64_t k = 0; k < count; ++k) sum += static_cast<std::int32_t>(a[k]) * w[k];
            sums[r * sumStride + o] = sum;
        }
    }
}

// The sums of block `b` of `blocks` from a weight in its own layout (tiles
// or vectors), its panels shared among the threads.
template <typename LaidOut, typename Activation>
void sumLaidOutBlock(const LaidOut& weight, const Activation* activations, std::int64_t rows, std::int64_t blocks,
                     std::int64_t blockSize, std::int64_t b, std::int32_t* sums) {
    const std::int64_t stepsPerBlock = blockSize / LaidOut::depthStep;
    const std::int64_t firstStep = b * stepsPerBlock;
    // A single block may be padded past its inputs.
    const std::int64_t endStep = blocks == 1 ? weight.paddedInputs() / LaidOut::depthStep : firstStep + stepsPerBlock;
    at::parallel_for(0, weight.panels(), 1, [&](std::int64_t begin, std::int64_t end) {
        weight.multiply(activations, rows, firstStep, endStep, begin, end, sums);
    });
}

} // namespace

struct Int8Weight::Primitive {
    dnnl::memory::desc source;
    dnnl::memory::desc weights;
    dnnl::memory::desc destination;
    dnnl::memory::desc scratchpad;
    dnnl::matmul matmul;
};

bool Int8Weight::available() {
    // The int8 road opens where the vector layout has a kernel; tiles and
    // oneDNN only come above it.
    return VectorInt8Weight::available();
}

bool Int8Weight::signedActivations() const {
    if (tiles_) return true;
    if (vectors_) return !VectorInt8Weight::takesUnsignedActivations();
#if defined(__x86_64__)
    return cpuTier() < CpuTier::avxvnni;
#else
    // oneDNN's products, which take them unsigned.
    return false;
#endif
}

Int8Weight::Int8Weight(const at::Tensor& data, const at::Tensor& scale, const at::Tensor& offset,
                       std::function<at::Tensor()> expansion,
                       const std::function<void(const void*, std::size_t)>& releaseSource)
    : shape_(data.sizes().begin(), data.sizes().end()), expansion_(std::move(expansion)) {
    if (data.dim() < 1 || data.numel() == 0) throw ProgramError("an int8 weight needs at least one element");
    outputs_ = data.size(0);
    inputs_ = data.numel() / outputs_;
    if (scale.dim() != 2 || scale.size(0) != outputs_ || scale.size(1) < 1 || inputs_ % scale.size(1) != 0)
        throw ProgramError("the scales do not divide the weight into blocks");
    if (offset.defined() && offset.sizes() != scale.sizes()) throw ProgramError("the offsets do not match the scales");
    blocks_ = scale.size(1);
    blockSize_ = inputs_ / blocks_;
    scale_ = scale.to(at::kFloat).contiguous();
    // Unsigned data is shifted into int8; its offsets move with it.
    at::Tensor shiftedOffset = offset.defined() ? offset.to(at::kFloat) : at::Tensor();
    if (data.scalar_type() == at::kByte) {
        data_ = at::sub(data.reshape({outputs_, inputs_}).to(at::kShort), 128).to(at::kChar).contiguous();
        shiftedOffset = shiftedOffset.defined() ? at::sub(shiftedOffset, 128.0) : at::full(scale.sizes(), -128.0f);
    } else if (data.scalar_type() == at::kChar) {
        data_ = data.reshape({outputs_, inputs_}).contiguous();
    } else {
        throw ProgramError("an int8 weight needs int8 or uint8 data");
    }
    if (shiftedOffset.defined() && at::any(shiftedOffset != 0).item<bool>()) offset_ = shiftedOffset.contiguous();
    // Where the processor has tiles, or else the 512-bit int8 dot product,
    // the weight is laid out for it once and kept only in that form: the
    // same size, nothing repacked per call. Blocks must fall on whole steps.
    std::unique_ptr<TileInt8Weight> tiles;
    std::unique_ptr<VectorInt8Weight> vectors;
    if (TileInt8Weight::available() && (blocks_ == 1 || blockSize_ % TileInt8Weight::depthStep == 0))
        tiles = std::make_unique<TileInt8Weight>(outputs_, inputs_);
    else if (VectorInt8Weight::available() && (blocks_ == 1 || blockSize_ % VectorInt8Weight::depthStep == 0))
        vectors = std::make_unique<VectorInt8Weight>(outputs_, inputs_);
    const bool laidOut = tiles || vectors;
    const std::int8_t* weights = data_.data_ptr<std::int8_t>();
    // Unsigned activations (all but the tiles' signed ones) carry a shift
    // that the weight's block sums take away again. Summed in place:
    // libtorch's integer sum would first copy the whole weight into 32-bit
    // integers, four times its size, for every weight of the load.
    if (!tiles) shiftedSums_ = at::empty({outputs_, blocks_}, at::kFloat);
    const auto sumShifted = [&](std::int64_t first, std::int64_t end) {
        if (tiles) return;
        float* sums = shiftedSums_.data_ptr<float>();
        for (std::int64_t n = first; n < end; ++n) {
            for (std::int64_t b = 0; b < blocks_; ++b) {
                const std::int8_t* block = weights + n * inputs_ + b * blockSize_;
                std::int32_t sum = 0;
                for (std::int64_t k = 0; k < blockSize_; ++k) sum += block[k];
                sums[n * blocks_ + b] = static_cast<float>(sum) * static_cast<float>(activationShift);
            }
        }
    };
    if (!laidOut) {
        sumShifted(0, outputs_);
        return;
    }
    // Data read in place from a weight file goes back to the system part by
    // part as it is laid out, so that a large weight is not held twice.
    const bool readInPlace = releaseSource && data_.data_ptr() == data.data_ptr();
    if (releaseSource && !readInPlace) releaseSource(data.data_ptr(), data.nbytes());
    const std::int64_t panelWidth = tiles ? TileInt8Weight::panelWidth : VectorInt8Weight::panelWidth;
    constexpr std::int64_t partBytes = std::int64_t{1} << 20;
    const std::int64_t partRows = std::max(panelWidth, partBytes / inputs_ / panelWidth * panelWidth);
    for (std::int64_t first = 0; first < outputs_; first += partRows) {
        const std::int64_t end = std::min(outputs_, first + partRows);
        sumShifted(first, end);
        if (tiles)
            tiles->pack(weights, first, end);
        else
            vectors->pack(weights, first, end);
        if (readInPlace) releaseSource(weights + first * inputs_, static_cast<std::size_t>((end - first) * inputs_));
    }
    tiles_ = std::move(tiles);
    vectors_ = std::move(vectors);
    data_ = at::Tensor();
}

Int8Weight::~Int8Weight() = default;

const LaidOutInt8Weight* Int8Weight::laidOut() const {
    if (tiles_) return tiles_.get();
    return vectors_.get();
}

std::shared_ptr<const Int8Weight::Primitive> Int8Weight::primitiveFor(std::int64_t rows, int threads,
                                                                      bool channelsFirst) const {
    // One primitive per shape, row count, thread count and layout, shared by
    // every weight of that shape: each primitive carries kernels generated
    // for it, about a megabyte, and a conformer repeats the same few shapes
    // in every block. oneDNN fixes a primitive's thread count when it is
    // made, so that a thread limited to its share (windows decoded side by
    // side) gets one of its own and does not start a full team.
    using Key = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, int, bool>;
    static std::mutex mutex;
    static std::map<Key, std::shared_ptr<const Primitive>> primitives;
    const Key key{outputs_, blockSize_, inputs_, rows, threads, channelsFirst};
    std::lock_guard lock(mutex);
    // Flexible shapes can bring a new row count with every call: the cache
    // starts again rather than grow without end (a primitive in use lives on
    // with its caller).
    constexpr std::size_t cacheCapacity = 512;
    if (primitives.size() >= cacheCapacity && primitives.find(key) == primitives.end()) primitives.clear();
    auto& slot = primitives[key];
    if (!slot) {
        using dt = dnnl::memory::data_type;
        auto primitive = std::make_shared<Primitive>();
        // Each block is a product over a slice of the inputs: the slices are
        // strided views of the activations and of the weight. oneDNN repacks
        // its right operand on every call, so the smaller of the two goes
        // there: the weight for rows, the activations channels first (where
        // the positions are at most the outputs).
        if (channelsFirst) {
            primitive->source = dnnl::memory::desc({outputs_, blockSize_}, dt::s8, {inputs_, 1});
            primitive->weights = dnnl::memory::desc({blockSize_, rows}, dt::s8, {rows, 1});
            primitive->destination = dnnl::memory::desc({outputs_, rows}, dt::s32, {rows, 1});
        } else {
            primitive->source = dnnl::memory::desc({rows, blockSize_}, dt::u8, {inputs_, 1});
            primitive->weights = dnnl::memory::desc({blockSize_, outputs_}, dt::s8, {1, inputs_});
            primitive->destination = dnnl::memory::desc({rows, outputs_}, dt::s32, {outputs_, 1});
        }
        // The scratch memory is the caller's, made for each call: a shared
        // primitive may run on several threads at once, and nothing is held
        // between products.
        dnnl::primitive_attr attributes;
        attributes.set_scratchpad_mode(dnnl::scratchpad_mode::user);
        const dnnl::matmul::desc description(primitive->source, primitive->weights, primitive->destination);
        const dnnl::matmul::primitive_desc descriptor(description, attributes, engine());
        primitive->scratchpad = descriptor.scratchpad_desc();
        primitive->matmul = dnnl::matmul(descriptor);
        slot = std::move(primitive);
    }
    return slot;
}

void Int8Weight::multiplyQuantized(const at::Tensor& quantized, const at::Tensor& rowScales,
                                   const at::Tensor& blockSums, std::int64_t rows, bool channelsFirst,
                                   const float* bias, float* out) const {
    auto* activations = static_cast<std::uint8_t*>(quantized.data_ptr());
    if (vectors_ && blocks_ == 1 && !offset_.defined() && !channelsFirst) {
        // One block and no offsets, a conformer's every product: the values
        // leave the kernel scaled back, so no 32-bit sums are written to
        // memory and read again (the sums of a 188-row product with 4096
        // outputs take 3 MB).
        const VectorInt8Weight::ScaledValues output{rowScales.data_ptr<float>(), scale_.data_ptr<float>(),
                                                    shiftedSums_.data_ptr<float>(), bias, out};
        // The panels, and where they are few their rows, are tasks that the
        // threads claim as they come free, about four a thread: with an even
        // split every product waited for its slowest thread, and on a shared
        // machine some cores run at half the speed of the others for a while.
        const std::int64_t panels = vectors_->panels();
        const std::int64_t groups = (rows + VectorInt8Weight::rowGroup - 1) / VectorInt8Weight::rowGroup;
        const std::int64_t wanted = 4 * static_cast<std::int64_t>(at::get_num_threads());
        const std::int64_t splits = std::clamp<std::int64_t>((wanted + panels - 1) / panels, 1, groups);
        const std::int64_t rowsPerTask = (groups + splits - 1) / splits * VectorInt8Weight::rowGroup;
        const std::int64_t rowParts = (rows + rowsPerTask - 1) / rowsPerTask;
        const std::int64_t stride = vectors_->paddedInputs();
        rowtasks::claimed(panels * rowParts, [&](std::int64_t task) {
            const std::int64_t panel = task / rowParts;
            const std::int64_t first = task % rowParts * rowsPerTask;
            VectorInt8Weight::ScaledValues part = output;
            part.rowScales += first;
            part.values += first * outputs_;
            vectors_->multiplyScaled(activations + first * stride, std::min(rowsPerTask, rows - first), panel,
                                     panel + 1, part);
        });
        return;
    }
    // A weight's own layout writes whole panels, and tile products take rows
    // in groups: the sums are as many as the padded activations and the
    // padded weight.
    const std::int64_t sumRows = tiles_ ? quantized.size(0) : rows;
    const std::int64_t sumStride = laidOut() != nullptr ? laidOut()->paddedOutputs() : outputs_;
    at::Tensor sums = at::empty({sumRows, sumStride}, at::kInt);
    ScaleBack scaleBack{
        sums.data_ptr<std::int32_t>(),
        sumStride,
        outputs_,
        rows,
        0,
        blocks_,
        rowScales.data_ptr<float>(),
        scale_.data_ptr<float>(),
        shiftedSums_.defined() && !channelsFirst && !signedActivations() ? shiftedSums_.data_ptr<float>() : nullptr,
        offset_.defined() ? offset_.data_ptr<float>() : nullptr,
        blockSums.defined() ? blockSums.data_ptr<float>() : nullptr,
        false,
        nullptr};
    std::function<void(std::int64_t)> sumBlock;
    at::Tensor scratch;
    if (tiles_) {
        sumBlock = [&](std::int64_t b) {
            sumLaidOutBlock(*tiles_, reinterpret_cast<const std::int8_t*>(activations), sumRows, blocks_, blockSize_, b,
                            sums.data_ptr<std::int32_t>());
        };
    } else if (vectors_) {
        sumBlock = [&](std::int64_t b) {
            sumLaidOutBlock(*vectors_, activations, sumRows, blocks_, blockSize_, b, sums.data_ptr<std::int32_t>());
        };
    } else if (signedActivations()) {
        // No layout and no VNNI: the plain loop's exact sums.
        sumBlock = [&](std::int64_t b) {
            at::parallel_for(0, outputs_, 16, [&](std::int64_t begin, std::int64_t end) {
                withWidestVectors<plainSums>(data_.data_ptr<std::int8_t>(), inputs_, b * blockSize_, blockSize_,
                                             reinterpret_cast<const std::int8_t*>(activations), rows, begin, end,
                                             sums.data_ptr<std::int32_t>(), sumStride);
            });
        };
    } else {
        // libtorch's setting for this thread, which oneDNN's OpenMP pool follows.
        const std::shared_ptr<const Primitive> primitive = primitiveFor(rows, at::get_num_threads(), channelsFirst);
        scratch = at::empty({static_cast<std::int64_t>(primitive->scratchpad.get_size())}, at::kByte);
        const std::int64_t activationStride = channelsFirst ? blockSize_ * rows : blockSize_;
        sumBlock = [&, primitive, activationStride](std::int64_t b) {
            dnnl::memory scratchpad(primitive->scratchpad, engine(), scratch.data_ptr());
            dnnl::stream stream(engine());
            dnnl::memory w(channelsFirst ? primitive->source : primitive->weights, engine(),
                           data_.data_ptr<std::int8_t>() + b * blockSize_);
            dnnl::memory a(channelsFirst ? primitive->weights : primitive->source, engine(),
                           activations + b * activationStride);
            dnnl::memory d(primitive->destination, engine(), sums.data_ptr<std::int32_t>());
            primitive->matmul.execute(stream, {{DNNL_ARG_SRC, channelsFirst ? w : a},
                                               {DNNL_ARG_WEIGHTS, channelsFirst ? a : w},
                                               {DNNL_ARG_DST, d},
                                               {DNNL_ARG_SCRATCHPAD, scratchpad}});
            stream.wait();
        };
    }
    for (std::int64_t b = 0; b < blocks_; ++b) {
        sumBlock(b);
        scaleBack.block = b;
        scaleBack.accumulate = b > 0;
        scaleBack.bias = b + 1 == blocks_ ? bias : nullptr;
        if (channelsFirst) {
            at::parallel_for(0, outputs_, 16, [&](std::int64_t begin, std::int64_t end) {
                withWidestVectors<scaleBackChannelsFirst>(scaleBack, begin, end, out);
            });
        } else {
            at::parallel_for(0, rows, 1, [&](std::int64_t begin, std::int64_t end) {
                withWidestVectors<scaleBackRows>(scaleBack, begin, end, out);
            });
        }
    }
}

at::Tensor Int8Weight::multiply(const at::Tensor& x, const at::Tensor& bias) const {
    if (x.dim() != 2 || x.size(1) != inputs_) throw ProgramError("the activations do not fit the int8 weight");
    if (bias.defined() && bias.numel() != outputs_) throw ProgramError("the bias does not fit the int8 weight");
    const at::Tensor addend = bias.defined() ? bias.to(at::kFloat).contiguous() : at::Tensor();
    const at::Tensor source = x.to(at::kFloat).contiguous();
    const std::int64_t rows = source.size(0);
    at::Tensor result = at::empty({rows, outputs_}, at::kFloat);
    if (rows == 0) return result;
    // Tile and avx2 products take signed activations (the dot products and
    // oneDNN unsigned ones); tiles read whole groups of rows, and laid-out
    // weights whole steps of inputs, padded with zeros.
    const std::int32_t shift = signedActivations() ? 0 : activationShift;
    const std::int64_t quantizedRows = tiles_ ? roundUp(rows, TileInt8Weight::rowStep) : rows;
    const std::int64_t quantizedStride = laidOut() != nullptr ? laidOut()->paddedInputs() : inputs_;
    at::Tensor quantized = at::empty({quantizedRows, quantizedStride}, at::kByte);
    if (quantizedRows > rows)
        std::memset(quantized.data_ptr<std::uint8_t>() + rows * quantizedStride, 0,
                    static_cast<std::size_t>((quantizedRows - rows) * quantizedStride));
    at::Tensor rowScales = at::empty({rows}, at::kFloat);
    at::Tensor blockSums = offset_.defined() ? at::empty({rows, blocks_}, at::kFloat) : at::Tensor();
#if defined(__x86_64__)
    const bool wide = cpuTier() >= CpuTier::avx512 && !blockSums.defined();
#endif
    at::parallel_for(0, rows, 1, [&](std::int64_t begin, std::int64_t end) {
        std::uint8_t* target = quantized.data_ptr<std::uint8_t>();
#if defined(__x86_64__)
        if (wide)
            quantizeRows512(source.data_ptr<float>(), inputs_, begin, end, shift, target, quantizedStride,
                            rowScales.data_ptr<float>());
        else
#endif
            withWidestVectors<quantizeRows>(source.data_ptr<float>(), inputs_, blocks_, begin, end, shift, target,
                                            quantizedStride, rowScales.data_ptr<float>(),
                                            blockSums.defined() ? blockSums.data_ptr<float>() : nullptr);
        if (quantizedStride > inputs_)
            for (std::int64_t r = begin; r < end; ++r)
                std::memset(target + r * quantizedStride + inputs_, 0,
                            static_cast<std::size_t>(quantizedStride - inputs_));
    });
    multiplyQuantized(quantized, rowScales, blockSums, rows, false,
                      addend.defined() ? addend.data_ptr<float>() : nullptr, result.data_ptr<float>());
    multiplyUnquantizable(source, rowScales, addend, false, result);
    return result;
}

at::Tensor Int8Weight::multiplyChannelsFirst(const at::Tensor& x, const at::Tensor& bias) const {
    if (x.dim() != 2 || x.size(0) != inputs_) throw ProgramError("the activations do not fit the int8 weight");
    if (bias.defined() && bias.numel() != outputs_) throw ProgramError("the bias does not fit the int8 weight");
    const std::int64_t positions = x.size(1);
    if (positions > outputs_ || tiles_ || vectors_ || signedActivations()) {
        // More positions than outputs: the positions as rows keep the
        // weight as the repacked operand, the smaller one. A weight laid out
        // for tiles or vectors, or multiplied without oneDNN, takes only
        // rows.
        return multiply(x.t(), bias).t().contiguous();
    }
    const at::Tensor source = x.to(at::kFloat).contiguous();
    const at::Tensor addend = bias.defined() ? bias.to(at::kFloat).contiguous() : at::Tensor();
    at::Tensor result = at::empty({outputs_, positions}, at::kFloat);
    if (positions == 0) return result;
    at::Tensor quantized = at::empty({inputs_, positions}, at::kChar);
    at::Tensor rowScales = at::empty({positions}, at::kFloat);
    at::Tensor blockSums = offset_.defined() ? at::empty({positions, blocks_}, at::kFloat) : at::Tensor();
    at::parallel_for(0, positions, 16, [&](std::int64_t begin, std::int64_t end) {
        withWidestVectors<quantizeColumns>(source.data_ptr<float>(), inputs_, positions, blocks_, begin, end,
                                           quantized.data_ptr<std::int8_t>(), rowScales.data_ptr<float>(),
                                           blockSums.defined() ? blockSums.data_ptr<float>() : nullptr);
    });
    multiplyQuantized(quantized, rowScales, blockSums, positions, true,
                      addend.defined() ? addend.data_ptr<float>() : nullptr, result.data_ptr<float>());
    multiplyUnquantizable(source, rowScales, addend, true, result);
    return result;
}

void Int8Weight::multiplyUnquantizable(const at::Tensor& x, const at::Tensor& rowScales, const at::Tensor& bias,
                                       bool channelsFirst, at::Tensor& result) const {
    std::vector<std::int64_t> rows;
    const float* scales = rowScales.data_ptr<float>();
    for (std::int64_t r = 0; r < rowScales.numel(); ++r)
        if (unquantizable(scales[r])) rows.push_back(r);
    if (rows.empty()) return;
    // Rare (a NaN in the activations makes the rest of a model NaN anyway),
    // so the weight is expanded for the call rather than kept beside the
    // int8 form.
    const at::Tensor weight = expand().to(at::kFloat).reshape({outputs_, inputs_});
    const at::Tensor index = at::tensor(rows, at::kLong);
    const at::Tensor chosen = channelsFirst ? x.index_select(1, index).t() : x.index_select(0, index);
    at::Tensor values = at::matmul(chosen, weight.t());
    if (bias.defined()) values = values + bias;
    if (channelsFirst)
        result.index_copy_(1, index, values.t());
    else
        result.index_copy_(0, index, values);
}

} // namespace platform::coreml::program
