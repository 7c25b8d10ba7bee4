// layer_norm.

#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"

#include "platform/coreml/program/MilParser.h"

#include <algorithm>
#include <numeric>

namespace platform::coreml::program {
namespace {

PreparedOperation prepareLayerNorm(const OperationContext& context) {
    requireFloatingPoint(context, "x");
    const MilType& x = context.type("x");
    const auto rank = static_cast<std::int64_t>(x.rank());
    std::vector<std::int64_t> axes;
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
    std::vector<std::int64_t> order(axes.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return axes[static_cast<std::size_t>(a)] < axes[static_cast<std::size_t>(b)];
    });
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
        std::vector<std::int64_t> broadcastShape(static_cast<std::size_t>(rank), 1);
        for (std::size_t i = 0; i < axes.size(); ++i) broadcastShape[static_cast<std::size_t>(axes[i])] = type.shape[i];
        return value->permute(order).reshape(broadcastShape);
    };
    const at::Tensor gamma = prepareParameter("gamma");
    const at::Tensor beta = prepareParameter("beta");
    const double epsilon = context.floatValue("epsilon", 1e-5);
    const int xi = context.input("x");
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

} // namespace

std::vector<OperationDefinition> normalizationOperations() {
    return {
        {"layer_norm", 15, {{"x"}, {"axes"}, {"gamma"}, {"beta"}, {"epsilon"}}, prepareLayerNorm},
    };
}

} // namespace platform::coreml::program
