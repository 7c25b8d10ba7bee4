// reduce_* and the arg-reductions.

#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"

#include <algorithm>
#include <numeric>

namespace platform::coreml::program {
namespace {

using Reduction = at::Tensor (*)(const at::Tensor& x, at::IntArrayRef axes, bool keepDims);

at::Tensor asFloating(const at::Tensor& x) {
    return x.is_floating_point() ? x : x.to(at::kDouble);
}

at::Tensor sum(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    return at::sum(x, axes, keep);
}
at::Tensor mean(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    return at::mean(asFloating(x), axes, keep);
}
at::Tensor max(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    return at::amax(x, axes, keep);
}
at::Tensor min(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    return at::amin(x, axes, keep);
}
at::Tensor prod(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    // libtorch multiplies along one axis at a time.
    std::vector<std::int64_t> sorted(axes.begin(), axes.end());
    std::sort(sorted.rbegin(), sorted.rend());
    at::Tensor result = x;
    for (const std::int64_t axis : sorted) result = at::prod(result, axis, true);
    if (!keep)
        for (const std::int64_t axis : sorted) result = result.squeeze(axis);
    return result;
}
at::Tensor sumSquare(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    return at::sum(at::mul(x, x), axes, keep);
}
at::Tensor l1Norm(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    return at::sum(at::abs(x), axes, keep);
}
at::Tensor l2Norm(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    const at::Tensor value = asFloating(x);
    return at::sqrt(at::sum(at::mul(value, value), axes, keep));
}
at::Tensor logSum(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    return at::log(at::sum(asFloating(x), axes, keep));
}
at::Tensor logSumExp(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    return at::logsumexp(asFloating(x), axes, keep);
}

Shape reducedShape(const Shape& shape, const std::vector<std::int64_t>& axes, bool keep) {
    Shape result;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool reduced = std::find(axes.begin(), axes.end(), static_cast<std::int64_t>(i)) != axes.end();
        if (!reduced) {
            result.push_back(shape[i]);
        } else if (keep) {
            result.push_back(1);
        }
    }
    return result;
}

OperationDefinition reduction(std::string_view name, Reduction function) {
    return {name, 15, {{"x"}, {"axes"}, {"keep_dims"}}, [function](const OperationContext& context) {
                requireNumeric(context, "x");
                const MilType& x = context.type("x");
                const auto rank = static_cast<std::int64_t>(x.rank());
                const bool keep = context.boolValue("keep_dims", false);
                std::vector<std::int64_t> axes;
                const auto listed = context.intList("axes");
                if (listed) {
                    axes = normalizeAxes(*listed, rank);
                } else {
                    axes.resize(static_cast<std::size_t>(rank));
                    std::iota(axes.begin(), axes.end(), 0);
                }
                const int xi = context.input("x");
                // An explicit empty list reduces nothing; libtorch would read
                // it as every axis.
                const bool identity = listed && listed->empty();
                return singleOutput(tensorType(x.dataType, reducedShape(x.shape, axes, keep)),
                                    [function, xi, axes, keep, identity](const KernelInputs& in) {
                                        if (identity || in[xi].dim() == 0) return std::vector{in[xi]};
                                        return std::vector{function(in[xi], axes, keep)};
                                    });
            }};
}

OperationDefinition argReduction(std::string_view name, bool maximum) {
    return {name, 15, {{"x"}, {"axis"}, {"keep_dims"}, {"output_dtype"}}, [maximum](const OperationContext& context) {
                requireNumeric(context, "x");
                const MilType& x = context.type("x");
                const std::int64_t axis =
                    normalizeAxis(context.intValue("axis", -1), static_cast<std::int64_t>(x.rank()));
                const bool keep = context.boolValue("keep_dims", false);
                MilDataType outputType = MilDataType::int32;
                if (context.has("output_dtype")) {
                    if (context.opset() < 17) context.fail("unknown argument 'output_dtype'");
                    const std::string dtype = context.stringValue("output_dtype");
                    if (dtype == "uint16") {
                        outputType = MilDataType::uint16;
                    } else if (dtype != "int32") {
                        context.fail("unsupported output_dtype \"" + dtype + "\"");
                    }
                }
                const int xi = context.input("x");
                // The first index wins among equal values.
                return singleOutput(tensorType(outputType, reducedShape(x.shape, {axis}, keep)),
                                    [xi, axis, keep, maximum](const KernelInputs& in) {
                                        return std::vector{maximum ? at::argmax(in[xi], axis, keep)
                                                                   : at::argmin(in[xi], axis, keep)};
                                    });
            }};
}

} // namespace

std::vector<OperationDefinition> reductionOperations() {
    return {
        reduction("reduce_sum", sum),        reduction("reduce_mean", mean),
        reduction("reduce_max", max),        reduction("reduce_min", min),
        reduction("reduce_prod", prod),      reduction("reduce_sum_square", sumSquare),
        reduction("reduce_l1_norm", l1Norm), reduction("reduce_l2_norm", l2Norm),
        reduction("reduce_log_sum", logSum), reduction("reduce_log_sum_exp", logSumExp),
        argReduction("reduce_argmax", true), argReduction("reduce_argmin", false),
    };
}

} // namespace platform::coreml::program
