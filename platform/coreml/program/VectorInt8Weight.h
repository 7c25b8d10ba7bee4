#pragma once

// An int8 weight laid out once, at load, as the processor's 512-bit
// int8 dot product (VNNI) reads it, and multiplied with it. Private to the
// runtime.

#include "platform/coreml/program/LaidOutInt8Weight.h"

#include <cstdint>

namespace platform::coreml::program {

// The weight of a matrix product, [outputs, inputs] int8, rearranged into
// panels of `panelWidth` outputs; within a panel, each step of `depthStep`
// inputs holds the four consecutive inputs of every output side by side,
// four vectors of 16 outputs, the order the dot product takes. Outputs and
// inputs are padded with zeros to whole panels and steps.
//
// A product with it takes activations quantised to unsigned bytes (the
// instruction multiplies unsigned by signed; avx2's kernel takes signed
// ones) and gives their exact 32-bit sums, as oneDNN's int8 matmul does;
// oneDNN rearranges its weight on every call instead.
class VectorInt8Weight : public LaidOutInt8Weight {
public:
    static constexpr std::int64_t panelWidth = 64;
    static constexpr std::int64_t depthStep = 4;
    // Rows multiplied together with each pass over a panel.
    static constexpr std::int64_t rowGroup = 6;

    // Whether the tier in force has a kernel for the layout: the 512-bit
    // int8 dot product (avx512), the 256-bit one (avxvnni) or avx2's exact
    // pairs of byte products, which read a panel's 16 outputs at a time; on
    // ARM NEON's dot product (neondot).
    static bool available();
    // Whether the kernel of the tier in force takes activations shifted by
    // 128 into unsigned bytes (the dot products); avx2's takes them signed,
    // and its sums need no shift taken away.
    static bool takesUnsignedActivations();

    // Room for a weight of [outputs, inputs]; `pack` fills it.
    VectorInt8Weight(std::int64_t outputs, std::int64_t inputs);

    // Lays out outputs [firstOutput, endOutput) of `weights` [outputs,
    // inputs] row-major, the whole weight; `firstOutput` starts a panel and
    // `endOutput` ends one or the weight. A large weight can so be laid out
    // in parts, each part's source let go before the next is read.
    void pack(const std::int8_t* weights, std::int64_t firstOutput, std::int64_t endOutput);

    // sums[r, o] = Σ activations[r, k] · weight[o, k] over the inputs of
    // steps [firstStep, endStep), for the outputs of panels [firstPanel,
    // endPanel) and rows below `rows`. `activations` [rows, paddedInputs()];
    // `sums` [rows, paddedOutputs()]. One call runs on the calling thread.
    void multiply(const std::uint8_t* activations, std::int64_t rows, std::int64_t firstStep, std::int64_t endStep,
                  std::int64_t firstPanel, std::int64_t endPanel, std::int32_t* sums) const;

    // What a product over all the inputs turns its sums into as they leave
    // the registers: values[r, o] = (sum[r, o] - shifted[o]) · (rowScales[r]
    // · scales[o]) + bias[o], computed in that order, one rounding per step;
    // a kernel that takes signed activations has no shift to take away and
    // leaves `shifted` unread.
    // The arrays hold `outputs()` values (`bias` may be null); `values` is
    // [rows, outputs()].
    struct ScaledValues {
        const float* rowScales;
        const float* scales;
        const float* shifted;
        const float* bias;
        float* values;
    };

    // As `multiply` over every step, the sums written as values instead:
    // no array of sums is written and read back.
    void multiplyScaled(const std::uint8_t* activations, std::int64_t rows, std::int64_t firstPanel,
                        std::int64_t endPanel, const ScaledValues& output) const;
};

} // namespace platform::coreml::program
