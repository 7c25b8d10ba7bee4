#include "platform/coreml/program/VectorInt8Weight.h"

#include "platform/coreml/CpuTier.h"
#include "platform/coreml/program/ProgramError.h"
#include "platform/coreml/program/VectorInt8Weight256.h"
#include "platform/coreml/program/VectorInt8WeightKernels.h"
#include "platform/coreml/program/VectorLanes.h"

#include <ATen/Parallel.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace platform::coreml::program {
#if defined(__x86_64__)
namespace {

constexpr std::int64_t lanes = 16;
constexpr std::int64_t vectorsPerPanel = VectorInt8Weight::panelWidth / lanes;
constexpr std::int64_t vectorStepBytes = VectorInt8Weight::panelWidth * VectorInt8Weight::depthStep;
// Rows multiplied together: 6 rows × 4 vectors of sums, the panel's 4
// weight vectors and a broadcast activation fill 29 of the 32 registers.
constexpr int rowGroup = static_cast<int>(VectorInt8Weight::rowGroup);

using vectorint8::RowsKernel;
using vectorint8::SumsOut;
using vectorint8::ValuesOut;

// `Rows` rows of activations by one panel, over steps [firstStep, endStep).
template <int Rows, typename Out>
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void
multiplyRows(const std::int8_t* panel, const std::uint8_t* activations, std::int64_t activationStride,
             std::int64_t firstStep, std::int64_t endStep, const Out& out) {
    // Every loop over rows and vectors is unrolled, so that the sums live
    // in registers rather than in an array on the stack.
    __m512i sum[Rows][vectorsPerPanel];
#pragma GCC unroll 8
    for (int r = 0; r < Rows; ++r)
#pragma GCC unroll 4
        for (int v = 0; v < vectorsPerPanel; ++v) sum[r][v] = _mm512_setzero_si512();
    for (std::int64_t s = firstStep; s < endStep; ++s) {
        const std::int8_t* step = panel + s * vectorStepBytes;
        __m512i weight[vectorsPerPanel];
#pragma GCC unroll 4
        for (int v = 0; v < vectorsPerPanel; ++v) weight[v] = _mm512_load_si512(step + v * 64);
#pragma GCC unroll 8
        for (int r = 0; r < Rows; ++r) {
            std::int32_t four;
            std::memcpy(&four, activations + r * activationStride + s * VectorInt8Weight::depthStep, sizeof four);
            const __m512i broadcast = _mm512_set1_epi32(four);
#pragma GCC unroll 4
            for (int v = 0; v < vectorsPerPanel; ++v) sum[r][v] = _mm512_dpbusd_epi32(sum[r][v], broadcast, weight[v]);
        }
    }
    // The sums leave the registers the same way for either kind of output:
    // any other use of them here would keep them in memory throughout the
    // loop above.
    std::int32_t* sums = nullptr;
    std::int64_t sumStride = 0;
    alignas(64) std::int32_t stash[std::is_same_v<Out, SumsOut> ? 1 : Rows * VectorInt8Weight::panelWidth];
    if constexpr (std::is_same_v<Out, SumsOut>) {
        sums = out.sums;
        sumStride = out.stride;
    } else {
        sums = stash;
        sumStride = VectorInt8Weight::panelWidth;
    }
#pragma GCC unroll 8
    for (int r = 0; r < Rows; ++r)
#pragma GCC unroll 4
        for (int v = 0; v < vectorsPerPanel; ++v) _mm512_storeu_si512(sums + r * sumStride + v * lanes, sum[r][v]);
    if constexpr (!std::is_same_v<Out, SumsOut>) {
        // The same steps as the scalar scale-back, in the same order, so the
        // values are those it gives. Outputs past the weight's last are
        // neither read nor written.
        for (std::int64_t v = 0; v < vectorsPerPanel; ++v) {
            const std::int64_t here = std::clamp<std::int64_t>(out.outputs - v * lanes, 0, lanes);
            const auto mask = static_cast<__mmask16>((std::uint32_t{1} << here) - 1);
            const __m512 scale = _mm512_maskz_loadu_ps(mask, out.scales + v * lanes);
            const __m512 shifted = _mm512_maskz_loadu_ps(mask, out.shifted + v * lanes);
            const __m512 bias =
                out.bias != nullptr ? _mm512_maskz_loadu_ps(mask, out.bias + v * lanes) : _mm512_setzero_ps();
            for (int r = 0; r < Rows; ++r) {
                const __m512i rowSums = _mm512_load_si512(stash + r * VectorInt8Weight::panelWidth + v * lanes);
                const __m512 factor = _mm512_mul_ps(_mm512_set1_ps(out.rowScales[r]), scale);
                __m512 value =
                    _mm512_mul_ps(_mm512_sub_ps(_mm512_maskz_cvtepi32_ps(vectorlanes::all, rowSums), shifted), factor);
                if (out.bias != nullptr) value = _mm512_add_ps(value, bias);
                _mm512_mask_storeu_ps(out.values + r * out.stride + v * lanes, mask, value);
            }
        }
    }
}

// Step `s` of a panel whose first output's row is `rows`: four inputs of
// each of its `outputs` outputs (at most a panel's), zeros past them.
__attribute__((target("avx512f"))) void gatherStep(const std::int8_t* rows, std::int64_t inputs, std::int64_t s,
                                                   std::int64_t outputs, std::int8_t* step) {
    const __m512i offsets = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                               _mm512_set1_epi32(static_cast<int>(inputs)));
    const std::int8_t* base = rows + s * VectorInt8Weight::depthStep;
    for (std::int64_t v = 0; v < vectorsPerPanel; ++v) {
        const std::int64_t here = std::clamp<std::int64_t>(outputs - v * lanes, 0, lanes);
        const auto mask = static_cast<__mmask16>((std::uint32_t{1} << here) - 1);
        const __m512i four =
            _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), mask, offsets, base + v * lanes * inputs, 1);
        _mm512_store_si512(step + v * 64, four);
    }
}

// The same as a plain copy, for the tiers without 512-bit vectors.
void copyStep(const std::int8_t* rows, std::int64_t inputs, std::int64_t s, std::int64_t outputs, std::int8_t* step) {
    const std::int8_t* base = rows + s * VectorInt8Weight::depthStep;
    for (std::int64_t c = 0; c < outputs; ++c)
        std::memcpy(step + c * VectorInt8Weight::depthStep, base + c * inputs, VectorInt8Weight::depthStep);
    std::memset(step + outputs * VectorInt8Weight::depthStep, 0,
                static_cast<std::size_t>((VectorInt8Weight::panelWidth - outputs) * VectorInt8Weight::depthStep));
}

template <typename Out>
constexpr RowsKernel<Out> rowKernels[rowGroup + 1] = {nullptr,
                                                      multiplyRows<1, Out>,
                                                      multiplyRows<2, Out>,
                                                      multiplyRows<3, Out>,
                                                      multiplyRows<4, Out>,
                                                      multiplyRows<5, Out>,
                                                      multiplyRows<6, Out>};

} // namespace

namespace vectorint8 {

RowsKernel<SumsOut> sumsKernel(int rows) {
    return rowKernels<SumsOut>[rows];
}

RowsKernel<ValuesOut> valuesKernel(int rows) {
    return rowKernels<ValuesOut>[rows];
}

} // namespace vectorint8
#endif

bool VectorInt8Weight::available() {
#if defined(__x86_64__)
    return cpuTier() >= CpuTier::avx2;
#elif defined(__aarch64__)
    return cpuTier() >= CpuTier::neondot;
#else
    return false;
#endif
}

bool VectorInt8Weight::takesUnsignedActivations() {
#if defined(__x86_64__)
    return !available() || cpuTier() >= CpuTier::avx512 ||
           int8panels256::takesUnsignedActivations(int8panels256::formOfTier());
#else
    // NEON's UDOT multiplies unsigned bytes by unsigned bytes.
    return true;
#endif
}

VectorInt8Weight::VectorInt8Weight(std::int64_t outputs, std::int64_t inputs)
    : LaidOutInt8Weight(outputs, inputs, panelWidth, depthStep, "vector") {}

// The NEON form of the layout is in VectorInt8WeightNeon.cpp.
#if defined(__x86_64__)
void VectorInt8Weight::pack(const std::int8_t* weights, std::int64_t firstOutput, std::int64_t endOutput) {
    checkPart(firstOutput, endOutput);
    const std::int64_t steps = paddedInputs() / depthStep;
    // Step by step: the step's 256 bytes are written in order, gathered four
    // bytes from each of the panel's 64 outputs, whose rows are read along as
    // the steps advance (a cache line of each serves 16 steps). Panels are
    // independent, and a large part is laid out on all threads.
    const std::int64_t wholeSteps = inputs() / depthStep;
    const bool wide = cpuTier() >= CpuTier::avx512;
    at::parallel_for(firstOutput / panelWidth, panelsUpTo(endOutput), 1, [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t p = first; p < end; ++p) {
            const std::int64_t outputsHere = std::min(panelWidth, outputs() - p * panelWidth);
            const std::int8_t* rows = weights + p * panelWidth * inputs();
            std::int8_t* step = packed() + p * steps * vectorStepBytes;
            for (std::int64_t s = 0; s < steps; ++s, step += vectorStepBytes) {
                if (s < wholeSteps) {
                    (wide ? gatherStep : copyStep)(rows, inputs(), s, outputsHere, step);
                } else {
                    // The last step, padded past the last input.
                    for (std::int64_t c = 0; c < outputsHere; ++c)
                        for (std::int64_t i = 0; i < depthStep; ++i) {
                            const std::int64_t k = s * depthStep + i;
                            step[c * depthStep + i] = k < inputs() ? rows[c * inputs() + k] : 0;
                        }
                    // Padding: outputs past the last.
                    std::memset(step + outputsHere * depthStep, 0,
                                static_cast<std::size_t>((panelWidth - outputsHere) * depthStep));
                }
            }
        }
    });
}
#endif

#if defined(__x86_64__) || defined(__aarch64__)
namespace {

// each(first, count) over rows [0, rows) in groups of at most a kernel's
// rows, as even as they go: 188 rows as 28 groups of 6 and 4 of 5, where
// groups of 6 left one of 2, which reads all of the panel's weights for a
// third of the products.
template <typename Each>
void evenRowGroups(std::int64_t rows, const Each& each) {
    constexpr std::int64_t most = VectorInt8Weight::rowGroup;
    const std::int64_t groups = (rows + most - 1) / most;
    if (groups == 0) return;
    const std::int64_t smaller = rows / groups, larger = rows % groups;
    std::int64_t first = 0;
    for (std::int64_t g = 0; g < groups; ++g) {
        const std::int64_t count = smaller + (g < larger ? 1 : 0);
        each(first, static_cast<int>(count));
        first += count;
    }
}

} // namespace

void VectorInt8Weight::multiply(const std::uint8_t* activations, std::int64_t rows, std::int64_t firstStep,
                                std::int64_t endStep, std::int64_t firstPanel, std::int64_t endPanel,
                                std::int32_t* sums) const {
    const std::int64_t panelBytes = paddedInputs() * panelWidth;
#if defined(__x86_64__)
    if (cpuTier() < CpuTier::avx512) {
        const int8panels256::Form form = int8panels256::formOfTier();
        for (std::int64_t p = firstPanel; p < endPanel; ++p)
            int8panels256::multiply(form, packed() + p * panelBytes, activations, paddedInputs(), rows, firstStep,
                                    endStep, int8panels256::Sums{sums + p * panelWidth, paddedOutputs()});
        return;
    }
#endif
    for (std::int64_t p = firstPanel; p < endPanel; ++p) {
        // The panel is read again for every group of rows: it stays in the
        // core's cache while the activations pass.
        const std::int8_t* panel = packed() + p * panelBytes;
        evenRowGroups(rows, [&](std::int64_t r, int count) {
            vectorint8::sumsKernel(count)(
                panel, activations + r * paddedInputs(), paddedInputs(), firstStep, endStep,
                vectorint8::SumsOut{sums + r * paddedOutputs() + p * panelWidth, paddedOutputs()});
        });
    }
}

void VectorInt8Weight::multiplyScaled(const std::uint8_t* activations, std::int64_t rows, std::int64_t firstPanel,
                                      std::int64_t endPanel, const ScaledValues& output) const {
    const std::int64_t panelBytes = paddedInputs() * panelWidth;
    const std::int64_t steps = paddedInputs() / depthStep;
#if defined(__x86_64__)
    if (cpuTier() < CpuTier::avx512) {
        const int8panels256::Form form = int8panels256::formOfTier();
        const bool shifted = int8panels256::takesUnsignedActivations(form);
        for (std::int64_t p = firstPanel; p < endPanel; ++p) {
            const std::int64_t first = p * panelWidth;
            int8panels256::multiply(form, packed() + p * panelBytes, activations, paddedInputs(), rows, 0, steps,
                                    int8panels256::Values{output.rowScales, output.scales + first,
                                                          shifted ? output.shifted + first : nullptr,
                                                          output.bias != nullptr ? output.bias + first : nullptr,
                                                          output.values + first, outputs(),
                                                          std::min(panelWidth, outputs() - first)});
        }
        return;
    }
#endif
    // On one thread, while a panel's row groups run, the next panel is
    // fetched into the second-level cache a share per group: its first
    // group would otherwise read it from memory at the kernel's pace, which
    // one core's share of the memory's bandwidth does not give, least of all
    // on a busy machine. On several threads the next panel is mostly
    // another thread's.
    const bool alone = at::get_num_threads() == 1;
    const std::int64_t groups = (rows + rowGroup - 1) / rowGroup;
    const std::int64_t lines = panelBytes / 64;
    for (std::int64_t p = firstPanel; p < endPanel; ++p) {
        const std::int8_t* panel = packed() + p * panelBytes;
        const std::int64_t first = p * panelWidth;
        const bool ahead = alone && p + 1 < panels();
        std::int64_t group = 0;
        evenRowGroups(rows, [&](std::int64_t r, int count) {
            if (ahead) {
                const std::int64_t from = group * lines / groups, to = (group + 1) * lines / groups;
                for (std::int64_t line = from; line < to; ++line)
                    __builtin_prefetch(panel + panelBytes + line * 64, 0, 2);
                ++group;
            }
            const vectorint8::ValuesOut out{output.rowScales + r,
                                            output.scales + first,
                                            output.shifted + first,
                                            output.bias != nullptr ? output.bias + first : nullptr,
                                            output.values + r * outputs() + first,
                                            outputs(),
                                            std::min(panelWidth, outputs() - first)};
            vectorint8::valuesKernel(count)(panel, activations + r * paddedInputs(), paddedInputs(), 0, steps, out);
        });
    }
}
#else
// Not reached: available() is false here.
void VectorInt8Weight::pack(const std::int8_t*, std::int64_t, std::int64_t) {
    throw ProgramError("vector int8 products have no form for this processor");
}

void VectorInt8Weight::multiply(const std::uint8_t*, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                std::int64_t, std::int32_t*) const {
    throw ProgramError("vector int8 products have no form for this processor");
}

void VectorInt8Weight::multiplyScaled(const std::uint8_t*, std::int64_t, std::int64_t, std::int64_t,
                                      const ScaledValues&) const {
    throw ProgramError("vector int8 products have no form for this processor");
}
#endif

} // namespace platform::coreml::program
