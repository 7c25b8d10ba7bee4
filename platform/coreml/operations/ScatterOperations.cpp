// scatter, scatter_along_axis and scatter_nd. All three come down to one
// libtorch scatter along an axis with an index for every update value.

#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"

#include "platform/coreml/program/MilParser.h"

namespace platform::coreml::program {
namespace {

enum class ScatterMode { update, add, sub, mul, div, max, min };

// The names are matched exactly, including case. Preparation calls this, so an unknown mode is
// refused before a kernel runs.
ScatterMode readMode(const OperationContext& context) {
    // Real files always state the mode; an absent one adds.
    const std::string mode = context.stringValue("mode", "add");
    if (mode == "update") return ScatterMode::update;
    if (mode == "add") return ScatterMode::add;
    if (mode == "sub") return ScatterMode::sub;
    if (mode == "mul") return ScatterMode::mul;
    if (mode == "div") return ScatterMode::div;
    if (mode == "max") return ScatterMode::max;
    if (mode == "min") return ScatterMode::min;
    context.fail("unknown scatter mode \"" + mode + "\"");
}

// A copy of `data` with each update combined into the position `index`
// names along `axis` (index and updates have one shape). With "update",
// which of several updates to one position wins is unspecified.
at::Tensor scatterAlong(const at::Tensor& data, std::int64_t axis, const at::Tensor& index, const at::Tensor& updates,
                        ScatterMode mode) {
    // checkUpdates lets the updates have another floating-point width than the data, while
    // libtorch's scatter wants both in one type.
    const at::Tensor values = updates.to(data.scalar_type());
    // The calls below write in place, so they work on a clone and leave the input tensor as it
    // was. scatter_nd depends on this too, because its reshaped data may share memory with the
    // input.
    at::Tensor result = data.clone();
    switch (mode) {
    case ScatterMode::update:
        return result.scatter_(axis, index, values);
    case ScatterMode::add:
        // Several updates to one position add up: 5 with updates 2 and 3 becomes 10.
        return result.scatter_add_(axis, index, values);
    case ScatterMode::sub:
        return result.scatter_add_(axis, index, at::neg(values));
    case ScatterMode::mul:
        // scatter_reduce_ counts the existing value in by default, here as for max and min: 5 with
        // updates 2 and 3 gives 30 for the product and stays 5 for the maximum.
        return result.scatter_reduce_(axis, index, values, "prod");
    case ScatterMode::max:
        return result.scatter_reduce_(axis, index, values, "amax");
    case ScatterMode::min:
        return result.scatter_reduce_(axis, index, values, "amin");
    case ScatterMode::div: {
        // Dividing by several updates is dividing by their product.
        const at::Tensor divisors = at::ones_like(result).scatter_reduce_(axis, index, values, "prod");
        if (result.is_floating_point()) return at::div(result, divisors);
        // Plain division would turn integers into floating point. The "trunc" mode keeps the
        // integer type and rounds towards zero, so -7 divided by 2 gives -3.
        return at::div(result, divisors, "trunc");
    }
    }
    return result;
}

// Runs during preparation on declared types. Unknown dimensions are let through as possible
// matches, so the kernels compare the real sizes again with requireShape. Element types must be
// equal unless both are floating point.
void checkUpdates(const OperationContext& context, const MilType& data, const Shape& expected) {
    requireValueTensor(context, "updates");
    const MilType& updates = context.type("updates");
    if (updates.dataType != data.dataType && !(isFloatingPoint(updates.dataType) && isFloatingPoint(data.dataType)))
        context.fail("'updates' does not have the element type of 'data'");
    bool fits = updates.rank() == expected.size();
    for (std::size_t i = 0; fits && i < expected.size(); ++i) fits = dimensionsMayMatch(updates.shape[i], expected[i]);
    if (!fits)
        context.fail("'updates' " + describeType(updates) + " does not have the shape " + describeShape(expected));
}

void checkIndices(const OperationContext& context) {
    const MilType& indices = context.type("indices");
    if (!indices.isTensor() || !isInteger(indices.dataType)) context.fail("'indices' must be integers");
    checkValidateIndices(context);
}

// The kernels' counterpart to checkUpdates. It comes before any reshape, because a tensor of the
// wrong shape but the right number of elements would reshape without complaint and put its values
// in the wrong places.
void requireShape(const at::Tensor& tensor, const Shape& shape, const char* what) {
    if (sizesOf(tensor) != shape)
        throw ProgramError(std::string("'") + what + "' has shape " + describeShape(sizesOf(tensor)) + " instead of " +
                           describeShape(shape));
}

// Each index picks a whole slice of `data` along `axis`. The kernel flattens the index dimensions
// into one and repeats every index across its slice, which gives scatterAlong the one index per
// value it needs.
PreparedOperation prepareScatter(const OperationContext& context) {
    requireNumeric(context, "data");
    checkIndices(context);
    const MilType& data = context.type("data");
    const MilType& indices = context.type("indices");
    const auto rank = static_cast<std::int64_t>(data.rank());
    if (rank == 0) context.fail("cannot scatter into a rank-0 tensor");
    const std::int64_t axis = normalizeAxis(context.intValue("axis", 0), rank);
    // The shape of the indices takes the place of the scattered axis: data [4, 5, 6] with axis 1
    // and indices [2, 3] needs updates of shape [4, 2, 3, 6].
    Shape expected(data.shape.begin(), data.shape.begin() + axis);
    expected.insert(expected.end(), indices.shape.begin(), indices.shape.end());
    expected.insert(expected.end(), data.shape.begin() + axis + 1, data.shape.end());
    checkUpdates(context, data, expected);
    const ScatterMode mode = readMode(context);
    const int di = context.input("data");
    const int ii = context.input("indices");
    const int ui = context.input("updates");
    return singleOutput(data, [di, ii, ui, axis, mode](const KernelInputs& in) {
        const at::Tensor& data = in[di];
        const Shape dataShape = sizesOf(data);
        const at::Tensor indices = checkedIndices(in[ii], data.size(axis)).reshape({-1});
        Shape updateShape(dataShape.begin(), dataShape.begin() + axis);
        const Shape indexShape = sizesOf(in[ii]);
        updateShape.insert(updateShape.end(), indexShape.begin(), indexShape.end());
        updateShape.insert(updateShape.end(), dataShape.begin() + axis + 1, dataShape.end());
        requireShape(in[ui], updateShape, "updates");
        // In the same example the 6 indices turn the updates into [4, 6, 6]. A rank-0 index counts
        // as one, so its updates regain the missing axis as a 1.
        Shape flatShape = dataShape;
        flatShape[static_cast<std::size_t>(axis)] = indices.numel();
        const at::Tensor updates = in[ui].reshape(flatShape);
        std::vector<std::int64_t> view(dataShape.size(), 1);
        view[static_cast<std::size_t>(axis)] = indices.numel();
        // The index list is shaped [1, 6, 1] in the example and then expanded to [4, 6, 6]. The
        // expansion repeats the indices without allocating memory for them, which is fine because
        // they are only read.
        return std::vector{scatterAlong(data, axis, indices.reshape(view).expand(flatShape), updates, mode)};
    });
}

// Here the indices already have one entry per update, so nothing is reshaped. An entry replaces
// only the coordinate on `axis`; the others are its own position, so on the other axes libtorch
// requires the indices to be no larger than the data.
PreparedOperation prepareScatterAlongAxis(const OperationContext& context) {
    requireNumeric(context, "data");
    checkIndices(context);
    const MilType& data = context.type("data");
    const MilType& indices = context.type("indices");
    const auto rank = static_cast<std::int64_t>(data.rank());
    if (rank == 0 || indices.rank() != data.rank()) context.fail("'indices' must have the rank of 'data'");
    const std::int64_t axis = normalizeAxis(context.intValue("axis", 0), rank);
    checkUpdates(context, data, indices.shape);
    const ScatterMode mode = readMode(context);
    const int di = context.input("data");
    const int ii = context.input("indices");
    const int ui = context.input("updates");
    return singleOutput(data, [di, ii, ui, axis, mode](const KernelInputs& in) {
        requireShape(in[ui], sizesOf(in[ii]), "updates");
        const at::Tensor index = checkedIndices(in[ii], in[di].size(axis));
        return std::vector{scatterAlong(in[di], axis, index, in[ui], mode)};
    });
}

// The last dimension of `indices` holds tuples that address the first `depth` dimensions of
// `data`. The kernel folds those dimensions into one, turns each tuple into a single position
// there, scatters along axis 0 and restores the shape at the end.
PreparedOperation prepareScatterNd(const OperationContext& context) {
    requireNumeric(context, "data");
    checkIndices(context);
    const MilType& data = context.type("data");
    const MilType& indices = context.type("indices");
    if (indices.rank() == 0) context.fail("'indices' must have rank 1 or more");
    const std::int64_t depth = indices.shape.back();
    // The length of the tuples decides how many dimensions of `data` they use up, so the shape of
    // the updates cannot be checked without it.
    if (depth == unknownDimension || depth < 1 || depth > static_cast<std::int64_t>(data.rank()))
        context.fail("the last dimension of 'indices' must be known and at most the rank of 'data'");
    Shape expected(indices.shape.begin(), indices.shape.end() - 1);
    // One slice of the remaining dimensions per tuple: indices [5, 2] into data [3, 4, 6] need
    // updates of shape [5, 6]. When the tuples cover all dimensions, each update is a single
    // value.
    expected.insert(expected.end(), data.shape.begin() + depth, data.shape.end());
    checkUpdates(context, data, expected);
    const ScatterMode mode = readMode(context);
    const int di = context.input("data");
    const int ii = context.input("indices");
    const int ui = context.input("updates");
    return singleOutput(data, [di, ii, ui, depth, mode](const KernelInputs& in) {
        const at::Tensor& data = in[di];
        const Shape dataShape = sizesOf(data);
        const Shape indexShape = sizesOf(in[ii]);
        const auto d = static_cast<std::size_t>(depth);
        Shape updateShape(indexShape.begin(), indexShape.end() - 1);
        updateShape.insert(updateShape.end(), dataShape.begin() + depth, dataShape.end());
        requireShape(in[ui], updateShape, "updates");
        // Index tuples become row-major positions in data's leading dims.
        const at::Tensor indices = in[ii].to(at::kLong).reshape({-1, depth});
        at::Tensor linear = at::zeros({indices.size(0)}, at::TensorOptions().dtype(at::kLong));
        std::int64_t block = 1;
        for (std::size_t k = 0; k < d; ++k) {
            // For data [3, 4, 6] the tuple (2, 1) becomes 2 * 4 + 1 = 9 of the 12 positions. Every
            // column is checked against its own dimension before it is folded in; afterwards (0,
            // 5) would look like the valid position of (1, 1).
            linear = at::add(at::mul(linear, dataShape[k]),
                             checkedIndices(indices.select(1, static_cast<std::int64_t>(k)), dataShape[k]));
            block *= dataShape[k];
        }
        Shape flatData{block};
        flatData.insert(flatData.end(), dataShape.begin() + depth, dataShape.end());
        Shape flatUpdates{indices.size(0)};
        flatUpdates.insert(flatUpdates.end(), dataShape.begin() + depth, dataShape.end());
        // One index per tuple, shaped [5, 1] in the example above and expanded over the 6 values
        // of its slice.
        std::vector<std::int64_t> view(flatUpdates.size(), 1);
        view[0] = indices.size(0);
        const at::Tensor result = scatterAlong(data.reshape(flatData), 0, linear.reshape(view).expand(flatUpdates),
                                               in[ui].reshape(flatUpdates), mode);
        return std::vector{result.reshape(dataShape)};
    });
}

} // namespace

// scatter_nd takes no axis, since its index tuples always address the leading dimensions.
std::vector<OperationDefinition> scatterOperations() {
    return {
        {"scatter", 15, {{"data"}, {"indices"}, {"updates"}, {"axis"}, {"mode"}, {"validate_indices"}}, prepareScatter},
        {"scatter_along_axis",
         15,
         {{"data"}, {"indices"}, {"updates"}, {"axis"}, {"mode"}, {"validate_indices"}},
         prepareScatterAlongAxis},
        {"scatter_nd", 15, {{"data"}, {"indices"}, {"updates"}, {"mode"}, {"validate_indices"}}, prepareScatterNd},
    };
}

} // namespace platform::coreml::program
