// The runtime's depthwise kernel against libtorch's convolution in double
// precision: sequences and images, four vectors of channels and a partial
// one, more channels than the kernel takes in one block, strides,
// dilations, uneven padding, a single-channel image into many channels,
// with and without bias, several items, and positions split over threads as
// they come out alone; at every tier, through libtorch's convolution where
// the tier has no form of the kernel.

#include "platform/coreml/program/DepthwiseConvolution.h"

#include "CpuTierTestSupport.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::coreml {
namespace {

namespace depthwise = program::depthwise;
using Dims = std::vector<std::int64_t>;

struct DepthwiseCase {
    std::string title;
    bool image = false; // two spatial dimensions, else a sequence
    std::int64_t items = 1;
    std::int64_t inputChannels = 1;
    std::int64_t outputChannels = 1;
    std::int64_t height = 1;
    std::int64_t width = 1;
    std::int64_t kernel = 3; // in each spatial dimension
    std::int64_t stride = 1;
    std::int64_t dilation = 1;
    std::int64_t padBefore = 0;
    std::int64_t padAfter = 0;
    bool bias = true;
};

// Padding that only libtorch's own pad gives unevenly.
std::vector<std::int64_t> padsOf(const DepthwiseCase& c) {
    return c.image ? std::vector<std::int64_t>{c.padBefore, c.padAfter, c.padBefore, c.padAfter}
                   : std::vector<std::int64_t>{c.padBefore, c.padAfter};
}

// libtorch's convolution of x [items, channels, (height,) width].
at::Tensor libraryConvolution(const DepthwiseCase& c, const at::Tensor& x, const at::Tensor& weight,
                              const at::Tensor& bias) {
    const at::Tensor padded = at::constant_pad_nd(x, padsOf(c));
    return c.image ? at::conv2d(padded, weight, bias, Dims{c.stride, c.stride}, Dims{0, 0},
                                Dims{c.dilation, c.dilation}, c.inputChannels)
                   : at::conv1d(padded, weight, bias, Dims{c.stride}, Dims{0}, Dims{c.dilation}, c.inputChannels);
}

// x [items, channels, (height,) width] with its channels innermost, through
// what the runtime runs at the tier in force (the kernel, or where the tier
// has no form of it, libtorch's convolution); the result in the same layout.
at::Tensor throughKernel(const DepthwiseCase& c, const at::Tensor& x, const at::Tensor& weight,
                         const at::Tensor& bias) {
    if (!depthwise::available())
        return libraryConvolution(c, x.movedim(1, -1).contiguous().movedim(-1, 1), weight, bias);
    depthwise::Geometry g;
    g.items = c.items;
    g.inputChannels = c.inputChannels;
    g.outputChannels = c.outputChannels;
    g.height = c.image ? c.height : 1;
    g.width = c.width;
    g.kernelHeight = c.image ? c.kernel : 1;
    g.kernelWidth = c.kernel;
    g.strideHeight = c.image ? c.stride : 1;
    g.strideWidth = c.stride;
    g.dilationHeight = c.image ? c.dilation : 1;
    g.dilationWidth = c.dilation;
    g.padTop = c.image ? c.padBefore : 0;
    g.padLeft = c.padBefore;
    const auto outputSize = [&](std::int64_t input) {
        return (input + c.padBefore + c.padAfter - (c.kernel - 1) * c.dilation - 1) / c.stride + 1;
    };
    g.outputHeight = c.image ? outputSize(c.height) : 1;
    g.outputWidth = outputSize(c.width);
    const at::Tensor innermost = x.movedim(1, -1).contiguous();
    const at::Tensor taps = weight.reshape({c.outputChannels, -1}).t().contiguous();
    std::vector<std::int64_t> outSizes{c.items};
    if (c.image) outSizes.push_back(g.outputHeight);
    outSizes.push_back(g.outputWidth);
    outSizes.push_back(c.outputChannels);
    at::Tensor out = at::full(outSizes, 7.0f);
    depthwise::convolve(innermost.data_ptr<float>(), taps.data_ptr<float>(),
                        bias.defined() ? bias.data_ptr<float>() : nullptr, out.data_ptr<float>(), g);
    return out.movedim(-1, 1);
}

class DepthwiseConvolutionTest : public testsupport::AtCpuTier<> {};

TEST_P(DepthwiseConvolutionTest, MatchesLibtorchInDoublePrecision) {
    const std::vector<DepthwiseCase> cases{
        {"a conformer's sequence: kernel 9, same padding", false, 1, 128, 128, 1, 60, 9, 1, 1, 4, 4},
        {"a partial vector of channels, no bias", false, 2, 37, 37, 1, 23, 5, 1, 1, 2, 2, false},
        {"four vectors and a partial one, stride 2, dilation 2, uneven padding", false, 1, 80, 80, 1, 30, 3, 2, 2, 1,
         3},
        {"a valid window shorter than the sequence", false, 1, 16, 16, 1, 12, 4, 1, 1, 0, 0},
        {"an image, 3x3 stride 2, padding 1", true, 1, 80, 80, 21, 16, 3, 2, 1, 1, 1},
        {"a single-channel image into 72 channels", true, 2, 1, 72, 15, 12, 3, 2, 1, 1, 1},
        {"a single-channel sequence into 64 channels, padding wider than the kernel reaches", false, 1, 1, 64, 1, 5, 3,
         1, 1, 3, 3},
        // The kernel takes the channels in blocks, each over all the
        // positions: more channels than a block, the last block short and
        // ending in a partial vector.
        {"more channels than a block, over positions split among items", false, 3, 600, 600, 1, 14, 9, 1, 1, 4, 4},
        {"a single-channel image into more channels than a block", true, 1, 1, 300, 9, 8, 3, 2, 1, 1, 1},
    };
    for (const DepthwiseCase& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<std::int64_t> sizes{c.items, c.inputChannels};
        std::vector<std::int64_t> kernelSizes{c.outputChannels, 1};
        if (c.image) {
            sizes.push_back(c.height);
            kernelSizes.push_back(c.kernel);
        }
        sizes.push_back(c.width);
        kernelSizes.push_back(c.kernel);
        const at::Tensor x = at::randn(sizes);
        const at::Tensor weight = at::randn(kernelSizes);
        const at::Tensor bias = c.bias ? at::randn({c.outputChannels}) : at::Tensor();
        const at::Tensor expected = libraryConvolution(c, x.to(at::kDouble), weight.to(at::kDouble),
                                                       c.bias ? bias.to(at::kDouble) : at::Tensor());
        const at::Tensor got = throughKernel(c, x, weight, bias);
        ASSERT_EQ(expected.sizes(), got.sizes());
        EXPECT_TRUE(at::allclose(got.to(at::kDouble), expected, 1e-5, 1e-5))
            << "largest difference " << (got.to(at::kDouble) - expected).abs().max().item<double>();
    }
}

TEST_P(DepthwiseConvolutionTest, PositionsSplitOverThreadsComeOutAsAlone) {
    const DepthwiseCase c{"", true, 1, 1, 256, 61, 64, 3, 2, 1, 1, 1};
    const at::Tensor x = at::randn({1, 1, 61, 64});
    const at::Tensor weight = at::randn({256, 1, 3, 3});
    const at::Tensor bias = at::randn({256});
    const int threads = at::get_num_threads();
    at::set_num_threads(1);
    const at::Tensor alone = throughKernel(c, x, weight, bias);
    at::set_num_threads(4);
    const at::Tensor split = throughKernel(c, x, weight, bias);
    at::set_num_threads(threads);
    EXPECT_TRUE(at::equal(alone, split));
}

INSTANTIATE_TEST_SUITE_P(Tiers, DepthwiseConvolutionTest, testsupport::atEachCpuTier(),
                         testsupport::tierAndCaseName<testsupport::NoCase>);

} // namespace
} // namespace platform::coreml
