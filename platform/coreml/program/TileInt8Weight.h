#pragma once

// An int8 weight laid out once, at load, as the processor's tile (AMX)
// instructions read it, and multiplied with them. Private to the runtime.

#include "platform/coreml/program/LaidOutInt8Weight.h"

#include <cstdint>

namespace platform::coreml::program {

// The weight of a matrix product, [outputs, inputs] int8, rearranged into
// panels of `panelWidth` outputs; within a panel, each step of `depthStep`
// inputs holds two tiles of 16 outputs with four consecutive inputs side by
// side, the order the tile dot product takes. Outputs and inputs are padded
// with zeros to whole panels and steps.
//
// A product with it takes activations already quantised to signed bytes and
// gives their exact 32-bit sums, as oneDNN's int8 matmul does; oneDNN
// rearranges its weight on every call, which took more time than the
// products themselves. Signed by signed, the activations need no shift into
// unsigned bytes, and the weight no sums to take the shift away again.
class TileInt8Weight : public LaidOutInt8Weight {
public:
    static constexpr std::int64_t panelWidth = 32;
    static constexpr std::int64_t depthStep = 64;
    // Activations are multiplied 32 rows at a time: the caller pads them.
    static constexpr std::int64_t rowStep = 32;

    // Whether the tier in force is amx: the processor has the tile
    // instructions for int8 and the system lets this process use them.
    static bool available();

    // Room for a weight of [outputs, inputs]; `pack` fills it.
    TileInt8Weight(std::int64_t outputs, std::int64_t inputs);

    // Lays out outputs [firstOutput, endOutput) of `weights` [outputs,
    // inputs] row-major, the whole weight; `firstOutput` starts a panel and
    // `endOutput` ends one or the weight. A large weight can so be laid out
    // in parts, each part's source let go before the next is read.
    void pack(const std::int8_t* weights, std::int64_t firstOutput, std::int64_t endOutput);

    // sums[r, o] = Σ activations[r, k] · weight[o, k] over the inputs of
    // steps [firstStep, endStep), for the outputs of panels [firstPanel,
    // endPanel) and rows below `rows`, a multiple of `rowStep`.
    // `activations` [rows, paddedInputs()]; `sums` [rows,
    // paddedOutputs()]. One call runs on the calling thread.
    void multiply(const std::int8_t* activations, std::int64_t rows, std::int64_t firstStep, std::int64_t endStep,
                  std::int64_t firstPanel, std::int64_t endPanel, std::int32_t* sums) const;
};

} // namespace platform::coreml::program
