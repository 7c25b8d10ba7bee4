// The NEON form of VectorInt8Weight (see VectorInt8Weight.cpp), for 64-bit
// ARM processors with the int8 dot product (the neondot tier). The layout is
// the 512-bit form's: in each step of a panel, the four consecutive inputs of
// every output side by side, which NEON takes as sixteen registers of four
// outputs each, the order UDOT reads.
//
// UDOT multiplies unsigned bytes by unsigned bytes, and the activations
// arrive as unsigned bytes: the weight is held with its sign bit flipped
// (w + 128), and each row's products then exceed the wanted ones by 128 times
// the row's sum of activations, which is taken away again. In 32-bit
// arithmetic that wraps, the result is exact wherever the wanted sum fits
// 32 bits, as the 512-bit form's is.

#if defined(__aarch64__)

#include "platform/coreml/program/VectorInt8Weight.h"
#include "platform/coreml/program/VectorInt8WeightKernels.h"

#include <ATen/Parallel.h>

#include <arm_neon.h>

#include <algorithm>
#include <cstring>

namespace platform::coreml::program {
namespace {

constexpr std::int64_t outputsPerRegister = 4;
constexpr std::int64_t bytesPerStep = VectorInt8Weight::panelWidth * VectorInt8Weight::depthStep;
// A panel is multiplied a quarter at a time: with up to six rows, 24
// registers of sums, the quarter's 4 weight registers and a broadcast
// activation fit in NEON's 32.
constexpr std::int64_t quarterOutputs = 16;
constexpr int registersPerQuarter = static_cast<int>(quarterOutputs / outputsPerRegister);
constexpr int rowGroup = static_cast<int>(VectorInt8Weight::rowGroup);
constexpr std::uint32_t signBits = 0x80808080u;

using vectorint8::RowsKernel;
using vectorint8::SumsOut;
using vectorint8::ValuesOut;

// 128 times the sum of a row's activations over [first, end) bytes, both
// multiples of four.
__attribute__((target("arch=armv8.2-a+dotprod"))) std::uint32_t shiftOf(const std::uint8_t* row, std::int64_t first,
                                                                        std::int64_t end) {
    const uint8x16_t ones = vdupq_n_u8(1);
    uint32x4_t sum = vdupq_n_u32(0);
    std::int64_t k = first;
    for (; k + 16 <= end; k += 16) sum = vdotq_u32(sum, vld1q_u8(row + k), ones);
    std::uint32_t total = vaddvq_u32(sum);
    for (; k < end; ++k) total += row[k];
    return total * 128u;
}

// The four outputs of `sums` from `o` on, as Out has them: the outputs
// past the panel's last are neither read nor written.
inline void store(const SumsOut& out, int row, std::int64_t o, int32x4_t sums) {
    vst1q_s32(out.sums + row * out.stride + o, sums);
}

inline void store(const ValuesOut& out, int row, std::int64_t o, int32x4_t sums) {
    const std::int64_t here = std::clamp<std::int64_t>(out.outputs - o, 0, outputsPerRegister);
    if (here == 0) return;
    // The scalar scale-back's steps in its order, so the values are those it gives.
    const auto finish = [&](float32x4_t scale, float32x4_t shifted, float32x4_t bias) {
        const float32x4_t factor = vmulq_f32(vdupq_n_f32(out.rowScales[row]), scale);
        float32x4_t value = vmulq_f32(vsubq_f32(vcvtq_f32_s32(sums), shifted), factor);
        if (out.bias != nullptr) value = vaddq_f32(value, bias);
        return value;
    };
    float* target = out.values + row * out.stride + o;
    if (here == outputsPerRegister) {
        const float32x4_t bias = out.bias != nullptr ? vld1q_f32(out.bias + o) : vdupq_n_f32(0.0f);
        vst1q_f32(target, finish(vld1q_f32(out.scales + o), vld1q_f32(out.shifted + o), bias));
        return;
    }
    float scale[outputsPerRegister] = {}, shifted[outputsPerRegister] = {}, bias[outputsPerRegister] = {},
          value[outputsPerRegister];
    std::copy(out.scales + o, out.scales + o + here, scale);
    std::copy(out.shifted + o, out.shifted + o + here, shifted);
    if (out.bias != nullptr) std::copy(out.bias + o, out.bias + o + here, bias);
    vst1q_f32(value, finish(vld1q_f32(scale), vld1q_f32(shifted), vld1q_f32(bias)));
    std::copy(value, value + here, target);
}

// `Rows` rows of activations by one panel, over steps [firstStep, endStep).
template <int Rows, typename Out>
__attribute__((target("arch=armv8.2-a+dotprod"))) void
multiplyRows(const std::int8_t* panel, const std::uint8_t* activations, std::int64_t activationStride,
             std::int64_t firstStep, std::int64_t endStep, const Out& out) {
    const auto* held = reinterpret_cast<const std::uint8_t*>(panel);
    std::uint32_t shift[Rows];
    for (int r = 0; r < Rows; ++r)
        shift[r] = shiftOf(activations + r * activationStride, firstStep * VectorInt8Weight::depthStep,
                           endStep * VectorInt8Weight::depthStep);
    for (std::int64_t quarter = 0; quarter < VectorInt8Weight::panelWidth; quarter += quarterOutputs) {
        // Every loop over rows and registers is unrolled, so that the sums
        // stay in registers.
        uint32x4_t sum[Rows][registersPerQuarter];
#pragma GCC unroll 8
        for (int r = 0; r < Rows; ++r)
#pragma GCC unroll 4
            for (int v = 0; v < registersPerQuarter; ++v) sum[r][v] = vdupq_n_u32(0);
        for (std::int64_t s = firstStep; s < endStep; ++s) {
            const std::uint8_t* step = held + s * bytesPerStep + quarter * VectorInt8Weight::depthStep;
            uint8x16_t weight[registersPerQuarter];
#pragma GCC unroll 4
            for (int v = 0; v < registersPerQuarter; ++v) weight[v] = vld1q_u8(step + v * 16);
#pragma GCC unroll 8
            for (int r = 0; r < Rows; ++r) {
                std::uint32_t four;
                std::memcpy(&four, activations + r * activationStride + s * VectorInt8Weight::depthStep, sizeof four);
                const uint8x16_t broadcast = vreinterpretq_u8_u32(vdupq_n_u32(four));
#pragma GCC unroll 4
                for (int v = 0; v < registersPerQuarter; ++v) sum[r][v] = vdotq_u32(sum[r][v], weight[v], broadcast);
            }
        }
#pragma GCC unroll 8
        for (int r = 0; r < Rows; ++r) {
            const uint32x4_t correction = vdupq_n_u32(shift[r]);
#pragma GCC unroll 4
            for (int v = 0; v < registersPerQuarter; ++v)
                store(out, r, quarter + v * outputsPerRegister,
                      vreinterpretq_s32_u32(vsubq_u32(sum[r][v], correction)));
        }
    }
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

void VectorInt8Weight::pack(const std::int8_t* weights, std::int64_t firstOutput, std::int64_t endOutput) {
    checkPart(firstOutput, endOutput);
    const std::int64_t steps = paddedInputs() / depthStep;
    const std::int64_t wholeSteps = inputs() / depthStep;
    auto* held = reinterpret_cast<std::uint8_t*>(packed());
    // Output by output, each row read along once; the padding holds the
    // flipped zero, so that padded outputs sum to zero as in the 512-bit form.
    at::parallel_for(firstOutput / panelWidth, panelsUpTo(endOutput), 1, [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t p = first; p < end; ++p) {
            std::uint8_t* panel = held + p * steps * bytesPerStep;
            for (std::int64_t c = 0; c < panelWidth; ++c) {
                const std::int64_t o = p * panelWidth + c;
                const std::int8_t* row = o < outputs() ? weights + o * inputs() : nullptr;
                for (std::int64_t s = 0; s < steps; ++s) {
                    std::uint8_t* four = panel + s * bytesPerStep + c * depthStep;
                    if (row != nullptr && s < wholeSteps) {
                        std::uint32_t bytes;
                        std::memcpy(&bytes, row + s * depthStep, sizeof bytes);
                        bytes ^= signBits;
                        std::memcpy(four, &bytes, sizeof bytes);
                        continue;
                    }
                    for (std::int64_t i = 0; i < depthStep; ++i) {
                        const std::int64_t k = s * depthStep + i;
                        const std::int8_t value = row != nullptr && k < inputs() ? row[k] : std::int8_t{0};
                        four[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(value) ^ 0x80u);
                    }
                }
            }
        }
    });
}

} // namespace platform::coreml::program

#endif
