// The compressed-constant operations (constexpr_*): affine dequantisation,
// look-up-table palettes, sparse masks, blockwise shift and scale, and the
// cast. Their inputs are constants, so the loader normally runs them once
// while loading; it may instead keep one as a step that expands its weight
// right before the product that consumes it (see CompressedConstantPolicy).
// Every kernel therefore reads its data from the kernel inputs and only
// small parameters are captured at load time.

#include "platform/coreml/CpuTier.h"
#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"

#include "platform/coreml/program/MilParser.h"
#include "platform/coreml/program/WeightWorkspace.h"

#include <ATen/Parallel.h>
#include <c10/util/Half.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::coreml::program {
namespace {

// Used for parameters that shape the kernel at load time and so cannot wait for the run. The
// result refers to the tensor the context hands out, without a copy.
const at::Tensor& requireConstantTensor(const OperationContext& context, std::string_view name) {
    const at::Tensor* value = context.constant(name);
    if (value == nullptr) context.fail("'" + std::string(name) + "' must be a constant");
    return *value;
}

// An empty shape gives 1, the element count of a scalar, and a zero dimension gives 0. The 64-bit
// seed keeps the whole product in 64 bits.
std::int64_t product(const Shape& shape) {
    return std::accumulate(shape.begin(), shape.end(), std::int64_t{1}, std::multiplies<>());
}

#if defined(__x86_64__)
// Rounds floats to the nearest half-precision value (ties to even), with
// the processor's conversion instructions where it has them.
__attribute__((target("avx2,f16c"))) void roundToHalfWithF16c(float* values, std::int64_t count) {
    // Works in place: eight values at a time through half precision and back, then up to seven
    // left over one by one. The loads and stores are unaligned because callers pass pointers into
    // the middle of a buffer.
    std::int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i half = _mm256_cvtps_ph(_mm256_loadu_ps(values + i), _MM_FROUND_TO_NEAREST_INT);
        _mm256_storeu_ps(values + i, _mm256_cvtph_ps(half));
    }
    for (; i < count; ++i) values[i] = static_cast<float>(c10::Half(values[i]));
}
#endif

void roundToHalfPrecision(float* values, std::int64_t count) {
#if defined(__x86_64__)
    // The function called here is compiled for instructions that not every x86-64 processor has,
    // so it must stay behind this check.
    if (cpuTier() >= CpuTier::avx2) {
        roundToHalfWithF16c(values, count);
        return;
    }
#endif
    for (std::int64_t i = 0; i < count; ++i) values[i] = static_cast<float>(c10::Half(values[i]));
}

// Dequantisation as `scale[p] * (data[p] - offset[p])` where the parameter
// index of element i is (i / inner) % period. That covers one value for
// everything, one per position along an axis, and blocks along the last
// axis whose parameters vary (with every earlier axis unblocked). Anything
// else is laid out to the data's full shape once at load time.
struct Dequantizer {
    // Holds `period` entries, as does `offset` when it is defined; the kernel indexes both with
    // the same p.
    at::Tensor scale;  // float, flat
    at::Tensor offset; // float, flat; undefined: none
    // The number of consecutive elements, in row-major order, that share one parameter.
    std::int64_t inner = 1;
    // The number of parameters before they start again. For shape [2,3,4] with one parameter per
    // position along axis 1, inner is 4 and period is 3: element 17, at (1,1,1), gives 17 / 4 = 4
    // and 4 % 3 = 1.
    std::int64_t period = 1;
    Shape shape;
    // Set when the output type is fp16. The result is still stored as floats, whose values are
    // then rounded to what half precision can hold.
    bool roundToHalf = false;
    // The reference rounds data − offset to the scale's type first (shift
    // then scale); affine dequantisation subtracts in single precision.
    bool roundDifference = false;

    at::Tensor operator()(const at::Tensor& data) const {
        // The parameter index is worked out from the flat position, so the elements must lie in
        // row-major order without gaps.
        const at::Tensor source = data.contiguous();
        at::Tensor out = WeightWorkspace::floats(shape);
        const std::int64_t count = out.numel();
        // The loops below read one source value for each output element, so a mismatch has to stop
        // here, before any raw pointer is used.
        if (count != source.numel()) throw ProgramError("the compressed data does not fit its shape");
        const float* scales = scale.data_ptr<float>();
        const float* offsets = offset.defined() ? offset.data_ptr<float>() : nullptr;
        float* target = out.data_ptr<float>();
        const std::int64_t inner_ = inner, period_ = period;
        // Without an offset there is no difference to round, and the plain path with one rounding
        // at the end serves.
        const bool half = roundToHalf, halfDifference = roundDifference && roundToHalf && offsets != nullptr;
        AT_DISPATCH_ALL_TYPES(source.scalar_type(), "dequantize", [&] {
            const scalar_t* values = source.data_ptr<scalar_t>();
            // A thread's range can begin or end inside a run, so nothing in the body may assume
            // that `begin` is a multiple of `inner_`.
            at::parallel_for(0, count, 1 << 14, [&](std::int64_t begin, std::int64_t end) {
                // Runs of elements that share their parameters: one division
                // per run, and a plain loop the compiler vectorises.
                for (std::int64_t i = begin; i < end;) {
                    const std::int64_t block = i / inner_;
                    // The run ends at the next block boundary or at the end of the range,
                    // whichever comes first. With inner 6 and a range starting at 8, block is 1
                    // and the first run covers 8 to 11.
                    const std::int64_t stop = std::min(end, (block + 1) * inner_);
                    const std::int64_t p = block % period_;
                    const float s = scales[p];
                    const float o = offsets != nullptr ? offsets[p] : 0.0f;
                    if (halfDifference) {
                        for (std::int64_t j = i; j < stop; ++j) {
                            // Two roundings, one before and one after scaling. For data 100 and
                            // offset 0.01 the difference 99.99 becomes 100, since half precision
                            // steps by 0.0625 there, and only then is it multiplied.
                            const float difference = static_cast<float>(c10::Half(static_cast<float>(values[j]) - o));
                            target[j] = static_cast<float>(c10::Half(difference * s));
                        }
                    } else {
                        for (std::int64_t j = i; j < stop; ++j) target[j] = (static_cast<float>(values[j]) - o) * s;
                        // Rounds just the piece written by this pass, so threads never touch each
                        // other's elements.
                        if (half) roundToHalfPrecision(target + i, stop - i);
                    }
                    i = stop;
                }
            });
        });
        return out;
    }
};

// The dequantisation as scale and offset per output row (the first axis)
// and block of inputs, for int8 or uint8 data whose parameters fall that
// way; nothing otherwise. Blocks narrower than `minimumBlock` inputs would
// cost a product each, more than expanding the weight.
std::optional<PreparedOperation::Int8Form> int8Form(const Dequantizer& d, MilDataType dataType, int dataPosition) {
    constexpr std::int64_t minimumBlock = 32;
    // A scalar has no first axis to serve as output rows, and 4-bit or floating-point data has no
    // int8 form.
    if ((dataType != MilDataType::int8 && dataType != MilDataType::uint8) || d.shape.empty()) return std::nullopt;
    const std::int64_t count = product(d.shape);
    const std::int64_t outputs = d.shape[0];
    // Guards the divisions and remainders below: with no elements, `inputs`, `inner` or `period`
    // could be zero.
    if (outputs <= 0 || count == 0) return std::nullopt;
    const std::int64_t inputs = count / outputs;
    std::int64_t blocks = 1;
    // One block per row is enough when there is a single parameter or when every run spans whole
    // rows. Otherwise each row must split into whole runs: shape [4,64] with inner 32 and period 8
    // gives 64 / 32 = 2 blocks, while a run that crosses a row's end unevenly has no such form.
    if (d.period > 1 && d.inner % inputs != 0) {
        if (inputs % d.inner != 0) return std::nullopt;
        blocks = inputs / d.inner;
        if (d.inner < minimumBlock) return std::nullopt;
    }
    // Parameter of (row, block): the one its first element reads.
    const at::Tensor rows = at::arange(outputs, at::kLong).reshape({outputs, 1});
    // Rows form a column and blocks a row, so that adding them broadcasts to an outputs × blocks
    // grid.
    const at::Tensor columns = at::arange(blocks, at::kLong).reshape({1, blocks});
    // Flat position of the first element in each cell. For shape [4,64] with two blocks, row 1 and
    // block 1 start at 64 + 32 = 96.
    const at::Tensor first = at::add(at::mul(rows, inputs), at::mul(columns, inputs / blocks));
    // The same (i / inner) % period as in the kernel, and it must stay in step with it. Element 96
    // with inner 32 and period 8 reads parameter 3. When runs span two rows, as with inner 128 and
    // period 2, the index is 0, 0, 1, 1.
    const at::Tensor index = at::remainder(at::div(first, d.inner, "floor"), d.period).reshape({-1});
    PreparedOperation::Int8Form form;
    form.dataPosition = dataPosition;
    // One parameter per output row in row order (per-channel quantisation
    // along the first axis) shares the kernel's own scales.
    const bool rowOrder = index.numel() == d.scale.numel() && at::equal(index, at::arange(index.numel(), at::kLong));
    // The flat scale is contiguous, so the reshape is a view on the same memory. In any other
    // order the scales are gathered into a new tensor, with repeats where rows share one.
    form.scale = rowOrder ? d.scale.reshape({outputs, blocks})
                          : d.scale.index_select(0, index).reshape({outputs, blocks}).contiguous();
    // The offset stays undefined when there is none, as in the dequantizer.
    if (d.offset.defined()) form.offset = d.offset.index_select(0, index).reshape({outputs, blocks}).contiguous();
    return form;
}

// Parameters shaped like the data (same rank) with each axis either equal
// to the data's or dividing it into blocks.
Dequantizer blockwiseDequantizer(const OperationContext& context, const Shape& data, const at::Tensor& scale,
                                 const at::Tensor& offset, MilDataType outputType, bool roundDifference) {
    // Reduces the block layout to the run length and period that the kernel understands, or
    // expands the parameters when no such pair describes it.
    Dequantizer d;
    d.shape = data;
    d.roundToHalf = outputType == MilDataType::fp16;
    d.roundDifference = roundDifference;
    const Shape parameters(scale.sizes().begin(), scale.sizes().end());
    if (parameters.size() != data.size()) context.fail("'scale' must have the rank of 'data'");
    Shape blocks;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The test for zero comes first so that the remainder never divides by it. Data [4,64]
        // with scale [4,2] gives blocks [1,32].
        if (parameters[i] <= 0 || data[i] % parameters[i] != 0)
            context.fail("'scale' " + describeShape(parameters) + " does not divide 'data' " + describeShape(data) +
                         " into blocks");
        blocks.push_back(data[i] / parameters[i]);
    }
    if (offset.defined() && Shape(offset.sizes().begin(), offset.sizes().end()) != parameters)
        context.fail("'offset' must have the shape of 'scale'");
    // The last axis whose parameters vary; every earlier axis must be unblocked.
    std::int64_t last = -1;
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i] != 1) last = static_cast<std::int64_t>(i);
    // The runs step through the flat parameters in order only if no earlier axis repeats them.
    // Data [4,64] with scale [4,2] qualifies; with scale [2,2] rows 0 and 1 share parameters, so
    // it does not. An earlier axis with one parameter counts as blocked too, unless the data has
    // size 1 there.
    bool simple = true;
    for (std::int64_t i = 0; i < last; ++i) simple = simple && blocks[static_cast<std::size_t>(i)] == 1;
    at::Tensor flatScale = scale.to(at::kFloat);
    at::Tensor flatOffset = offset.defined() ? offset.to(at::kFloat) : at::Tensor();
    if (simple) {
        // Every flat parameter is used in turn, so the period is their number. For data [4,8,3]
        // and scale [4,2,1] it is 8.
        d.period = product(parameters);
        d.inner = std::max<std::int64_t>(product(data), 1); // one value for everything: one run
        if (last >= 0) {
            d.inner = blocks[static_cast<std::size_t>(last)];
            // Later axes have one parameter each, so their full extent joins the run. For data
            // [4,8,3] and scale [4,2,1] the block of 4 times 3 gives inner = 12.
            for (std::size_t i = static_cast<std::size_t>(last + 1); i < data.size(); ++i) d.inner *= data[i];
        }
    } else {
        // Repeats each parameter over its block, axis by axis, until scale and offset have the
        // data's shape. This costs a float per element for each of them, kept for as long as the
        // kernel.
        for (std::size_t i = 0; i < data.size(); ++i) {
            const auto axis = static_cast<std::int64_t>(i);
            flatScale = flatScale.repeat_interleave(blocks[i], axis);
            if (flatOffset.defined()) flatOffset = flatOffset.repeat_interleave(blocks[i], axis);
        }
        // Each element now has a parameter of its own, so the index is simply i.
        d.period = product(data);
        d.inner = 1;
    }
    // The kernel reads both through raw pointers, so they have to be flat and contiguous.
    d.scale = flatScale.reshape({-1}).contiguous();
    if (flatOffset.defined()) d.offset = flatOffset.reshape({-1}).contiguous();
    return d;
}

// Attribute and argument forms share the kernels; the output is a single
// expanded tensor unless stated.
PreparedOperation prepareAffineDequantize(const OperationContext& context) {
    context.requireDataType("quantized_data", {MilDataType::int8, MilDataType::uint8});
    context.requireDataType("zero_point",
                            {MilDataType::int8, MilDataType::uint8, MilDataType::fp32, MilDataType::fp16});
    context.requireDataType("scale", {MilDataType::fp16, MilDataType::fp32});
    const MilType& data = context.type("quantized_data");
    // The run length and the output shape are fixed here, at load time, so no dimension may be
    // left open.
    if (!isStatic(data.shape)) context.fail("'quantized_data' needs a known shape");
    const auto rank = static_cast<std::int64_t>(data.rank());
    // A scalar has no axis to normalise. It keeps 0, and the helper below then accepts single
    // values only.
    const std::int64_t axis = rank == 0 ? 0 : normalizeAxis(context.intValue("axis", 0), rank);
    // The type of the scale decides the output type, and so whether the results are rounded to
    // half precision.
    const MilDataType outputType = context.type("scale").dataType;
    // One value, or one per position along `axis`.
    auto alongAxis = [&](const char* name) {
        const at::Tensor& value = requireConstantTensor(context, name);
        // Scalars and one-element vectors both become shape [1], which can be expanded along the
        // axis later.
        if (value.numel() == 1) return value.reshape({1}).to(at::kFloat);
        if (value.dim() != 1 || rank == 0 || value.size(0) != data.shape[static_cast<std::size_t>(axis)])
            context.fail(std::string("'") + name + "' needs one value or one per position along 'axis'");
        return value.to(at::kFloat);
    };
    const at::Tensor scale = alongAxis("scale");
    const at::Tensor zeroPoint = alongAxis("zero_point");
    Dequantizer d;
    d.shape = data.shape;
    d.roundToHalf = outputType == MilDataType::fp16;
    d.scale = scale.contiguous();
    d.offset = zeroPoint.contiguous();
    if (scale.numel() == 1 && zeroPoint.numel() == 1) {
        // One run over everything.
        d.period = 1;
        d.inner = std::max<std::int64_t>(product(data.shape), 1);
    } else {
        // Per axis; a single scale or zero point is spread along it.
        const std::int64_t length = data.shape[static_cast<std::size_t>(axis)];
        // Expanding only makes a view that repeats one element; contiguous() writes the values
        // out, as the kernel's pointer reads need.
        d.scale = scale.expand({length}).contiguous();
        d.offset = zeroPoint.expand({length}).contiguous();
        d.period = length;
        d.inner = 1;
        // For shape [8,4,3,3] and axis 0 the run is 4 · 3 · 3 = 36 elements, so element 80 reads
        // parameter 80 / 36 = 2. With a later axis the period makes the parameters start again for
        // each earlier position.
        for (std::int64_t i = axis + 1; i < rank; ++i) d.inner *= data.shape[static_cast<std::size_t>(i)];
    }
    // Zero points that are all zero (symmetric quantisation, the usual
    // kind) subtract nothing: integer data minus zero is itself, so the
    // kernel gives the same values without them, and the loaded weight
    // does not keep a row of zeros beside each scale.
    if (!at::any(d.offset != 0).item<bool>()) d.offset = at::Tensor();
    const int di = context.input("quantized_data");
    // The lambda holds a copy of the dequantizer whose tensors share their storage with `d`; the
    // data itself arrives with the kernel inputs.
    PreparedOperation prepared = singleOutput(tensorType(outputType, data.shape),
                                              [di, d](const KernelInputs& in) { return std::vector{d(in[di])}; });
    // Built after the all-zero check above, so that this form also goes without an offset when
    // nothing is subtracted.
    prepared.int8Form = int8Form(d, data.dataType, di);
    return prepared;
}

PreparedOperation prepareBlockwiseShiftScale(const OperationContext& context) {
    context.requireDataType("data", {MilDataType::int4, MilDataType::uint4, MilDataType::int8, MilDataType::uint8,
                                     MilDataType::fp16, MilDataType::fp32});
    context.requireDataType("scale", {MilDataType::fp16, MilDataType::fp32});
    const MilType& data = context.type("data");
    if (!isStatic(data.shape)) context.fail("'data' needs a known shape");
    const MilDataType outputType = context.type("scale").dataType;
    const at::Tensor& scale = requireConstantTensor(context, "scale");
    at::Tensor offset;
    if (context.has("offset")) {
        const MilType& offsetType = context.type("offset");
        // A floating-point offset goes with any data type; an integer one must match the data
        // exactly.
        if (!isFloatingPoint(offsetType.dataType) && offsetType.dataType != data.dataType)
            context.fail("'offset' must be floating point or have the element type of 'data'");
        // Left undefined when the argument is absent, which the dequantizer takes as no offset.
        offset = requireConstantTensor(context, "offset");
    }
    // The final argument selects rounding of data − offset before scaling. It takes effect only
    // with an offset and an fp16 scale.
    const Dequantizer d = blockwiseDequantizer(context, data.shape, scale, offset, outputType, true);
    const int di = context.input("data");
    PreparedOperation prepared = singleOutput(tensorType(outputType, data.shape),
                                              [di, d](const KernelInputs& in) { return std::vector{d(in[di])}; });
    // Empty for 4-bit and floating-point data, and for blocks that do not fall along rows; the
    // expanding kernel then remains the only form.
    prepared.int8Form = int8Form(d, data.dataType, di);
    return prepared;
}

PreparedOperation prepareConstexprCast(const OperationContext& context) {
    context.requireDataType("source_val", {MilDataType::fp16});
    const std::string name = context.stringValue("output_dtype");
    const auto outputType = milDataTypeFromName(name);
    // An unknown name gives an empty optional, which must be tested before it is dereferenced.
    if (!outputType || (*outputType != MilDataType::fp32 && *outputType != MilDataType::fp16))
        context.fail("unsupported output_dtype \"" + name + "\"");
    const int si = context.input("source_val");
    // Only the declared type can differ: the kernel returns its input tensor without converting or
    // copying the values.
    return singleOutput(tensorType(*outputType, context.type("source_val").shape),
                        [si](const KernelInputs& in) { return std::vector{in[si]}; });
}

// Unpacks `count` values of `bits` each from a uint8 tensor of packed bits,
// least significant bit first.
at::Tensor unpackBits(const at::Tensor& packed, int bits, std::int64_t count) {
    const at::Tensor bytes = packed.reshape({-1}).to(at::kByte).contiguous();
    // Checked once for the whole tensor, so the loop can read without bounds checks. Spare bits at
    // the end are ignored.
    if (bytes.numel() * 8 < count * bits) throw ProgramError("the packed values are too short");
    // Each value gets a byte of its own, which limits `bits` to 8.
    at::Tensor out = at::empty({count}, at::kByte);
    const std::uint8_t* source = bytes.data_ptr<std::uint8_t>();
    std::uint8_t* target = out.data_ptr<std::uint8_t>();
    for (std::int64_t i = 0; i < count; ++i) {
        unsigned value = 0;
        for (int b = 0; b < bits; ++b) {
            // Values are packed without padding and may cross a byte boundary. With 6 bits, value
            // 1 covers bits 6 to 11: its two low bits are the top of byte 0 and its four high bits
            // the bottom of byte 1.
            const std::int64_t bit = i * bits + b;
            value |= ((static_cast<unsigned>(source[bit / 8]) >> (bit % 8)) & 1u) << b;
        }
        target[i] = static_cast<std::uint8_t>(value);
    }
    return out;
}

// Checks the element type of an argument and returns it, for operations whose output takes over
// that type.
MilDataType valueType(const OperationContext& context, std::string_view name) {
    context.requireDataType(name, {MilDataType::uint8, MilDataType::int8, MilDataType::fp16, MilDataType::fp32});
    return context.type(name).dataType;
}

Shape shapeArgument(const OperationContext& context) {
    const at::Tensor& value = requireConstantTensor(context, "shape");
    Shape shape = tensorToIntList(value);
    // Zero dimensions are allowed and give an empty output.
    for (const std::int64_t dimension : shape)
        if (dimension < 0) context.fail("'shape' holds a negative dimension");
    return shape;
}

PreparedOperation prepareLutToDenseAttributes(const OperationContext& context) {
    context.requireDataType("indices", {MilDataType::uint8});
    const MilDataType outputType = valueType(context, "lut");
    const at::Tensor& lut = requireConstantTensor(context, "lut");
    if (lut.dim() != 1) context.fail("'lut' must be a vector");
    const std::int64_t entries = lut.size(0);
    // Finds the smallest width whose range covers the table; the test below then refuses tables
    // that do not fill it. 16 entries give 4 bits, 10 entries also give 4 but 16 is not 10, and 8
    // entries give a width of 3, which this form does not accept.
    int bits = 0;
    while ((std::int64_t{1} << bits) < entries) ++bits;
    if ((std::int64_t{1} << bits) != entries || (bits != 1 && bits != 2 && bits != 4 && bits != 6 && bits != 8))
        context.fail("'lut' must have 2, 4, 16, 64 or 256 entries");
    const Shape shape = shapeArgument(context);
    const std::int64_t count = product(shape);
    const MilType& indices = context.type("indices");
    // The bytes are rounded up: five 6-bit indices take 30 bits, and (30 + 7) / 8 = 4 bytes. The
    // size must match exactly, so surplus bytes are refused as well.
    if (indices.rank() != 1 || indices.shape[0] != (count * bits + 7) / 8)
        context.fail("'indices' must hold " + std::to_string((count * bits + 7) / 8) + " bytes of packed indices");
    // The palette is captured as floats whatever its declared type; the packed indices stay a
    // kernel input.
    const at::Tensor table = lut.to(at::kFloat).contiguous();
    const int ii = context.input("indices");
    return singleOutput(tensorType(outputType, shape), [ii, bits, count, shape, table](const KernelInputs& in) {
        // Index selection needs a wider integer type than bytes. An index of `bits` bits is always
        // below the number of entries, so it cannot leave the table.
        const at::Tensor unpacked = unpackBits(in[ii], bits, count).to(at::kLong);
        return std::vector{table.index_select(0, unpacked).reshape(shape)};
    });
}

// Zero marks a type that cannot hold palette indices; callers must test for it before using the
// width.
int indexBits(MilDataType type) {
    switch (type) {
    case MilDataType::uint1:
        return 1;
    case MilDataType::uint2:
        return 2;
    case MilDataType::uint3:
        return 3;
    case MilDataType::uint4:
        return 4;
    case MilDataType::uint6:
        return 6;
    case MilDataType::uint8:
        return 8;
    default:
        return 0;
    }
}

// The grouped palette of the newer form: indices [S], lut [G..., 2^bits, V].
struct GroupedPalette {
    // The row for an element is its group times 2^bits plus its index, and the row holds the V
    // values that replace that index.
    at::Tensor table;  // float [prod(G) * 2^bits, V]
    at::Tensor groups; // long, shape S: the group of every index position, times 2^bits
    Shape indexShape;
    std::int64_t vectorSize = 1;
    std::int64_t vectorAxis = 0;

    // A vector palette puts V outputs in place of each index, which lengthens only the vector
    // axis: indices [2,3] with V = 4 along axis 0 give [8,3].
    Shape outputShape() const {
        Shape shape = indexShape;
        if (vectorSize > 1) shape[static_cast<std::size_t>(vectorAxis)] *= vectorSize;
        return shape;
    }

    at::Tensor expand(const at::Tensor& indices) const {
        // The group starts are already multiplied by 2^bits, so one addition gives the table row.
        const at::Tensor rows = at::add(groups, indices.to(at::kLong)).reshape({-1});
        at::Tensor values = table.index_select(0, rows); // [prod S, V]
        // With single values the rows are already in output order, and no axis has to move.
        if (vectorSize == 1) return values.reshape(indexShape);
        Shape withVector = indexShape;
        withVector.push_back(vectorSize);
        // The vector axis has to stand right after the axis it extends before the two are merged.
        // For indices [2,3], V = 4 and axis 0, the shape goes [2,3,4], [2,4,3], [8,3], so output
        // row 5 holds component 1 of index row 1. Merging without the move would mix values of
        // different indices.
        return values.reshape(withVector).movedim(-1, vectorAxis + 1).reshape(outputShape());
    }
};

GroupedPalette groupedPalette(const OperationContext& context, const Shape& indexShape, int bits) {
    const at::Tensor& lut = requireConstantTensor(context, "lut");
    const auto rank = static_cast<std::int64_t>(indexShape.size());
    if (lut.dim() != rank + 2) context.fail("'lut' must have the rank of 'indices' plus two");
    // A group with exactly 2^bits entries means that no index can reach into the next group.
    if (lut.size(rank) != (std::int64_t{1} << bits))
        context.fail("'lut' has " + std::to_string(lut.size(rank)) + " entries per group for " + std::to_string(bits) +
                     "-bit indices");
    GroupedPalette palette;
    palette.indexShape = indexShape;
    palette.vectorSize = lut.size(rank + 1);
    // The axis matters only when vectors are longer than one; otherwise it stays 0 and is not
    // read.
    if (palette.vectorSize > 1) {
        if (!context.has("vector_axis")) context.fail("a vector palette needs 'vector_axis'");
        palette.vectorAxis = normalizeAxis(context.intValue("vector_axis"), rank);
    }
    // Group of each position: the sum over axes of (p_i / block_i) * groupStride_i.
    at::Tensor groups = at::zeros({}, at::kLong);
    std::int64_t stride = 1;
    // Going from the last axis to the first numbers the groups in row-major order, the same order
    // in which the reshape of the table below lays them out.
    for (std::int64_t i = rank - 1; i >= 0; --i) {
        const std::int64_t g = lut.size(i);
        const std::int64_t s = indexShape[static_cast<std::size_t>(i)];
        if (g <= 0 || s % g != 0) context.fail("'lut' groups do not divide 'indices' " + describeShape(indexShape));
        Shape view(static_cast<std::size_t>(rank), 1);
        view[static_cast<std::size_t>(i)] = s;
        // Maps each position along this axis to its block. Six positions in two groups give 0, 0,
        // 0, 1, 1, 1, shaped so that they broadcast over the other axes.
        const at::Tensor coordinate = at::div(at::arange(s, at::kLong), s / g, "floor").reshape(view);
        groups = at::add(groups, at::mul(coordinate, stride));
        stride *= g;
    }
    const std::int64_t entries = std::int64_t{1} << bits;
    // For indices [4,4], groups [2,2] and 4 bits, position (3,1) lies in group 1 · 2 + 0 = 2 and
    // stores 2 · 16 = 32; index 5 there reads table row 37.
    palette.groups = at::mul(groups.expand(indexShape), entries).contiguous();
    palette.table = lut.to(at::kFloat).reshape({-1, palette.vectorSize}).contiguous();
    return palette;
}

PreparedOperation prepareLutToDense(const OperationContext& context) {
    const MilType& indices = context.type("indices");
    const int bits = indexBits(indices.dataType);
    if (!indices.isTensor() || bits == 0) context.fail("'indices' must be a uint1, 2, 3, 4, 6 or 8 tensor");
    // The group of every position is computed at load time, which needs the full shape.
    if (!isStatic(indices.shape)) context.fail("'indices' needs a known shape");
    const MilDataType outputType = valueType(context, "lut");
    const GroupedPalette palette = groupedPalette(context, indices.shape, bits);
    const int ii = context.input("indices");
    return singleOutput(tensorType(outputType, palette.outputShape()),
                        [ii, palette](const KernelInputs& in) { return std::vector{palette.expand(in[ii])}; });
}

// Fills the set positions of a mask, in row-major order, with the values.
at::Tensor scatterNonzero(const at::Tensor& mask, const at::Tensor& values, const Shape& shape) {
    // The mask may arrive flat, as it does from unpacked bits, so it is given its shape here.
    const at::Tensor set = mask.reshape(shape).to(at::kBool);
    const std::int64_t count = set.sum().item<std::int64_t>();
    // The counts must agree before scattering, because surplus values would otherwise be dropped
    // without notice.
    if (count != values.numel())
        throw ProgramError("the mask has " + std::to_string(count) + " set positions for " +
                           std::to_string(values.numel()) + " values");
    // Positions outside the mask stay zero. Mask 1 0 1 1 with values 5 6 7 gives 5 0 6 7.
    at::Tensor dense = at::zeros(shape, values.scalar_type());
    return dense.masked_scatter(set, values.reshape({-1}));
}

PreparedOperation prepareSparseToDenseAttributes(const OperationContext& context) {
    context.requireDataType("mask", {MilDataType::uint8});
    const MilDataType outputType = valueType(context, "nonzero_data");
    const Shape shape = shapeArgument(context);
    const std::int64_t count = product(shape);
    const MilType& mask = context.type("mask");
    // One bit per element, rounded up to whole bytes: ten elements need two.
    if (mask.rank() != 1 || mask.shape[0] != (count + 7) / 8)
        context.fail("'mask' must hold " + std::to_string((count + 7) / 8) + " bytes of packed bits");
    const int mi = context.input("mask");
    const int vi = context.input("nonzero_data");
    return singleOutput(tensorType(outputType, shape), [mi, vi, count, shape](const KernelInputs& in) {
        // Unpacking stops at `count`, so padding bits in the last byte never count as set
        // positions.
        return std::vector{scatterNonzero(unpackBits(in[mi], 1, count), in[vi], shape)};
    });
}

PreparedOperation prepareSparseToDense(const OperationContext& context) {
    context.requireDataType("mask", {MilDataType::uint1});
    context.requireDataType("nonzero_data", {MilDataType::int4, MilDataType::uint4, MilDataType::int8,
                                             MilDataType::uint8, MilDataType::fp16, MilDataType::fp32});
    const MilType& mask = context.type("mask");
    // The mask alone gives the output its shape; the values are just a vector.
    if (!isStatic(mask.shape)) context.fail("'mask' needs a known shape");
    const int mi = context.input("mask");
    const int vi = context.input("nonzero_data");
    const Shape shape = mask.shape;
    return singleOutput(
        tensorType(context.type("nonzero_data").dataType, shape),
        [mi, vi, shape](const KernelInputs& in) { return std::vector{scatterNonzero(in[mi], in[vi], shape)}; });
}

PreparedOperation prepareLutToSparse(const OperationContext& context) {
    context.requireDataType("indices_mask", {MilDataType::uint1});
    const MilType& mask = context.type("indices_mask");
    const MilType& data = context.type("indices_nonzero_data");
    const int bits = indexBits(data.dataType);
    // The width is needed here at load time, since it must match the number of palette entries per
    // group.
    if (!data.isTensor() || bits == 0 || data.rank() != 1)
        context.fail("'indices_nonzero_data' must be a vector of uint1, 2, 3, 4, 6 or 8");
    if (!isStatic(mask.shape)) context.fail("'indices_mask' needs a known shape");
    const MilDataType outputType = valueType(context, "lut");
    const GroupedPalette palette = groupedPalette(context, mask.shape, bits);
    const Shape shape = mask.shape;
    const int mi = context.input("indices_mask");
    const int di = context.input("indices_nonzero_data");
    const Shape outputShape = palette.outputShape();
    // Each stored index becomes V values: 3 indices with V = 4 give 12. An unknown length stays
    // unknown rather than being multiplied.
    const std::int64_t values =
        data.shape[0] == unknownDimension ? unknownDimension : data.shape[0] * palette.vectorSize;
    return {{tensorType(MilDataType::uint1, outputShape), tensorType(outputType, {values})},
            [mi, di, shape, palette](const KernelInputs& in) {
                // The palette group depends on an index's position in the full shape, so the
                // indices are spread out first. Unset positions hold index 0 and look up a value
                // that the mask discards again below.
                const at::Tensor indices = scatterNonzero(in[mi], in[di].to(at::kLong), shape);
                const at::Tensor dense = palette.expand(indices);
                at::Tensor outputMask = in[mi].reshape(shape).to(at::kByte);
                // Each mask position now covers V outputs, so the mask grows along the vector axis
                // to match the dense result.
                if (palette.vectorSize > 1)
                    outputMask = outputMask.repeat_interleave(palette.vectorSize, palette.vectorAxis);
                // The selection runs in row-major order of the output, the order in which
                // scatterNonzero puts values back. For a vector axis other than the last, the
                // components of one index are therefore not adjacent in the result.
                return std::vector{outputMask, dense.masked_select(outputMask.to(at::kBool))};
            }};
}

PreparedOperation prepareSparseBlockwiseShiftScale(const OperationContext& context) {
    context.requireDataType("data_mask", {MilDataType::uint1});
    context.requireDataType("nonzero_data", {MilDataType::int4, MilDataType::uint4, MilDataType::int8,
                                             MilDataType::uint8, MilDataType::fp16, MilDataType::fp32});
    context.requireDataType("scale", {MilDataType::fp16, MilDataType::fp32});
    const MilType& mask = context.type("data_mask");
    if (!isStatic(mask.shape)) context.fail("'data_mask' needs a known shape");
    const MilDataType outputType = context.type("scale").dataType;
    at::Tensor offset;
    if (context.has("offset")) offset = requireConstantTensor(context, "offset");
    // The mask's shape stands in for the data's, because the values themselves come as a vector
    // without positions.
    const Dequantizer d =
        blockwiseDequantizer(context, mask.shape, requireConstantTensor(context, "scale"), offset, outputType, true);
    const Shape shape = mask.shape;
    const int mi = context.input("data_mask");
    const int vi = context.input("nonzero_data");
    const MilType& data = context.type("nonzero_data");
    // Each stored value gives one result, so the output vector keeps the length of the input and
    // the mask passes through. The pair has the form that constexpr_sparse_to_dense takes.
    return {{tensorType(MilDataType::uint1, shape), tensorType(outputType, data.shape)},
            [mi, vi, shape, d](const KernelInputs& in) {
                const at::Tensor set = in[mi].reshape(shape).to(at::kBool);
                // The dequantizer finds parameters by position in the full shape, so the values go
                // back to their places first. Unset positions are computed as well and then
                // dropped by the selection.
                const at::Tensor dense = scatterNonzero(in[mi], in[vi].to(at::kFloat), shape);
                return std::vector{in[mi].reshape(shape), d(dense).masked_select(set)};
            }};
}

// Takes the definition by value and returns it marked, so that the table below can wrap its
// entries in place.
OperationDefinition attributeForm(OperationDefinition definition) {
    definition.parametersAsAttributes = true;
    return definition;
}

} // namespace

// Three names appear twice, once in attribute form and once with plain arguments. The cast shares
// one prepare function between them, while the look-up table and sparse forms have separate ones:
// their attribute forms take packed bytes and an explicit shape, the others take the shape from
// the indices or the mask.
std::vector<OperationDefinition> compressedConstantOperations() {
    return {
        attributeForm({"constexpr_affine_dequantize",
                       16,
                       {{"quantized_data"}, {"zero_point"}, {"scale"}, {"axis"}},
                       prepareAffineDequantize}),
        attributeForm({"constexpr_cast", 16, {{"source_val"}, {"output_dtype"}}, prepareConstexprCast}),
        attributeForm({"constexpr_lut_to_dense", 16, {{"indices"}, {"lut"}, {"shape"}}, prepareLutToDenseAttributes}),
        attributeForm(
            {"constexpr_sparse_to_dense", 16, {{"nonzero_data"}, {"mask"}, {"shape"}}, prepareSparseToDenseAttributes}),
        {"constexpr_cast", 18, {{"source_val"}, {"output_dtype"}}, prepareConstexprCast},
        {"constexpr_lut_to_dense", 18, {{"indices"}, {"lut"}, {"vector_axis"}}, prepareLutToDense},
        {"constexpr_sparse_to_dense", 18, {{"nonzero_data"}, {"mask"}}, prepareSparseToDense},
        {"constexpr_blockwise_shift_scale", 18, {{"data"}, {"scale"}, {"offset"}}, prepareBlockwiseShiftScale},
        {"constexpr_lut_to_sparse",
         18,
         {{"indices_mask"}, {"indices_nonzero_data"}, {"lut"}, {"vector_axis"}},
         prepareLutToSparse},
        {"constexpr_sparse_blockwise_shift_scale",
         18,
         {{"data_mask"}, {"nonzero_data"}, {"scale"}, {"offset"}},
         prepareSparseBlockwiseShiftScale},
    };
}

} // namespace platform::coreml::program
