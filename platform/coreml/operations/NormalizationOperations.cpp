// layer_norm, batch_norm, instance_norm, l2_norm and local_response_norm.

#include "platform/coreml/program/BatchNormChannels.h"
#include "platform/coreml/program/LayerNormRows.h"
#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"

#include "platform/coreml/program/MilParser.h"

#include <algorithm>
#include <numeric>

namespace platform::coreml::program {
namespace {

// Prepares and runs five normalisation operations. A prepare function checks the argument types
// once, reads epsilon and the other settings, lays constant parameters out for broadcasting, and
// returns an operation whose lambda holds them by value and runs on the input at execution.
// layer_norm and batch_norm try a runtime kernel on raw float pointers first and fall back to
// libtorch arithmetic when the layout, element type or sizes do not suit it. batch_norm and
// instance_norm share normalize() for the final formula. The table at the end ties operation names
// and argument lists to the prepare functions.
PreparedOperation prepareLayerNorm(const OperationContext& context) {
    requireFloatingPoint(context, "x");
    const MilType& x = context.type("x");
    const auto rank = static_cast<std::int64_t>(x.rank());
    std::vector<std::int64_t> axes;
    // Without axes the whole tensor is normalised: rank 3 gives {0, 1, 2}.
    if (const auto listed = context.intList("axes")) {
        axes = normalizeAxes(*listed, rank);
    } else {
        axes.resize(static_cast<std::size_t>(rank));
        std::iota(axes.begin(), axes.end(), 0);
    }
    if (axes.empty()) context.fail("layer_norm needs at least one axis");
    // gamma and beta have the normalised dimensions in the order the axes
    // are listed; they are laid out over x's dimensions for broadcasting.
    Shape parameterShape;
    for (const std::int64_t axis : axes) parameterShape.push_back(x.shape[static_cast<std::size_t>(axis)]);
    // order is the permutation that sorts the listed axes, so a parameter stored in listed order
    // can be turned into x's dimension order. For x of shape {2, 3, 4} and axes {2, 1},
    // parameterShape is {4, 3} and order is {1, 0}.
    std::vector<std::int64_t> order(axes.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return axes[static_cast<std::size_t>(a)] < axes[static_cast<std::size_t>(b)];
    });
    // Returns an undefined tensor when the argument is absent, which later code reads as "skip
    // this step". Otherwise the parameter must be a constant, since it is reshaped here, before
    // any input exists.
    auto prepareParameter = [&](const char* name) -> at::Tensor {
        if (!context.has(name)) return {};
        requireFloatingPoint(context, name);
        const at::Tensor* value = context.constant(name);
        const MilType& type = context.type(name);
        if (value == nullptr) context.fail(std::string("'") + name + "' must be a constant");
        if (type.shape.size() != parameterShape.size())
            context.fail(std::string("'") + name + "' " + describeType(type) + " does not fit the normalised axes");
        for (std::size_t i = 0; i < parameterShape.size(); ++i)
            if (!dimensionsMayMatch(type.shape[i], parameterShape[i]))
                context.fail(std::string("'") + name + "' " + describeType(type) + " does not fit the normalised axes");
        // Dimensions that are not normalised stay 1, so the parameter broadcasts over them.
        std::vector<std::int64_t> broadcastShape(static_cast<std::size_t>(rank), 1);
        for (std::size_t i = 0; i < axes.size(); ++i) broadcastShape[static_cast<std::size_t>(axes[i])] = type.shape[i];
        // The permute has to come before the reshape: reshape alone would keep the elements in
        // listed order and assign them to the wrong positions. In the example above a {4, 3} gamma
        // becomes {3, 4} and then {1, 3, 4}.
        return value->permute(order).reshape(broadcastShape);
    };
    const at::Tensor gamma = prepareParameter("gamma");
    const at::Tensor beta = prepareParameter("beta");
    const double epsilon = context.floatValue("epsilon", 1e-5);
    const int xi = context.input("x");
    // Normalising the trailing axes in order is libtorch's own layer norm:
    // one pass instead of six.
    bool trailing = true;
    // The axes must be the last ones and also ascend. With rank 3, {1, 2} passes because 1 == 3 -
    // 2 and 2 == 3 - 1, while {2, 1} fails and takes the general formula below.
    for (std::size_t i = 0; i < axes.size(); ++i)
        trailing = trailing && axes[i] == rank - static_cast<std::int64_t>(axes.size() - i);
    if (trailing) {
        const auto count = static_cast<std::int64_t>(axes.size());
        // Drops the leading ones added for broadcasting, {1, 3, 4} back to {3, 4}, which is the
        // shape at::layer_norm expects. Contiguous storage lets the kernel read the parameter
        // through a plain pointer.
        auto flat = [count](const at::Tensor& parameter) {
            if (!parameter.defined()) return parameter;
            const auto sizes = parameter.sizes();
            return parameter.reshape(std::vector<std::int64_t>(sizes.end() - count, sizes.end())).contiguous();
        };
        return singleOutput(x, [xi, count, gamma = flat(gamma), beta = flat(beta), epsilon](const KernelInputs& in) {
            const at::Tensor& value = in[xi];
            const auto sizes = value.sizes();
            // Taken from the actual input rather than from the declared type, whose dimensions may
            // not be known during preparation.
            const std::vector<std::int64_t> normalized(sizes.end() - count, sizes.end());
            const auto type = value.scalar_type();
            // The parameters follow the element type of the input, so the float pointers below are
            // taken only from float tensors.
            const at::Tensor g = gamma.defined() ? gamma.to(type) : gamma;
            const at::Tensor b = beta.defined() ? beta.to(type) : beta;
            std::int64_t length = 1;
            for (const std::int64_t size : normalized) length *= size;
            // Rows of contiguous single-precision values with parameters that
            // fit them take the runtime's own kernel; anything else, and the
            // message for parameters that do not fit, is libtorch's.
            const auto fits = [length](const at::Tensor& p) { return !p.defined() || p.numel() == length; };
            // The tests run left to right before any pointer is read. A positive numel also means
            // length is not zero, so the division that gives the row count is valid, and the size
            // test keeps the kernel from reading past the end of gamma or beta.
            if (layernorm::available() && type == at::kFloat && value.is_contiguous() && value.numel() > 0 && fits(g) &&
                fits(b)) {
                at::Tensor result = at::empty(sizes, value.options());
                // The row count is everything outside the normalised axes: shape {2, 3, 4} with
                // axes {1, 2} gives length 12 and 24 / 12 = 2 rows. A null pointer stands for an
                // absent parameter.
                layernorm::normalizeRows(value.data_ptr<float>(), result.data_ptr<float>(), value.numel() / length,
                                         length, g.defined() ? g.data_ptr<float>() : nullptr,
                                         b.defined() ? b.data_ptr<float>() : nullptr, static_cast<float>(epsilon));
                return std::vector{result};
            }
            return std::vector{at::layer_norm(value, normalized, g, b, epsilon)};
        });
    }
    // General path for axes that are not trailing or not in ascending order. The means keep their
    // reduced dimensions as size 1, so they broadcast against the input, and gamma and beta are
    // used in their broadcast shape instead of the flat one.
    return singleOutput(x, [xi, axes, gamma, beta, epsilon](const KernelInputs& in) {
        const at::Tensor& value = in[xi];
        // Population variance, epsilon inside the square root.
        const at::Tensor mean = value.mean(axes, true);
        const at::Tensor centered = at::sub(value, mean);
        const at::Tensor variance = at::mul(centered, centered).mean(axes, true);
        at::Tensor result = at::div(centered, at::sqrt(at::add(variance, epsilon)));
        if (gamma.defined()) result = at::mul(result, gamma);
        if (beta.defined()) result = at::add(result, beta);
        return std::vector{result};
    });
}

// (x - mean) / sqrt(variance + epsilon), then gamma and beta where given.
at::Tensor normalize(const at::Tensor& centered, const at::Tensor& variance, double epsilon, const at::Tensor& gamma,
                     const at::Tensor& beta) {
    // epsilon is added before the root, so a variance of zero still gives a finite divisor when
    // epsilon is positive. Callers pass values that already have the mean removed.
    at::Tensor result = at::div(centered, at::sqrt(at::add(variance, epsilon)));
    if (gamma.defined()) result = at::mul(result, gamma);
    if (beta.defined()) result = at::add(result, beta);
    return result;
}

// Keeps an optional parameter undefined instead of passing it to channelView, so that normalize()
// and the kernels can tell it is absent.
at::Tensor channelViewIfDefined(const at::Tensor& parameter, std::int64_t rank) {
    return parameter.defined() ? channelView(parameter, rank) : at::Tensor();
}

// Uses the mean and variance given as arguments instead of computing them from x, so the work per
// call is one subtraction and one division per element, plus gamma and beta where present.
// Parameters are kept in two forms: views that broadcast along dimension 1 for the formula, and
// flat vectors for the kernels.
PreparedOperation prepareBatchNorm(const OperationContext& context) {
    requireFloatingPoint(context, "x");
    requireRank(context, "x", 3, 5);
    const MilType& x = context.type("x");
    const auto rank = static_cast<std::int64_t>(x.rank());
    const std::int64_t channels = x.shape[1];
    // mean and variance are required, while gamma and beta may be absent, so the first two are
    // checked by name before they are read.
    for (const char* name : {"mean", "variance"})
        if (!context.has(name)) context.fail(std::string("missing required argument '") + name + "'");
    const at::Tensor mean = channelView(channelParameter(context, "mean", channels), rank);
    const at::Tensor variance = channelView(channelParameter(context, "variance", channels), rank);
    const at::Tensor gamma = channelViewIfDefined(channelParameter(context, "gamma", channels), rank);
    const at::Tensor beta = channelViewIfDefined(channelParameter(context, "beta", channels), rank);
    const double epsilon = context.floatValue("epsilon", 1e-5);
    const int xi = context.input("x");
    // The kernels' parameters, one value per channel, with the root worked
    // out once by the operations the formula below runs at every call.
    auto flat = [](const at::Tensor& parameter) {
        return parameter.defined() ? parameter.reshape({-1}).contiguous() : parameter;
    };
    const at::Tensor flatMean = flat(mean);
    // epsilon is already included here, so it is not handed to the kernels separately.
    const at::Tensor deviation = flat(at::sqrt(at::add(variance, epsilon)));
    const at::Tensor flatGamma = flat(gamma);
    const at::Tensor flatBeta = flat(beta);
    return singleOutput(x, [xi, mean, variance, gamma, beta, epsilon, flatMean, deviation, flatGamma,
                            flatBeta](const KernelInputs& in) {
        const at::Tensor& value = in[xi];
        // Single-precision values with their channels first or innermost
        // take the runtime's kernels, which keep that layout as the
        // formula's operations do; any other layout takes the formula.
        const std::int64_t count = flatMean.numel();
        // An absent parameter fits. A present one must have one value per channel, because the
        // kernels get only a pointer and the shared count.
        const auto fits = [count](const at::Tensor& p) { return !p.defined() || p.numel() == count; };
        if (batchnorm::available() && value.scalar_type() == at::kFloat && value.numel() > 0 &&
            value.size(1) == count && fits(flatGamma) && fits(flatBeta)) {
            const batchnorm::Channels channels{flatMean.data_ptr<float>(), deviation.data_ptr<float>(),
                                               flatGamma.defined() ? flatGamma.data_ptr<float>() : nullptr,
                                               flatBeta.defined() ? flatBeta.data_ptr<float>() : nullptr, count};
            if (value.is_contiguous()) {
                at::Tensor result = at::empty(value.sizes(), value.options());
                // The third argument is the batch size and the fourth the number of positions per
                // channel. Shape {2, 3, 4, 4} has 96 values, so 96 / (2 * 3) = 16.
                batchnorm::normalizeChannelsFirst(value.data_ptr<float>(), result.data_ptr<float>(), value.size(0),
                                                  value.numel() / (value.size(0) * count), channels);
                return std::vector{result};
            }
            // Moving the channel dimension last and finding the view contiguous means the channels
            // of one position lie next to each other in memory.
            if (value.movedim(1, -1).is_contiguous()) {
                // The result takes the strides of the input, so both buffers can be walked in the
                // same order. Batch and spatial positions are counted together here: 96 / 3 = 32
                // for the shape above.
                at::Tensor result = at::empty_strided(value.sizes(), value.strides(), value.options());
                batchnorm::normalizeChannelsInnermost(value.data_ptr<float>(), result.data_ptr<float>(),
                                                      value.numel() / count, channels);
                return std::vector{result};
            }
        }
        return std::vector{normalize(at::sub(value, mean), variance, epsilon, gamma, beta)};
    });
}

// Unlike batch_norm, the statistics come from the input itself, one mean and one variance for each
// sample and channel. Only gamma and beta are constants, and both are optional.
PreparedOperation prepareInstanceNorm(const OperationContext& context) {
    requireFloatingPoint(context, "x");
    requireRank(context, "x", 3, 4);
    const MilType& x = context.type("x");
    const auto rank = static_cast<std::int64_t>(x.rank());
    const at::Tensor gamma = channelViewIfDefined(channelParameter(context, "gamma", x.shape[1]), rank);
    const at::Tensor beta = channelViewIfDefined(channelParameter(context, "beta", x.shape[1]), rank);
    const double epsilon = context.floatValue("epsilon", 1e-5);
    std::vector<std::int64_t> spatial;
    // Dimensions 0 and 1 are batch and channel, so rank 3 gives {2} and rank 4 gives {2, 3}.
    for (std::int64_t axis = 2; axis < rank; ++axis) spatial.push_back(axis);
    const int xi = context.input("x");
    return singleOutput(x, [xi, spatial, gamma, beta, epsilon](const KernelInputs& in) {
        const at::Tensor centered = at::sub(in[xi], in[xi].mean(spatial, true));
        // The mean of the squared deviations is the population variance, with no correction for
        // the sample size. The reduced dimensions are kept so that it broadcasts in normalize().
        const at::Tensor variance = at::mul(centered, centered).mean(spatial, true);
        return std::vector{normalize(centered, variance, epsilon, gamma, beta)};
    });
}

PreparedOperation prepareL2Norm(const OperationContext& context) {
    requireFloatingPoint(context, "x");
    const MilType& x = context.type("x");
    // The sum below names the last three dimensions, so they have to exist. With rank 4 each batch
    // entry gets its own norm, and with rank 3 there is a single norm for the whole tensor.
    if (x.rank() < 3) context.fail("'x' must have rank 3 or more");
    const double epsilon = context.floatValue("epsilon", 1e-6);
    const int xi = context.input("x");
    return singleOutput(x, [xi, epsilon](const KernelInputs& in) {
        const at::Tensor& value = in[xi];
        const at::Tensor squares = at::sum(at::mul(value, value), {-3, -2, -1}, true);
        // Values 3 and 4 have squares summing to 25 and become about 0.6 and 0.8. With a positive
        // epsilon, an input of zeros stays zero instead of dividing by zero.
        return std::vector{at::div(value, at::sqrt(at::add(squares, epsilon)))};
    });
}

// Each value divided by (k + alpha / size * the sum of squares over `size`
// neighbouring channels)^beta. An even window reaches one channel further
// back than forward, as PyTorch's LocalResponseNorm does.
PreparedOperation prepareLocalResponseNorm(const OperationContext& context) {
    requireFloatingPoint(context, "x");
    requireRank(context, "x", 3, 4);
    const MilType& x = context.type("x");
    const std::int64_t size = context.intValue("size");
    // size divides alpha and sets the padding and the window length, so it must be at least 1.
    if (size < 1) context.fail("'size' must be positive");
    const double alpha = context.floatValue("alpha", 1e-4);
    const double beta = context.floatValue("beta", 0.75);
    const double k = context.floatValue("k", 1.0);
    const int xi = context.input("x");
    return singleOutput(x, [xi, size, alpha, beta, k](const KernelInputs& in) {
        const at::Tensor& value = in[xi];
        // Channels become the last axis so that one pad and one unfold serve
        // both ranks.
        const at::Tensor squares = at::mul(value, value).movedim(1, -1);
        // The padding totals size - 1, so the unfold yields exactly one window per channel. Size 4
        // pads 2 before and 1 after; size 5 pads 2 on both sides.
        const at::Tensor padded = at::constant_pad_nd(squares, {size / 2, (size - 1) / 2});
        // unfold appends the window as a new last dimension, sum(-1) removes it, and movedim puts
        // the channels back. Squares 1, 4, 9 with size 2 are padded to 0, 1, 4, 9 and sum to 1, 5,
        // 13.
        const at::Tensor sums = padded.unfold(-1, size, 1).sum(-1).movedim(-1, 1);
        const at::Tensor divisor = at::pow(at::add(at::mul(sums, alpha / static_cast<double>(size)), k), beta);
        return std::vector{at::div(value, divisor)};
    });
}

} // namespace

// The argument names listed here are the ones the prepare functions look up, so a rename has to be
// made in both places.
std::vector<OperationDefinition> normalizationOperations() {
    return {
        {"layer_norm", 15, {{"x"}, {"axes"}, {"gamma"}, {"beta"}, {"epsilon"}}, prepareLayerNorm},
        {"batch_norm", 15, {{"x"}, {"mean"}, {"variance"}, {"gamma"}, {"beta"}, {"epsilon"}}, prepareBatchNorm},
        {"instance_norm", 15, {{"x"}, {"gamma"}, {"beta"}, {"epsilon"}}, prepareInstanceNorm},
        {"l2_norm", 15, {{"x"}, {"epsilon"}}, prepareL2Norm},
        {"local_response_norm", 15, {{"x"}, {"size"}, {"alpha"}, {"beta"}, {"k"}}, prepareLocalResponseNorm},
    };
}

} // namespace platform::coreml::program
