// upsample_nearest_neighbor, upsample_bilinear, resize_nearest_neighbor,
// resize_bilinear, resize and crop. Interpolation is separable: each
// resized axis is resampled on its own, which is exactly bilinear for two.

#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"

#include "platform/coreml/program/MilParser.h"

#include <algorithm>
#include <cmath>

namespace platform::coreml::program {
namespace {

// Where output position i of `out` samples an axis of `in` values.
using CoordinateRule = double (*)(std::int64_t i, std::int64_t in, std::int64_t out);

// Maps the first output to the first input and the last to the last: 3 values resized to 5 are
// sampled at 0, 0.5, 1, 1.5 and 2. A single output takes position 0, since out - 1 would be a zero
// divisor.
double alignCornersStrict(std::int64_t i, std::int64_t in, std::int64_t out) {
    if (out == 1) return 0;
    return static_cast<double>(i) * static_cast<double>(in - 1) / static_cast<double>(out - 1);
}
// Differs from the strict rule only for a single output, which samples the middle of the axis: 5
// inputs give position 2.
double alignCorners(std::int64_t i, std::int64_t in, std::int64_t out) {
    if (out == 1) return static_cast<double>(in - 1) / 2;
    return alignCornersStrict(i, in, out);
}
double halfPixel(std::int64_t i, std::int64_t in, std::int64_t out) {
    return (static_cast<double>(i) + 0.5) * static_cast<double>(in) / static_cast<double>(out) - 0.5;
}
// Steps by in / out from position 0: 4 values to 2 are sampled at 0 and 2. When enlarging, the
// last positions can pass the final input value, as 2 values to 4 end at 1.5, and are clamped by
// the callers.
double scaled(std::int64_t i, std::int64_t in, std::int64_t out) {
    return static_cast<double>(i) * static_cast<double>(in) / static_cast<double>(out);
}
// The step works out to in / out, the same grid as `scaled` apart from rounding: 10 values to 5
// give (10 - 2) / 4 = 2. Written this way it divides by out - 1, hence the separate answer for a
// single output.
double defaultGrid(std::int64_t i, std::int64_t in, std::int64_t out) {
    if (out == 1) return 0;
    const double x = static_cast<double>(in);
    return static_cast<double>(i) * (x - x / static_cast<double>(out)) / static_cast<double>(out - 1);
}
// Splits the span between the first and last input into `out` equal parts and samples the middle
// of each: 5 values to 2 have a delta of 2 and positions 1 and 3. The lower limit of 1 gives a
// one-value axis a non-zero delta, and the clamp in the callers then brings its positions back to
// 0.
double offsetCorners(std::int64_t i, std::int64_t in, std::int64_t out) {
    const double delta = static_cast<double>(std::max<std::int64_t>(1, in - 1)) / static_cast<double>(out);
    return 0.5 * delta + static_cast<double>(i) * delta;
}

at::Tensor indexTensor(const std::vector<std::int64_t>& values) {
    return at::tensor(values, at::TensorOptions().dtype(at::kLong));
}

// Linear interpolation along one axis between the two neighbours of each
// clamped source coordinate.
at::Tensor linearAlong(const at::Tensor& x, std::int64_t axis, std::int64_t out, CoordinateRule rule) {
    const std::int64_t in = x.size(axis);
    // Handled apart because the clamp below needs in - 1 to be at least 0. An output of size 0 is
    // a valid empty tensor, but values cannot be made out of an empty input.
    if (in == 0 || out == 0) {
        std::vector<std::int64_t> shape(x.sizes().begin(), x.sizes().end());
        shape[static_cast<std::size_t>(axis)] = out;
        if (in == 0 && out > 0) throw ProgramError("cannot resample an empty dimension");
        return at::empty(shape, x.options());
    }
    std::vector<std::int64_t> low, high;
    std::vector<double> weights;
    for (std::int64_t i = 0; i < out; ++i) {
        // Positions outside the input are pulled to its edge, so the border value is repeated
        // rather than extrapolated.
        const double coordinate = std::clamp(rule(i, in, out), 0.0, static_cast<double>(in - 1));
        const auto floor = static_cast<std::int64_t>(std::floor(coordinate));
        low.push_back(floor);
        // At the last input value there is no right neighbour, so the index stays on it and the
        // second gather remains in range. With 3 inputs, coordinate 2 gives low 2, high 2 and
        // weight 0; coordinate 1.5 gives low 1, high 2 and weight 0.5.
        high.push_back(std::min(floor + 1, in - 1));
        weights.push_back(coordinate - static_cast<double>(floor));
    }
    // Integers are blended in single precision and cast back at the end, which drops the fraction:
    // halfway between 2 and 3 gives 2. Among the operations here only `resize` accepts integer
    // input.
    const at::Tensor values = x.is_floating_point() ? x : x.to(at::kFloat);
    std::vector<std::int64_t> view(static_cast<std::size_t>(x.dim()), 1);
    // Ones everywhere but on the resampled axis let the weights broadcast over all other
    // dimensions. For axis 2 of a rank-4 tensor the view is [1, 1, out, 1].
    view[static_cast<std::size_t>(axis)] = out;
    const at::Tensor weight =
        at::tensor(weights, at::TensorOptions().dtype(at::kDouble)).to(values.scalar_type()).reshape(view);
    const at::Tensor a = values.index_select(axis, indexTensor(low));
    const at::Tensor b = values.index_select(axis, indexTensor(high));
    // rsub(weight, 1) is 1 - weight, so a weight of 0 returns the lower neighbour and the upper
    // one gains as the coordinate moves towards it.
    const at::Tensor result = at::add(at::mul(a, at::rsub(weight, 1)), at::mul(b, weight));
    return x.is_floating_point() ? result : result.to(x.scalar_type());
}

// Nearest neighbour along one axis: the source index is the floor of the
// clamped coordinate.
at::Tensor nearestAlong(const at::Tensor& x, std::int64_t axis, std::int64_t out, CoordinateRule rule) {
    const std::int64_t in = x.size(axis);
    // When both sizes are 0 the loop below does not run, so the clamp is not reached with an upper
    // bound of -1, and selecting with no indices gives the empty result.
    if (in == 0 && out > 0) throw ProgramError("cannot resample an empty dimension");
    std::vector<std::int64_t> source;
    for (std::int64_t i = 0; i < out; ++i) {
        const double coordinate = std::clamp(rule(i, in, out), 0.0, static_cast<double>(in - 1));
        source.push_back(std::min(static_cast<std::int64_t>(std::floor(coordinate)), in - 1));
    }
    // No arithmetic is done on the values, so every element type passes through without
    // conversion.
    return x.index_select(axis, indexTensor(source));
}

// Rounds down, so 5 at a scale of 1.5 becomes 7, and 1 at 0.5 becomes 0, an empty axis. It serves
// both the declared type, where a size may be unknown and stays so, and the kernels, where sizes
// are real; the two agree because they share this rounding.
std::int64_t scaledSize(std::int64_t size, double scale) {
    if (size == unknownDimension) return unknownDimension;
    return static_cast<std::int64_t>(std::floor(static_cast<double>(size) * scale));
}

double positiveScale(const OperationContext& context, const char* name) {
    const double scale = context.floatValue(name, 1.0);
    // Written as a negated comparison so that a NaN is refused too. The upper limit keeps the
    // scaled sizes far from the range of a 64-bit integer for realistic dimensions.
    if (!(scale > 0) || scale > 1e6) context.fail(std::string("'") + name + "' must be a positive scale");
    return scale;
}

// Needs a rank of at least 2, since it indexes back from the end; the prepare functions that call
// it have already refused ranks below 3. The leading dimensions and the element type are kept.
MilType withLastTwo(const MilType& x, std::int64_t height, std::int64_t width) {
    Shape shape = x.shape;
    shape[shape.size() - 2] = height;
    shape[shape.size() - 1] = width;
    return tensorType(x.dataType, shape);
}

PreparedOperation prepareUpsampleNearest(const OperationContext& context) {
    requireFloatingPoint(context, "x");
    const MilType& x = context.type("x");
    if (x.rank() < 3) context.fail("'x' must have rank 3 or more");
    const double sh = positiveScale(context, "scale_factor_height");
    const double sw = positiveScale(context, "scale_factor_width");
    const int xi = context.input("x");
    return singleOutput(
        withLastTwo(x, scaledSize(x.shape[x.rank() - 2], sh), scaledSize(x.shape.back(), sw)),
        [xi, sh, sw](const KernelInputs& in) {
            at::Tensor result = in[xi];
            const double scales[2] = {sh, sw};
            for (int k = 0; k < 2; ++k) {
                const std::int64_t axis = result.dim() - 2 + k;
                const std::int64_t size = result.size(axis);
                // Sizes come from the actual tensor, because the declared ones may be unknown. The
                // first round resizes the height and the second the width of that result.
                const std::int64_t out = scaledSize(size, scales[k]);
                std::vector<std::int64_t> source;
                // Divides by the scale itself rather than by the ratio of the two sizes, which
                // differ once the output size was rounded down. For size 5 and scale 0.7 there are
                // 3 outputs, and the last reads floor(2 / 0.7) = 2, where the ratio 5 / 3 would
                // give 3. That is why nearestAlong and its coordinate rules are not used here.
                for (std::int64_t i = 0; i < out; ++i)
                    source.push_back(
                        std::min(static_cast<std::int64_t>(std::floor(static_cast<double>(i) / scales[k])), size - 1));
                result = result.index_select(axis, indexTensor(source));
            }
            return std::vector{result};
        });
}

PreparedOperation prepareUpsampleBilinear(const OperationContext& context) {
    requireFloatingPoint(context, "x");
    const MilType& x = context.type("x");
    if (x.rank() < 3) context.fail("'x' must have rank 3 or more");
    const double sh = positiveScale(context, "scale_factor_height");
    const double sw = positiveScale(context, "scale_factor_width");
    const bool alignCornersSet = context.boolValue("align_corners", true);
    if (context.has("half_pixel_centers") && context.opset() < 16)
        context.fail("unknown argument 'half_pixel_centers'");
    // Left out, it is the opposite of align_corners, so turning corner alignment off selects
    // half-pixel centres unless the program says otherwise.
    const bool halfPixelCenters = context.boolValue("half_pixel_centers", !alignCornersSet);
    // align_corners is looked at first: when it is set, the value of half_pixel_centers has no
    // effect. `scaled` is reached only when both are false.
    const CoordinateRule rule = alignCornersSet ? alignCornersStrict : halfPixelCenters ? halfPixel : scaled;
    const int xi = context.input("x");
    return singleOutput(withLastTwo(x, scaledSize(x.shape[x.rank() - 2], sh), scaledSize(x.shape.back(), sw)),
                        [xi, sh, sw, rule](const KernelInputs& in) {
                            const at::Tensor& x = in[xi];
                            // Heights are resampled first and the widths of that result second.
                            // The rules see the rounded output size, not the scale, so a size of 5
                            // at scale 1.5 is mapped with the ratio 5 / 7.
                            const at::Tensor rows = linearAlong(x, x.dim() - 2, scaledSize(x.size(-2), sh), rule);
                            return std::vector{linearAlong(rows, x.dim() - 1, scaledSize(x.size(-1), sw), rule)};
                        });
}

// A size that is not required defaults to 1. Since anything below 1 is refused, the kernels that
// use these sizes are not asked for an empty output.
std::int64_t targetSize(const OperationContext& context, const char* name, bool required) {
    const std::int64_t size = required ? context.intValue(name) : context.intValue(name, 1);
    if (size < 1) context.fail(std::string("'") + name + "' must be positive");
    return size;
}

// Uses the `scaled` rule, so output i reads input floor(i * in / out): 5 values to 3 take
// positions 0, 1 and 3.
PreparedOperation prepareResizeNearest(const OperationContext& context) {
    requireFloatingPoint(context, "x");
    const MilType& x = context.type("x");
    if (x.rank() < 3) context.fail("'x' must have rank 3 or more");
    const std::int64_t height = targetSize(context, "target_size_height", true);
    const std::int64_t width = targetSize(context, "target_size_width", true);
    const int xi = context.input("x");
    return singleOutput(withLastTwo(x, height, width), [xi, height, width](const KernelInputs& in) {
        const at::Tensor& x = in[xi];
        return std::vector{nearestAlong(nearestAlong(x, x.dim() - 2, height, scaled), x.dim() - 1, width, scaled)};
    });
}

// Shared by resize_bilinear and `resize`, where it also steers the nearest-neighbour mode. The
// last line has to leave by an exception, as there is no rule to return for an unknown name.
CoordinateRule samplingRule(const OperationContext& context) {
    const std::string mode = context.stringValue("sampling_mode", "DEFAULT");
    if (mode == "DEFAULT") return defaultGrid;
    if (mode == "STRICT_ALIGN_CORNERS") return alignCornersStrict;
    if (mode == "ALIGN_CORNERS") return alignCorners;
    if (mode == "OFFSET_CORNERS") return offsetCorners;
    if (mode == "UNALIGN_CORNERS") return halfPixel;
    context.fail("unknown sampling_mode \"" + mode + "\"");
}

// Both target sizes may be left out and then become 1, which is where the rules' answers for a
// single output matter: on 5 values DEFAULT samples position 0 and ALIGN_CORNERS position 2.
PreparedOperation prepareResizeBilinear(const OperationContext& context) {
    requireFloatingPoint(context, "x");
    const MilType& x = context.type("x");
    if (x.rank() < 3) context.fail("'x' must have rank 3 or more");
    const std::int64_t height = targetSize(context, "target_size_height", false);
    const std::int64_t width = targetSize(context, "target_size_width", false);
    const CoordinateRule rule = samplingRule(context);
    const int xi = context.input("x");
    return singleOutput(withLastTwo(x, height, width), [xi, height, width, rule](const KernelInputs& in) {
        const at::Tensor& x = in[xi];
        return std::vector{linearAlong(linearAlong(x, x.dim() - 2, height, rule), x.dim() - 1, width, rule)};
    });
}

// The last `resized` dimensions take their sizes from the end of `shape`;
// a 0 there keeps the input's size.
Shape resizedShape(const Shape& input, const std::vector<std::int64_t>& shape, std::size_t resized) {
    // Failures are thrown as ProgramError because this runs in the kernel as well, where there is
    // no context to report through.
    if (shape.size() < resized) throw ProgramError("'shape' has fewer entries than 'resized_dims'");
    Shape result = input;
    for (std::size_t k = 0; k < resized; ++k) {
        // Both lists are aligned at their ends. Input [1, 3, 10, 20] with shape {0, 0, 40, 0} and
        // two resized dimensions looks at 40 and 0 only and gives [1, 3, 40, 20]. Entries further
        // to the front are not examined.
        const std::int64_t size = shape[shape.size() - resized + k];
        if (size < 0) throw ProgramError("'shape' has the negative size " + std::to_string(size));
        if (size != 0) result[input.size() - resized + k] = size;
    }
    return result;
}

PreparedOperation prepareResize(const OperationContext& context) {
    requireNumeric(context, "x");
    const MilType& x = context.type("x");
    const MilType& shapeType = context.type("shape");
    if (!shapeType.isTensor() || !isInteger(shapeType.dataType) || shapeType.rank() != 1)
        context.fail("'shape' must be a list of integers");
    const std::int64_t resized = context.intValue("resized_dims");
    // Keeps the index arithmetic in range: resizedShape subtracts this count from the rank, and
    // the unsigned result would wrap if the count were larger.
    if (resized < 1 || resized > static_cast<std::int64_t>(x.rank()))
        context.fail("'resized_dims' must be between 1 and the rank of 'x'");
    const std::string interpolation = context.stringValue("interpolation_mode", "LINEAR");
    if (interpolation != "LINEAR" && interpolation != "NEAREST_NEIGHBOR")
        context.fail("unknown interpolation_mode \"" + interpolation + "\"");
    const bool linear = interpolation == "LINEAR";
    const CoordinateRule rule = samplingRule(context);
    const auto count = static_cast<std::size_t>(resized);
    Shape output = x.shape;
    // A shape known in advance gives an exact output type and lets mistakes in it surface during
    // preparation. Otherwise the resized dimensions are declared unknown and the kernel settles
    // them.
    if (const auto shape = context.intListIfConstant("shape")) {
        try {
            output = resizedShape(x.shape, *shape, count);
        } catch (const ProgramError& error) {
            // Passes the message on through the context, so that it is reported like the other
            // failures of preparation.
            context.fail(error.what());
        }
    } else {
        for (std::size_t k = 0; k < count; ++k) output[x.rank() - count + k] = unknownDimension;
    }
    const int xi = context.input("x");
    const int si = context.input("shape");
    return singleOutput(tensorType(x.dataType, output), [xi, si, count, linear, rule](const KernelInputs& in) {
        at::Tensor result = in[xi];
        // Computed again from the real tensors in either case, since even with a constant shape a
        // 0 entry may refer to a dimension whose size was unknown before.
        const Shape target = resizedShape(sizesOf(result), tensorToIntList(in[si]), count);
        // Resamples one axis after another, each pass working on the result of the last. The other
        // axes keep their sizes meanwhile, so `target` stays valid throughout.
        for (std::size_t k = 0; k < count; ++k) {
            const auto axis = static_cast<std::int64_t>(target.size() - count + k);
            const std::int64_t size = target[static_cast<std::size_t>(axis)];
            result = linear ? linearAlong(result, axis, size, rule) : nearestAlong(result, axis, size, rule);
        }
        return std::vector{result};
    });
}

PreparedOperation prepareCrop(const OperationContext& context) {
    requireValueTensor(context, "x");
    const MilType& x = context.type("x");
    if (x.rank() < 3) context.fail("'x' must have rank 3 or more");
    std::vector<std::int64_t> amounts;
    for (const char* name : {"crop_height", "crop_width"}) {
        const auto listed = context.intList(name);
        if (!listed || listed->size() != 2) context.fail(std::string("'") + name + "' needs two values");
        for (const std::int64_t value : *listed)
            if (value < 0) context.fail(std::string("'") + name + "' must not be negative");
        // Ends up as four numbers: the rows cut from the start and the end, then the columns cut
        // from the start and the end. Entries 2k and 2k + 1 belong to axis k of the last two.
        amounts.insert(amounts.end(), listed->begin(), listed->end());
    }
    Shape output = x.shape;
    for (std::size_t k = 0; k < 2; ++k) {
        std::int64_t& size = output[x.rank() - 2 + k];
        // The arithmetic must not touch the marker for an unknown size; the kernel makes the same
        // check once the size is known.
        if (size == unknownDimension) continue;
        size -= amounts[2 * k] + amounts[2 * k + 1];
        if (size < 0) context.fail("the crop removes more than the dimension holds");
    }
    const int xi = context.input("x");
    return singleOutput(tensorType(x.dataType, output), [xi, amounts](const KernelInputs& in) {
        at::Tensor result = in[xi];
        for (std::int64_t k = 0; k < 2; ++k) {
            const std::int64_t axis = result.dim() - 2 + k;
            const std::int64_t keep = result.size(axis) - amounts[2 * k] - amounts[2 * k + 1];
            if (keep < 0) throw ProgramError("the crop removes more than the dimension holds");
            // Height 10 with a crop of {2, 3} keeps 5 rows starting at row 2. `narrow` makes a
            // view, so the result shares its memory with the input instead of copying it. A crop
            // that leaves exactly 0 is allowed.
            result = result.narrow(axis, amounts[2 * k], keep);
        }
        return std::vector{result};
    });
}

} // namespace

// The two upsample operations derive their output size from scale factors, the resize operations
// take it as an argument, and `crop` resamples nothing.
std::vector<OperationDefinition> resamplingOperations() {
    return {
        {"upsample_nearest_neighbor",
         15,
         {{"x"}, {"scale_factor_height"}, {"scale_factor_width"}},
         prepareUpsampleNearest},
        {"upsample_bilinear",
         15,
         {{"x"}, {"scale_factor_height"}, {"scale_factor_width"}, {"align_corners"}, {"half_pixel_centers"}},
         prepareUpsampleBilinear},
        {"resize_nearest_neighbor", 15, {{"x"}, {"target_size_height"}, {"target_size_width"}}, prepareResizeNearest},
        {"resize_bilinear",
         15,
         {{"x"}, {"target_size_height"}, {"target_size_width"}, {"sampling_mode"}},
         prepareResizeBilinear},
        {"resize", 17, {{"x"}, {"shape"}, {"resized_dims"}, {"interpolation_mode"}, {"sampling_mode"}}, prepareResize},
        {"crop", 15, {{"x"}, {"crop_height"}, {"crop_width"}}, prepareCrop},
    };
}

} // namespace platform::coreml::program
