#pragma once

// How a convolution or pool lays its window over the spatial dimensions:
// strides, dilations and the padding rule. Private: exposes libtorch.

#include "platform/coreml/program/Operation.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform::coreml::program {

struct WindowGeometry {
    enum class Padding { valid, custom, same, sameLower };
    Padding padding = Padding::valid;
    std::vector<std::int64_t> pad; // custom: before and after of each spatial dimension
    std::vector<std::int64_t> strides;
    std::vector<std::int64_t> dilations;

    // Reads strides, dilations (when the operation has them), pad_type and
    // pad for `spatialRank` dimensions. An empty `defaultPadType` makes
    // pad_type required.
    static WindowGeometry read(const OperationContext& context, std::size_t spatialRank, bool withDilations,
                               const std::string& defaultPadType);

    // The extent of a kernel of `size` taps with the dimension's dilation.
    std::int64_t span(std::size_t dimension, std::int64_t size) const;
    // Padding before and after spatial dimension `i`.
    std::pair<std::int64_t, std::int64_t> paddingOf(std::size_t i, std::int64_t input, std::int64_t kernel) const;
    // Padding before and after each spatial dimension, [b0, a0, b1, a1, ...],
    // for the given input and kernel sizes. "same" pads to an output of
    // ceil(input / stride) with the odd element at the end ("same_lower":
    // at the start).
    std::vector<std::int64_t> paddingFor(const Shape& input, const Shape& kernel) const;
    // Output sizes of a sliding window with that padding; unknown where an
    // input or kernel size is. Throws ProgramError when the window does not
    // fit even once.
    Shape outputSizes(const Shape& input, const Shape& kernel) const;
};

// A [b0, a0, b1, a1, ...] padding of the trailing dimensions in the order
// libtorch's padding functions take: last dimension first.
std::vector<std::int64_t> trailingPadOrder(const std::vector<std::int64_t>& beforeAfter);

} // namespace platform::coreml::program
