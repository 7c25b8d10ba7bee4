// reshape, transpose, expand_dims, squeeze, concat, split, flatten2d,
// reshape_like, the space/depth rearrangements, sliding_windows, reverse and
// reverse_sequence.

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
    // An example with x of shape [2, 3, 4] and request [0, -1]: from ios17 on, the 0 pairs with
    // dimension 1 and gives 3, then the -1 becomes 24 / 3 = 8, so the result is [3, 8]. Before
    // ios17 the same request fails, because two entries cannot pair with three dimensions position
    // by position.
    const auto rank = static_cast<std::int64_t>(x.size());
    const auto count = static_cast<std::int64_t>(request.size());
    Shape result(request.size());
    // Position of the -1 entry, or negative while none has been seen. Its slot in the result stays
    // unset until the other entries have been multiplied together.
    int inferred = -1;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t value = request[static_cast<std::size_t>(i)];
        if (value == 0) {
            if (opset < 17) {
                if (count != rank) throw ProgramError("a 0 in 'shape' needs as many entries as 'x' has dimensions");
                result[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i)];
            } else {
                // Right alignment shifts the index by the difference in rank. With four entries
                // and rank 3, entry 0 gets partner -1 and becomes 1, while entry 3 gets partner 2,
                // the last dimension.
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
        // The inferred slot holds no size yet, so multiplying it in would spoil the product.
        if (static_cast<int>(i) == inferred) continue;
        if (result[i] == unknownDimension) {
            // The product goes on over the remaining entries, so an overflow among the known ones
            // is still reported. The product itself is used only if allKnown stays true.
            allKnown = false;
        } else if (__builtin_mul_overflow(known, result[i], &known)) {
            throw ProgramError("'shape' is too large");
        }
    }
    if (inferred >= 0) {
        if (!total || !allKnown) {
            result[static_cast<std::size_t>(inferred)] = unknownDimension;
        } else {
            // A zero product can come only from a 0 entry that copied an empty dimension. Nothing
            // can then be inferred for the -1, and testing for it first also keeps the modulo from
            // dividing by zero.
            if (known == 0 || *total % known != 0)
                throw ProgramError("cannot reshape " + describeShape(x) + " into " + describeShape(request));
            result[static_cast<std::size_t>(inferred)] = *total / known;
        }
    } else if (total && allKnown && *total != known) {
        // Element counts are compared only when both sides are fully known. Otherwise the check
        // waits for the run, where the kernel calls this function again with the real sizes.
        throw ProgramError("cannot reshape " + describeShape(x) + " into " + describeShape(request));
    }
    return result;
}

// A constant shape is resolved here, so a bad request already fails during preparation. A computed
// shape gives away only its length, and the work moves into the kernel.
PreparedOperation prepareReshape(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const MilType& shapeType = context.type("shape");
    if (shapeType.rank() != 1 || !isInteger(shapeType.dataType)) context.fail("'shape' must be a list of integers");
    const int opset = context.opset();
    const int xi = context.input("x");
    if (const auto request = context.intListIfConstant("shape")) {
        const Shape target = reshapeTarget(x.shape, *request, opset);
        // The kernel resolves the request again instead of reusing the target, since x may have
        // had unknown dimensions during preparation. The request is copied into the lambda because
        // the kernel is called after this function has returned.
        return singleOutput(tensorType(x.dataType, target), [xi, request = *request, opset](const KernelInputs& in) {
            return std::vector{in[xi].reshape(reshapeTarget(sizesOf(in[xi]), request, opset))};
        });
    }
    // The length of the shape list is the rank of the output, and the output type cannot be built
    // without a rank.
    if (shapeType.shape[0] == unknownDimension) context.fail("'shape' must have a known length");
    const int si = context.input("shape");
    // The rank is fixed by the length of the list, but each dimension stays unknown until the
    // kernel reads the values.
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
    // This has to hold before the output is built, because the output gets one dimension per entry
    // of perm.
    if (static_cast<std::int64_t>(listed->size()) != rank) context.fail("'perm' must list every axis once");
    const std::vector<std::int64_t> perm = normalizeAxes(*listed, rank);
    Shape output;
    // Entry i of perm names the input axis that becomes output axis i. For x of shape [2, 3, 4],
    // perm [2, 0, 1] gives [4, 2, 3], which is the convention permute follows in the kernel.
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
    // The axes are positions in the output, so negative ones count back from the enlarged rank and
    // not from the rank of x.
    const auto outputRank = static_cast<std::int64_t>(x.rank() + listed->size());
    std::vector<std::int64_t> axes = normalizeAxes(*listed, outputRank);
    // Ascending order makes each insertion land at its final position. For x of shape [3, 4] and
    // axes [0, 2], the steps are [1, 3, 4] and then [1, 3, 1, 4]. With axes [0, 3] in descending
    // order, the 3 would be past the end of a rank-2 shape.
    std::sort(axes.begin(), axes.end());
    Shape output = x.shape;
    for (const std::int64_t axis : axes) output.insert(output.begin() + axis, 1);
    const int xi = context.input("x");
    return singleOutput(tensorType(x.dataType, output), [xi, axes](const KernelInputs& in) {
        at::Tensor result = in[xi];
        // The unsqueeze calls repeat the insertions made on the declared shape, in the same sorted
        // order, so both arrive at the same layout.
        for (const std::int64_t axis : axes) result = result.unsqueeze(axis);
        return std::vector{result};
    });
}

PreparedOperation prepareSqueeze(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const auto rank = static_cast<std::int64_t>(x.rank());
    // Left without a value when 'axes' is not given, which makes every size-1 dimension a
    // candidate. An empty list is different: it names no axis, so nothing is removed.
    std::optional<std::vector<std::int64_t>> axes;
    if (const auto listed = context.intList("axes")) axes = normalizeAxes(*listed, rank);
    // Only size-1 dimensions go; others named in 'axes' stay.
    auto removes = [axes](const Shape& shape, std::size_t i) {
        const bool named = !axes || std::find(axes->begin(), axes->end(), static_cast<std::int64_t>(i)) != axes->end();
        return named && shape[i] == 1;
    };
    // Turns false when a named dimension is unknown, since whether it is 1, and with it the output
    // rank, can then not be told. An unknown dimension that is not named does no harm, as it stays
    // either way.
    bool decided = true;
    Shape output;
    for (std::size_t i = 0; i < x.shape.size(); ++i) {
        const bool named = !axes || std::find(axes->begin(), axes->end(), static_cast<std::int64_t>(i)) != axes->end();
        if (named && x.shape[i] == unknownDimension) decided = false;
        if (!removes(x.shape, i)) output.push_back(x.shape[i]);
    }
    const int xi = context.input("x");
    // The rule is applied again to the real sizes. For a tensor of shape [1, 3, 1] with axes [0,
    // 1], axis 0 goes and axis 1 stays because its size is 3, which leaves [3, 1].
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
    // Starts as the shape of the first value and is refined by each further one. Away from the
    // joined axis, a dimension unknown in one value is filled in from another: [?, 3] and [2, 3]
    // joined on axis 1 give [2, 6].
    Shape output = first.shape;
    for (std::size_t v = 1; v < values.size(); ++v) {
        const MilType& value = values[v];
        if (value.dataType != first.dataType || value.rank() != first.rank())
            context.fail("'values' differ in element type or rank");
        for (std::size_t i = 0; i < first.shape.size(); ++i) {
            // Plain concatenation lets the sizes along the axis differ. Interleaving takes one
            // slice from each value in turn, so there the axis has to match as well.
            if (static_cast<std::int64_t>(i) == axis && !interleave) continue;
            if (!dimensionsMayMatch(value.shape[i], output[i])) context.fail("'values' differ in shape");
            if (output[i] == unknownDimension) output[i] = value.shape[i];
        }
        if (!interleave) {
            std::int64_t& total = output[static_cast<std::size_t>(axis)];
            const std::int64_t add = value.shape[static_cast<std::size_t>(axis)];
            // One unknown size makes the sum unknown, and it stays unknown for the values that
            // follow.
            total = (total == unknownDimension || add == unknownDimension) ? unknownDimension : total + add;
        }
    }
    // Interleaving leaves the axis at the common size during the loop, so it is multiplied once
    // here by the number of values. An unknown size must not be multiplied, or it would no longer
    // be recognized as unknown.
    if (interleave && output[static_cast<std::size_t>(axis)] != unknownDimension)
        output[static_cast<std::size_t>(axis)] *= static_cast<std::int64_t>(values.size());
    const auto [first_, count] = context.inputs("values");
    // Plain copies of the structured bindings, which a lambda cannot capture directly before
    // C++20.
    const int start = first_;
    const int n = count;
    return singleOutput(tensorType(first.dataType, output), [start, n, axis, interleave](const KernelInputs& in) {
        const std::vector<at::Tensor> tensors(in.range(start, n).begin(), in.range(start, n).end());
        if (!interleave) return std::vector{at::cat(tensors, axis)};
        // Stacking right behind the axis puts matching slices next to each other, and flattening
        // merges the two dimensions. Values a and b of size 2 along the axis come out as a0, b0,
        // a1, b1.
        return std::vector{at::stack(tensors, axis + 1).flatten(axis, axis + 1)};
    });
}

PreparedOperation prepareSplit(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const std::int64_t axis = normalizeAxis(context.intValue("axis"), static_cast<std::int64_t>(x.rank()));
    const std::int64_t dim = x.shape[static_cast<std::size_t>(axis)];
    const auto outputs = static_cast<std::int64_t>(context.declaredOutputs().size());
    // Stays empty when 'num_splits' is used on an axis of unknown size. The output types then
    // leave that axis unknown and the kernel works out the sizes.
    std::vector<std::int64_t> sizes;
    std::int64_t parts = 0;
    // 'split_sizes' wins when both arguments are given; 'num_splits' is then not looked at.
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
            // The parts are equal, so an axis of 6 with 3 splits gives sizes 2, 2, 2.
            sizes.assign(static_cast<std::size_t>(parts), dim / parts);
        }
    } else {
        context.fail("needs 'num_splits' or 'split_sizes'");
    }
    // The kernel returns one tensor per part, so the number of parts has to agree with the outputs
    // the program declares.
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
                    // The division could not be tested during preparation when the axis was
                    // unknown, so it is tested here on the real size.
                    if (dim % parts != 0) throw ProgramError("'num_splits' does not divide the axis");
                    actual.assign(static_cast<std::size_t>(parts), dim / parts);
                }
                // If 'split_sizes' met an axis of unknown size, their sum has not been compared
                // with anything yet. split_with_sizes raises an error itself when the sizes do not
                // add up to the axis.
                return at::split_with_sizes(in[xi], actual, axis);
            }};
}

std::int64_t productOf(const Shape& shape, std::size_t from, std::size_t to) {
    // An empty range yields 1, which flatten2d relies on when its axis is 0 or equal to the rank.
    std::int64_t product = 1;
    for (std::size_t i = from; i < to; ++i) {
        if (shape[i] == unknownDimension) return unknownDimension;
        product *= shape[i];
    }
    return product;
}

PreparedOperation prepareFlatten2d(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const auto rank = static_cast<std::int64_t>(x.rank());
    std::int64_t axis = context.intValue("axis", 1);
    // Unlike an ordinary axis, this one marks a cut between dimensions, so the rank itself is
    // allowed. That is why the range is checked here by hand.
    if (axis < -rank || axis > rank) context.fail("'axis' is out of range for rank " + std::to_string(rank));
    if (axis < 0) axis += rank;
    const auto split = static_cast<std::size_t>(axis);
    // Dimensions before the cut form the rows and the others the columns. For [2, 3, 4], axis 1
    // gives [2, 12], axis -1 gives [6, 4], axis 0 gives [1, 24] and axis 3 gives [24, 1].
    const Shape output{productOf(x.shape, 0, split), productOf(x.shape, split, x.rank())};
    const int xi = context.input("x");
    return singleOutput(tensorType(x.dataType, output), [xi, split](const KernelInputs& in) {
        const Shape shape = sizesOf(in[xi]);
        return std::vector{in[xi].reshape({productOf(shape, 0, split), productOf(shape, split, shape.size())})};
    });
}

// The shape is pieced together from dimension ranges of reference tensors.
PreparedOperation prepareReshapeLike(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const std::vector<MilType> references = context.types("ref_tensors");
    const std::vector<const at::Tensor*> begins = context.constants("begins");
    const std::vector<const at::Tensor*> ends = context.constants("ends");
    const std::vector<const at::Tensor*> endMasks = context.constants("end_masks");
    // Entry i of each list describes reference i, and the loop below indexes all of them together.
    if (begins.size() != references.size() || ends.size() != references.size() || endMasks.size() != references.size())
        context.fail("'begins', 'ends' and 'end_masks' need one value per reference tensor");
    // A half-open range of dimensions within one reference tensor. It is resolved once during
    // preparation and holds no negative positions, so the kernel can use it directly as indices.
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    std::vector<Range> ranges;
    for (std::size_t i = 0; i < references.size(); ++i) {
        const std::vector<const at::Tensor*> parts{begins[i], ends[i], endMasks[i]};
        // The null test has to come first, since numel is called through the pointer. Exactly one
        // element is required because item() reads a single value.
        for (const at::Tensor* part : parts)
            if (part == nullptr || part->numel() != 1)
                context.fail("'begins', 'ends' and 'end_masks' must be constants");
        if (endMasks[i]->scalar_type() != at::kBool || begins[i]->is_floating_point() || ends[i]->is_floating_point())
            context.fail("'begins' and 'ends' take integers and 'end_masks' bools");
        const auto rank = static_cast<std::int64_t>(references[i].rank());
        std::int64_t begin = begins[i]->item<std::int64_t>();
        // A set mask replaces the given end by the rank, so the range runs through the last
        // dimension. Without the mask, an end of 0 means position 0 and not the end of the shape.
        std::int64_t end = endMasks[i]->item<bool>() ? rank : ends[i]->item<std::int64_t>();
        if (begin < 0) begin += rank;
        if (end < 0) end += rank;
        // This is tested after negative positions have been shifted by the rank. An empty range
        // with begin equal to end is accepted and adds no dimensions.
        if (begin < 0 || end > rank || begin > end)
            context.fail("dimension range " + std::to_string(begin) + "..." + std::to_string(end) +
                         " does not fit reference tensor " + std::to_string(i + 1));
        ranges.push_back({static_cast<std::size_t>(begin), static_cast<std::size_t>(end)});
    }
    // The ranges are joined in the order of the references. Dimensions 0...2 of [2, 3, 4] followed
    // by 1...2 of [5, 6] give [2, 3, 6], so x needs 36 elements.
    Shape output;
    for (std::size_t i = 0; i < references.size(); ++i)
        output.insert(output.end(), references[i].shape.begin() + static_cast<std::ptrdiff_t>(ranges[i].begin),
                      references[i].shape.begin() + static_cast<std::ptrdiff_t>(ranges[i].end));
    const auto total = elementCount(x.shape);
    const auto wanted = elementCount(output);
    // With an unknown dimension on either side the counts cannot be compared yet; the kernel
    // repeats the test with real sizes.
    if (total && wanted && *total != *wanted)
        context.fail("cannot reshape " + describeType(x) + " into " + describeShape(output));
    const int xi = context.input("x");
    const auto [first, count] = context.inputs("ref_tensors");
    return singleOutput(tensorType(x.dataType, output), [xi, first = first, ranges](const KernelInputs& in) {
        Shape shape;
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            // The references occupy consecutive inputs starting at first. Only their sizes are
            // read, not their values.
            const at::Tensor& reference = in[first + static_cast<int>(i)];
            for (std::size_t d = ranges[i].begin; d < ranges[i].end; ++d)
                shape.push_back(reference.size(static_cast<std::int64_t>(d)));
        }
        if (elementCount(shape) != in[xi].numel())
            throw ProgramError("cannot reshape " + describeShape(sizesOf(in[xi])) + " into " + describeShape(shape));
        return std::vector{in[xi].reshape(shape)};
    });
}

// Two ways of ordering the channels, each with its inverse. The depth/space pair keeps the
// position within a block in the outer part of the channel index, the pixel pair in the inner
// part. With factor 2 and 8 channels, channel 5 is block row 1, column 0 of output channel 1 for
// depthToSpace, but row 0, column 1 of output channel 1 for pixelShuffle.
enum class Rearrangement { depthToSpace, spaceToDepth, pixelShuffle, pixelUnshuffle };

// Moves values between channels and space in blocks of `factor`.
at::Tensor rearrange(const at::Tensor& x, Rearrangement kind, std::int64_t factor) {
    // Needs a rank-4 tensor whose sizes divide by the factor, which prepareRearrangement and its
    // kernel check before calling.
    const std::int64_t n = x.size(0), c = x.size(1), h = x.size(2), w = x.size(3);
    switch (kind) {
    case Rearrangement::depthToSpace:
        // Channel (i * factor + j) * C' + c goes to row h * factor + i,
        // column w * factor + j.
        return x.reshape({n, factor, factor, c / (factor * factor), h, w})
            .permute({0, 3, 4, 1, 5, 2})
            .reshape({n, c / (factor * factor), h * factor, w * factor});
    case Rearrangement::spaceToDepth:
        // The inverse of depthToSpace. Height and width are each cut into blocks, and both offsets
        // within a block move in front of the channels, so the value at offset (i, j) of channel c
        // ends in channel (i * factor + j) * C + c, where C is the number of input channels.
        return x.reshape({n, c, h / factor, factor, w / factor, factor})
            .permute({0, 3, 5, 1, 2, 4})
            .reshape({n, c * factor * factor, h / factor, w / factor});
    case Rearrangement::pixelShuffle:
        return at::pixel_shuffle(x, factor);
    case Rearrangement::pixelUnshuffle:
        return at::pixel_unshuffle(x, factor);
    }
    // Reached only for a value outside the enumerators; it gives the function a result on every
    // path.
    return x;
}

PreparedOperation prepareRearrangement(const OperationContext& context, Rearrangement kind, const char* factorName) {
    requireFloatingPoint(context, "x");
    requireRank(context, "x", 4, 4);
    const MilType& x = context.type("x");
    const std::int64_t factor = context.intValue(factorName);
    if (factor < 1) context.fail(std::string("'") + factorName + "' must be positive");
    // Picks the direction for both the divisibility checks and the output shape: channels shrink
    // as space grows, and the other way round.
    const bool toSpace = kind == Rearrangement::depthToSpace || kind == Rearrangement::pixelShuffle;
    // An unknown size passes for now, and the kernel tests the real one.
    auto divides = [](std::int64_t size, std::int64_t by) { return size == unknownDimension || size % by == 0; };
    auto scaled = [](std::int64_t size, std::int64_t by, bool up) {
        if (size == unknownDimension) return unknownDimension;
        return up ? size * by : size / by;
    };
    const std::int64_t block = factor * factor;
    if (toSpace ? !divides(x.shape[1], block) : !(divides(x.shape[2], factor) && divides(x.shape[3], factor)))
        context.fail(describeType(x) + " does not divide into blocks of " + std::to_string(factor));
    // Channels change by the square of the factor, because a block spans two axes, while height
    // and width change by the factor itself. With factor 2, [1, 8, 2, 3] becomes [1, 2, 4, 6]
    // going to space, and the opposite direction restores it.
    const Shape output{x.shape[0], scaled(x.shape[1], block, !toSpace), scaled(x.shape[2], factor, toSpace),
                       scaled(x.shape[3], factor, toSpace)};
    const int xi = context.input("x");
    return singleOutput(tensorType(x.dataType, output), [xi, kind, factor, toSpace](const KernelInputs& in) {
        const at::Tensor& x = in[xi];
        const bool fits =
            toSpace ? x.size(1) % (factor * factor) == 0 : x.size(2) % factor == 0 && x.size(3) % factor == 0;
        if (!fits) throw ProgramError("the input does not divide into blocks of " + std::to_string(factor));
        return std::vector{rearrange(x, kind, factor)};
    });
}

// Builds the table entry for one rearrangement. The lambda keeps factorName as a bare pointer, so
// the string must outlive the definition, as the literals passed in shapeOperations do.
OperationDefinition rearrangement(std::string_view name, int since, Rearrangement kind, const char* factorName) {
    return {name, since, {{"x"}, {factorName}}, [kind, factorName](const OperationContext& context) {
                return prepareRearrangement(context, kind, factorName);
            }};
}

PreparedOperation prepareSlidingWindows(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const auto rank = static_cast<std::int64_t>(x.rank());
    if (rank == 0) context.fail("cannot take windows of a rank-0 tensor");
    const std::int64_t axis = normalizeAxis(context.intValue("axis"), rank);
    const std::int64_t size = context.intValue("size");
    const std::int64_t stride = context.intValue("stride", 1);
    if (size < 1 || stride < 1) context.fail("'size' and 'stride' must be positive");
    const std::int64_t dim = x.shape[static_cast<std::size_t>(axis)];
    if (dim != unknownDimension && dim < size)
        context.fail("windows of " + std::to_string(size) + " do not fit a dimension of " + std::to_string(dim));
    Shape output = x.shape;
    // Counts only windows that fit completely, so leftover elements at the end are dropped. A
    // dimension of 6 with size 3 and stride 2 gives 3 / 2 + 1 = 2 windows, starting at 0 and 2,
    // and the last element is in neither.
    output[static_cast<std::size_t>(axis)] = dim == unknownDimension ? unknownDimension : (dim - size) / stride + 1;
    // The window contents become a new dimension right behind the window index, which raises the
    // rank by one.
    output.insert(output.begin() + axis + 1, size);
    const int xi = context.input("x");
    return singleOutput(tensorType(x.dataType, output), [xi, axis, size, stride](const KernelInputs& in) {
        if (in[xi].size(axis) < size)
            throw ProgramError("windows of " + std::to_string(size) + " do not fit a dimension of " +
                               std::to_string(in[xi].size(axis)));
        // unfold puts the window contents in the last dimension, so they are moved to axis + 1 to
        // agree with the declared shape. Overlapping windows share memory in the unfolded view;
        // contiguous() lays the result out in memory of its own when the view is not already
        // contiguous.
        return std::vector{in[xi].unfold(axis, size, stride).movedim(-1, axis + 1).contiguous()};
    });
}

PreparedOperation prepareReverse(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const auto rank = static_cast<std::int64_t>(x.rank());
    std::vector<std::int64_t> axes;
    // Leaving 'axes' out reverses every axis, while an empty list reverses none.
    if (const auto listed = context.intList("axes")) {
        axes = normalizeAxes(*listed, rank);
    } else {
        for (std::int64_t axis = 0; axis < rank; ++axis) axes.push_back(axis);
    }
    const int xi = context.input("x");
    return singleOutput(x, [xi, axes](const KernelInputs& in) {
        // With nothing to reverse, the input tensor itself is returned and not a copy.
        if (axes.empty()) return std::vector{in[xi]};
        return std::vector{at::flip(in[xi], axes)};
    });
}

// For each batch entry b, the first lengths[b] elements along the sequence
// axis are reversed; the rest stay.
PreparedOperation prepareReverseSequence(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const auto rank = static_cast<std::int64_t>(x.rank());
    if (rank < 2) context.fail("'x' must have rank 2 or more");
    const std::int64_t sequenceAxis = normalizeAxis(context.intValue("seq_axis", 0), rank);
    const std::int64_t batchAxis = normalizeAxis(context.intValue("batch_axis", 0), rank);
    // Both arguments default to 0, so a program has to give at least one of them to get past this
    // check.
    if (sequenceAxis == batchAxis) context.fail("'seq_axis' and 'batch_axis' must differ");
    const MilType& lengths = context.type("lengths");
    if (!lengths.isTensor() || !isInteger(lengths.dataType) || lengths.rank() != 1 ||
        !dimensionsMayMatch(lengths.shape[0], x.shape[static_cast<std::size_t>(batchAxis)]))
        context.fail("'lengths' needs one integer per batch entry");
    const int xi = context.input("x");
    const int li = context.input("lengths");
    return singleOutput(x, [xi, li, sequenceAxis, batchAxis](const KernelInputs& in) {
        const at::Tensor& x = in[xi];
        const std::int64_t steps = x.size(sequenceAxis);
        const std::int64_t batch = x.size(batchAxis);
        // Shaped as a column of [batch, 1], so that comparing it with the [1, steps] row of
        // positions broadcasts to one row per batch entry.
        const at::Tensor lengths = in[li].to(at::kLong).reshape({-1, 1});
        if (lengths.size(0) != batch) throw ProgramError("'lengths' needs one value per batch entry");
        // The range check keeps the indices for gather within the axis: a length above steps would
        // produce an index past its end. An empty batch is skipped because min and max have no
        // result for an empty tensor.
        if (batch > 0 && (lengths.min().item<std::int64_t>() < 0 || lengths.max().item<std::int64_t>() > steps))
            throw ProgramError("a sequence length is outside 0..." + std::to_string(steps));
        const at::Tensor t = at::arange(steps, at::TensorOptions().dtype(at::kLong)).reshape({1, -1});
        // Each entry is the position to read from. With length 3 and 5 steps, the row is 2, 1, 0,
        // 3, 4. A length of 0 or 1 leaves the row in its original order.
        at::Tensor source = at::where(at::lt(t, lengths), at::sub(at::sub(lengths, 1), t), t); // [batch, steps]
        // The reshape below keeps the element order, so the axis that comes first in x must also
        // come first here. Without the transpose, the indices of different batch entries would be
        // mixed up.
        if (batchAxis > sequenceAxis) source = source.t();
        std::vector<std::int64_t> view(static_cast<std::size_t>(x.dim()), 1);
        view[static_cast<std::size_t>(batchAxis)] = batch;
        view[static_cast<std::size_t>(sequenceAxis)] = steps;
        // gather needs an index for every element of x. The indices have size 1 on the other axes,
        // so expand repeats them there without copying.
        return std::vector{at::gather(x, sequenceAxis, source.reshape(view).expand(x.sizes()))};
    });
}

} // namespace

// The argument names listed here have to agree with the strings the prepare functions look up. The
// four rearrangements go through a helper because they share one prepare function and differ only
// in their kind and in the name of the factor.
std::vector<OperationDefinition> shapeOperations() {
    return {
        {"reshape", 15, {{"x"}, {"shape"}}, prepareReshape},
        {"transpose", 15, {{"x"}, {"perm"}}, prepareTranspose},
        {"expand_dims", 15, {{"x"}, {"axes"}}, prepareExpandDims},
        {"squeeze", 15, {{"x"}, {"axes"}}, prepareSqueeze},
        {"concat", 15, {variadic("values"), {"axis"}, {"interleave"}}, prepareConcat},
        {"split", 15, {{"x"}, {"axis"}, {"num_splits"}, {"split_sizes"}}, prepareSplit},
        {"flatten2d", 15, {{"x"}, {"axis"}}, prepareFlatten2d},
        {"reshape_like",
         16,
         {{"x"}, variadic("ref_tensors"), variadic("begins"), variadic("ends"), variadic("end_masks")},
         prepareReshapeLike},
        rearrangement("depth_to_space", 15, Rearrangement::depthToSpace, "block_size"),
        rearrangement("space_to_depth", 15, Rearrangement::spaceToDepth, "block_size"),
        rearrangement("pixel_shuffle", 15, Rearrangement::pixelShuffle, "upscale_factor"),
        rearrangement("pixel_unshuffle", 16, Rearrangement::pixelUnshuffle, "downscale_factor"),
        {"sliding_windows", 15, {{"x"}, {"axis"}, {"size"}, {"stride"}}, prepareSlidingWindows},
        {"reverse", 15, {{"x"}, {"axes"}}, prepareReverse},
        {"reverse_sequence", 15, {{"x"}, {"lengths"}, {"seq_axis"}, {"batch_axis"}}, prepareReverseSequence},
    };
}

} // namespace platform::coreml::program
