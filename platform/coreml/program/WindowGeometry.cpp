/*
 * Turns an operation's stride, dilation and padding parameters into window arithmetic. `read`
 * checks the parameters once and stores them; afterwards `paddingFor` and `outputSizes` both go
 * through `paddingOf`, so the padding handed to a computation and the output size inferred for it
 * agree. Kernel sizes enter those sums as dilated extents from `span`.
 */
#include "platform/coreml/program/WindowGeometry.h"

namespace platform::coreml::program {
namespace {

// An absent parameter means 1 in each dimension. The lower bound of 1 matters later: strides are
// divisors in `paddingOf` and `outputSizes`.
std::vector<std::int64_t> positiveList(const OperationContext& context, const char* name, std::size_t count) {
    const auto listed = context.intList(name);
    if (!listed) return std::vector<std::int64_t>(count, 1);
    if (listed->size() != count)
        context.fail(std::string("'") + name + "' needs one entry per spatial dimension (" + std::to_string(count) +
                     ")");
    for (const std::int64_t value : *listed)
        if (value < 1) context.fail(std::string("'") + name + "' must be positive");
    return *listed;
}

} // namespace

WindowGeometry WindowGeometry::read(const OperationContext& context, std::size_t spatialRank, bool withDilations,
                                    const std::string& defaultPadType) {
    WindowGeometry geometry;
    geometry.strides = positiveList(context, "strides", spatialRank);
    geometry.dilations =
        withDilations ? positiveList(context, "dilations", spatialRank) : std::vector<std::int64_t>(spatialRank, 1);
    const std::string padType =
        defaultPadType.empty() ? context.stringValue("pad_type") : context.stringValue("pad_type", defaultPadType);
    if (padType == "valid") {
        geometry.padding = Padding::valid;
    } else if (padType == "custom") {
        geometry.padding = Padding::custom;
    } else if (padType == "same") {
        geometry.padding = Padding::same;
    } else if (padType == "same_lower" && context.opset() >= 16) {
        // Below opset 16 this name falls through to the failure for unknown types.
        geometry.padding = Padding::sameLower;
    } else {
        context.fail("unknown pad_type \"" + padType + "\"");
    }
    // Only a custom padding reads 'pad'; the other types ignore it.
    if (geometry.padding == Padding::custom) {
        geometry.pad = context.intList("pad").value_or(std::vector<std::int64_t>(2 * spatialRank, 0));
        if (geometry.pad.size() != 2 * spatialRank)
            context.fail("'pad' needs a before and an after value per spatial dimension");
        for (const std::int64_t value : geometry.pad)
            if (value < 0) context.fail("'pad' must not be negative");
    }
    return geometry;
}

std::int64_t WindowGeometry::span(std::size_t dimension, std::int64_t size) const {
    if (size == unknownDimension) return unknownDimension;
    // Dilation widens the gaps between taps, not the taps: 3 taps with dilation 2 cover (3 - 1) *
    // 2 + 1 = 5 elements.
    return (size - 1) * dilations[dimension] + 1;
}

// For the two "same" rules both sizes must be known, since they enter the arithmetic directly;
// `outputSizes` skips unknown dimensions before calling this.
std::pair<std::int64_t, std::int64_t> WindowGeometry::paddingOf(std::size_t i, std::int64_t input,
                                                                std::int64_t kernel) const {
    switch (padding) {
    case Padding::valid:
        return {0, 0};
    case Padding::custom:
        return {pad[2 * i], pad[2 * i + 1]};
    case Padding::same:
    case Padding::sameLower:
        break;
    }
    const std::int64_t stride = strides[i];
    const std::int64_t outputs = (input + stride - 1) / stride;
    // Input 5, stride 2 and a span of 4 give 3 outputs and a total of 2 * 2 + 4 - 5 = 3, split {1,
    // 2} for `same` and {2, 1} for `sameLower`. A stride wider than the span can make the sum
    // negative, as input 5, stride 3, span 1 does with -1, hence the floor of 0.
    const std::int64_t total = std::max<std::int64_t>(0, (outputs - 1) * stride + span(i, kernel) - input);
    const std::int64_t half = total / 2;
    return padding == Padding::same ? std::pair{half, total - half} : std::pair{total - half, half};
}

std::vector<std::int64_t> WindowGeometry::paddingFor(const Shape& input, const Shape& kernel) const {
    std::vector<std::int64_t> result;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto [before, after] = paddingOf(i, input[i], kernel[i]);
        result.push_back(before);
        result.push_back(after);
    }
    return result;
}

Shape WindowGeometry::outputSizes(const Shape& input, const Shape& kernel) const {
    Shape result(input.size(), unknownDimension);
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == unknownDimension || kernel[i] == unknownDimension) continue;
        const auto [before, after] = paddingOf(i, input[i], kernel[i]);
        // `room` is how far the window can move from its first position. Input 5 padded by 3 under
        // a span of 4 leaves 4, and stride 2 then gives 4 / 2 + 1 = 3 outputs; a room of 0 still
        // gives one.
        const std::int64_t room = input[i] + before + after - span(i, kernel[i]);
        if (room < 0)
            throw ProgramError("a window of " + std::to_string(span(i, kernel[i])) + " does not fit a dimension of " +
                               std::to_string(input[i]) + " with its padding");
        result[i] = room / strides[i] + 1;
    }
    return result;
}

std::vector<std::int64_t> trailingPadOrder(const std::vector<std::int64_t>& beforeAfter) {
    std::vector<std::int64_t> result;
    // Pairs are visited from the last to the first, but each keeps its before-after order: [1, 2,
    // 3, 4] becomes [3, 4, 1, 2]. Testing before decrementing keeps the unsigned index from
    // wrapping, and an empty list stays empty.
    for (std::size_t i = beforeAfter.size() / 2; i-- > 0;) {
        result.push_back(beforeAfter[2 * i]);
        result.push_back(beforeAfter[2 * i + 1]);
    }
    return result;
}

} // namespace platform::coreml::program
