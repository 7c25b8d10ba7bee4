// conv and conv_transpose over 1, 2 or 3 spatial dimensions.

#include "platform/coreml/program/DepthwiseConvolution.h"
#include "platform/coreml/program/Int8Weight.h"
#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"
#include "platform/coreml/program/WindowGeometry.h"

#include "platform/coreml/program/MilParser.h"

#include <algorithm>
#include <optional>

namespace platform::coreml::program {
namespace {

struct ConvolutionArguments {
    MilType x;
    MilType weight;
    std::size_t spatialRank = 0;
    std::int64_t groups = 1;
    Shape kernel; // spatial sizes of the weight
};

// Checks shared by both operations.
ConvolutionArguments readConvolution(const OperationContext& context) {
    requireFloatingPoint(context, "x");
    requireFloatingPoint(context, "weight");
    requireRank(context, "x", 3, 5);
    ConvolutionArguments arguments;
    arguments.x = context.type("x");
    arguments.weight = context.type("weight");
    if (arguments.weight.rank() != arguments.x.rank())
        context.fail("'weight' " + describeType(arguments.weight) + " does not have the rank of 'x' " +
                     describeType(arguments.x));
    arguments.spatialRank = arguments.x.rank() - 2;
    arguments.groups = context.intValue("groups", 1);
    if (arguments.groups < 1) context.fail("'groups' must be positive");
    arguments.kernel.assign(arguments.weight.shape.begin() + 2, arguments.weight.shape.end());
    return arguments;
}

void checkBias(const OperationContext& context, std::int64_t outputChannels) {
    if (!context.has("bias")) return;
    requireFloatingPoint(context, "bias");
    const MilType& bias = context.type("bias");
    if (bias.rank() != 1 || !dimensionsMayMatch(bias.shape[0], outputChannels))
        context.fail("'bias' " + describeType(bias) + " needs one value per output channel");
}

Shape spatialSizes(const at::Tensor& tensor) {
    return Shape(tensor.sizes().begin() + 2, tensor.sizes().end());
}

std::vector<std::int64_t> zeros(std::size_t count) {
    return std::vector<std::int64_t>(count, 0);
}

// Whether x [batch, channels, positions...] holds its channels innermost,
// as a channels-last image or a transposed sequence does.
bool hasChannelsInnermost(const at::Tensor& x) {
    return !x.is_contiguous() && x.movedim(1, -1).is_contiguous();
}

constexpr std::int64_t maximumDepthwiseTaps = 64;

// A weight [outputs, 1, kernel...] as the depthwise kernel reads it: one row
// of outputs per kernel position.
at::Tensor depthwiseTaps(const at::Tensor& weight) {
    return weight.to(at::kFloat).reshape({weight.size(0), -1}).t().contiguous();
}

// The convolution on the runtime's own kernel when each output channel
// reads one input channel of single-precision values laid out with their
// channels innermost, over one or two spatial dimensions; none otherwise.
std::optional<at::Tensor> depthwiseConvolution(at::Tensor x, const at::Tensor& weight, const at::Tensor& bias,
                                               const WindowGeometry& geometry, std::int64_t groups) {
    if (!depthwise::available() || x.scalar_type() != at::kFloat || (x.dim() != 3 && x.dim() != 4) ||
        weight.dim() != x.dim() || weight.size(1) != 1 || x.numel() == 0)
        return std::nullopt;
    const std::int64_t inputs = x.size(1);
    const std::int64_t outputs = weight.size(0);
    const bool eachItsOwn = groups == inputs && outputs == inputs;
    const bool fromOne = inputs == 1 && groups == 1;
    // A single channel has its channels innermost in any layout once it is
    // contiguous (a spectrogram handed over as a transposed view, the
    // subsampling's first input, is copied here rather than go to
    // libtorch's convolution by unfolded rows, a tenth of its time).
    const bool innermost = x.movedim(1, -1).is_contiguous();
    if (!(eachItsOwn || fromOne) || (!innermost && !fromOne)) return std::nullopt;
    // Long kernels (a spectrogram's transform as a convolution: 512 taps of
    // 514 outputs, 1 MB) run faster in oneDNN (20 against 33 ms for a 15 s
    // window on one core): the kernel here reads all the taps again at every
    // position.
    std::int64_t kernelPositions = 1;
    for (std::int64_t d = 2; d < weight.dim(); ++d) kernelPositions *= weight.size(d);
    if (kernelPositions > maximumDepthwiseTaps) return std::nullopt;
    if (bias.defined() && (bias.scalar_type() != at::kFloat || bias.numel() != outputs || !bias.is_contiguous()))
        return std::nullopt;
    if (!innermost) x = x.contiguous();
    const Shape input = spatialSizes(x);
    const Shape kernel = spatialSizes(weight);
    const Shape sizes = geometry.outputSizes(input, kernel);
    const std::vector<std::int64_t> pads = geometry.paddingFor(input, kernel);
    const bool image = x.dim() == 4;
    depthwise::Geometry g;
    g.items = x.size(0);
    g.inputChannels = inputs;
    g.outputChannels = outputs;
    g.height = image ? input[0] : 1;
    g.width = input.back();
    g.kernelHeight = image ? kernel[0] : 1;
    g.kernelWidth = kernel.back();
    g.strideHeight = image ? geometry.strides[0] : 1;
    g.strideWidth = geometry.strides.back();
    g.dilationHeight = image ? geometry.dilations[0] : 1;
    g.dilationWidth = geometry.dilations.back();
    g.padTop = image ? pads[0] : 0;
    g.padLeft = pads[pads.size() - 2];
    g.outputHeight = image ? sizes[0] : 1;
    g.outputWidth = sizes.back();
    // Laid out at every call (for a conformer's 1024 channels, nine taps
    // each, a twentieth of the values the call reads), so that no second
    // copy of the weight is held.
    const at::Tensor taps = depthwiseTaps(weight);
    // The result keeps the channels innermost, as oneDNN's would.
    at::Tensor out = image ? at::empty({g.items, outputs, g.outputHeight, g.outputWidth},
                                       x.options().memory_format(at::MemoryFormat::ChannelsLast))
                           : at::empty({g.items, g.outputWidth, outputs}, x.options()).permute({0, 2, 1});
    depthwise::convolve(x.data_ptr<float>(), taps.data_ptr<float>(), bias.defined() ? bias.data_ptr<float>() : nullptr,
                        out.data_ptr<float>(), g);
    return out;
}

PreparedOperation prepareConv(const OperationContext& context) {
    const ConvolutionArguments arguments = readConvolution(context);
    const WindowGeometry geometry = WindowGeometry::read(context, arguments.spatialRank, true, "valid");
    const std::int64_t inputChannels = arguments.x.shape[1];
    const std::int64_t groupChannels = arguments.weight.shape[1];
    const std::int64_t outputChannels = arguments.weight.shape[0];
    if (inputChannels != unknownDimension && groupChannels != unknownDimension &&
        inputChannels != groupChannels * arguments.groups)
        context.fail("'x' has " + std::to_string(inputChannels) + " channels but 'weight' takes " +
                     std::to_string(groupChannels) + " per group in " + std::to_string(arguments.groups) + " groups");
    if (outputChannels != unknownDimension && outputChannels % arguments.groups != 0)
        context.fail("the output channels do not divide into 'groups'");
    checkBias(context, outputChannels);

    Shape output{arguments.x.shape[0], outputChannels};
    const Shape input(arguments.x.shape.begin() + 2, arguments.x.shape.end());
    const Shape sizes = geometry.outputSizes(input, arguments.kernel);
    output.insert(output.end(), sizes.begin(), sizes.end());

    const int xi = context.input("x");
    const int wi = context.input("weight");
    const int bi = context.input("bias");
    const std::int64_t groups = arguments.groups;
    const auto int8 = context.int8Weight("weight");
    // A padding fixed by the program (not one that follows the input's
    // size) lets a band of output rows be computed from a band of input rows.
    std::optional<RowWindow> rows;
    if (geometry.padding != WindowGeometry::Padding::same && geometry.padding != WindowGeometry::Padding::sameLower &&
        arguments.kernel[0] != unknownDimension) {
        const auto [before, after] = geometry.paddingOf(0, 0, arguments.kernel[0]);
        rows = RowWindow{xi, arguments.kernel[0], geometry.strides[0], geometry.dilations[0], before, after};
    }
    bool pointwise = int8 != nullptr && groups == 1;
    for (std::size_t i = 0; pointwise && i < arguments.spatialRank; ++i)
        pointwise = geometry.strides[i] == 1 && arguments.kernel[i] == 1;
    if (pointwise) {
        // A kernel of one position, one step and one group is a product
        // over the channels at every position: padding only adds positions
        // that hold the bias.
        PreparedOperation prepared =
            singleOutput(tensorType(arguments.x.dataType, output), [xi, bi, geometry, int8](const KernelInputs& in) {
                at::Tensor x = in[xi].to(at::kFloat);
                const Shape input = spatialSizes(x);
                const Shape kernel(input.size(), 1);
                (void)geometry.outputSizes(input, kernel);
                const std::vector<std::int64_t> pads = geometry.paddingFor(input, kernel);
                if (std::any_of(pads.begin(), pads.end(), [](std::int64_t pad) { return pad != 0; }))
                    x = at::constant_pad_nd(x, trailingPadOrder(pads));
                // Each item's channels are the inputs of a product over its
                // positions, in the layout they already have. With the channels
                // innermost (the image convolutions below leave them so, and a
                // transposed sequence has them so) the positions of all items
                // are rows, and the result keeps that layout.
                const at::Tensor bias = bi >= 0 ? in[bi] : at::Tensor();
                if (hasChannelsInnermost(x)) {
                    const at::Tensor innermost = x.movedim(1, -1);
                    const at::Tensor rows = int8->multiply(innermost.reshape({-1, x.size(1)}), bias);
                    std::vector<std::int64_t> shape(innermost.sizes().begin(), innermost.sizes().end());
                    shape.back() = int8->outputs();
                    return std::vector{rows.reshape(shape).movedim(-1, 1)};
                }
                std::vector<std::int64_t> shape(x.sizes().begin(), x.sizes().end());
                shape[1] = int8->outputs();
                std::vector<at::Tensor> items;
                for (std::int64_t item = 0; item < x.size(0); ++item)
                    items.push_back(int8->multiplyChannelsFirst(x[item].reshape({x.size(1), -1}), bias));
                return std::vector{(items.size() == 1 ? items[0] : at::stack(items)).reshape(shape)};
            });
        prepared.rowWindow = rows;
        return prepared;
    }
    // Any other convolution takes the weight expanded once.
    const at::Tensor expanded = int8 != nullptr ? int8->expand() : at::Tensor();
    PreparedOperation prepared = singleOutput(
        tensorType(arguments.x.dataType, output), [xi, wi, bi, geometry, groups, expanded](const KernelInputs& in) {
            at::Tensor x = in[xi];
            const at::Tensor weight = (expanded.defined() ? expanded : in[wi]).to(x.scalar_type());
            const at::Tensor bias = bi >= 0 ? in[bi].to(x.scalar_type()) : at::Tensor();
            if (auto result = depthwiseConvolution(x, weight, bias, geometry, groups)) return std::vector{*result};
            const Shape input = spatialSizes(x);
            const Shape kernel = spatialSizes(weight);
            (void)geometry.outputSizes(input, kernel); // fails cleanly for a window that does not fit
            const std::vector<std::int64_t> pads = geometry.paddingFor(input, kernel);
            std::vector<std::int64_t> symmetric;
            for (std::size_t i = 0; i < input.size(); ++i) symmetric.push_back(pads[2 * i]);
            for (std::size_t i = 0; i < input.size(); ++i) {
                if (pads[2 * i] == pads[2 * i + 1]) continue;
                // libtorch pads both sides alike: pad unevenly first.
                x = at::constant_pad_nd(x, trailingPadOrder(pads));
                symmetric = zeros(input.size());
                break;
            }
            // Image convolutions run channels last, the layout oneDNN computes in: NCHW in and out cost two
            // copies of every activation (a third of the time for a speech encoder's subsampling).
            if (x.dim() == 4 && x.scalar_type() == at::kFloat) x = x.contiguous(at::MemoryFormat::ChannelsLast);
            // A sequence whose channels are innermost (after a pointwise product) runs as a one-row image,
            // in the layout it has.
            if (x.dim() == 3 && x.scalar_type() == at::kFloat && hasChannelsInnermost(x)) {
                const at::Tensor image = x.unsqueeze(2).contiguous(at::MemoryFormat::ChannelsLast);
                return std::vector{at::convolution(image, weight.unsqueeze(2), bias, {1, geometry.strides[0]},
                                                   {0, symmetric[0]}, {1, geometry.dilations[0]}, false, {0, 0}, groups)
                                       .squeeze(2)};
            }
            return std::vector{at::convolution(x, weight, bias, geometry.strides, symmetric, geometry.dilations, false,
                                               zeros(input.size()), groups)};
        });
    prepared.rowWindow = rows;
    return prepared;
}

// The output of a transposed convolution is the full result,
// (input - 1) * stride + span, cut to the requested window: `start` rows
// dropped at the front and `length` kept (zero rows added where the window
// runs past the end).
struct TransposedWindow {
    std::int64_t start = 0;
    std::int64_t length = 0;
};

TransposedWindow transposedWindow(const WindowGeometry& geometry, std::size_t i, std::int64_t input,
                                  std::int64_t kernel, std::optional<std::int64_t> requested) {
    const std::int64_t stride = geometry.strides[i];
    const std::int64_t full = (input - 1) * stride + geometry.span(i, kernel);
    TransposedWindow window{0, full};
    switch (geometry.padding) {
    case WindowGeometry::Padding::valid:
        break;
    case WindowGeometry::Padding::custom:
        window = {geometry.pad[2 * i], full - geometry.pad[2 * i] - geometry.pad[2 * i + 1]};
        break;
    case WindowGeometry::Padding::same:
    case WindowGeometry::Padding::sameLower: {
        const std::int64_t total = std::max<std::int64_t>(0, geometry.span(i, kernel) - stride);
        const std::int64_t half = total / 2;
        window = {geometry.padding == WindowGeometry::Padding::same ? half : total - half, input * stride};
        break;
    }
    }
    if (requested) window.length = *requested;
    if (window.length < 0) throw ProgramError("the padding removes more than the transposed convolution produces");
    return window;
}

PreparedOperation prepareConvTranspose(const OperationContext& context) {
    const ConvolutionArguments arguments = readConvolution(context);
    const WindowGeometry geometry = WindowGeometry::read(context, arguments.spatialRank, true, "valid");
    const std::int64_t inputChannels = arguments.x.shape[1];
    if (!dimensionsMayMatch(inputChannels, arguments.weight.shape[0]))
        context.fail("'x' has " + std::to_string(inputChannels) + " channels but 'weight' takes " +
                     std::to_string(arguments.weight.shape[0]));
    if (inputChannels != unknownDimension && inputChannels % arguments.groups != 0)
        context.fail("the input channels do not divide into 'groups'");
    const std::int64_t outputChannels =
        arguments.weight.shape[1] == unknownDimension ? unknownDimension : arguments.weight.shape[1] * arguments.groups;
    checkBias(context, outputChannels);

    // A given output shape wins over the padding's own size; it may name
    // every dimension or only the spatial ones.
    std::vector<std::optional<std::int64_t>> requested(arguments.spatialRank);
    if (const auto listed = context.intList("output_shape")) {
        const std::size_t offset = listed->size() == arguments.x.rank() ? 2 : 0;
        if (listed->size() != arguments.spatialRank + offset)
            context.fail("'output_shape' must give the full output shape");
        for (std::size_t i = 0; i < arguments.spatialRank; ++i) {
            if ((*listed)[offset + i] < 0) context.fail("'output_shape' must not be negative");
            requested[i] = (*listed)[offset + i];
        }
    }
    Shape output{arguments.x.shape[0], outputChannels};
    for (std::size_t i = 0; i < arguments.spatialRank; ++i) {
        const std::int64_t input = arguments.x.shape[i + 2];
        const std::int64_t kernel = arguments.kernel[i];
        if (requested[i]) {
            output.push_back(*requested[i]);
        } else if (input == unknownDimension || kernel == unknownDimension) {
            output.push_back(unknownDimension);
        } else {
            output.push_back(transposedWindow(geometry, i, input, kernel, std::nullopt).length);
        }
    }

    const int xi = context.input("x");
    const int wi = context.input("weight");
    const int bi = context.input("bias");
    const std::int64_t groups = arguments.groups;
    return singleOutput(
        tensorType(arguments.x.dataType, output), [xi, wi, bi, geometry, groups, requested](const KernelInputs& in) {
            const at::Tensor& x = in[xi];
            const at::Tensor weight = in[wi].to(x.scalar_type());
            const Shape input = spatialSizes(x);
            const Shape kernel = spatialSizes(weight);
            at::Tensor result = at::convolution(x, weight, {}, geometry.strides, zeros(input.size()),
                                                geometry.dilations, true, zeros(input.size()), groups);
            for (std::size_t i = 0; i < input.size(); ++i) {
                const auto axis = static_cast<std::int64_t>(i + 2);
                const TransposedWindow window = transposedWindow(geometry, i, input[i], kernel[i], requested[i]);
                const std::int64_t missing = window.start + window.length - result.size(axis);
                if (missing > 0) {
                    std::vector<std::int64_t> pads(2 * (static_cast<std::size_t>(result.dim()) - 2), 0);
                    pads[2 * i + 1] = missing;
                    result = at::constant_pad_nd(result, trailingPadOrder(pads));
                }
                result = result.narrow(axis, window.start, window.length);
            }
            if (bi >= 0) result = at::add(result, channelView(in[bi].to(x.scalar_type()), result.dim()));
            return std::vector{result.contiguous()};
        });
}

} // namespace

std::vector<OperationDefinition> convolutionOperations() {
    return {
        {"conv",
         15,
         {{"x"}, {"weight"}, {"bias"}, {"strides"}, {"pad_type"}, {"pad"}, {"dilations"}, {"groups"}},
         prepareConv},
        {"conv_transpose",
         15,
         {{"x"}, {"weight"}, {"bias"}, {"pad"}, {"output_shape"}, {"pad_type"}, {"strides"}, {"dilations"}, {"groups"}},
         prepareConvTranspose},
    };
}

} // namespace platform::coreml::program
