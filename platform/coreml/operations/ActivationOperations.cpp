// Activation functions and softmax.

#include "platform/coreml/program/LogisticFunctions.h"
#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"

#include <cmath>
#include <utility>
#include <vector>

namespace platform::coreml::program {
namespace {

using Activation = std::function<at::Tensor(const at::Tensor&)>;

using Overwrite = void (*)(at::Tensor&);

PreparedOperation prepareActivation(const OperationContext& context, Activation function,
                                    Overwrite overwrite = nullptr) {
    requireFloatingPoint(context, "x");
    const int xi = context.input("x");
    PreparedOperation prepared =
        singleOutput(context.type("x"), [function = std::move(function), xi](const KernelInputs& in) {
            return std::vector{function(in[xi])};
        });
    if (overwrite != nullptr) {
        prepared.overwritingKernel = [overwrite, xi](const KernelInputs& in) {
            at::Tensor x = in[xi];
            overwrite(x);
            return std::vector{x};
        };
    }
    return prepared;
}

OperationDefinition plain(std::string_view name, Activation function, Overwrite overwrite = nullptr) {
    return {name, 15, {{"x"}}, [function = std::move(function), overwrite](const OperationContext& context) {
                return prepareActivation(context, function, overwrite);
            }};
}

// Activations with constant scalar parameters alpha and (for some) beta.
// Both are required: converters always write them, and a guessed default
// would silently change results.
OperationDefinition parametric(std::string_view name, bool withBeta,
                               at::Tensor (*function)(const at::Tensor&, double, double)) {
    std::vector<OperationParameter> parameters{{"x"}, {"alpha"}};
    if (withBeta) parameters.push_back({"beta"});
    return {name, 15, parameters, [withBeta, function](const OperationContext& context) {
                const double alpha = context.floatValue("alpha");
                const double beta = withBeta ? context.floatValue("beta") : 0.0;
                return prepareActivation(
                    context, [alpha, beta, function](const at::Tensor& x) { return function(x, alpha, beta); });
            }};
}

// For floats libtorch's own kernel: one pass over the values instead of a
// comparison, a product and a selection, with the same results (at most the
// sign of a zero differs).
at::Tensor leakyRelu(const at::Tensor& x, double alpha, double) {
    if (x.scalar_type() == at::kFloat || x.scalar_type() == at::kDouble) return at::leaky_relu(x, alpha);
    return at::where(at::ge(x, 0), x, at::mul(x, alpha));
}
at::Tensor elu(const at::Tensor& x, double alpha, double) {
    return at::where(at::gt(x, 0), x, at::mul(at::sub(at::exp(x), 1), alpha));
}
at::Tensor thresholdedRelu(const at::Tensor& x, double alpha, double) {
    return at::where(at::ge(x, alpha), x, at::zeros_like(x));
}
at::Tensor clampedRelu(const at::Tensor& x, double alpha, double beta) {
    return at::clamp_max(at::where(at::ge(x, 0), x, at::mul(x, alpha)), beta);
}
at::Tensor linearActivation(const at::Tensor& x, double alpha, double beta) {
    return at::add(at::mul(x, alpha), beta);
}
at::Tensor scaledTanh(const at::Tensor& x, double alpha, double beta) {
    return at::mul(at::tanh(at::mul(x, beta)), alpha);
}
at::Tensor sigmoidHard(const at::Tensor& x, double alpha, double beta) {
    return at::clamp(at::add(at::mul(x, alpha), beta), 0, 1);
}

// The logistic function or silu by the runtime's own vector kernels where
// they run and the values are single precision, otherwise by libtorch's.
// The kernels take the values in runs without gaps between them in memory:
// all of them where they have none, in any order of the dimensions (a
// convolution leaves its result channels last), or else the runs of the
// dimensions innermost in memory, such as the planes of a band of rows cut
// from a convolution's result or the channels of a half split off one whose
// channels are innermost. A value computed in bands then gets the same
// function, and the same roundings, as the whole value. The result has the
// input's order of dimensions, so that the kernel goes through both run by
// run.
bool ownKernelTakes(const at::Tensor& x) {
    return x.scalar_type() == at::kFloat && logistic::available();
}
// The number of trailing dimensions whose values lie in order without gaps,
// and how many values they hold.
std::pair<std::int64_t, std::int64_t> trailingRun(const at::Tensor& x) {
    std::int64_t dims = 0;
    std::int64_t length = 1;
    for (std::int64_t d = x.dim() - 1; d >= 0 && (x.size(d) == 1 || x.stride(d) == length); --d) {
        length *= x.size(d);
        ++dims;
    }
    return {dims, length};
}
// Calls `run(in, out, length)` for each run of x's values, `out` the place
// of that run in `target` (x itself, or contiguous).
template <typename Run>
void forEachRun(const at::Tensor& x, float* target, bool inPlace, Run run) {
    const auto [dims, length] = trailingRun(x);
    const std::int64_t leading = x.dim() - dims;
    std::vector<std::int64_t> index(static_cast<std::size_t>(leading), 0);
    const std::int64_t runs = length == 0 ? 0 : x.numel() / length;
    float* base = x.data_ptr<float>();
    for (std::int64_t r = 0; r < runs; ++r) {
        std::int64_t offset = 0;
        for (std::int64_t d = 0; d < leading; ++d) offset += index[static_cast<std::size_t>(d)] * x.stride(d);
        run(base + offset, inPlace ? base + offset : target + r * length, length);
        for (std::int64_t d = leading - 1; d >= 0; --d) {
            if (++index[static_cast<std::size_t>(d)] < x.size(d)) break;
            index[static_cast<std::size_t>(d)] = 0;
        }
    }
}
// Runs shorter than this go to libtorch's kernel, which takes any strides.
constexpr std::int64_t shortestRun = 64;
// The dimensions of x from the largest stride to the smallest (ties keep
// their order), so that its runs lie along the trailing dimensions of the
// permuted view: a half split off a result whose channels are innermost (a
// gate's sigmoid) has runs of channels, not of positions.
std::vector<std::int64_t> memoryOrder(const at::Tensor& x) {
    std::vector<std::int64_t> order(static_cast<std::size_t>(x.dim()));
    for (std::int64_t d = 0; d < x.dim(); ++d) order[static_cast<std::size_t>(d)] = d;
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        // Dimensions of one element say nothing of the layout.
        const std::int64_t strideA = x.size(a) == 1 ? 0 : x.stride(a), strideB = x.size(b) == 1 ? 0 : x.stride(b);
        return strideA > strideB;
    });
    return order;
}
std::vector<std::int64_t> inversePermutation(const std::vector<std::int64_t>& order) {
    std::vector<std::int64_t> inverse(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        inverse[static_cast<std::size_t>(order[i])] = static_cast<std::int64_t>(i);
    return inverse;
}
bool ownKernelTakesRuns(const at::Tensor& x) {
    if (!ownKernelTakes(x)) return false;
    return x.is_non_overlapping_and_dense() || x.numel() == 0 ||
           trailingRun(x.permute(memoryOrder(x))).second >= shortestRun;
}
template <void (*own)(const float*, float*, std::int64_t), at::Tensor (*library)(const at::Tensor&)>
at::Tensor logisticKind(const at::Tensor& x) {
    if (!ownKernelTakesRuns(x)) return library(x);
    if (x.is_non_overlapping_and_dense()) {
        at::Tensor out = at::empty_like(x);
        own(x.data_ptr<float>(), out.data_ptr<float>(), x.numel());
        return out;
    }
    // The result in the input's order of dimensions, each run written as
    // it is read.
    const std::vector<std::int64_t> order = memoryOrder(x);
    const at::Tensor view = x.permute(order);
    at::Tensor out = at::empty(view.sizes(), x.options());
    forEachRun(view, out.data_ptr<float>(), false, own);
    return out.permute(inversePermutation(order));
}
template <void (*own)(const float*, float*, std::int64_t), at::Tensor& (*library)(at::Tensor&)>
void logisticKindInPlace(at::Tensor& x) {
    if (!ownKernelTakesRuns(x)) {
        library(x);
        return;
    }
    if (x.is_non_overlapping_and_dense())
        own(x.data_ptr<float>(), x.data_ptr<float>(), x.numel());
    else
        forEachRun(x.permute(memoryOrder(x)), nullptr, true, own);
}

// ln(1 + e^x) without overflow for large x.
at::Tensor stableSoftplus(const at::Tensor& x) {
    return at::add(at::clamp_min(x, 0), at::log1p(at::exp(at::neg(at::abs(x)))));
}

PreparedOperation preparePrelu(const OperationContext& context) {
    requireRank(context, "x", 3, 5);
    const MilType& x = context.type("x");
    const MilType& alphaType = context.type("alpha");
    if (context.constant("alpha") == nullptr || alphaType.rank() != 1)
        context.fail("'alpha' must be a constant vector");
    if (!dimensionsMayMatch(alphaType.shape[0], x.shape[1]))
        context.fail("'alpha' has " + std::to_string(alphaType.shape[0]) + " values for " + std::to_string(x.shape[1]) +
                     " channels");
    const at::Tensor alpha = channelView(*context.constant("alpha"), static_cast<std::int64_t>(x.rank()));
    return prepareActivation(context, [alpha](const at::Tensor& value) {
        return at::where(at::gt(value, 0), value, at::mul(value, alpha));
    });
}

PreparedOperation prepareSoftplusParametric(const OperationContext& context) {
    requireRank(context, "x", 3, 4);
    const MilType& x = context.type("x");
    for (const char* name : {"alpha", "beta"}) {
        const MilType& type = context.type(name);
        if (context.constant(name) == nullptr || type.rank() != 1 || !dimensionsMayMatch(type.shape[0], x.shape[1]))
            context.fail(std::string("'") + name + "' must be a constant vector with one value per channel");
    }
    const auto rank = static_cast<std::int64_t>(x.rank());
    const at::Tensor alpha = channelView(*context.constant("alpha"), rank);
    const at::Tensor beta = channelView(*context.constant("beta"), rank);
    return prepareActivation(context, [alpha, beta](const at::Tensor& value) {
        return at::mul(stableSoftplus(at::mul(value, beta)), alpha);
    });
}

PreparedOperation prepareGelu(const OperationContext& context) {
    const std::string mode = context.stringValue("mode", "EXACT");
    if (mode == "EXACT") return prepareActivation(context, [](const at::Tensor& x) { return at::gelu(x); });
    if (mode == "TANH_APPROXIMATION")
        return prepareActivation(context, [](const at::Tensor& x) { return at::gelu(x, "tanh"); });
    if (mode == "SIGMOID_APPROXIMATION")
        return prepareActivation(context,
                                 [](const at::Tensor& x) { return at::mul(x, at::sigmoid(at::mul(x, 1.702))); });
    context.fail("unknown gelu mode \"" + mode + "\"");
}

// Along the last axis of contiguous single-precision values, the runtime's
// own kernel: a decoder's joint takes the softmax of every step's token
// scores, and libtorch's costs several times the three passes over them.
at::Tensor softmaxOf(const at::Tensor& x, std::int64_t axis) {
    if (!logistic::available() || x.scalar_type() != at::kFloat || !x.is_contiguous() || x.dim() == 0 ||
        axis != x.dim() - 1 || x.numel() == 0)
        return at::softmax(x, axis);
    at::Tensor result = at::empty(x.sizes(), x.options());
    const std::int64_t length = x.size(axis);
    logistic::softmax(x.data_ptr<float>(), result.data_ptr<float>(), x.numel() / length, length);
    return result;
}

PreparedOperation prepareSoftmax(const OperationContext& context) {
    const auto rank = static_cast<std::int64_t>(context.type("x").rank());
    const std::int64_t axis = normalizeAxis(context.intValue("axis", -1), rank);
    return prepareActivation(context, [axis](const at::Tensor& x) { return softmaxOf(x, axis); });
}

} // namespace

std::vector<OperationDefinition> activationOperations() {
    return {
        plain(
            "relu", [](const at::Tensor& x) { return at::relu(x); }, [](at::Tensor& x) { at::relu_(x); }),
        plain("relu6", [](const at::Tensor& x) { return at::clamp(x, 0, 6); }),
        plain("sigmoid", logisticKind<logistic::sigmoid, at::sigmoid>,
              logisticKindInPlace<logistic::sigmoid, at::sigmoid_>),
        plain("silu", logisticKind<logistic::silu, at::silu>, logisticKindInPlace<logistic::silu, at::silu_>),
        plain("softplus", stableSoftplus),
        plain("softsign", [](const at::Tensor& x) { return at::div(x, at::add(at::abs(x), 1)); }),
        {"gelu", 15, {{"x"}, {"mode"}}, prepareGelu},
        {"softmax", 15, {{"x"}, {"axis"}}, prepareSoftmax},
        parametric("leaky_relu", false, leakyRelu),
        parametric("elu", false, elu),
        parametric("thresholded_relu", false, thresholdedRelu),
        parametric("clamped_relu", true, clampedRelu),
        parametric("linear_activation", true, linearActivation),
        parametric("scaled_tanh", true, scaledTanh),
        parametric("sigmoid_hard", true, sigmoidHard),
        {"prelu", 15, {{"x"}, {"alpha"}}, preparePrelu},
        {"softplus_parametric", 15, {{"x"}, {"alpha"}, {"beta"}}, prepareSoftplusParametric},
    };
}

} // namespace platform::coreml::program
