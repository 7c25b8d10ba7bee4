// Speed of the offline diarizer on ten minutes of audio through its four
// models at realistic size, written with the test-bundle writer with random
// weights:
//   - segmentation: a 251-tap strided filter bank of 80 channels and two
//     60-channel convolutions, each followed by max pooling, down to 589
//     frames per 10 s window, then three linear layers of 256, 256 and 128
//     and 7 powerset classes;
//   - FBANK: 80 log filter-bank values per 10 ms frame of the window;
//   - embedding shaped like a ResNet34 speaker model: a 32-channel stem and
//     residual stages of 32, 64, 128 and 256 channels (3, 4, 6 and 3 blocks by
//     default), weight-pooled over time, a 256-value embedding;
//   - PLDA: a 256-to-128 projection over batches of up to 32 embeddings.
// The same graphs run directly in libtorch in this process for comparison,
// as often as the pipeline ran them: one segmentation and one FBANK run per
// window, one embedding run per extracted embedding, one PLDA run per batch.
//
// Prints the pipeline's real-time factor (run time / audio time) with its
// stage times, and that of the libtorch graphs (goal: at most 1.1 times
// theirs). Run it with GOMP_SPINCOUNT=30000, as processes that run models
// are started.
//
//   korvane_offline_diarizer_benchmark [--seconds N] [--repeats N] [--blocks a,b,c,d]

#include "BenchmarkProgram.h"
#include "RunOptions.h"
#include "Korvane/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "Korvane/VAD/tests/VadModelStandIns.h"
#include "platform/coreml/MLModel.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using benchmarkprogram::fp32;
using benchmarkprogram::ints;
using benchmarkprogram::Program;
using benchmarkprogram::Random;
using benchmarkprogram::type;
using Clock = std::chrono::steady_clock;
using bench::seconds;

// Samples per window: ten seconds at the 16000 samples per second that main generates. The input
// shapes and frame counts of the graphs follow from it.
constexpr std::int64_t window = 160000;
constexpr std::int64_t filters = 80;
constexpr std::int64_t filterTaps = 251;
constexpr std::int64_t filterStride = 10;
constexpr std::int64_t convChannels = 60;
// Also marks the last linear layer: both segmentation loops compare a layer's output width with
// it, so no hidden width may be 7.
constexpr std::int64_t classes = 7;
constexpr std::int64_t fbankHop = 160;
// 160000 / 160 = 1000 without remainder. The FBANK graph relies on that, since it reshapes the
// window into exactly this many rows of fbankHop samples.
constexpr std::int64_t fbankFrames = window / fbankHop;
constexpr std::int64_t mels = 80;
constexpr std::int64_t embeddingSize = 256;
constexpr std::int64_t rhoSize = 128;

constexpr std::int64_t afterFilters = (window - filterTaps) / filterStride + 1; // 15975
// Follows the length through the graph: 15975 / 3 = 5325, a 5-tap convolution without padding
// leaves 5321, pooling 1773, the next convolution 1769, pooling 589. It has to change together
// with the layers in writeSegmentation, which uses it as the declared shape after the last
// pooling.
constexpr std::int64_t frames = ((afterFilters / 3 - 4) / 3 - 4) / 3;           // 589


// --- segmentation -------------------------------------------------------

std::string conv1d(Program& p, const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                   std::int64_t taps, std::int64_t stride, std::int64_t length) {
    // The scale falls with the number of inputs summed into one output, so that wide layers do not
    // inflate the values: 251 taps on one channel give about 0.063. The other weights here, apart
    // from the bias vectors and the mask matrix, are scaled the same way.
    const std::string w = p.weight(name + "_w", {out, in, taps}, 1.0f / std::sqrt(static_cast<float>(in * taps)));
    const std::string b = p.weight(name + "_b", {out}, 0.02f);
    // Length of a convolution without padding, rounded down: (160000 - 251) / 10 + 1 = 15975.
    return p.op(name, {1, out, (length - taps) / stride + 1},
                "conv(bias = " + b + ", dilations = " + ints({1}) + ", groups = int32(1), pad = " + ints({0, 0}) +
                    ", pad_type = string(\"valid\"), strides = " + ints({stride}) + ", weight = " + w + ", x = " + x +
                    ")");
}

// Kernel and stride are both 3, so the pools do not overlap and a remainder is dropped: 5321
// values become 1773 and the last two are left out. The default rounding of at::max_pool1d does
// the same.
std::string maxPool(Program& p, const std::string& x, const std::string& name, std::int64_t channels,
                    std::int64_t length) {
    return p.op(name, {1, channels, length / 3},
                "max_pool(kernel_sizes = " + ints({3}) + ", pad_type = string(\"valid\"), strides = " + ints({3}) +
                    ", x = " + x + ")");
}

// Neighbouring entries form one linear layer, so five widths give four layers: 60 to 256, 256 to
// 256, 256 to 128 and 128 to 7. The writer and the libtorch version both walk this list, which
// keeps their layers in step.
const std::vector<std::int64_t> segmentationWidths = {convChannels, 256, 256, 128, classes};

// Writes the graph one operation at a time; x holds the name of the latest result, which the next
// operation takes as its input. The weight names given here are the keys by which
// torchSegmentation fetches the same tensors from the Program, so a renamed layer has to be
// renamed there too.
void writeSegmentation(Program& p, const std::filesystem::path& folder) {
    std::string x = conv1d(p, "audio", "filters", 1, filters, filterTaps, filterStride, window);
    x = p.op("filters_abs", {1, filters, afterFilters}, "abs(x = " + x + ")");
    x = maxPool(p, x, "pool1", filters, afterFilters);
    // Tracks the length after each pooling, 5325 here and 1773 after the second. The - 4 in the
    // shapes below is what a 5-tap convolution without padding takes off.
    std::int64_t length = afterFilters / 3;
    x = conv1d(p, x, "conv2", filters, convChannels, 5, 1, length);
    x = p.op("conv2_act", {1, convChannels, length - 4}, "relu(x = " + x + ")");
    x = maxPool(p, x, "pool2", convChannels, length - 4);
    length = (length - 4) / 3;
    x = conv1d(p, x, "conv3", convChannels, convChannels, 5, 1, length);
    x = p.op("conv3_act", {1, convChannels, length - 4}, "relu(x = " + x + ")");
    x = maxPool(p, x, "pool3", convChannels, length - 4);
    // Turns channels by frames into frames by channels, because linear works on the last axis and
    // has to see the 60 channels of one frame together.
    p.constant("to_frames", "tensor<int32, [3]>", ints({0, 2, 1}));
    x = p.op("by_frame", {1, frames, convChannels}, "transpose(perm = to_frames, x = " + x + ")");
    for (std::size_t layer = 0; layer + 1 < segmentationWidths.size(); ++layer) {
        const std::int64_t from = segmentationWidths[layer];
        const std::int64_t to = segmentationWidths[layer + 1];
        const std::string name = "linear" + std::to_string(layer);
        const std::string w = p.weight(name + "_w", {to, from}, 1.0f / std::sqrt(static_cast<float>(from)));
        // The classifier leans towards one or two speakers: with random
        // weights nobody would otherwise be embedded.
        const std::string b = to == classes
                                  ? p.weight(name + "_b", at::tensor({0.0f, 2.0f, 1.5f, -4.0f, 0.5f, -4.0f, -4.0f}))
                                  : p.weight(name + "_b", {to}, 0.02f);
        x = p.op(name, {1, frames, to}, "linear(bias = " + b + ", weight = " + w + ", x = " + x + ")");
        // The classifier's output stays without relu, since softmax needs the negative values as
        // well; relu would cut them to zero.
        if (to != classes) x = p.op(name + "_act", {1, frames, to}, "relu(x = " + x + ")");
    }
    p.op("segments", {1, frames, classes}, "softmax(axis = int32(-1), x = " + x + ")");
    p.write(folder, "Segmentation", type({1, 1, window}) + " audio", "segments");
}

// Must mirror writeSegmentation operation by operation, or the ratio would compare different work.
// It needs the weights that writeSegmentation stored in p, so that function has to run first.
at::Tensor torchSegmentation(const Program& p, const at::Tensor& audio) {
    at::Tensor x = at::conv1d(audio, p.tensor("filters_w"), p.tensor("filters_b"), {filterStride});
    x = at::max_pool1d(at::abs(x), {3}, {3});
    x = at::max_pool1d(at::relu(at::conv1d(x, p.tensor("conv2_w"), p.tensor("conv2_b"))), {3}, {3});
    x = at::max_pool1d(at::relu(at::conv1d(x, p.tensor("conv3_w"), p.tensor("conv3_b"))), {3}, {3});
    x = x.permute({0, 2, 1});
    for (std::size_t layer = 0; layer + 1 < segmentationWidths.size(); ++layer) {
        const std::string name = "linear" + std::to_string(layer);
        x = at::linear(x, p.tensor(name + "_w"), p.tensor(name + "_b"));
        if (segmentationWidths[layer + 1] != classes) x = at::relu(x);
    }
    return at::softmax(x, -1);
}

// --- FBANK ----------------------------------------------------------------

void writeFbank(Program& p, const std::filesystem::path& folder) {
    // Cuts the window into frames that lie end to end without overlap: row 0 holds samples 0 to
    // 159, row 1 samples 160 to 319.
    p.constant("frame_shape", "tensor<int32, [2]>", ints({fbankFrames, fbankHop}));
    std::string x = p.op("framed", {fbankFrames, fbankHop}, "reshape(shape = frame_shape, x = audio)");
    const std::string w = p.weight("fbank_w", {mels, fbankHop}, 1.0f / std::sqrt(static_cast<float>(fbankHop)));
    x = p.op("fbank", {fbankFrames, mels}, "linear(weight = " + w + ", x = " + x + ")");
    x = p.op("fbank_abs", {fbankFrames, mels}, "abs(x = " + x + ")");
    // Added before the logarithm because a silent frame gives exactly 0 and log(0) is minus
    // infinity. With the floor, the lowest value is log(1e-5), about -11.5.
    p.constant("fbank_floor", "fp32", fp32(1e-5f));
    x = p.op("fbank_floored", {fbankFrames, mels}, "add(x = " + x + ", y = fbank_floor)");
    x = p.op("fbank_log", {fbankFrames, mels}, "log(x = " + x + ")");
    p.constant("bins_first", "tensor<int32, [2]>", ints({1, 0}));
    x = p.op("bins", {mels, fbankFrames}, "transpose(perm = bins_first, x = " + x + ")");
    p.constant("feature_shape", "tensor<int32, [4]>", ints({1, 1, mels, fbankFrames}));
    // This output has the name and shape of the embedding graph's first input, 1 x 1 x 80 x 1000,
    // so the result of one model fits the other as it is.
    p.op("fbank_features", {1, 1, mels, fbankFrames}, "reshape(shape = feature_shape, x = " + x + ")");
    p.write(folder, "Fbank", type({1, 1, window}) + " audio", "fbank_features");
}

// Repeats the steps of writeFbank: framing, linear without a bias, absolute value, floor,
// logarithm and transposition. It accepts any tensor of 160000 values, as it does its own reshape.
at::Tensor torchFbank(const Program& p, const at::Tensor& audio) {
    const at::Tensor x =
        at::log(at::abs(at::linear(audio.reshape({fbankFrames, fbankHop}), p.tensor("fbank_w"))) + 1e-5f);
    return x.t().reshape({1, 1, mels, fbankFrames});
}

// --- embedding ------------------------------------------------------------

struct Stage {
    std::int64_t channels;
    // Applied by the first block of the stage alone; its other blocks keep the size.
    std::int64_t stride;
    // With 0 the stage is skipped together with its stride and its change of channels, so later
    // sizes are derived while writing and not fixed in advance.
    int blocks;
};

// Size of the feature map on its way through the residual network. conv2d updates it in place, so
// a caller that still needs the input size passes a copy.
struct Spatial {
    std::int64_t time;
    std::int64_t frequency;
};

std::string conv2d(Program& p, const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                   std::int64_t kernel, std::int64_t stride, Spatial& size) {
    const std::string w =
        p.weight(name + "_w", {out, in, kernel, kernel}, 1.0f / std::sqrt(static_cast<float>(in * kernel * kernel)));
    const std::string b = p.weight(name + "_b", {out}, 0.02f);
    // Half the kernel, rounded down: 1 for the 3 x 3 kernels and 0 for the 1 x 1 shortcuts. At
    // stride 1 both then keep the size.
    const std::int64_t pad = kernel / 2;
    // Replaces the caller's size with that of the output. Both kernels come to (n - 1) / stride +
    // 1, so a block's main path and its shortcut agree even when halving: 1000 frames become 500
    // and 80 bands become 40 either way.
    size = {(size.time + 2 * pad - kernel) / stride + 1, (size.frequency + 2 * pad - kernel) / stride + 1};
    return p.op(name, {1, out, size.time, size.frequency},
                "conv(bias = " + b + ", dilations = " + ints({1, 1}) +
                    ", groups = int32(1), pad = " + ints({pad, pad, pad, pad}) +
                    ", pad_type = string(\"custom\"), strides = " + ints({stride, stride}) + ", weight = " + w +
                    ", x = " + x + ")");
}

// Each output frame of the last stage takes the mean weight of the mask
// frames that fall into it.
at::Tensor maskToTime(std::int64_t timeFrames) {
    at::Tensor matrix = at::zeros({frames, timeFrames});
    // Gives each mask frame to one output frame. With 125 output frames, mask frame 4 goes to 4 *
    // 125 / 589 = 0 and frame 5 to 625 / 589 = 1.
    for (std::int64_t f = 0; f < frames; ++f) matrix[f][std::min(timeFrames - 1, f * timeFrames / frames)] = 1.0f;
    // Dividing by the column sum turns the later product into a mean. The lower limit of 1 matters
    // for columns that no mask frame falls into, which occur when there are more output frames
    // than the 589 of the mask, for example if the strided stages have 0 blocks; they stay zero
    // instead of becoming 0 / 0.
    return matrix / matrix.sum(0, true).clamp_min(1.0f);
}

// Filled by writeEmbedding and read by torchEmbedding in the same order, so the graph must be
// written before the libtorch version can run.
std::vector<std::string> blockNames;

void writeEmbedding(Program& p, const std::filesystem::path& folder, const std::vector<Stage>& stages) {
    p.constant("time_major", "tensor<int32, [4]>", ints({0, 1, 3, 2}));
    std::string x = p.op("image", {1, 1, fbankFrames, mels}, "transpose(perm = time_major, x = fbank_features)");
    Spatial size{fbankFrames, mels};
    constexpr std::int64_t stem = 32;
    // The nested conv2d call writes its operation first, as arguments are evaluated before op is
    // called. The shape can use the input size because a 3 x 3 kernel at stride 1 leaves it
    // unchanged.
    x = p.op("stem_act", {1, stem, fbankFrames, mels}, "relu(x = " + conv2d(p, x, "stem", 1, stem, 3, 1, size) + ")");
    std::int64_t channels = stem;
    int index = 0;
    for (const Stage& stage : stages) {
        for (int b = 0; b < stage.blocks; ++b) {
            // The index runs on across stages, which keeps weight names unique: with 3, 4, 6 and 3
            // blocks, the second stage starts at block3.
            const std::string name = "block" + std::to_string(index++);
            const std::int64_t stride = b == 0 ? stage.stride : 1;
            // A copy, because size must keep the block's input size until the shortcut has been
            // derived from it.
            Spatial inner = size;
            std::string y = conv2d(p, x, name + "_a", channels, stage.channels, 3, stride, inner);
            y = p.op(name + "_a_act", {1, stage.channels, inner.time, inner.frequency}, "relu(x = " + y + ")");
            Spatial same = inner;
            y = conv2d(p, y, name + "_b", stage.channels, stage.channels, 3, 1, same);
            std::string shortcut = x;
            // The sum needs equal shapes, so a 1 x 1 convolution adapts the input when the size or
            // the channel count changes. In the default network that is block3, block7 and
            // block13; block0 already has 32 channels at stride 1 and adds its input directly.
            if (stride != 1 || channels != stage.channels) {
                Spatial projected = size;
                shortcut = conv2d(p, x, name + "_s", channels, stage.channels, 1, stride, projected);
            }
            const std::string sum = p.op(name + "_sum", {1, stage.channels, inner.time, inner.frequency},
                                         "add(x = " + y + ", y = " + shortcut + ")");
            x = p.op(name + "_out", {1, stage.channels, inner.time, inner.frequency}, "relu(x = " + sum + ")");
            blockNames.push_back(name);
            size = inner;
            channels = stage.channels;
        }
    }
    // By default the three halvings leave 80 / 8 = 10 bands, so 256 * 10 = 2560 features for each
    // of the 125 time frames.
    const std::int64_t features = channels * size.frequency;
    p.constant("time_last", "tensor<int32, [4]>", ints({0, 1, 3, 2}));
    // Time has to be the last axis before the reshape joins channels and bands; reshaping directly
    // would mix values of different frames in one row.
    x = p.op("time_last_x", {1, channels, size.frequency, size.time}, "transpose(perm = time_last, x = " + x + ")");
    p.constant("pool_shape", "tensor<int32, [3]>", ints({1, features, size.time}));
    x = p.op("features", {1, features, size.time}, "reshape(shape = pool_shape, x = " + x + ")");
    const std::string toTime = p.weight("mask_to_time", maskToTime(size.time));
    // Carries the 589 mask values over to the output frames. A mask of ones gives a weight of 1 to
    // each output frame that has mask frames, so the pooling becomes a plain mean over those.
    const std::string weights = p.op("time_weights", {1, size.time}, "matmul(x = weights, y = " + toTime + ")");
    p.constant("weight_axis", "tensor<int32, [1]>", ints({2}));
    const std::string column =
        p.op("weight_column", {1, size.time, 1}, "expand_dims(axes = weight_axis, x = " + weights + ")");
    const std::string pooledSum = p.op("pooled_sum", {1, features, 1}, "matmul(x = " + x + ", y = " + column + ")");
    p.constant("sum_axis", "tensor<int32, [1]>", ints({1}));
    const std::string total =
        p.op("weight_total", {1, 1}, "reduce_sum(axes = sum_axis, keep_dims = bool(true), x = " + weights + ")");
    p.constant("total_floor", "fp32", fp32(1e-6f));
    // Keeps the division defined for a mask of zeros: the sum is then 0, the mean 0 / 1e-6 = 0,
    // and the embedding equals the bias of the projection.
    const std::string floored = p.op("weight_total_floored", {1, 1}, "add(x = " + total + ", y = total_floor)");
    p.constant("flat_shape", "tensor<int32, [2]>", ints({1, features}));
    const std::string flat = p.op("pooled_flat", {1, features}, "reshape(shape = flat_shape, x = " + pooledSum + ")");
    const std::string mean = p.op("pooled_mean", {1, features}, "real_div(x = " + flat + ", y = " + floored + ")");
    const std::string w =
        p.weight("project_w", {embeddingSize, features}, 1.0f / std::sqrt(static_cast<float>(features)));
    const std::string b = p.weight("project_b", {embeddingSize}, 0.02f);
    p.op("embedding", {1, embeddingSize}, "linear(bias = " + b + ", weight = " + w + ", x = " + mean + ")");
    p.write(folder, "Embedding", type({1, 1, mels, fbankFrames}) + " fbank_features, " + type({1, frames}) + " weights",
            "embedding");
}

at::Tensor torchConv(const Program& p, const at::Tensor& x, const std::string& name, std::int64_t stride) {
    const at::Tensor& w = p.tensor(name + "_w");
    // Reads the kernel size from the weight, which gives the same padding as conv2d without
    // passing it along.
    const std::int64_t pad = w.size(2) / 2;
    return at::conv2d(x, w, p.tensor(name + "_b"), {stride, stride}, {pad, pad});
}

// Repeats writeEmbedding with the same stage list. Another list would pair block names with the
// wrong strides or ask for weights that were not written.
at::Tensor torchEmbedding(const Program& p, const std::vector<Stage>& stages, const at::Tensor& fbank,
                          const at::Tensor& mask) {
    at::Tensor x = at::relu(torchConv(p, fbank.permute({0, 1, 3, 2}), "stem", 1));
    std::size_t index = 0;
    for (const Stage& stage : stages) {
        for (int b = 0; b < stage.blocks; ++b) {
            const std::string& name = blockNames[index++];
            const std::int64_t stride = b == 0 ? stage.stride : 1;
            at::Tensor y = torchConv(p, at::relu(torchConv(p, x, name + "_a", stride)), name + "_b", 1);
            // The same condition as in writeEmbedding, which writes a "_s" weight just for the
            // blocks that meet it.
            const at::Tensor shortcut =
                (stride != 1 || x.size(1) != stage.channels) ? torchConv(p, x, name + "_s", stride) : x;
            x = at::relu(y + shortcut);
        }
    }
    // x is still channels by time by bands when size(2) is read, so this is the time length; the
    // -1 joins channels and bands.
    x = x.permute({0, 1, 3, 2}).reshape({1, -1, x.size(2)});
    const at::Tensor weights = at::matmul(mask, p.tensor("mask_to_time"));
    const at::Tensor mean = at::matmul(x, weights.unsqueeze(2)).squeeze(2) / (weights.sum(1, true) + 1e-6f);
    return at::linear(mean, p.tensor("project_w"), p.tensor("project_b"));
}

// --- PLDA -----------------------------------------------------------------

void writePlda(Program& p, const std::filesystem::path& folder) {
    const std::string w =
        p.weight("plda_w", {rhoSize, embeddingSize}, 1.0f / std::sqrt(static_cast<float>(embeddingSize)));
    const std::string b = p.weight("plda_b", {rhoSize}, 0.02f);
    // Written as a plain line because the number of rows is open. The 128 here and the 256 in the
    // input type below are spelled out and have to follow rhoSize and embeddingSize.
    p.line("tensor<fp32, [?, 128]> rho = linear(bias = " + b + ", weight = " + w +
           ", x = embeddings)[name = string(\"rho\")];");
    // The input accepts 1 to 32 rows, with 1 as its default, while the width stays fixed at 256.
    p.write(folder, "PldaRho", "tensor<fp32, [?, 256]> embeddings", "rho",
            korvane::testing::standin::flexible("embeddings", {1, embeddingSize},
                                                {{1, 32}, {embeddingSize, embeddingSize}}));
}

// "3,4,6,3" gives {3, 4, 6, 3}. An empty item or one that is not a number counts as 0, and a
// trailing comma adds nothing; main checks the number of items.
std::vector<int> parseBlocks(const std::string& text) {
    std::vector<int> blocks;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) blocks.push_back(std::atoi(item.c_str()));
    return blocks;
}

} // namespace

int main(int argc, char** argv) {
    double audioSeconds = 600;
    int repeats = 1;
    std::vector<int> blocks = {3, 4, 6, 3};
    // Arguments are read in pairs of flag and value. A last flag without a value is ignored, and
    // so is an unknown flag together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--seconds") audioSeconds = std::atof(argv[i + 1]);
        if (flag == "--repeats") repeats = std::atoi(argv[i + 1]);
        if (flag == "--blocks") blocks = parseBlocks(argv[i + 1]);
    }
    // The lower limit on the length also protects the libtorch side, which reads one full window
    // of 160000 samples from the start of the audio.
    if (blocks.size() != 4 || audioSeconds < 10) {
        std::fprintf(stderr, "--blocks takes four counts, e.g. 3,4,6,3; --seconds at least 10\n");
        return 64;
    }
    // Stage strides of 1, 2, 2 and 2 halve time and bands three times in all: 1000 x 80 becomes
    // 125 x 10.
    const std::vector<Stage> resnet = {
        {32, 1, blocks[0]}, {64, 2, blocks[1]}, {128, 2, blocks[2]}, {256, 2, blocks[3]}};

    // Declared before the models, so it is destroyed after them.
    platform::testing::TemporaryDirectory folder;
    // These objects are needed beyond writing the bundles: the libtorch graphs below fetch their
    // weights from them, so both sides compute with the same values.
    Program segmentation(7), fbank(8), embedding(9), plda(10);
    writeSegmentation(segmentation, folder.path());
    writeFbank(fbank, folder.path());
    writeEmbedding(embedding, folder.path(), resnet);
    writePlda(plda, folder.path());

    using platform::coreml::MLModel;
    korvane::OfflineDiarizerModels models;
    models.segmentationModel = std::make_shared<const MLModel>(folder.path() / "Segmentation.mlmodelc");
    models.fbankModel = std::make_shared<const MLModel>(folder.path() / "Fbank.mlmodelc");
    models.embeddingModel = std::make_shared<const MLModel>(folder.path() / "Embedding.mlmodelc");
    models.pldaRhoModel = std::make_shared<const MLModel>(folder.path() / "PldaRho.mlmodelc");
    // One value for each of the 128 outputs of the PLDA projection.
    models.pldaPsi.assign(rhoSize, 1.0);

    // One window per segmentation prediction: the graph above takes a
    // single window, as the libtorch side runs it.
    korvane::OfflineDiarizerConfig config;
    config.segmentation.batchSize = 1;
    korvane::OfflineDiarizerManager manager(config);
    manager.initialize(models);

    Random random(11);
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 16000));
    for (float& sample : audio) sample = random.next() * 0.3f;

    // Larger than any real run time, so the first repeat replaces it.
    double pipelineBest = 1e30;
    korvane::PipelineTimings stages;
    std::int64_t windows = 0;
    std::int64_t embeddings = 0;
    std::size_t segments = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        const korvane::PreparedDiarization prepared = manager.prepare(audio);
        const korvane::DiarizationResult result = manager.cluster(prepared);
        const double elapsed = seconds(start);
        // The stage times are taken together with the best total, so the printed lines describe
        // one and the same run.
        if (elapsed < pipelineBest) {
            pipelineBest = elapsed;
            stages = *result.timings;
        }
        // These counts set how often the libtorch graphs run below, so the pipeline has to be
        // measured first.
        windows = prepared.segmentationChunkCount();
        embeddings = prepared.embeddingCount();
        segments = result.segments.size();
    }

    // The same graphs as often as the pipeline ran them (its warm-up runs
    // aside).
    c10::InferenceMode inference;
    // from_blob only refers to the vector's memory; clone makes a tensor with memory of its own.
    // The first ten seconds stand in for each window, as these graphs do the same operations
    // whatever the samples are.
    const at::Tensor window16k = at::from_blob(audio.data(), {1, 1, window}, at::kFloat).clone();
    const at::Tensor mask = at::ones({1, frames});
    double torchBest = 1e30;
    double torchSegmentationBest = 0, torchEmbeddingBest = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        // Reading the sum back as a number makes use of the result, which is otherwise thrown
        // away.
        for (std::int64_t w = 0; w < windows; ++w) (void)torchSegmentation(segmentation, window16k).sum().item<float>();
        const double segmentationTime = seconds(start);
        const auto embeddingStart = Clock::now();
        at::Tensor features;
        // Runs once per window for its cost. The input is the same each time, so the features kept
        // from the last run serve all embeddings below.
        for (std::int64_t w = 0; w < windows; ++w) features = torchFbank(fbank, window16k.reshape({window}));
        std::vector<at::Tensor> vectors;
        for (std::int64_t e = 0; e < embeddings; ++e)
            vectors.push_back(torchEmbedding(embedding, resnet, features, mask));
        // Batches of up to 32, the most the PLDA graph accepts: 70 embeddings run as 32, 32 and 6.
        // Without embeddings the loop does not run, so cat never gets an empty list.
        for (std::int64_t first = 0; first < embeddings; first += 32) {
            const at::Tensor batch = at::cat(std::vector<at::Tensor>(
                vectors.begin() + first, vectors.begin() + std::min<std::int64_t>(embeddings, first + 32)));
            (void)at::linear(batch, plda.tensor("plda_w"), plda.tensor("plda_b")).sum().item<float>();
        }
        const double embeddingTime = seconds(embeddingStart);
        const double total = seconds(start);
        // As for the pipeline, both parts come from the fastest repeat, so they add up to about
        // the printed total.
        if (total < torchBest) {
            torchBest = total;
            torchSegmentationBest = segmentationTime;
            torchEmbeddingBest = embeddingTime;
        }
    }

    std::printf("Offline diarizer, ResNet blocks %d,%d,%d,%d, %.0f s of audio: %lld windows, %lld embeddings, "
                "%zu segments\n",
                blocks[0], blocks[1], blocks[2], blocks[3], audioSeconds, static_cast<long long>(windows),
                static_cast<long long>(embeddings), segments);
    // Below 1 is faster than real time: 6 s for 600 s of audio prints 0.0100.
    std::printf("  pipeline         %8.3f s  real-time factor %.4f\n", pipelineBest, pipelineBest / audioSeconds);
    // Because this stage overlaps with the next one, the stage times can add up to more than the
    // pipeline's total.
    std::printf("    segmentation   %8.3f s (concurrent with the embeddings)\n", stages.segmentationSeconds());
    std::printf("    embeddings     %8.3f s\n", stages.embeddingExtractionSeconds());
    std::printf("    clustering     %8.3f s\n", stages.speakerClusteringSeconds());
    std::printf("    post-process   %8.3f s\n", stages.postProcessingSeconds());
    std::printf("  libtorch graphs  %8.3f s  real-time factor %.4f\n", torchBest, torchBest / audioSeconds);
    std::printf("    segmentation   %8.3f s\n", torchSegmentationBest);
    std::printf("    embeddings     %8.3f s (FBANK, embedding and PLDA)\n", torchEmbeddingBest);
    // Compares the best run of each side: 11 s against 10 s prints 1.10x, just at the goal.
    std::printf("  ratio            %8.2fx (goal <= 1.10x)\n", pipelineBest / torchBest);
    return 0;
}
