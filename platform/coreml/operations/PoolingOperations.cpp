// avg_pool, max_pool and l2_pool.

#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"
#include "platform/coreml/program/WindowGeometry.h"

#include <limits>

namespace platform::coreml::program {
namespace {

// Implements average, maximum and L2 pooling over one to three spatial dimensions, L2 over at most
// two. preparePool validates the arguments, fills a PoolParameters and derives the output type; at
// run time pool() works the sizes out again from the actual input. Padding is applied as an
// explicit step, after which sumPool or maxPool runs unpadded windows and narrowTo trims the
// result. Averages and L2 norms are both built on window sums, with an average dividing by a fixed
// window size or by a count taken from a mask.
enum class PoolKind { average, maximum, l2 };

// Filled once by preparePool and copied into the kernel lambda. The per-dimension lists cover
// spatial dimensions only, so index i means tensor dimension i + 2.
struct PoolParameters {
    PoolKind kind = PoolKind::maximum;
    WindowGeometry geometry;
    Shape kernel;
    bool ceilMode = false;
    // Read only for average pooling; maxima and L2 sums have no divisor that padding could change.
    bool excludePadding = false;

    // Output sizes; with ceil_mode a last partial window counts, unless it
    // would start after the input and its leading padding (it would then
    // cover no input at all).
    Shape outputSizes(const Shape& input) const {
        // Runs on the declared shape during preparation, where a dimension may be unknown and
        // stays so in the result, and again on concrete sizes in pool().
        Shape result(input.size(), unknownDimension);
        for (std::size_t i = 0; i < input.size(); ++i) {
            if (input[i] == unknownDimension) continue;
            const auto [before, after] = geometry.paddingOf(i, input[i], kernel[i]);
            const std::int64_t total = before + after;
            const std::int64_t room = input[i] + total - kernel[i];
            const std::int64_t stride = geometry.strides[i];
            // Checked before the division, as a negative room has no valid window count.
            if (room < 0)
                throw ProgramError("a pooling window of " + std::to_string(kernel[i]) +
                                   " does not fit a dimension of " + std::to_string(input[i]) + " with its padding");
            // Input 6, kernel 3, stride 2 and no padding leave room 3: rounding down gives 3 / 2 +
            // 1 = 2 windows, ceil_mode gives 4 / 2 + 1 = 3.
            std::int64_t size = (ceilMode ? room + stride - 1 : room) / stride + 1;
            // Input 3, kernel 2, stride 3 rounds up to 2 windows, but the second would start at 3,
            // past the last input position, so one remains.
            if (ceilMode && (size - 1) * stride >= input[i] + before) --size;
            result[i] = size;
        }
        return result;
    }
};

// Window sums and maxima without padding; libtorch's average pools sum
// when told to divide by 1.
at::Tensor sumPool(const at::Tensor& x, const Shape& kernel, const Shape& strides) {
    switch (kernel.size()) {
    case 1:
        // One dimension goes through the 2-D pool with a height of 1, because libtorch's 1-D
        // average pool takes no divisor.
        return at::avg_pool2d(x.unsqueeze(2), {1, kernel[0]}, {1, strides[0]}, {0, 0}, false, true, 1).squeeze(2);
    case 2:
        return at::avg_pool2d(x, kernel, strides, {0, 0}, false, true, 1);
    default:
        return at::avg_pool3d(x, kernel, strides, {0, 0, 0}, false, true, 1);
    }
}

// Takes no padding argument: pool() has already padded the input with a fill that cannot win a
// maximum.
at::Tensor maxPool(const at::Tensor& x, const Shape& kernel, const Shape& strides) {
    switch (kernel.size()) {
    case 1:
        return at::max_pool1d(x, kernel, strides);
    case 2:
        return at::max_pool2d(x, kernel, strides);
    default:
        return at::max_pool3d(x, kernel, strides);
    }
}

// Keeps the first sizes[i] windows of each spatial dimension. The pools can produce more than
// outputSizes allows: input 2, kernel 1, stride 1 and padding 1 on both sides in ceil_mode yields
// 4 windows, of which 3 are kept.
at::Tensor narrowTo(at::Tensor tensor, const Shape& sizes) {
    for (std::size_t i = 0; i < sizes.size(); ++i)
        tensor = tensor.narrow(static_cast<std::int64_t>(i + 2), 0, sizes[i]);
    return tensor;
}

at::Tensor pool(const PoolParameters& parameters, const at::Tensor& x) {
    const Shape input(x.sizes().begin() + 2, x.sizes().end());
    const Shape sizes = parameters.outputSizes(input);
    // Pairs of before and after for each spatial dimension: pads[2 * i] and pads[2 * i + 1].
    const std::vector<std::int64_t> pads = parameters.geometry.paddingFor(input, parameters.kernel);
    // Padding as written, plus whatever a last partial window reaches past it.
    std::vector<std::int64_t> full = pads;
    bool overhang = false;
    bool padded = false;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // The length the windows need in this dimension. In the ceil_mode example with input 6, (3
        // - 1) * 2 + 3 = 7 is one more than the input, so one trailing position is added to full
        // while pads keeps the written amount.
        const std::int64_t extent = (sizes[i] - 1) * parameters.geometry.strides[i] + parameters.kernel[i];
        const std::int64_t beyond = extent - (input[i] + pads[2 * i] + pads[2 * i + 1]);
        if (beyond > 0) {
            full[2 * i + 1] += beyond;
            overhang = true;
        }
        padded = padded || full[2 * i] > 0 || full[2 * i + 1] > 0;
    }
    // Negative infinity never beats an input value in a maximum, and zero adds nothing to a sum.
    const double fill = parameters.kind == PoolKind::maximum ? -std::numeric_limits<double>::infinity() : 0.0;
    // constant_pad_nd wants the last dimension first, hence the reordering.
    const at::Tensor source = padded ? at::constant_pad_nd(x, trailingPadOrder(full), fill) : x;
    const Shape& strides = parameters.geometry.strides;
    switch (parameters.kind) {
    case PoolKind::maximum:
        return narrowTo(maxPool(source, parameters.kernel, strides), sizes);
    case PoolKind::l2:
        // Squares are summed and the root is taken last, with no division by the window size.
        return at::sqrt(narrowTo(sumPool(at::mul(source, source), parameters.kernel, strides), sizes));
    case PoolKind::average:
        break;
    }
    const at::Tensor sums = narrowTo(sumPool(source, parameters.kernel, strides), sizes);
    const bool countsPadding = !parameters.excludePadding;
    // Here each window has the same number of counted positions, so one constant divisor is enough
    // and no mask is needed.
    if (!overhang && (countsPadding || !padded)) {
        std::int64_t window = 1;
        for (const std::int64_t k : parameters.kernel) window *= k;
        return at::div(sums, static_cast<double>(window));
    }
    // Divide each window by the number of positions it covers that count:
    // input only, or input and padding but not the overhang.
    std::vector<std::int64_t> maskShape{1, 1};
    for (std::size_t i = 0; i < input.size(); ++i) maskShape.push_back(input[i] + full[2 * i] + full[2 * i + 1]);
    // The mask has the padded spatial size but a single batch and channel, so the counts broadcast
    // over x.
    at::Tensor mask = at::zeros(maskShape, x.options());
    at::Tensor counted = mask;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto axis = static_cast<std::int64_t>(i + 2);
        // The region starts at 0 when padding counts and at the leading padding when it does not;
        // the overhang is left out in both cases.
        counted = countsPadding ? counted.narrow(axis, 0, input[i] + pads[2 * i] + pads[2 * i + 1])
                                : counted.narrow(axis, pads[2 * i], input[i]);
    }
    // counted is a narrowed view of mask, so filling it writes the ones into mask itself. In the
    // example with input 6, the mask is six ones and a zero, and the last window divides by 2
    // instead of 3.
    counted.fill_(1);
    return at::div(sums, narrowTo(sumPool(mask, parameters.kernel, strides), sizes));
}

PreparedOperation preparePool(const OperationContext& context, PoolKind kind) {
    requireFloatingPoint(context, "x");
    requireRank(context, "x", 3, kind == PoolKind::l2 ? 4 : 5);
    const MilType& x = context.type("x");
    const std::size_t spatialRank = x.rank() - 2;
    PoolParameters parameters;
    parameters.kind = kind;
    const auto kernel = context.intList("kernel_sizes");
    if (!kernel) context.fail("missing required argument 'kernel_sizes'");
    if (kernel->size() != spatialRank) context.fail("'kernel_sizes' needs one entry per spatial dimension");
    for (const std::int64_t size : *kernel)
        if (size < 1) context.fail("'kernel_sizes' must be positive");
    parameters.kernel = *kernel;
    parameters.geometry = WindowGeometry::read(context, spatialRank, false, "");
    parameters.ceilMode = context.boolValue("ceil_mode", false);
    // Other kinds keep the default, and their definitions do not list this argument.
    if (kind == PoolKind::average) parameters.excludePadding = context.boolValue("exclude_padding_from_average", false);
    if (parameters.ceilMode) {
        if (spatialRank > 2) context.fail("'ceil_mode' takes one or two spatial dimensions");
        const auto padding = parameters.geometry.padding;
        if (padding == WindowGeometry::Padding::same || padding == WindowGeometry::Padding::sameLower)
            context.fail("'ceil_mode' cannot be used with pad_type \"same\"");
        const auto& pad = parameters.geometry.pad;
        // pad holds before and after values in turn, so each step compares the two sides of one
        // dimension.
        for (std::size_t i = 0; i + 1 < pad.size(); i += 2)
            if (pad[i] != pad[i + 1]) context.fail("'ceil_mode' needs the same padding on both sides");
    }
    Shape output{x.shape[0], x.shape[1]};
    // Windows that do not fit a known dimension are already reported here, before any input
    // arrives.
    const Shape sizes = parameters.outputSizes(Shape(x.shape.begin() + 2, x.shape.end()));
    output.insert(output.end(), sizes.begin(), sizes.end());
    const int xi = context.input("x");
    return singleOutput(tensorType(x.dataType, output),
                        [xi, parameters](const KernelInputs& in) { return std::vector{pool(parameters, in[xi])}; });
}

OperationDefinition poolDefinition(std::string_view name, PoolKind kind) {
    std::vector<OperationParameter> parameters{{"x"},        {"kernel_sizes"}, {"strides"},
                                               {"pad_type"}, {"pad"},          {"ceil_mode"}};
    if (kind == PoolKind::average) parameters.push_back({"exclude_padding_from_average"});
    // The lambda binds the kind, so three operations share one prepare function.
    return {name, 15, parameters, [kind](const OperationContext& context) { return preparePool(context, kind); }};
}

} // namespace

std::vector<OperationDefinition> poolingOperations() {
    return {
        poolDefinition("avg_pool", PoolKind::average),
        poolDefinition("max_pool", PoolKind::maximum),
        poolDefinition("l2_pool", PoolKind::l2),
    };
}

} // namespace platform::coreml::program
