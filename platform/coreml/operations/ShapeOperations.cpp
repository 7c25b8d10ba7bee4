// reshape, transpose, expand_dims, squeeze, concat, split.

#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"

#include "platform/coreml/program/MilParser.h"

#include <algorithm>

namespace platform::coreml::program {
namespace {

// The shape a reshape produces. A 0 copies a dimension of x: position by
// position before ios17, right-aligned from ios17 on (a 0 without a partner
// becomes 1). One -1 takes what is left. Unknown dimensions of x make the
// affected results unknown.
Shape reshapeTarget(const Shape& x, const std::vector<std::int64_t>& request, int opset) {
    const auto rank = static_cast<std::int64_t>(x.size());
    const auto count = static_cast<std::int64_t>(request.size());
    Shape result(request.size());
    int inferred = -1;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t value = request[static_cast<std::size_t>(i)];
        if (value == 0) {
            if (opset < 17) {
                if (count != rank) throw ProgramError("a 0 in 'shape' needs as many entries as 'x' has dimensions");
                result[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i)];
            } else {
                const std::int64_t partner = i - count + rank;
                result[static_cast<std::size_t>(i)] = partner >= 0 ? x[static_cast<std::size_t>(partner)] : 1;
            }
        } else if (value == -1) {
            if (inferred >= 0) throw ProgramError("'shape' has more than one -1");
            inferred = static_cast<int>(i);
        } else if (value < 0) {
            throw ProgramError("'shape' has the invalid entry " + std::to_string(value));
        } else {
            result[static_cast<std::size_t>(i)] = value;
        }
    }
    const auto total = elementCount(x);
    std::int64_t known = 1;
    bool allKnown = true;
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (static_cast<int>(i) == inferred) continue;
        if (result[i] == unknownDimension) {
            allKnown = false;
        } else if (__builtin_mul_overflow(known, result[i], &known)) {
            throw ProgramError("'shape' is too large");
        }
    }
    if (inferred >= 0) {
        if (!total || !allKnown) {
            result[static_cast<std::size_t>(inferred)] = unknownDimension;
        } else {
            if (known == 0 || *total % known != 0)
                throw ProgramError("cannot reshape " + describeShape(x) + " into " + describeShape(request));
            result[static_cast<std::size_t>(inferred)] = *total / known;
        }
    } else if (total && allKnown && *total != known) {
        throw ProgramError("cannot reshape " + describeShape(x) + " into " + describeShape(request));
    }
    return result;
}

PreparedOperation prepareReshape(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const MilType& shapeType = context.type("shape");
    if (shapeType.rank() != 1 || !isInteger(shapeType.dataType)) context.fail("'shape' must be a list of integers");
    const int opset = context.opset();
    const int xi = context.input("x");
    if (const auto request = context.intListIfConstant("shape")) {
        const Shape target = reshapeTarget(x.shape, *request, opset);
        return singleOutput(tensorType(x.dataType, target), [xi, request = *request, opset](const KernelInputs& in) {
            return std::vector{in[xi].reshape(reshapeTarget(sizesOf(in[xi]), request, opset))};
        });
    }
    if (shapeType.shape[0] == unknownDimension) context.fail("'shape' must have a known length");
    const int si = context.input("shape");
    return singleOutput(tensorType(x.dataType, Shape(static_cast<std::size_t>(shapeType.shape[0]), unknownDimension)),
                        [xi, si, opset](const KernelInputs& in) {
                            return std::vector{
                                in[xi].reshape(reshapeTarget(sizesOf(in[xi]), tensorToIntList(in[si]), opset))};
                        });
}

PreparedOperation prepareTranspose(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const auto rank = static_cast<std::int64_t>(x.rank());
    const auto listed = context.intList("perm");
    if (!listed) context.fail("missing required argument 'perm'");
    if (static_cast<std::int64_t>(listed->size()) != rank) context.fail("'perm' must list every axis once");
    const std::vector<std::int64_t> perm = normalizeAxes(*listed, rank);
    Shape output;
    for (const std::int64_t axis : perm) output.push_back(x.shape[static_cast<std::size_t>(axis)]);
    const int xi = context.input("x");
    return singleOutput(tensorType(x.dataType, output),
                        [xi, perm](const KernelInputs& in) { return std::vector{in[xi].permute(perm)}; });
}

PreparedOperation prepareExpandDims(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const auto listed = context.intList("axes");
    if (!listed || listed->empty()) context.fail("'axes' must list at least one axis");
    const auto outputRank = static_cast<std::int64_t>(x.rank() + listed->size());
    std::vector<std::int64_t> axes = normalizeAxes(*listed, outputRank);
    std::sort(axes.begin(), axes.end());
    Shape output = x.shape;
    for (const std::int64_t axis : axes) output.insert(output.begin() + axis, 1);
    const int xi = context.input("x");
    return singleOutput(tensorType(x.dataType, output), [xi, axes](const KernelInputs& in) {
        at::Tensor result = in[xi];
        for (const std::int64_t axis : axes) result = result.unsqueeze(axis);
        return std::vector{result};
    });
}

PreparedOperation prepareSqueeze(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const auto rank = static_cast<std::int64_t>(x.rank());
    std::optional<std::vector<std::int64_t>> axes;
    if (const auto listed = context.intList("axes")) axes = normalizeAxes(*listed, rank);
    // Only size-1 dimensions go; others named in 'axes' stay.
    auto removes = [axes](const Shape& shape, std::size_t i) {
        const bool named = !axes || std::find(axes->begin(), axes->end(), static_cast<std::int64_t>(i)) != axes->end();
        return named && shape[i] == 1;
    };
    bool decided = true;
    Shape output;
    for (std::size_t i = 0; i < x.shape.size(); ++i) {
        const bool named = !axes || std::find(axes->begin(), axes->end(), static_cast<std::int64_t>(i)) != axes->end();
        if (named && x.shape[i] == unknownDimension) decided = false;
        if (!removes(x.shape, i)) output.push_back(x.shape[i]);
    }
    const int xi = context.input("x");
    Kernel kernel = [xi, removes](const KernelInputs& in) {
        const Shape shape = sizesOf(in[xi]);
        Shape kept;
        for (std::size_t i = 0; i < shape.size(); ++i)
            if (!removes(shape, i)) kept.push_back(shape[i]);
        return std::vector{in[xi].reshape(kept)};
    };
    // With a dimension unknown until run time the declaration says which
    // axes go; the run checks that it was right.
    if (!decided) return {{context.declaredOutputs().at(0)}, kernel};
    return singleOutput(tensorType(x.dataType, output), kernel);
}

PreparedOperation prepareConcat(const OperationContext& context) {
    requireValueTensor(context, "values");
    const std::vector<MilType> values = context.types("values");
    const MilType& first = values.front();
    const auto rank = static_cast<std::int64_t>(first.rank());
    if (rank == 0) context.fail("cannot concatenate rank-0 tensors");
    const std::int64_t axis = normalizeAxis(context.intValue("axis"), rank);
    const bool interleave = context.boolValue("interleave", false);
    Shape output = first.shape;
    for (std::size_t v = 1; v < values.size(); ++v) {
        const MilType& value = values[v];
        if (value.dataType != first.dataType || value.rank() != first.rank())
            context.fail("'values' differ in element type or rank");
        for (std::size_t i = 0; i < first.shape.size(); ++i) {
            if (static_cast<std::int64_t>(i) == axis && !interleave) continue;
            if (!dimensionsMayMatch(value.shape[i], output[i])) context.fail("'values' differ in shape");
            if (output[i] == unknownDimension) output[i] = value.shape[i];
        }
        if (!interleave) {
            std::int64_t& total = output[static_cast<std::size_t>(axis)];
            const std::int64_t add = value.shape[static_cast<std::size_t>(axis)];
            total = (total == unknownDimension || add == unknownDimension) ? unknownDimension : total + add;
        }
    }
    if (interleave && output[static_cast<std::size_t>(axis)] != unknownDimension)
        output[static_cast<std::size_t>(axis)] *= static_cast<std::int64_t>(values.size());
    const auto [first_, count] = context.inputs("values");
    const int start = first_;
    const int n = count;
    return singleOutput(tensorType(first.dataType, output), [start, n, axis, interleave](const KernelInputs& in) {
        const std::vector<at::Tensor> tensors(in.range(start, n).begin(), in.range(start, n).end());
        if (!interleave) return std::vector{at::cat(tensors, axis)};
        return std::vector{at::stack(tensors, axis + 1).flatten(axis, axis + 1)};
    });
}

PreparedOperation prepareSplit(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const std::int64_t axis = normalizeAxis(context.intValue("axis"), static_cast<std::int64_t>(x.rank()));
    const std::int64_t dim = x.shape[static_cast<std::size_t>(axis)];
    const auto outputs = static_cast<std::int64_t>(context.declaredOutputs().size());
    std::vector<std::int64_t> sizes;
    std::int64_t parts = 0;
    if (const auto listed = context.intList("split_sizes")) {
        sizes = *listed;
        std::int64_t total = 0;
        for (const std::int64_t size : sizes) {
            if (size < 0) context.fail("'split_sizes' has a negative size");
            total += size;
        }
        if (dim != unknownDimension && total != dim)
            context.fail("'split_sizes' add up to " + std::to_string(total) + ", not " + std::to_string(dim));
        parts = static_cast<std::int64_t>(sizes.size());
    } else if (context.has("num_splits")) {
        parts = context.intValue("num_splits");
        if (parts <= 0) context.fail("'num_splits' must be positive");
        if (dim != unknownDimension) {
            if (dim % parts != 0) context.fail("'num_splits' does not divide the axis");
            sizes.assign(static_cast<std::size_t>(parts), dim / parts);
        }
    } else {
        context.fail("needs 'num_splits' or 'split_sizes'");
    }
    if (parts != outputs)
        context.fail("splits into " + std::to_string(parts) + " parts but declares " + std::to_string(outputs) +
                     " outputs");
    std::vector<MilType> types;
    for (std::int64_t i = 0; i < parts; ++i) {
        Shape shape = x.shape;
        shape[static_cast<std::size_t>(axis)] = sizes.empty() ? unknownDimension : sizes[static_cast<std::size_t>(i)];
        types.push_back(tensorType(x.dataType, shape));
    }
    const int xi = context.input("x");
    return {types, [xi, axis, sizes, parts](const KernelInputs& in) {
                std::vector<std::int64_t> actual = sizes;
                if (actual.empty()) {
                    const std::int64_t dim = in[xi].size(axis);
                    if (dim % parts != 0) throw ProgramError("'num_splits' does not divide the axis");
                    actual.assign(static_cast<std::size_t>(parts), dim / parts);
                }
                return at::split_with_sizes(in[xi], actual, axis);
            }};
}

} // namespace

std::vector<OperationDefinition> shapeOperations() {
    return {
        {"reshape", 15, {{"x"}, {"shape"}}, prepareReshape},
        {"transpose", 15, {{"x"}, {"perm"}}, prepareTranspose},
        {"expand_dims", 15, {{"x"}, {"axes"}}, prepareExpandDims},
        {"squeeze", 15, {{"x"}, {"axes"}}, prepareSqueeze},
        {"concat", 15, {variadic("values"), {"axis"}, {"interleave"}}, prepareConcat},
        {"split", 15, {{"x"}, {"axis"}, {"num_splits"}, {"split_sizes"}}, prepareSplit},
    };
}

} // namespace platform::coreml::program
