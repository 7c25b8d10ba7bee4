// slice_by_index, slice_by_size, slice_update, gather, gather_along_axis,
// gather_nd, select, non_zero, topk, argsort.

#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"

#include "platform/coreml/program/MilParser.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace platform::coreml::program {
namespace {

// One axis of a Python-style slice x[start:stop:step], already clamped.
struct AxisSlice {
    // First position taken, counted from the front. With length 0 it may lie outside the axis, at
    // dim or at -1, so code that uses it has to deal with empty slices first.
    std::int64_t start = 0;
    // Number of elements taken, not the end position; the last one sits at start + (length - 1) *
    // step.
    std::int64_t length = 0;
    // Negative for a backward slice; sliceAxis refuses 0.
    std::int64_t step = 1;
    // The axis is indexed rather than sliced: length is 1 and the axis disappears from the result,
    // so it counts in no output shape.
    bool squeeze = false;
};

// Turns one axis's bounds into start and length. Ordinary bounds are clamped, so an oversized
// range shrinks or becomes empty, while a squeezed index must really exist and throws otherwise.
AxisSlice sliceAxis(std::int64_t dim, std::int64_t begin, std::int64_t end, std::int64_t step, bool beginMask,
                    bool endMask, bool squeezeMask) {
    // Comes before the stride check because a squeezed axis ignores its end, stride and other
    // masks. An index of -1 on a dimension of 5 gives position 4; -6 or 5 throws.
    if (squeezeMask) {
        const std::int64_t index = begin < 0 ? begin + dim : begin;
        if (index < 0 || index >= dim)
            throw ProgramError("index " + std::to_string(begin) + " is out of range for a dimension of " +
                               std::to_string(dim));
        return {index, 1, 1, true};
    }
    if (step == 0) throw ProgramError("a slice stride cannot be 0");
    // The legal range depends on direction. Going forwards, a bound may be dim, one past the last
    // element; going backwards, it may be -1, one before the first, and starts no higher than dim
    // - 1.
    const std::int64_t low = step > 0 ? 0 : -1;
    const std::int64_t high = step > 0 ? dim : dim - 1;
    auto clampBound = [&](std::int64_t value) {
        // Negative bounds count from the end, and this happens before clamping. A backward slice
        // therefore cannot write "up to and including element 0" as end -1, which becomes dim - 1;
        // it takes the end mask, or a value below -dim.
        if (value < 0) value += dim;
        return std::clamp(value, low, high);
    };
    // A masked bound means the full extent in the direction of travel, so a backward slice begins
    // at the last element and stops at -1. These values must not go through clampBound, which
    // would read -1 as the last element.
    const std::int64_t start = beginMask ? (step > 0 ? 0 : dim - 1) : clampBound(begin);
    const std::int64_t stop = endMask ? (step > 0 ? dim : -1) : clampBound(end);
    std::int64_t length = 0;
    // Rounds up, since a partial last step still yields an element: 1 to 8 by 3 gives (7 + 2) / 3
    // = 3, for positions 1, 4 and 7. Bounds that don't advance leave the length at 0.
    if (step > 0 && stop > start) length = (stop - start + step - 1) / step;
    // The same rounding mirrored. A dimension of 5, fully masked with step -2, has start 4 and
    // stop -1, so (4 + 1 + 2 - 1) / 2 = 3, for positions 4, 2 and 0.
    if (step < 0 && start > stop) length = (start - stop - step - 1) / -step;
    return {start, length, step, false};
}

// Per-axis options of a slice, one entry per dimension of 'x'. readSliceMasks checks the four
// lengths, and slicesFor indexes them without looking again.
struct SliceMasks {
    std::vector<std::int64_t> stride;
    std::vector<bool> beginMask, endMask, squeezeMask;
};

// Resolves begin and end against a concrete shape, so no entry of `shape` may be unknownDimension.
// Used both while preparing, for the output shape, and on real tensors; it throws ProgramError
// because it has no context to fail through.
std::vector<AxisSlice> slicesFor(const Shape& shape, const std::vector<std::int64_t>& begin,
                                 const std::vector<std::int64_t>& end, const SliceMasks& masks) {
    const std::size_t rank = shape.size();
    if (begin.size() != rank || end.size() != rank)
        throw ProgramError("'begin' and 'end' need one entry per dimension of 'x'");
    std::vector<AxisSlice> slices;
    for (std::size_t i = 0; i < rank; ++i)
        slices.push_back(sliceAxis(shape[i], begin[i], end[i], masks.stride[i], masks.beginMask[i], masks.endMask[i],
                                   masks.squeezeMask[i]));
    return slices;
}

// Works in two passes: the first narrows the kept axes while the rank stays that of `x`, the
// second removes the squeezed ones. Forward slices are views, so the result can share storage with
// `x`.
at::Tensor applySlices(const at::Tensor& x, const std::vector<AxisSlice>& slices) {
    at::Tensor result = x;
    for (std::size_t axis = 0; axis < slices.size(); ++axis) {
        const AxisSlice& slice = slices[axis];
        const auto dim = static_cast<std::int64_t>(axis);
        // A whole axis needs no view of its own.
        if (slice.squeeze || (slice.step == 1 && slice.start == 0 && slice.length == result.size(dim))) continue;
        // An empty slice may carry a start outside the axis, and the end formula below would give
        // start - step + 1, so it is taken as an empty range at 0 instead.
        if (slice.length == 0) {
            result = result.narrow(dim, 0, 0);
        } else if (slice.step > 0) {
            // The end is one past the last element taken. Start 1, length 3 and step 3 end at 8,
            // which selects 1, 4 and 7.
            result = result.slice(dim, slice.start, slice.start + (slice.length - 1) * slice.step + 1, slice.step);
        } else {
            // libtorch slices only forwards; a backward slice picks its indices.
            const at::Tensor indices = at::arange(slice.start, slice.start + slice.length * slice.step, slice.step,
                                                  at::TensorOptions().dtype(at::kLong));
            result = result.index_select(dim, indices);
        }
    }
    // Goes from the last axis to the first, because select removes its axis and shifts the later
    // ones down. Forwards, squeezing axis 0 would make the stored number of axis 1 point at the
    // wrong axis.
    for (std::size_t axis = slices.size(); axis-- > 0;)
        if (slices[axis].squeeze) result = result.select(static_cast<std::int64_t>(axis), slices[axis].start);
    return result;
}

// Reads the options shared by slice_by_index and slice_update. Where the context yields no value,
// the stride is 1 and each mask is false, which is a plain x[begin:end].
SliceMasks readSliceMasks(const OperationContext& context, std::size_t rank) {
    SliceMasks masks;
    masks.stride = context.intList("stride").value_or(std::vector<std::int64_t>(rank, 1));
    masks.beginMask = context.boolList("begin_mask").value_or(std::vector<bool>(rank, false));
    masks.endMask = context.boolList("end_mask").value_or(std::vector<bool>(rank, false));
    masks.squeezeMask = context.boolList("squeeze_mask").value_or(std::vector<bool>(rank, false));
    if (masks.stride.size() != rank || masks.beginMask.size() != rank || masks.endMask.size() != rank ||
        masks.squeezeMask.size() != rank)
        context.fail("'stride' and the masks need one entry per dimension of 'x'");
    // Checks only the types of 'begin' and 'end', whose values may not exist until the prediction.
    // slicesFor checks their real lengths once they are read.
    for (const char* name : {"begin", "end"}) {
        const MilType& type = context.type(name);
        if (type.rank() != 1 || !isInteger(type.dataType) ||
            !dimensionsMayMatch(type.shape[0], static_cast<std::int64_t>(rank)))
            context.fail(std::string("'") + name + "' needs one integer per dimension of 'x'");
    }
    return masks;
}

// Infers the output shape as far as constants allow and builds a kernel that either reuses slices
// worked out here or derives them from its inputs.
PreparedOperation prepareSliceByIndex(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const std::size_t rank = x.rank();
    const SliceMasks masks = readSliceMasks(context, rank);
    Shape output;
    // Empty when the bounds are computed by the program; the kernel then reads them from its
    // inputs.
    const auto begin = context.intListIfConstant("begin");
    const auto end = context.intListIfConstant("end");
    const bool shapeKnown = std::none_of(x.shape.begin(), x.shape.end(), [](auto d) { return d == unknownDimension; });
    if (begin && end && shapeKnown) {
        // Squeezed axes are left out, as applySlices removes them. An 'x' of [4, 6] with index 1
        // squeezed on axis 0 and 2:5 on axis 1 gives [3].
        for (const AxisSlice& slice : slicesFor(x.shape, *begin, *end, masks))
            if (!slice.squeeze) output.push_back(slice.length);
    } else {
        // Without bounds and shape no length can be stated, but the rank can: the squeeze mask
        // alone decides which axes survive.
        for (std::size_t i = 0; i < rank; ++i)
            if (!masks.squeezeMask[i]) output.push_back(unknownDimension);
    }
    const int xi = context.input("x");
    const int bi = context.input("begin");
    const int ei = context.input("end");
    // Constant bounds on a known shape, as a decoder slices its state per
    // layer at every step: the slices are worked out once.
    // Bounds that do not fit fail the prediction, as they would without.
    std::vector<AxisSlice> known;
    // The slices hold positions already resolved against the declared shape, so a dimension that
    // isn't known rules them out.
    if (begin && end && shapeKnown) {
        try {
            known = slicesFor(x.shape, *begin, *end, masks);
        } catch (const ProgramError&) {
        }
    }
    return singleOutput(
        tensorType(x.dataType, output), [xi, bi, ei, masks, known, shape = x.shape](const KernelInputs& in) {
            // The stored slices are right for exactly this shape: a negative bound or a mask
            // resolves differently on another length. An empty list, which is also what a rank-0
            // 'x' gives, takes the general path below.
            if (!known.empty() && in[xi].sizes() == at::IntArrayRef(shape))
                return std::vector{applySlices(in[xi], known)};
            const auto slices = slicesFor(sizesOf(in[xi]), tensorToIntList(in[bi]), tensorToIntList(in[ei]), masks);
            return std::vector{applySlices(in[xi], slices)};
        });
}

// The slice_by_size counterpart of slicesFor. It doesn't clamp: a range that leaves the axis
// throws, so a requested size is either delivered in full or refused.
std::vector<AxisSlice> sizedSlices(const Shape& shape, const std::vector<std::int64_t>& begin,
                                   const std::vector<std::int64_t>& size) {
    if (begin.size() != shape.size() || size.size() != shape.size())
        throw ProgramError("'begin' and 'size' need one entry per dimension of 'x'");
    std::vector<AxisSlice> slices;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const std::int64_t start = begin[i] < 0 ? begin[i] + shape[i] : begin[i];
        // A size of -1 runs to the end of the axis. On a dimension of 10, begin -3 gives start 7
        // and length 3. Other negative sizes stay negative and are refused below.
        const std::int64_t length = size[i] == -1 ? shape[i] - start : size[i];
        // A start equal to the dimension is allowed and leaves room for length 0 alone. Comparing
        // with shape[i] - start avoids the sum start + length, which a huge size could overflow.
        if (start < 0 || length < 0 || start > shape[i] || length > shape[i] - start)
            throw ProgramError("slice of size " + std::to_string(size[i]) + " at " + std::to_string(begin[i]) +
                               " does not fit a dimension of " + std::to_string(shape[i]));
        slices.push_back({start, length, 1, false});
    }
    return slices;
}

// Three levels of knowledge about the output: exact when begin, size and shape are known, partly
// known from the sizes alone, otherwise just the rank.
PreparedOperation prepareSliceBySize(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const auto begin = context.intListIfConstant("begin");
    const auto size = context.intListIfConstant("size");
    Shape output(x.rank(), unknownDimension);
    const bool shapeKnown = std::none_of(x.shape.begin(), x.shape.end(), [](auto d) { return d == unknownDimension; });
    if (begin && size && shapeKnown) {
        // Constants that don't fit a known shape throw here, while preparing, rather than at the
        // first prediction.
        const auto slices = sizedSlices(x.shape, *begin, *size);
        for (std::size_t i = 0; i < slices.size(); ++i) output[i] = slices[i].length;
    } else if (size) {
        if (size->size() != x.rank()) context.fail("'size' needs one entry per dimension of 'x'");
        // A non-negative size is the output length whatever begin turns out to be, since the
        // kernel throws if it doesn't fit. A -1 depends on begin and the dimension and stays
        // unknown.
        for (std::size_t i = 0; i < size->size(); ++i)
            if ((*size)[i] >= 0) output[i] = (*size)[i];
    }
    const int xi = context.input("x");
    const int bi = context.input("begin");
    const int si = context.input("size");
    return singleOutput(tensorType(x.dataType, output), [xi, bi, si](const KernelInputs& in) {
        const auto slices = sizedSlices(sizesOf(in[xi]), tensorToIntList(in[bi]), tensorToIntList(in[si]));
        return std::vector{applySlices(in[xi], slices)};
    });
}

// Writes `update` into the selected region of `target` itself. Forward
// slices write through a view; a backward one names its positions.
void writeSlice(const at::Tensor& target, const at::Tensor& update, const std::vector<AxisSlice>& slices) {
    // `expected` is the shape the caller must supply, without squeezed axes; `full` keeps those as
    // 1 so that the update lines up with the target axis by axis.
    Shape expected;
    Shape full;
    bool forward = true;
    for (const AxisSlice& slice : slices) {
        if (!slice.squeeze) expected.push_back(slice.length);
        full.push_back(slice.length);
        // One negative step anywhere sends the whole write through index_put_. Squeezed axes have
        // step 1 and don't affect the choice.
        forward = forward && slice.step > 0;
    }
    // The shapes must be equal, with no broadcasting, and this is checked before anything is
    // written, so a mismatch leaves `target` unchanged.
    if (sizesOf(update) != expected)
        throw ProgramError("'update' has shape " + describeShape(sizesOf(update)) + " but the slice has shape " +
                           describeShape(expected));
    // Takes on the target's element type, as index_put_ does not convert. The reshape puts the
    // squeezed axes back: an update of [3] for axis 0 squeezed becomes [1, 3].
    const at::Tensor values = update.to(target.scalar_type()).reshape(full);
    if (forward) {
        // Each pass makes a view of the previous view, so the final copy_ lands in the storage of
        // `target`. An operation that copies, such as index_select, would lose the write here.
        at::Tensor region = target;
        for (std::size_t axis = 0; axis < slices.size(); ++axis) {
            const AxisSlice& slice = slices[axis];
            const auto dim = static_cast<std::int64_t>(axis);
            region = slice.length == 0 ? region.narrow(dim, 0, 0)
                                       : region.slice(dim, slice.start,
                                                      slice.start + (slice.length - 1) * slice.step + 1, slice.step);
        }
        region.copy_(values);
        return;
    }
    // One index tensor per axis; together they must broadcast to the shape `full`.
    c10::List<c10::optional<at::Tensor>> positions;
    for (std::size_t axis = 0; axis < slices.size(); ++axis) {
        const AxisSlice& slice = slices[axis];
        // Gives the positions of this axis their own dimension and 1 elsewhere, so that
        // broadcasting forms the grid of all combinations. Lengths 2 and 3 give [2, 1] and [1, 3],
        // together [2, 3]. Left flat, they would be paired element by element instead.
        std::vector<std::int64_t> view(slices.size(), 1);
        view[axis] = slice.length;
        positions.push_back(at::arange(slice.start, slice.start + slice.length * slice.step, slice.step,
                                       at::TensorOptions().dtype(at::kLong))
                                .reshape(view));
    }
    target.index_put_(positions, values);
}

// Provides two kernels with the same slicing: one returns a changed copy, the other writes into
// the tensor passed as 'x'. A change to the bounds or masks has to be made in both.
PreparedOperation prepareSliceUpdate(const OperationContext& context) {
    requireValueTensor(context, "x");
    requireValueTensor(context, "update");
    const MilType& x = context.type("x");
    const MilType& update = context.type("update");
    // Two different floating-point types are accepted because writeSlice converts the update to
    // the type of 'x'; other mixtures are refused.
    if (update.dataType != x.dataType && !(isFloatingPoint(update.dataType) && isFloatingPoint(x.dataType)))
        context.fail("'update' " + describeType(update) + " does not have the element type of 'x' " + describeType(x));
    if (update.rank() == 0) context.fail("'update' must not be rank 0");
    const SliceMasks masks = readSliceMasks(context, x.rank());
    const int xi = context.input("x");
    const int ui = context.input("update");
    const int bi = context.input("begin");
    const int ei = context.input("end");
    PreparedOperation prepared = singleOutput(x, [xi, ui, bi, ei, masks](const KernelInputs& in) {
        const auto slices = slicesFor(sizesOf(in[xi]), tensorToIntList(in[bi]), tensorToIntList(in[ei]), masks);
        // The clone keeps the caller's 'x' intact, since writeSlice modifies its target.
        at::Tensor result = in[xi].clone();
        writeSlice(result, in[ui], slices);
        return std::vector{result};
    });
    // Overwrites the input tensor itself and returns no outputs, so it suits a caller that no
    // longer needs the old value of 'x'.
    prepared.inPlaceKernel = [xi, ui, bi, ei, masks](const KernelInputs& in) {
        writeSlice(in[xi], in[ui], slicesFor(sizesOf(in[xi]), tensorToIntList(in[bi]), tensorToIntList(in[ei]), masks));
        return std::vector<at::Tensor>{};
    };
    // Names the input that the in-place kernel modifies, by its position among the kernel inputs.
    prepared.inPlaceTarget = xi;
    return prepared;
}

// Whole rows of contiguous `x` along its first axis, copied one after the
// other: a decoder looks up one embedding row per step, where an index
// conversion, libtorch's index_select and its checks cost ten times the
// copy. Nothing for other index types.
std::optional<at::Tensor> gatheredRows(const at::Tensor& x, const at::Tensor& indices, const Shape& shape) {
    // Raw pointers are stepped in memory order below, which matches the logical order just for
    // contiguous tensors. On nullopt the caller goes on to the general path.
    if (!x.is_contiguous() || x.dim() == 0 || !indices.is_contiguous() ||
        (indices.scalar_type() != at::kInt && indices.scalar_type() != at::kLong))
        return std::nullopt;
    const std::int64_t rows = x.size(0);
    const std::int64_t count = indices.numel();
    // Bytes in one row: an 'x' of [1000, 64] with 4-byte elements has 64000 / 1000 * 4 = 256. The
    // test keeps an empty first axis from dividing by zero; any index then fails the range check.
    const auto rowBytes = static_cast<std::size_t>(rows > 0 ? x.numel() / rows * x.element_size() : 0);
    // The memory starts uninitialised and the loop fills one row per index, so `shape` must be the
    // index shape followed by the row shape, as prepareGather builds it.
    at::Tensor result = at::empty(shape, x.options());
    const auto* from = static_cast<const std::byte*>(x.data_ptr());
    auto* to = static_cast<std::byte*>(result.data_ptr());
    for (std::int64_t i = 0; i < count; ++i) {
        std::int64_t index = indices.scalar_type() == at::kInt ? indices.data_ptr<std::int32_t>()[i]
                                                               : indices.data_ptr<std::int64_t>()[i];
        // Negative indices count from the end: -1 with 1000 rows reads row 999. The range check
        // comes after this and before the memcpy, which has no bounds of its own.
        if (index < 0) index += rows;
        if (index < 0 || index >= rows)
            throw ProgramError("an index is out of range for a dimension of " + std::to_string(rows));
        std::memcpy(to + static_cast<std::size_t>(i) * rowBytes, from + static_cast<std::size_t>(index) * rowBytes,
                    rowBytes);
    }
    return result;
}

// Output shape is the axes of 'x' before `axis`, the index axes after the batch ones, then the
// axes of 'x' after `axis`. An 'x' of [2, 5, 7] with axis 1, batch_dims 1 and indices [2, 3] gives
// [2, 3, 7].
PreparedOperation prepareGather(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const MilType& indices = context.type("indices");
    if (!indices.isTensor() || !isInteger(indices.dataType)) context.fail("'indices' must be integers");
    const auto rank = static_cast<std::int64_t>(x.rank());
    if (rank == 0) context.fail("cannot gather from a rank-0 tensor");
    const std::int64_t axis = normalizeAxis(context.intValue("axis", 0), rank);
    std::int64_t batchDims = 0;
    if (context.has("batch_dims")) {
        if (context.opset() < 16) context.fail("unknown argument 'batch_dims'");
        batchDims = context.intValue("batch_dims");
        // A negative batch_dims counts from the rank of 'indices', not that of 'x'.
        if (batchDims < 0) batchDims += static_cast<std::int64_t>(indices.rank());
        // batchDims may not pass `axis`: the batch axes are stripped from the front of 'x', and
        // the gathered axis has to remain in each entry.
        if (batchDims < 0 || batchDims > axis || batchDims > static_cast<std::int64_t>(indices.rank()))
            context.fail("'batch_dims' is out of range");
        for (std::int64_t i = 0; i < batchDims; ++i)
            if (!dimensionsMayMatch(x.shape[static_cast<std::size_t>(i)], indices.shape[static_cast<std::size_t>(i)]))
                context.fail("the batch dimensions of 'x' and 'indices' differ");
    }
    checkValidateIndices(context);

    Shape output(x.shape.begin(), x.shape.begin() + axis);
    output.insert(output.end(), indices.shape.begin() + batchDims, indices.shape.end());
    output.insert(output.end(), x.shape.begin() + axis + 1, x.shape.end());
    const int xi = context.input("x");
    const int ii = context.input("indices");
    return singleOutput(tensorType(x.dataType, output), [xi, ii, axis, batchDims](const KernelInputs& in) {
        const at::Tensor& x = in[xi];
        const Shape xShape = sizesOf(x);
        const Shape indexShape = sizesOf(in[ii]);
        // Rebuilt from the actual sizes, as the prepared shape may contain unknown dimensions.
        Shape shape(xShape.begin(), xShape.begin() + axis);
        shape.insert(shape.end(), indexShape.begin() + batchDims, indexShape.end());
        shape.insert(shape.end(), xShape.begin() + axis + 1, xShape.end());
        // Rows are whole contiguous blocks just when gathering along the first axis without
        // batches. This comes before checkedIndices, so gatheredRows does its own range check.
        if (batchDims == 0 && axis == 0)
            if (auto rows = gatheredRows(x, in[ii], shape)) return std::vector{*rows};
        const at::Tensor indices = checkedIndices(in[ii], x.size(axis));
        // index_select takes a flat index list, so the index axes are flattened and then restored
        // by the reshape.
        if (batchDims == 0) return std::vector{x.index_select(axis, indices.reshape({-1})).reshape(shape)};
        // Repeated at run time for dimensions unknown while preparing. Batch axes of [2, 3] and
        // [3, 2] both flatten to 6, so without this check the reshape below would quietly pair the
        // wrong entries.
        for (std::int64_t i = 0; i < batchDims; ++i)
            if (xShape[static_cast<std::size_t>(i)] != indexShape[static_cast<std::size_t>(i)])
                throw ProgramError("the batch dimensions of 'x' and 'indices' differ");
        // Merges the batch axes into one so that a single loop covers any number of them;
        // batchDims is at least 1 here.
        const at::Tensor batchedX = x.flatten(0, batchDims - 1);
        const at::Tensor batchedIndices = indices.reshape({batchedX.size(0), -1});
        std::vector<at::Tensor> parts;
        // batchedX[b] has lost the batch axes, so the gathered axis moves down by batchDims. For
        // 'x' [2, 5, 7] with axis 1 and one batch axis, each entry is [5, 7] and is read along
        // axis 0.
        for (std::int64_t b = 0; b < batchedX.size(0); ++b)
            parts.push_back(batchedX[b].index_select(axis - batchDims, batchedIndices[b]));
        return std::vector{at::stack(parts).reshape(shape)};
    });
}

// Unlike gather, each output element has its own index: for axis 0 of a matrix, out[i][j] =
// x[indices[i][j]][j]. The output shape is therefore that of 'indices', and the ranks must agree.
PreparedOperation prepareGatherAlongAxis(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const MilType& indices = context.type("indices");
    if (!indices.isTensor() || !isInteger(indices.dataType)) context.fail("'indices' must be integers");
    if (indices.rank() != x.rank() || x.rank() == 0) context.fail("'indices' must have the rank of 'x'");
    const auto rank = static_cast<std::int64_t>(x.rank());
    const std::int64_t axis = normalizeAxis(context.intValue("axis", 0), rank);
    checkValidateIndices(context);
    const int xi = context.input("x");
    const int ii = context.input("indices");
    return singleOutput(tensorType(x.dataType, indices.shape), [xi, ii, axis](const KernelInputs& in) {
        // The indices are checked against the size of the gathered axis; the fit of the other axes
        // is left to at::gather.
        return std::vector{at::gather(in[xi], axis, checkedIndices(in[ii], in[xi].size(axis)))};
    });
}

// Each row along the last axis of 'indices' is a tuple addressing the leading non-batch axes of
// 'x'. The kernel turns the tuples into single row numbers of a flattened 'x' and selects once.
PreparedOperation prepareGatherNd(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const MilType& indices = context.type("indices");
    if (!indices.isTensor() || !isInteger(indices.dataType) || indices.rank() == 0)
        context.fail("'indices' must be integers of rank 1 or more");
    // The tuple length decides how many axes of 'x' are consumed and thus the output rank, so it
    // can't stay open until the prediction.
    const std::int64_t depth = indices.shape.back();
    if (depth == unknownDimension) context.fail("the last dimension of 'indices' must be known");
    std::int64_t batchDims = 0;
    if (context.has("batch_dims")) {
        if (context.opset() < 16) context.fail("unknown argument 'batch_dims'");
        batchDims = context.intValue("batch_dims");
    }
    checkValidateIndices(context);
    const auto rank = static_cast<std::int64_t>(x.rank());
    // batchDims stays below the index rank because the last index axis holds the tuples and can't
    // be a batch axis. Batch axes and tuple together can't use more axes than 'x' has.
    if (batchDims < 0 || batchDims >= static_cast<std::int64_t>(indices.rank()) || batchDims + depth > rank)
        context.fail("'indices' " + describeType(indices) + " does not fit 'x' " + describeType(x));
    for (std::int64_t i = 0; i < batchDims; ++i)
        if (!dimensionsMayMatch(x.shape[static_cast<std::size_t>(i)], indices.shape[static_cast<std::size_t>(i)]))
            context.fail("the batch dimensions of 'x' and 'indices' differ");
    // The tuple axis drops out and the unaddressed axes of 'x' follow: 'x' [4, 5, 6] with indices
    // [3, 2] gives [3, 6].
    Shape output(indices.shape.begin(), indices.shape.end() - 1);
    output.insert(output.end(), x.shape.begin() + batchDims + depth, x.shape.end());
    const int xi = context.input("x");
    const int ii = context.input("indices");
    return singleOutput(tensorType(x.dataType, output), [xi, ii, batchDims, depth](const KernelInputs& in) {
        const at::Tensor& x = in[xi];
        const Shape xShape = sizesOf(x);
        const Shape indexShape = sizesOf(in[ii]);
        const auto b = static_cast<std::size_t>(batchDims);
        const auto d = static_cast<std::size_t>(depth);
        for (std::size_t i = 0; i < b; ++i)
            if (xShape[i] != indexShape[i]) throw ProgramError("the batch dimensions of 'x' and 'indices' differ");
        std::int64_t batch = 1;
        for (std::size_t i = 0; i < b; ++i) batch *= xShape[i];
        // Number of positions a tuple can address inside one batch entry, and so the distance
        // between entries in the flattened 'x'.
        std::int64_t block = 1;
        for (std::size_t i = b; i < b + d; ++i) block *= xShape[i];
        const at::Tensor indices = in[ii].to(at::kLong).reshape({batch, -1, depth});
        // Row-major position of each index tuple inside its batch entry.
        at::Tensor linear = at::zeros({batch, indices.size(1)}, at::TensorOptions().dtype(at::kLong));
        // Folds in one tuple component at a time. For axes of 4 and 5, the tuple (2, 3) goes from
        // 0 to 2 and then to 2 * 5 + 3 = 13. Each component is checked against its own axis, as
        // (0, 7) would otherwise land on 7, the position of (1, 2).
        for (std::size_t k = 0; k < d; ++k) {
            const std::int64_t size = xShape[b + k];
            linear =
                at::add(at::mul(linear, size), checkedIndices(indices.select(2, static_cast<std::int64_t>(k)), size));
        }
        // Moves each batch entry to its own block; the column shape [batch, 1] broadcasts over the
        // tuples. With a block of 4, index 3 in entry 1 becomes 3 + 4 = 7.
        linear =
            at::add(linear, at::mul(at::arange(batch, at::TensorOptions().dtype(at::kLong)), block).reshape({-1, 1}));
        // Addressed axes collapse into one and the rest stay as they are, so one index_select on
        // axis 0 fetches whole trailing blocks.
        Shape flatShape{batch * block};
        flatShape.insert(flatShape.end(), xShape.begin() + static_cast<std::ptrdiff_t>(b + d), xShape.end());
        Shape outputShape(indexShape.begin(), indexShape.end() - 1);
        outputShape.insert(outputShape.end(), xShape.begin() + static_cast<std::ptrdiff_t>(b + d), xShape.end());
        return std::vector{x.reshape(flatShape).index_select(0, linear.reshape({-1})).reshape(outputShape)};
    });
}

// Picks elementwise from 'a' where 'cond' holds and from 'b' elsewhere, with all three broadcast
// together. The result has the element type of 'a'.
PreparedOperation prepareSelect(const OperationContext& context) {
    requireValueTensor(context, "a");
    requireValueTensor(context, "b");
    const MilType& cond = context.type("cond");
    const MilType& a = context.type("a");
    const MilType& b = context.type("b");
    if (!cond.isTensor() || cond.dataType == MilDataType::string) context.fail("'cond' must be a tensor");
    if (a.dataType != b.dataType && !(isFloatingPoint(a.dataType) && isFloatingPoint(b.dataType)))
        context.fail("'a' and 'b' differ in element type");
    const Shape output = broadcastShapes(broadcastShapes(cond.shape, a.shape), b.shape);
    const int ci = context.input("cond");
    const int ai = context.input("a");
    const int bi = context.input("b");
    return singleOutput(tensorType(a.dataType, output), [ci, ai, bi](const KernelInputs& in) {
        // at::where gets a boolean condition; for numeric input any nonzero value counts as true.
        const at::Tensor condition = in[ci].scalar_type() == at::kBool ? in[ci] : at::ne(in[ci], 0);
        return std::vector{at::where(condition, in[ai], in[bi].to(in[ai].scalar_type()))};
    });
}

PreparedOperation prepareTopk(const OperationContext& context) {
    requireNumeric(context, "x");
    const MilType& x = context.type("x");
    const auto rank = static_cast<std::int64_t>(x.rank());
    if (rank == 0) context.fail("cannot take the top values of a rank-0 tensor");
    const std::int64_t axis = normalizeAxis(context.intValue("axis", -1), rank);
    const std::int64_t dim = x.shape[static_cast<std::size_t>(axis)];
    std::int64_t k = context.intValue("k", 1);
    const bool ascending = context.boolValue("ascending", false);
    // These arguments are refused before opset 16 even when set to their defaults.
    for (const char* name : {"sort", "return_indices"})
        if (context.has(name) && context.opset() < 16) context.fail(std::string("unknown argument '") + name + "'");
    const bool returnIndices = context.boolValue("return_indices", true);
    (void)context.boolValue("sort", true); // results are always sorted, which satisfies either choice
    MilDataType indexType = MilDataType::int32;
    if (context.has("output_indices_dtype")) {
        if (context.opset() < 17) context.fail("unknown argument 'output_indices_dtype'");
        const std::string dtype = context.stringValue("output_indices_dtype");
        if (dtype == "uint16") {
            indexType = MilDataType::uint16;
        } else if (dtype != "int32") {
            context.fail("unsupported output_indices_dtype \"" + dtype + "\"");
        }
    }
    // From opset 17 a k of -1 asks for the whole axis; in earlier opsets it fails the next check
    // like other negatives.
    const bool all = k == -1 && context.opset() >= 17;
    if (!all && k < 0) context.fail("'k' must not be negative");
    if (!all && dim != unknownDimension && k > dim)
        context.fail("'k' is " + std::to_string(k) + " but the axis has only " + std::to_string(dim) + " values");
    Shape output = x.shape;
    // With -1 the output keeps the axis length, which may itself be unknown until the prediction.
    output[static_cast<std::size_t>(axis)] = all ? dim : k;
    std::vector<MilType> types{tensorType(x.dataType, output)};
    if (returnIndices) types.push_back(tensorType(indexType, output));
    const int xi = context.input("x");
    return {types, [xi, axis, k, all, ascending, returnIndices](const KernelInputs& in) {
                const std::int64_t count = all ? in[xi].size(axis) : k;
                // Needed where the axis length was unknown while preparing and 'k' couldn't be
                // compared with it.
                if (count > in[xi].size(axis)) throw ProgramError("'k' is larger than the axis");
                // The fourth argument asks for the largest values, hence the negation; the last
                // one asks for sorted results.
                auto [values, indices] = at::topk(in[xi], count, axis, !ascending, true);
                if (!returnIndices) return std::vector{values};
                return std::vector{values, indices};
            }};
}

// Gives one row of coordinates per nonzero element, so the row count depends on the data and stays
// unknown, while the column count is the rank of 'x'.
PreparedOperation prepareNonZero(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const int xi = context.input("x");
    return singleOutput(tensorType(MilDataType::int32, {unknownDimension, static_cast<std::int64_t>(x.rank())}),
                        [xi](const KernelInputs& in) { return std::vector{at::nonzero(in[xi])}; });
}

// Ties keep their input order, whichever the direction.
PreparedOperation prepareArgsort(const OperationContext& context) {
    requireNumeric(context, "x");
    const MilType& x = context.type("x");
    const auto rank = static_cast<std::int64_t>(x.rank());
    if (rank == 0) context.fail("cannot sort a rank-0 tensor");
    const std::int64_t axis = normalizeAxis(context.intValue("axis", -1), rank);
    const bool ascending = context.boolValue("ascending", false);
    const int xi = context.input("x");
    return singleOutput(tensorType(MilDataType::int32, x.shape), [xi, axis, ascending](const KernelInputs& in) {
        // The first argument requests a stable sort, which keeps equal values in input order.
        // Sorting [3, 1, 3] in descending order gives the indices [0, 2, 1].
        return std::vector{std::get<1>(at::sort(in[xi], true, axis, !ascending))};
    });
}

} // namespace

// Binds names and accepted arguments to the prepare functions above. Arguments such as batch_dims
// or output_indices_dtype are listed without regard to the opset; the prepare functions refuse
// them where the opset is too low.
std::vector<OperationDefinition> indexingOperations() {
    return {
        {"slice_by_index",
         15,
         {{"x"}, {"begin"}, {"end"}, {"stride"}, {"begin_mask"}, {"end_mask"}, {"squeeze_mask"}},
         prepareSliceByIndex},
        {"slice_by_size", 15, {{"x"}, {"begin"}, {"size"}}, prepareSliceBySize},
        {"slice_update",
         18,
         {{"x"}, {"update"}, {"begin"}, {"end"}, {"stride"}, {"begin_mask"}, {"end_mask"}, {"squeeze_mask"}},
         prepareSliceUpdate},
        {"gather_along_axis", 15, {{"x"}, {"indices"}, {"axis"}, {"validate_indices"}}, prepareGatherAlongAxis},
        {"gather_nd", 15, {{"x"}, {"indices"}, {"batch_dims"}, {"validate_indices"}}, prepareGatherNd},
        {"non_zero", 15, {{"x"}}, prepareNonZero},
        {"argsort", 15, {{"x"}, {"axis"}, {"ascending"}}, prepareArgsort},
        {"gather", 15, {{"x"}, {"indices"}, {"axis"}, {"batch_dims"}, {"validate_indices"}}, prepareGather},
        {"select", 15, {{"cond"}, {"a"}, {"b"}}, prepareSelect},
        {"topk",
         15,
         {{"x"}, {"k"}, {"axis"}, {"ascending"}, {"sort"}, {"return_indices"}, {"output_indices_dtype"}},
         prepareTopk},
    };
}

} // namespace platform::coreml::program
