// Operations that build or rearrange whole tensors: stack, tile, pad,
// range_1d, fill, fill_like, cumsum, one_hot, band_part, shape, identity.

#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"
#include "platform/coreml/program/WindowGeometry.h"

#include "platform/coreml/program/MilParser.h"

#include <cmath>

namespace platform::coreml::program {
namespace {

// Kernels that create new tensors capture these options, so the MIL type is resolved once while
// preparing. The dtype is the one computeType picks, which can differ from the type a value is
// stored in.
at::TensorOptions optionsFor(MilDataType type) {
    return at::TensorOptions().dtype(computeType(type));
}

// Merges the shapes of all inputs before adding the new axis: a size unknown in one tensor is
// taken from another that knows it. Inputs of (2, ?) and (?, 3) merge to (2, 3), and stacking the
// two along axis 0 gives (2, 2, 3).
PreparedOperation prepareStack(const OperationContext& context) {
    requireValueTensor(context, "values");
    const std::vector<MilType> values = context.types("values");
    const MilType& first = values.front();
    Shape shape = first.shape;
    for (const MilType& value : values) {
        if (value.dataType != first.dataType || value.rank() != first.rank())
            context.fail("'values' differ in element type or rank");
        for (std::size_t i = 0; i < shape.size(); ++i) {
            if (!dimensionsMayMatch(value.shape[i], shape[i])) context.fail("'values' differ in shape");
            if (shape[i] == unknownDimension) shape[i] = value.shape[i];
        }
    }
    // The new axis may also go behind the last dimension, hence rank + 1 positions. For rank 2
    // inputs, axis 2 is valid and appends a third dimension. The insert below needs the
    // normalized, non-negative value.
    const std::int64_t axis = normalizeAxis(context.intValue("axis"), static_cast<std::int64_t>(first.rank()) + 1);
    shape.insert(shape.begin() + axis, static_cast<std::int64_t>(values.size()));
    const auto [start, count] = context.inputs("values");
    return singleOutput(tensorType(first.dataType, shape),
                        [start = start, count = count, axis](const KernelInputs& in) {
                            const auto range = in.range(start, count);
                            return std::vector{at::stack(std::vector<at::Tensor>(range.begin(), range.end()), axis)};
                        });
}

// Shared by preparation, where constant reps are checked early, and by the kernel, where the
// values may be new. It throws ProgramError instead of using the context, which the kernel does
// not have. A count of 0 is allowed and empties the dimension.
std::vector<std::int64_t> checkedRepetitions(std::vector<std::int64_t> reps, std::size_t rank) {
    if (reps.size() != rank) throw ProgramError("'reps' needs one entry per dimension of 'x'");
    for (const std::int64_t count : reps)
        if (count < 0) throw ProgramError("'reps' must not be negative");
    return reps;
}

PreparedOperation prepareTile(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    const MilType& repsType = context.type("reps");
    if (!repsType.isTensor() || !isInteger(repsType.dataType) || repsType.rank() != 1 ||
        !dimensionsMayMatch(repsType.shape[0], static_cast<std::int64_t>(x.rank())))
        context.fail("'reps' needs one integer per dimension of 'x'");
    // A size stays unknown unless both the input size and the repetitions are known. An x of (2,
    // ?) with constant reps (3, 4) gives (6, ?).
    Shape output(x.rank(), unknownDimension);
    if (const auto reps = context.intListIfConstant("reps")) {
        const auto counts = checkedRepetitions(*reps, x.rank());
        for (std::size_t i = 0; i < output.size(); ++i)
            if (x.shape[i] != unknownDimension) output[i] = x.shape[i] * counts[i];
    }
    const int xi = context.input("x");
    const int ri = context.input("reps");
    return singleOutput(tensorType(x.dataType, output), [xi, ri](const KernelInputs& in) {
        // A rank-0 tensor has no dimension to repeat, so the input itself is returned without
        // reading reps.
        if (in[xi].dim() == 0) return std::vector{in[xi]};
        // Tensor::repeat would add leading dimensions if given more counts than x has, so the
        // check for exactly one count per dimension also keeps the declared rank true.
        return std::vector{in[xi].repeat(checkedRepetitions(tensorToIntList(in[ri]), in[xi].sizes().size()))};
    });
}

// Constant mode accepts negative pads, which crop. The other two modes refuse them, since they
// build the border by picking existing elements.
enum class PadMode { constant, reflect, replicate };

// Pads the last pads.size() / 2 dimensions; pads are before/after pairs in
// dimension order.
at::Tensor padTensor(const at::Tensor& x, const std::vector<std::int64_t>& pads, PadMode mode, double value) {
    const std::size_t padded = pads.size() / 2;
    if (pads.size() % 2 != 0 || padded > static_cast<std::size_t>(x.dim()))
        throw ProgramError("'pad' needs a before and an after value for at most every dimension");
    // Pads cover the trailing dimensions: a rank 4 tensor with four pad values has two padded
    // dimensions, so the first pair belongs to axis 2.
    const std::int64_t firstAxis = x.dim() - static_cast<std::int64_t>(padded);
    // Runs for every mode before any work is done. Negative pads may shrink a dimension to 0 but
    // not below: size 3 with pads -2 and -2 would leave -1 and is refused.
    for (std::size_t i = 0; i < padded; ++i)
        if (x.size(firstAxis + static_cast<std::int64_t>(i)) + pads[2 * i] + pads[2 * i + 1] < 0)
            throw ProgramError("'pad' removes more than the dimension holds");
    // constant_pad_nd expects its pairs from the last dimension backwards, while pads lists them
    // in dimension order, so the pairs have to be reordered first.
    if (mode == PadMode::constant) return at::constant_pad_nd(x, trailingPadOrder(pads), value);
    at::Tensor result = x;
    for (std::size_t i = 0; i < padded; ++i) {
        const std::int64_t before = pads[2 * i];
        const std::int64_t after = pads[2 * i + 1];
        if (before == 0 && after == 0) continue;
        const std::int64_t axis = firstAxis + static_cast<std::int64_t>(i);
        const std::int64_t size = result.size(axis);
        if (before < 0 || after < 0) throw ProgramError("'pad' must not be negative in this mode");
        // Reflection leaves out the edge element, so a dimension of size n offers n - 1 elements
        // to mirror. An empty dimension is refused here too, because even a pad of 0 exceeds -1;
        // the test for size 0 below therefore serves replicate mode.
        if (mode == PadMode::reflect && (before > size - 1 || after > size - 1))
            throw ProgramError("a reflecting pad must be smaller than the dimension (" + std::to_string(size) + ")");
        if (size == 0) throw ProgramError("cannot repeat the edge of an empty dimension");
        // Builds one source position for each output position. With size 4, before 2 and after 1
        // the positions start as -2 -1 0 1 2 3 4.
        at::Tensor index = at::arange(-before, size + after, at::TensorOptions().dtype(at::kLong));
        if (mode == PadMode::reflect) {
            // abs mirrors the front, giving 2 1 0 1 2 3 4. Positions at or past the size are then
            // mirrored at the last element: 4 becomes 2 * 3 - 4 = 2, so the selection is 2 1 0 1 2
            // 3 2. The pad limit above keeps one mirroring per side sufficient.
            index = at::abs(index);
            index = at::where(at::ge(index, size), at::rsub(index, 2 * (size - 1)), index);
        } else {
            // Clamping repeats the edges: -2 -1 0 1 2 3 4 becomes 0 0 0 1 2 3 3 for size 4.
            index = at::clamp(index, 0, size - 1);
        }
        result = result.index_select(axis, index);
    }
    return result;
}

// Constant pads are checked here so that a bad model fails while it is prepared. padTensor applies
// the same limits again in the kernel, where pads and sizes that were unknown here have their real
// values.
PreparedOperation preparePad(const OperationContext& context) {
    requireNumeric(context, "x");
    const MilType& x = context.type("x");
    const std::string modeName = context.stringValue("mode", "constant");
    PadMode mode = PadMode::constant;
    if (modeName == "reflect") {
        mode = PadMode::reflect;
    } else if (modeName == "replicate") {
        mode = PadMode::replicate;
    } else if (modeName != "constant") {
        context.fail("unknown pad mode \"" + modeName + "\"");
    }
    const double value = context.floatValue("constant_val", 0.0);
    const MilType& padType = context.type("pad");
    if (!padType.isTensor() || !isInteger(padType.dataType) || padType.rank() != 1)
        context.fail("'pad' must be a list of integers");
    Shape output = x.shape;
    if (const auto pads = context.intListIfConstant("pad")) {
        if (pads->size() % 2 != 0 || pads->size() > 2 * x.rank())
            context.fail("'pad' needs a before and an after value for at most every dimension");
        // The first padded dimension, as in padTensor. An x of (1, ?, 5) with pads 1, 1, 2, 2
        // starts at dimension 1, which stays unknown, and dimension 2 becomes 5 + 2 + 2 = 9.
        const std::size_t first = x.rank() - pads->size() / 2;
        for (std::size_t i = 0; i < pads->size() / 2; ++i) {
            std::int64_t& size = output[first + i];
            const std::int64_t before = (*pads)[2 * i];
            const std::int64_t after = (*pads)[2 * i + 1];
            if (mode != PadMode::constant && (before < 0 || after < 0))
                context.fail("'pad' must not be negative in mode \"" + modeName + "\"");
            // The sign was already checked, as it does not depend on the size. The limits that do
            // depend on it are left to padTensor.
            if (size == unknownDimension) continue;
            if (mode == PadMode::reflect && (before > size - 1 || after > size - 1))
                context.fail("a reflecting pad must be smaller than the dimension (" + std::to_string(size) + ")");
            size += (*pads)[2 * i] + (*pads)[2 * i + 1];
            if (size < 0) context.fail("'pad' removes more than the dimension holds");
        }
    } else {
        if (!dimensionsMayMatch(padType.shape[0], static_cast<std::int64_t>(2 * x.rank())))
            context.fail("a 'pad' known only at run time needs two values per dimension");
        output.assign(x.rank(), unknownDimension);
    }
    const int xi = context.input("x");
    const int pi = context.input("pad");
    return singleOutput(tensorType(x.dataType, output), [xi, pi, mode, value](const KernelInputs& in) {
        return std::vector{padTensor(in[xi], tensorToIntList(in[pi]), mode, value)};
    });
}

// Rounds up so that a last partial step still yields an element below the end: 0 to 10 by 3 is
// 3.33, so 4 elements, 0 3 6 9. A step that points away from the end gives a negative quotient and
// an empty range.
std::int64_t rangeLength(double start, double end, double step) {
    if (step == 0) throw ProgramError("'step' cannot be 0");
    const double length = std::ceil((end - start) / step);
    // Written as a negation so that NaN also ends here; a test for length <= 0 would let it
    // through.
    if (!(length > 0)) return 0;
    // The bound also stops an infinite length, which must not reach the integer conversion below.
    if (length > 1e12) throw ProgramError("the range is too long");
    return static_cast<std::int64_t>(length);
}

at::Tensor range(const at::Tensor& start, const at::Tensor& end, const at::Tensor& step) {
    for (const at::Tensor* part : {&start, &end, &step})
        if (part->numel() != 1) throw ProgramError("'start', 'end' and 'step' must be single values");
    // The type of start decides the arithmetic and the result type. Elements are computed in
    // double as first + i * step and rounded once at the end, so errors do not add up from one
    // element to the next.
    if (start.is_floating_point()) {
        const double first = start.item<double>();
        const double increment = step.item<double>();
        const std::int64_t length = rangeLength(first, end.item<double>(), increment);
        const at::Tensor counts = at::arange(length, at::TensorOptions().dtype(at::kDouble));
        return at::add(at::mul(counts, increment), first).to(start.scalar_type());
    }
    // Integer elements are computed in int64; the length alone goes through double.
    const std::int64_t first = start.item<std::int64_t>();
    const std::int64_t increment = step.item<std::int64_t>();
    const std::int64_t length =
        rangeLength(static_cast<double>(first), end.item<double>(), static_cast<double>(increment));
    const at::Tensor counts = at::arange(length, at::TensorOptions().dtype(at::kLong));
    return at::add(at::mul(counts, increment), first).to(start.scalar_type());
}

PreparedOperation prepareRange(const OperationContext& context) {
    requireNumeric(context, "start");
    const MilType& start = context.type("start");
    for (const char* name : {"end", "step"})
        if (context.type(name).dataType != start.dataType || !isNumericTensor(context.type(name)))
            context.fail("'start', 'end' and 'step' must have one element type");
    Shape output{unknownDimension};
    const at::Tensor* first = context.constant("start");
    const at::Tensor* last = context.constant("end");
    const at::Tensor* step = context.constant("step");
    // Runs the kernel's own function on the constants, so the declared length cannot differ from
    // the one produced later. With any of the three missing, the length stays unknown.
    if (first != nullptr && last != nullptr && step != nullptr) output[0] = range(*first, *last, *step).size(0);
    const int si = context.input("start");
    const int ei = context.input("end");
    const int pi = context.input("step");
    return singleOutput(tensorType(start.dataType, output),
                        [si, ei, pi](const KernelInputs& in) { return std::vector{range(in[si], in[ei], in[pi])}; });
}

// The fill value and its element type; 0.0 (fp32) when absent.
std::pair<double, MilDataType> fillValue(const OperationContext& context) {
    if (!context.has("value")) return {0.0, MilDataType::fp32};
    const MilType& type = context.type("value");
    if (!type.isTensor() || type.dataType == MilDataType::string) context.fail("'value' must be a number or bool");
    const at::Tensor* value = context.constant("value");
    if (value == nullptr || value->numel() != 1) context.fail("'value' must be one constant");
    // Flattening first reaches the single element whether the constant has rank 0 or a shape such
    // as (1, 1).
    return {value->reshape({-1})[0].item<double>(), type.dataType};
}

// Used while preparing and again in the kernel. Negative sizes are refused first, so elementCount
// sees sizes of 0 or more and its missing result can be reported as too large.
std::vector<std::int64_t> checkedShape(std::vector<std::int64_t> shape) {
    for (const std::int64_t size : shape)
        if (size < 0) throw ProgramError("'shape' has the negative size " + std::to_string(size));
    if (!elementCount(shape)) throw ProgramError("'shape' is too large");
    return shape;
}

// The length of the shape list is the rank of the result, so it must be known here even if the
// sizes are not. Sizes that are not constant stay unknown in the output type.
PreparedOperation prepareFill(const OperationContext& context) {
    const MilType& shapeType = context.type("shape");
    if (!shapeType.isTensor() || !isInteger(shapeType.dataType) || shapeType.rank() != 1 ||
        shapeType.shape[0] == unknownDimension)
        context.fail("'shape' must be a list of integers of known length");
    const auto [value, dataType] = fillValue(context);
    Shape output(static_cast<std::size_t>(shapeType.shape[0]), unknownDimension);
    if (const auto shape = context.intListIfConstant("shape")) {
        // checkedShape throws a ProgramError that knows nothing of the operation; passing its text
        // to context.fail reports it like the other preparation errors.
        try {
            output = checkedShape(*shape);
        } catch (const ProgramError& error) {
            context.fail(error.what());
        }
    }
    const int si = context.input("shape");
    const at::TensorOptions options = optionsFor(dataType);
    return singleOutput(tensorType(dataType, output), [si, value, options](const KernelInputs& in) {
        return std::vector{at::full(checkedShape(tensorToIntList(in[si])), value, options)};
    });
}

// Takes just the sizes from ref_tensor. The element type comes from the value, so an integer
// reference filled without a value gives an fp32 result.
PreparedOperation prepareFillLike(const OperationContext& context) {
    const MilType& reference = context.type("ref_tensor");
    if (!reference.isTensor()) context.fail("'ref_tensor' must be a tensor");
    const auto [value, dataType] = fillValue(context);
    const int ri = context.input("ref_tensor");
    const at::TensorOptions options = optionsFor(dataType);
    return singleOutput(tensorType(dataType, reference.shape), [ri, value, options](const KernelInputs& in) {
        return std::vector{at::full(in[ri].sizes(), value, options)};
    });
}

// A reversed sum is a forward sum between two flips. For 1 2 3 the result is 1 3 6, exclusive 0 1
// 3, reversed 6 5 3, and with both flags 5 3 0.
PreparedOperation prepareCumsum(const OperationContext& context) {
    requireNumeric(context, "x");
    const MilType& x = context.type("x");
    const auto rank = static_cast<std::int64_t>(x.rank());
    if (rank == 0) context.fail("cannot sum along an axis of a rank-0 tensor");
    const std::int64_t axis = normalizeAxis(context.intValue("axis", 0), rank);
    const bool exclusive = context.boolValue("exclusive", false);
    const bool reverse = context.boolValue("reverse", false);
    const int xi = context.input("x");
    return singleOutput(x, [xi, axis, exclusive, reverse](const KernelInputs& in) {
        at::Tensor values = reverse ? at::flip(in[xi], {axis}) : in[xi];
        // The type is passed explicitly because cumsum otherwise widens integer inputs to int64,
        // which would break the declared output type.
        at::Tensor sums = at::cumsum(values, axis, values.scalar_type());
        const std::int64_t size = sums.size(axis);
        // An empty axis has no last element to drop, and narrow would be given a length of -1.
        if (exclusive && size > 0) {
            // Each position holds the sum of the ones before it.
            std::vector<std::int64_t> pads(2 * static_cast<std::size_t>(sums.dim() - axis), 0);
            // Pads run from the last dimension backwards, so the final pair belongs to axis and
            // its first entry is the leading side. For rank 3 and axis 1 the list is 0 0 1 0. The
            // added zero replaces the dropped last sum, so the size stays the same.
            pads[pads.size() - 2] = 1;
            sums = at::constant_pad_nd(sums.narrow(axis, 0, size - 1), pads, 0);
        }
        return std::vector{reverse ? at::flip(sums, {axis}) : sums};
    });
}

// Compares each index with all class numbers. Indices 0 2 5 with a depth of 3 give the rows 1 0 0,
// 0 0 1 and 0 0 0 under the default values and axis.
PreparedOperation prepareOneHot(const OperationContext& context) {
    const MilType& indices = context.type("indices");
    if (!indices.isTensor() || !isInteger(indices.dataType)) context.fail("'indices' must be integers");
    const MilType& sizeType = context.type("one_hot_vector_size");
    if (!sizeType.isTensor() || !isInteger(sizeType.dataType) || elementCount(sizeType.shape).value_or(1) != 1)
        context.fail("'one_hot_vector_size' must be one integer");
    const auto rank = static_cast<std::int64_t>(indices.rank());
    const std::int64_t axis = normalizeAxis(context.intValue("axis", -1), rank + 1);
    double on = 1;
    double off = 0;
    // The result has the type of on_value, or int32 without one. off_value adds its number but not
    // its type; both scalars are created with the same options.
    MilDataType dataType = MilDataType::int32;
    if (context.has("on_value")) {
        on = context.floatValue("on_value");
        dataType = context.type("on_value").dataType;
    }
    off = context.floatValue("off_value", off);
    std::int64_t depth = unknownDimension;
    if (context.constant("one_hot_vector_size") != nullptr) {
        depth = context.intValue("one_hot_vector_size");
        if (depth < 0) context.fail("'one_hot_vector_size' must not be negative");
    }
    Shape output = indices.shape;
    // The class dimension is inserted at axis: indices of (4, 5) with axis 0 and a depth of 7 give
    // (7, 4, 5).
    output.insert(output.begin() + axis, depth);
    const int ii = context.input("indices");
    const int si = context.input("one_hot_vector_size");
    const at::TensorOptions options = optionsFor(dataType);
    return singleOutput(tensorType(dataType, output), [ii, si, axis, on, off, options](const KernelInputs& in) {
        const std::int64_t depth = in[si].reshape({-1})[0].item<std::int64_t>();
        if (depth < 0) throw ProgramError("'one_hot_vector_size' must not be negative");
        // Indices outside 0..depth-1 match no class and give a row of off values.
        const at::Tensor indices = in[ii].to(at::kLong).unsqueeze(axis);
        // Class numbers lie along axis and every other dimension is 1, so the comparison
        // broadcasts: indices of (4, 1) against classes of (1, 3) give (4, 3).
        std::vector<std::int64_t> classShape(static_cast<std::size_t>(indices.dim()), 1);
        classShape[static_cast<std::size_t>(axis)] = depth;
        const at::Tensor classes = at::arange(depth, at::TensorOptions().dtype(at::kLong)).reshape(classShape);
        return std::vector{
            at::where(at::eq(indices, classes), at::scalar_tensor(on, options), at::scalar_tensor(off, options))};
    });
}

// Keeps the elements near the diagonal of the last two dimensions and zeroes the rest. A negative
// bound keeps that whole side. In a 3 by 3 matrix, lower 1 and upper 0 keep the diagonal and the
// one below it: row 2, column 0 is dropped because 2 - 0 exceeds 1.
PreparedOperation prepareBandPart(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    if (x.rank() < 2) context.fail("'x' must have rank 2 or more");
    const std::int64_t lower = context.intValue("lower", -1);
    const std::int64_t upper = context.intValue("upper", -1);
    const int xi = context.input("x");
    return singleOutput(x, [xi, lower, upper](const KernelInputs& in) {
        const at::Tensor& x = in[xi];
        const auto options = at::TensorOptions().dtype(at::kLong);
        const at::Tensor rows = at::arange(x.size(-2), options).reshape({-1, 1});
        const at::Tensor columns = at::arange(x.size(-1), options).reshape({1, -1});
        // The mask covers just the matrix dimensions; at::where broadcasts it over leading ones.
        at::Tensor keep = at::ones({x.size(-2), x.size(-1)}, at::TensorOptions().dtype(at::kBool));
        if (lower >= 0) keep = at::logical_and(keep, at::le(at::sub(rows, columns), lower));
        if (upper >= 0) keep = at::logical_and(keep, at::le(at::sub(columns, rows), upper));
        return std::vector{at::where(keep, x, at::zeros({}, x.options()))};
    });
}

// The length of the result is the rank and known now; the sizes are read from the actual tensor in
// the kernel, so they are right even where the type says unknown.
PreparedOperation prepareShape(const OperationContext& context) {
    const MilType& x = context.type("x");
    if (!x.isTensor()) context.fail("'x' must be a tensor");
    const int xi = context.input("x");
    return singleOutput(tensorType(MilDataType::int32, {static_cast<std::int64_t>(x.rank())}),
                        [xi](const KernelInputs& in) {
                            const Shape shape = sizesOf(in[xi]);
                            return std::vector{at::tensor(shape, at::TensorOptions().dtype(at::kLong)).to(at::kInt)};
                        });
}

// Returns the input handle without copying, so the output shares its storage with the input.
PreparedOperation prepareIdentity(const OperationContext& context) {
    const MilType& x = context.type("x");
    if (!x.isTensor()) context.fail("'x' must be a tensor");
    const int xi = context.input("x");
    return singleOutput(x, [xi](const KernelInputs& in) { return std::vector{in[xi]}; });
}

} // namespace

// The parameter names must match the ones each prepare function asks the context for: renaming
// "reps" here also means changing prepareTile.
std::vector<OperationDefinition> tensorBuildingOperations() {
    return {
        {"stack", 15, {variadic("values"), {"axis"}}, prepareStack},
        {"tile", 15, {{"x"}, {"reps"}}, prepareTile},
        {"pad", 15, {{"x"}, {"pad"}, {"mode"}, {"constant_val"}}, preparePad},
        {"range_1d", 15, {{"start"}, {"end"}, {"step"}}, prepareRange},
        {"fill", 15, {{"shape"}, {"value"}}, prepareFill},
        {"fill_like", 16, {{"ref_tensor"}, {"value"}}, prepareFillLike},
        {"cumsum", 15, {{"x"}, {"axis"}, {"exclusive"}, {"reverse"}}, prepareCumsum},
        {"one_hot", 15, {{"indices"}, {"one_hot_vector_size"}, {"axis"}, {"on_value"}, {"off_value"}}, prepareOneHot},
        {"band_part", 15, {{"x"}, {"lower"}, {"upper"}}, prepareBandPart},
        {"shape", 15, {{"x"}}, prepareShape},
        {"identity", 15, {{"x"}}, prepareIdentity},
    };
}

} // namespace platform::coreml::program
