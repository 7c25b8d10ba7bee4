#include "platform/coreml/program/VectorInt8Weight.h"

#include "platform/coreml/program/ProgramError.h"

#include <ATen/Parallel.h>

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace platform::coreml::program {
namespace {

constexpr std::int64_t lanes = 16;
constexpr std::int64_t vectorsPerPanel = VectorInt8Weight::panelWidth / lanes;
constexpr std::int64_t vectorStepBytes = VectorInt8Weight::panelWidth * VectorInt8Weight::depthStep;
// Rows multiplied together: 6 rows × 4 vectors of sums, the panel's 4
// weight vectors and a broadcast activation fill 29 of the 32 registers.
constexpr int rowGroup = 6;

// `Rows` rows of activations by one panel, over steps [firstStep, endStep).
template <int Rows>
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void
multiplyRows(const std::int8_t* panel, const std::uint8_t* activations, std::int64_t activationStride,
             std::int64_t firstStep, std::int64_t endStep, std::int32_t* sums, std::int64_t sumStride) {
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
#pragma GCC unroll 8
    for (int r = 0; r < Rows; ++r)
#pragma GCC unroll 4
        for (int v = 0; v < vectorsPerPanel; ++v) _mm512_storeu_si512(sums + r * sumStride + v * lanes, sum[r][v]);
}

// Step `s` of a panel whose first output's row is `rows`: four inputs of
// each of its `outputs` outputs (at most a panel's), zeros past them.
__attribute__((target("avx512f"))) void gatherStep(const std::int8_t* rows, std::int64_t inputs, std::int64_t s,
                                                   std::int64_t outputs, std::int8_t* step) {
    const __m512i offsets = _mm512_mullo_epi32(
        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
        _mm512_set1_epi32(static_cast<int>(inputs)));
    const std::int8_t* base = rows + s * VectorInt8Weight::depthStep;
    for (std::int64_t v = 0; v < vectorsPerPanel; ++v) {
        const std::int64_t here = std::clamp<std::int64_t>(outputs - v * lanes, 0, lanes);
        const auto mask = static_cast<__mmask16>((std::uint32_t{1} << here) - 1);
        const __m512i four = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), mask, offsets,
                                                         base + v * lanes * inputs, 1);
        _mm512_store_si512(step + v * 64, four);
    }
}

using RowsKernel = void (*)(const std::int8_t*, const std::uint8_t*, std::int64_t, std::int64_t, std::int64_t,
                            std::int32_t*, std::int64_t);
constexpr RowsKernel rowKernels[rowGroup + 1] = {nullptr,         multiplyRows<1>, multiplyRows<2>, multiplyRows<3>,
                                                 multiplyRows<4>, multiplyRows<5>, multiplyRows<6>};

} // namespace

bool VectorInt8Weight::available() {
    static const bool usable =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vnni");
    return usable;
}

VectorInt8Weight::VectorInt8Weight(std::int64_t outputs, std::int64_t inputs)
    : LaidOutInt8Weight(outputs, inputs, panelWidth, depthStep, "vector") {}

void VectorInt8Weight::pack(const std::int8_t* weights, std::int64_t firstOutput, std::int64_t endOutput) {
    checkPart(firstOutput, endOutput);
    const std::int64_t steps = paddedInputs() / depthStep;
    // Step by step: the step's 256 bytes are written in order, gathered four
    // bytes from each of the panel's 64 outputs, whose rows are read along as
    // the steps advance (a cache line of each serves 16 steps). Panels are
    // independent, and a large part is laid out on all threads.
    const std::int64_t wholeSteps = inputs() / depthStep;
    at::parallel_for(firstOutput / panelWidth, panelsUpTo(endOutput), 1, [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t p = first; p < end; ++p) {
            const std::int64_t outputsHere = std::min(panelWidth, outputs() - p * panelWidth);
            const std::int8_t* rows = weights + p * panelWidth * inputs();
            std::int8_t* step = packed() + p * steps * vectorStepBytes;
            for (std::int64_t s = 0; s < steps; ++s, step += vectorStepBytes) {
                if (s < wholeSteps) {
                    gatherStep(rows, inputs(), s, outputsHere, step);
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

void VectorInt8Weight::multiply(const std::uint8_t* activations, std::int64_t rows, std::int64_t firstStep,
                                std::int64_t endStep, std::int64_t firstPanel, std::int64_t endPanel,
                                std::int32_t* sums) const {
    const std::int64_t steps = paddedInputs() / depthStep;
    for (std::int64_t p = firstPanel; p < endPanel; ++p) {
        // The panel is read again for every group of rows: it stays in the
        // core's cache while the activations pass.
        const std::int8_t* panel = packed() + p * steps * vectorStepBytes;
        for (std::int64_t r = 0; r < rows; r += rowGroup) {
            const auto count = static_cast<int>(std::min<std::int64_t>(rowGroup, rows - r));
            rowKernels[count](panel, activations + r * paddedInputs(), paddedInputs(), firstStep, endStep,
                              sums + r * paddedOutputs() + p * panelWidth, paddedOutputs());
        }
    }
}

} // namespace platform::coreml::program
