// Speed of the classic diarizer on ten minutes of audio through models of
// realistic size, written with the test-bundle writer with random weights:
//   - segmentation shaped like pyannote's: a 251-tap strided filter bank of
//     80 channels and two 60-channel convolutions, each followed by max
//     pooling, down to 589 frames per 10 s; four bidirectional LSTM layers
//     of 128; two linear layers of 128 and 7 powerset classes (1.5 M
//     weights);
//   - embedding shaped like WeSpeaker's ResNet34: 80 log filter-bank values
//     per 10 ms frame, a 32-channel stem and residual stages of 32, 64, 128
//     and 256 channels (3, 4, 6 and 3 blocks by default), mask-weighted
//     pooling over time and a 256-value embedding, for a batch of three
//     windows.
// The same graphs run directly in libtorch in this process for comparison,
// with the same chunks and one embedding run per slot that has enough
// activity, as the diarizer runs them. With random weights one local speaker
// is active throughout every chunk, so each chunk costs one segmentation and
// one embedding run on both sides.
//
// Prints the diarizer's real-time factor (run time / audio time) and that of
// the libtorch graphs, each with its segmentation and embedding time. Run it
// with GOMP_SPINCOUNT=30000, as processes that run models are started.
//
//   korvane_classic_diarizer_benchmark [--minutes N] [--repeats N] [--blocks a,b,c,d]

#include "BenchmarkProgram.h"
#include "RunOptions.h"
#include "Korvane/Diarizer/Classic/DiarizerManager.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

constexpr std::int64_t window = 160000;
constexpr std::int64_t filters = 80;
constexpr std::int64_t filterTaps = 251;
constexpr std::int64_t filterStride = 10;
constexpr std::int64_t convChannels = 60;
constexpr std::int64_t hidden = 128;
constexpr std::int64_t lstmLayers = 4;
constexpr std::int64_t classes = 7;
constexpr std::int64_t fbankHop = 160;
constexpr std::int64_t fbankFrames = window / fbankHop;
constexpr std::int64_t mels = 80;
constexpr std::int64_t embeddingSize = 256;

// Integer division matches an unpadded pool of width 3 and stride 3: leftover samples at the end
// are dropped, so 5321 becomes 1773.
std::int64_t pooled(std::int64_t length) {
    return length / 3;
}

// Frame counts through the segmentation front end.
constexpr std::int64_t afterFilters = (window - filterTaps) / filterStride + 1; // 15975
// The steps are 15975, 5325, 5321, 1773, 1769, 589; each subtraction of 4 is an unpadded 5-tap
// convolution. This count also sets the mask width of the embedding model, so a change to the
// front end in writeSegmentation has to be repeated here.
const std::int64_t frames = pooled(pooled(pooled(afterFilters) - 4) - 4);       // 589

// --- segmentation -------------------------------------------------------

std::string conv1d(Program& p, const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                   std::int64_t taps, std::int64_t stride, std::int64_t length) {
    // Dividing by the root of the number of inputs per output keeps the sums at a similar size
    // whatever the layer width, so random weights neither blow up nor fade out through the stack.
    const std::string w = p.weight(name + "_w", {out, in, taps}, 1.0f / std::sqrt(static_cast<float>(in * taps)));
    const std::string b = p.weight(name + "_b", {out}, 0.02f);
    // There is no padding, so taps - 1 positions are lost at stride 1: length 5325 with 5 taps
    // gives 5321. The caller has to pass the true input length, because the declared output shape
    // is derived from it.
    const std::int64_t outLength = (length - taps) / stride + 1;
    return p.op(name, {1, out, outLength},
                "conv(bias = " + b + ", dilations = " + ints({1}) + ", groups = int32(1), pad = " + ints({0, 0}) +
                    ", pad_type = string(\"valid\"), strides = " + ints({stride}) + ", weight = " + w + ", x = " + x +
                    ")");
}

// The length is that of the input; the declared output shape uses pooled(), which has to agree
// with the kernel and stride of 3 written here.
std::string maxPool(Program& p, const std::string& x, const std::string& name, std::int64_t channels,
                    std::int64_t length) {
    return p.op(name, {1, channels, pooled(length)},
                "max_pool(kernel_sizes = " + ints({3}) + ", pad_type = string(\"valid\"), strides = " + ints({3}) +
                    ", x = " + x + ")");
}

// One direction of an LSTM layer in PyTorch's gate order (i, f, g, o) with
// one bias; the program gets the blocks as i, f, o, g.
struct LstmDirection {
    // Each tensor stacks its four gate blocks along dimension 0, so the first dimension is 4 *
    // hidden = 512 in all three. They stay in PyTorch's order for torchSegmentation;
    // writeSegmentation reorders copies for the program.
    at::Tensor weightIh, weightHh, bias;
};

// Swaps the last two of four equal blocks along dimension 0, turning i, f, g, o into i, f, o, g.
// It works on the bias vector as well as on the matrices, since only dimension 0 is touched.
at::Tensor programGates(const at::Tensor& weights) {
    const auto blocks = weights.chunk(4, 0);
    return at::cat({blocks[0], blocks[1], blocks[3], blocks[2]});
}

// Emits the graph op by op, with x carrying the name of the latest value into the next op. Weights
// are registered in p under names that torchSegmentation looks up again; the LSTM tensors go into
// lstm instead, two per layer, forward before backward. Any change to the graph needs the same
// change in torchSegmentation, or the two timings no longer cover equal work.
void writeSegmentation(Program& p, const std::filesystem::path& folder, std::vector<LstmDirection>& lstm) {
    std::string x = conv1d(p, "audio", "filters", 1, filters, filterTaps, filterStride, window);
    x = p.op("filters_abs", {1, filters, afterFilters}, "abs(x = " + x + ")");
    // From here on length holds the size after the latest pooling, while the convolutions in
    // between shorten it by 4, which is why length - 4 appears in the shapes.
    std::int64_t length = pooled(afterFilters);
    x = maxPool(p, x, "pool1", filters, afterFilters);
    x = conv1d(p, x, "conv2", filters, convChannels, 5, 1, length);
    x = p.op("conv2_act", {1, convChannels, length - 4}, "relu(x = " + x + ")");
    x = maxPool(p, x, "pool2", convChannels, length - 4);
    length = pooled(length - 4);
    x = conv1d(p, x, "conv3", convChannels, convChannels, 5, 1, length);
    x = p.op("conv3_act", {1, convChannels, length - 4}, "relu(x = " + x + ")");
    x = maxPool(p, x, "pool3", convChannels, length - 4);
    p.constant("to_sequence", "tensor<int32, [3]>", ints({2, 0, 1}));
    // The LSTM wants time first: {1, 60, 589} becomes {589, 1, 60}, with the single chunk as the
    // batch.
    x = p.op("sequence", {frames, 1, convChannels}, "transpose(perm = to_sequence, x = " + x + ")");
    // One row holds both directions side by side, hence 2 * hidden. All layers share it as both
    // initial hidden and initial cell state.
    p.weight("zero_state", at::zeros({1, 2 * hidden}));
    std::int64_t input = convChannels;
    for (std::int64_t layer = 0; layer < lstmLayers; ++layer) {
        const std::string name = "lstm" + std::to_string(layer);
        const float scale = 1.0f / std::sqrt(static_cast<float>(hidden));
        std::array<std::string, 2> suffix = {"", "_back"};
        std::string arguments;
        for (int d = 0; d < 2; ++d) {
            // The braces evaluate left to right, so the random draws happen in a fixed order. Only
            // the input matrix changes with depth: 512 x 60 in the first layer, 512 x 256 in the
            // later ones.
            LstmDirection direction{p.randomTensor({4 * hidden, input}, scale),
                                    p.randomTensor({4 * hidden, hidden}, scale), p.randomTensor({4 * hidden}, scale)};
            const std::string wi = p.weight(name + "_wi" + suffix[d], programGates(direction.weightIh));
            const std::string wh = p.weight(name + "_wh" + suffix[d], programGates(direction.weightHh));
            const std::string b = p.weight(name + "_b" + suffix[d], programGates(direction.bias));
            // The trailing comma and space are needed because the direction argument follows
            // directly in the emitted line.
            arguments += "bias" + suffix[d] + " = " + b + ", weight_hh" + suffix[d] + " = " + wh + ", weight_ih" +
                         suffix[d] + " = " + wi + ", ";
            // This order is what torchSegmentation indexes as 2 * layer + d.
            lstm.push_back(direction);
        }
        // Written as a raw line because lstm yields three values, each with its own type. Only the
        // first, the full output sequence, feeds the next layer.
        p.line(type({frames, 1, 2 * hidden}) + " " + name + ", " + type({1, 2 * hidden}) + " " + name + "_h, " +
               type({1, 2 * hidden}) + " " + name + "_c = lstm(" + arguments +
               "direction = string(\"bidirectional\"), initial_c = zero_state, initial_h = zero_state, "
               "output_sequence = bool(true), x = " +
               x + ")[name = string(\"" + name + "\")];");
        x = name;
        // Forward and backward outputs are concatenated, so each following layer reads 256 values
        // per frame.
        input = 2 * hidden;
    }
    p.constant("to_frames", "tensor<int32, [3]>", ints({1, 0, 2}));
    x = p.op("by_frame", {1, frames, 2 * hidden}, "transpose(perm = to_frames, x = " + x + ")");
    const auto linear = [&](const std::string& in, const std::string& name, std::int64_t from, std::int64_t to) {
        const std::string w = p.weight(name + "_w", {to, from}, 1.0f / std::sqrt(static_cast<float>(from)));
        // The classifier leans towards a single speaker: with random
        // weights the scores barely change over a chunk, and without the
        // lean nobody would ever be embedded.
        const std::string b = name == "classifier"
                                  ? p.weight(name + "_b", at::tensor({0.0f, 2.0f, 2.0f, -4.0f, -4.0f, -4.0f, -4.0f}))
                                  : p.weight(name + "_b", {to}, 0.02f);
        return p.op(name, {1, frames, to}, "linear(bias = " + b + ", weight = " + w + ", x = " + in + ")");
    };
    // The linear op is emitted while the argument string is being built, so its line comes before
    // the relu that uses it.
    x = p.op("linear1_act", {1, frames, hidden}, "relu(x = " + linear(x, "linear1", 2 * hidden, hidden) + ")");
    x = p.op("linear2_act", {1, frames, hidden}, "relu(x = " + linear(x, "linear2", hidden, hidden) + ")");
    x = linear(x, "classifier", hidden, classes);
    p.op("segments", {1, frames, classes}, "softmax(axis = int32(-1), x = " + x + ")");
    // The name given here is the bundle name main loads, and "segments" is the value the model
    // returns.
    p.write(folder, "pyannote_segmentation", type({1, 1, window}) + " audio", "segments");
}

// Computes the same graph as writeSegmentation with the same weights, on audio shaped {1, 1,
// window}, and returns class probabilities shaped {1, frames, classes}. lstm must already have
// been filled by writeSegmentation.
at::Tensor torchSegmentation(const Program& p, const std::vector<LstmDirection>& lstm, const at::Tensor& audio) {
    at::Tensor x = at::conv1d(audio, p.tensor("filters_w"), p.tensor("filters_b"), {filterStride});
    x = at::max_pool1d(at::abs(x), {3}, {3});
    x = at::max_pool1d(at::relu(at::conv1d(x, p.tensor("conv2_w"), p.tensor("conv2_b"))), {3}, {3});
    x = at::max_pool1d(at::relu(at::conv1d(x, p.tensor("conv3_w"), p.tensor("conv3_b"))), {3}, {3});
    x = x.permute({2, 0, 1});
    for (std::int64_t layer = 0; layer < lstmLayers; ++layer) {
        std::vector<at::Tensor> parameters;
        for (int d = 0; d < 2; ++d) {
            const LstmDirection& direction = lstm[static_cast<std::size_t>(2 * layer + d)];
            // PyTorch keeps two biases per direction and adds them. Passing zeros as the second
            // leaves the sum equal to the single bias the program has.
            parameters.insert(parameters.end(),
                              {direction.weightIh, direction.weightHh, direction.bias, at::zeros_like(direction.bias)});
        }
        // Here the two directions lie along the first dimension, {2, 1, 128}, where the program
        // has them joined in one row of 256.
        const at::Tensor zero = at::zeros({2, 1, hidden});
        // The positional arguments mean: with biases, one layer, no dropout, not training,
        // bidirectional, time first. Running layer by layer lets the loop mirror the program's
        // separate lstm ops; element 0 of the result is the output sequence.
        x = std::get<0>(at::lstm(x, {zero, zero}, parameters, true, 1, 0, false, true, false));
    }
    x = x.permute({1, 0, 2});
    x = at::relu(at::linear(x, p.tensor("linear1_w"), p.tensor("linear1_b")));
    x = at::relu(at::linear(x, p.tensor("linear2_w"), p.tensor("linear2_b")));
    return at::softmax(at::linear(x, p.tensor("classifier_w"), p.tensor("classifier_b")), -1);
}

// --- embedding ----------------------------------------------------------

struct Stage {
    std::int64_t channels;
    // Applies to the first block of the stage only; the others use stride 1.
    std::int64_t stride;
    // With 0 the stage adds nothing, so neither its stride nor its channel count takes effect.
    int blocks;
};

struct Spatial {
    std::int64_t time;
    std::int64_t frequency;
};

// size is both input and output: it enters as the extent of x and leaves as the extent of the
// result. Callers that still need the old extent pass a copy.
std::string conv2d(Program& p, const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                   std::int64_t kernel, std::int64_t stride, Spatial& size) {
    const std::string w =
        p.weight(name + "_w", {out, in, kernel, kernel}, 1.0f / std::sqrt(static_cast<float>(in * kernel * kernel)));
    const std::string b = p.weight(name + "_b", {out}, 0.02f);
    // Half the kernel keeps the extent at stride 1 for odd kernels: 3 pads by 1, and 1 pads by 0.
    const std::int64_t pad = kernel / 2;
    // At stride 2, 1000 x 80 becomes 500 x 40 for kernel 3 and for kernel 1 alike, so a block's
    // main path and its projected shortcut end up the same size and can be added.
    size = {(size.time + 2 * pad - kernel) / stride + 1, (size.frequency + 2 * pad - kernel) / stride + 1};
    return p.op(name, {3, out, size.time, size.frequency},
                "conv(bias = " + b + ", dilations = " + ints({1, 1}) +
                    ", groups = int32(1), pad = " + ints({pad, pad, pad, pad}) +
                    ", pad_type = string(\"custom\"), strides = " + ints({stride, stride}) + ", weight = " + w +
                    ", x = " + x + ")");
}

// Each output frame of the last stage takes the mean weight of the mask
// frames that fall into it.
at::Tensor maskToTime(std::int64_t timeFrames) {
    // With 589 mask frames and 125 time frames, f * 125 / 589 is 0 for frames 0 to 4 and 1 from
    // frame 5, so the first column gets five ones.
    at::Tensor matrix = at::zeros({frames, timeFrames});
    for (std::int64_t f = 0; f < frames; ++f) {
        const std::int64_t t = std::min(timeFrames - 1, f * timeFrames / frames);
        matrix[f][t] = 1.0f;
    }
    // Dividing by the column sums turns ones into means, so those five entries become 0.2. The
    // clamp avoids 0 / 0 for columns that no mask frame falls into, which occur when timeFrames
    // exceeds frames.
    return matrix / matrix.sum(0, true).clamp_min(1.0f);
}

// Weight name prefixes of the residual blocks in the order they were written. writeEmbedding
// appends and torchEmbedding reads by position, so the writer has to run first, and just once per
// process.
std::vector<std::string> blockNames;

// Writes the embedding graph for a fixed batch of three and leaves its weights in p for
// torchEmbedding, which has to follow the same structure. With the default stages the image
// shrinks from 1000 x 80 to 125 x 10 while the channels grow to 256.
void writeEmbedding(Program& p, const std::filesystem::path& folder, const std::vector<Stage>& stages,
                    std::int64_t stem) {
    // Frames do not overlap: 160000 samples split exactly into 1000 rows of 160, so a plain
    // reshape is enough.
    p.constant("frame_shape", "tensor<int32, [3]>", ints({3, fbankFrames, fbankHop}));
    std::string x = p.op("framed", {3, fbankFrames, fbankHop}, "reshape(shape = frame_shape, x = waveform)");
    const std::string fw = p.weight("fbank_w", {mels, fbankHop}, 1.0f / std::sqrt(static_cast<float>(fbankHop)));
    x = p.op("fbank", {3, fbankFrames, mels}, "linear(weight = " + fw + ", x = " + x + ")");
    x = p.op("fbank_abs", {3, fbankFrames, mels}, "abs(x = " + x + ")");
    // Keeps the logarithm finite for silent input, such as the empty slots of the batch.
    p.constant("fbank_floor", "fp32", fp32(1e-5f));
    x = p.op("fbank_floored", {3, fbankFrames, mels}, "add(x = " + x + ", y = fbank_floor)");
    x = p.op("fbank_log", {3, fbankFrames, mels}, "log(x = " + x + ")");
    p.constant("channel_axis", "tensor<int32, [1]>", ints({1}));
    x = p.op("image", {3, 1, fbankFrames, mels}, "expand_dims(axes = channel_axis, x = " + x + ")");
    Spatial size{fbankFrames, mels};
    x = p.op("stem_act", {3, stem, fbankFrames, mels}, "relu(x = " + conv2d(p, x, "stem", 1, stem, 3, 1, size) + ")");
    std::int64_t channels = stem;
    int index = 0;
    for (const Stage& stage : stages) {
        for (int b = 0; b < stage.blocks; ++b) {
            const std::string name = "block" + std::to_string(index++);
            const std::int64_t stride = b == 0 ? stage.stride : 1;
            // conv2d overwrites the size it is given, and the shortcut below still needs the
            // extent before the block.
            Spatial inner = size;
            std::string y = conv2d(p, x, name + "_a", channels, stage.channels, 3, stride, inner);
            y = p.op(name + "_a_act", {3, stage.channels, inner.time, inner.frequency}, "relu(x = " + y + ")");
            Spatial same = inner;
            y = conv2d(p, y, name + "_b", stage.channels, stage.channels, 3, 1, same);
            std::string shortcut = x;
            // The input can be added directly only if its shape is unchanged. With the default
            // stages the projection appears in block3, block7 and block13, the first blocks of the
            // three stages with stride 2. torchEmbedding repeats this test, since the "_s" weights
            // exist only for these blocks.
            if (stride != 1 || channels != stage.channels) {
                Spatial projected = size;
                shortcut = conv2d(p, x, name + "_s", channels, stage.channels, 1, stride, projected);
            }
            const std::string sum = p.op(name + "_sum", {3, stage.channels, inner.time, inner.frequency},
                                         "add(x = " + y + ", y = " + shortcut + ")");
            x = p.op(name + "_out", {3, stage.channels, inner.time, inner.frequency}, "relu(x = " + sum + ")");
            blockNames.push_back(name);
            size = inner;
            channels = stage.channels;
        }
    }
    // Channels and frequencies become one feature axis, pooled over time
    // with the mask's weights.
    const std::int64_t features = channels * size.frequency;
    // Time has to be the last axis before channels and frequencies are merged; reshaping without
    // the transpose would mix time steps into the feature rows.
    p.constant("time_last", "tensor<int32, [4]>", ints({0, 1, 3, 2}));
    x = p.op("time_last_x", {3, channels, size.frequency, size.time}, "transpose(perm = time_last, x = " + x + ")");
    p.constant("feature_shape", "tensor<int32, [3]>", ints({3, features, size.time}));
    x = p.op("features", {3, features, size.time}, "reshape(shape = feature_shape, x = " + x + ")");
    // The mask {3, 589} times this {589, 125} matrix gives one weight per output time step.
    const std::string toTime = p.weight("mask_to_time", maskToTime(size.time));
    const std::string weights = p.op("time_weights", {3, size.time}, "matmul(x = mask, y = " + toTime + ")");
    p.constant("weight_axis", "tensor<int32, [1]>", ints({2}));
    const std::string column =
        p.op("weight_column", {3, size.time, 1}, "expand_dims(axes = weight_axis, x = " + weights + ")");
    // {3, features, time} times {3, time, 1} is the weighted sum over time for each feature; the
    // division by the total weight follows below.
    std::string pooledSum = p.op("pooled_sum", {3, features, 1}, "matmul(x = " + x + ", y = " + column + ")");
    p.constant("sum_axis", "tensor<int32, [1]>", ints({1}));
    const std::string total =
        p.op("weight_total", {3, 1}, "reduce_sum(axes = sum_axis, keep_dims = bool(true), x = " + weights + ")");
    // An all-zero mask has total weight 0; with this term its mean comes out as 0 instead of a
    // division by zero.
    p.constant("total_floor", "fp32", fp32(1e-6f));
    const std::string floored = p.op("weight_total_floored", {3, 1}, "add(x = " + total + ", y = total_floor)");
    p.constant("flat_shape", "tensor<int32, [2]>", ints({3, features}));
    const std::string flat = p.op("pooled_flat", {3, features}, "reshape(shape = flat_shape, x = " + pooledSum + ")");
    const std::string mean = p.op("pooled_mean", {3, features}, "real_div(x = " + flat + ", y = " + floored + ")");
    const std::string w =
        p.weight("project_w", {embeddingSize, features}, 1.0f / std::sqrt(static_cast<float>(features)));
    const std::string b = p.weight("project_b", {embeddingSize}, 0.02f);
    p.op("embedding", {3, embeddingSize}, "linear(bias = " + b + ", weight = " + w + ", x = " + mean + ")");
    p.write(folder, "wespeaker_v2", type({3, window}) + " waveform, " + type({3, frames}) + " mask", "embedding");
}

at::Tensor torchConv(const Program& p, const at::Tensor& x, const std::string& name, std::int64_t stride) {
    const at::Tensor& w = p.tensor(name + "_w");
    // The padding is read off the kernel, which gives the same value conv2d wrote into the
    // program.
    const std::int64_t pad = w.size(2) / 2;
    return at::conv2d(x, w, p.tensor(name + "_b"), {stride, stride}, {pad, pad});
}

// Runs the graph of writeEmbedding eagerly on a full batch of three, taking the weights by name
// from p and the block order from blockNames. stages must be the list the program was written
// with.
at::Tensor torchEmbedding(const Program& p, const std::vector<Stage>& stages, const at::Tensor& waveform,
                          const at::Tensor& mask) {
    at::Tensor x = waveform.reshape({3, fbankFrames, fbankHop});
    x = at::log(at::abs(at::linear(x, p.tensor("fbank_w"))) + 1e-5f).unsqueeze(1);
    x = at::relu(torchConv(p, x, "stem", 1));
    std::size_t index = 0;
    for (const Stage& stage : stages) {
        for (int b = 0; b < stage.blocks; ++b) {
            const std::string& name = blockNames[index++];
            const std::int64_t stride = b == 0 ? stage.stride : 1;
            at::Tensor y = at::relu(torchConv(p, x, name + "_a", stride));
            y = torchConv(p, y, name + "_b", 1);
            const at::Tensor shortcut =
                (stride != 1 || x.size(1) != stage.channels) ? torchConv(p, x, name + "_s", stride) : x;
            x = at::relu(y + shortcut);
        }
    }
    // x.size(2) is read from x before the permuted result is assigned, so it is still the time
    // dimension; -1 works out channels * frequency.
    x = x.permute({0, 1, 3, 2}).reshape({3, -1, x.size(2)});
    const at::Tensor weights = at::matmul(mask, p.tensor("mask_to_time"));
    const at::Tensor mean = at::matmul(x, weights.unsqueeze(2)).squeeze(2) / (weights.sum(1, true) + 1e-6f);
    return at::linear(mean, p.tensor("project_w"), p.tensor("project_b"));
}


std::vector<int> parseBlocks(const std::string& text) {
    std::vector<int> blocks;
    std::stringstream stream(text);
    // An item that is not a number becomes 0, and empty text gives an empty list, which main
    // rejects because it needs four counts.
    for (std::string item; std::getline(stream, item, ',');) blocks.push_back(std::atoi(item.c_str()));
    return blocks;
}

} // namespace

int main(int argc, char** argv) {
    double minutes = 10;
    int repeats = 1;
    std::vector<int> blocks = {3, 4, 6, 3};
    // Arguments are taken in pairs: a last flag without a value is ignored, and an unknown flag is
    // skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--minutes") minutes = std::atof(argv[i + 1]);
        if (flag == "--repeats") repeats = std::atoi(argv[i + 1]);
        if (flag == "--blocks") blocks = parseBlocks(argv[i + 1]);
    }
    if (blocks.size() != 4) {
        std::fprintf(stderr, "--blocks takes four counts, e.g. 3,4,6,3\n");
        return 64;
    }
    const std::vector<Stage> resnet = {
        {32, 1, blocks[0]}, {64, 2, blocks[1]}, {128, 2, blocks[2]}, {256, 2, blocks[3]}};

    platform::testing::TemporaryDirectory folder;
    // Both programs and lstm live until the end of main because the libtorch runs read their
    // weights from them.
    Program segmentation(7);
    Program embedding(8);
    std::vector<LstmDirection> lstm;
    // Both writers have to run before the models are loaded, and they also fill lstm and
    // blockNames for the libtorch side.
    writeSegmentation(segmentation, folder.path(), lstm);
    writeEmbedding(embedding, folder.path(), resnet, 32);

    platform::coreml::MLModelConfiguration configuration;
    // The libtorch graphs run on CPU tensors, so the diarizer's models are kept on the CPU too.
    configuration.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    const korvane::DiarizerModels models = korvane::DiarizerModels::loadLocal(
        folder / "pyannote_segmentation.mlmodelc", folder / "wespeaker_v2.mlmodelc", configuration);

    const double audioSeconds = minutes * 60;
    Random random(11);
    // At 16000 samples per second, the default ten minutes are 9.6 million samples, or 60 chunks
    // of one window.
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 16000));
    for (float& sample : audio) sample = random.next() * 0.3f;

    // With the stage timings of the best run, so that a gap to libtorch can
    // be placed.
    korvane::DiarizerConfig config;
    config.debugMode = true;
    double diarizerBest = 1e30;
    std::size_t segmentCount = 0;
    std::array<double, 2> diarizerStages = {0, 0};
    for (int r = 0; r < repeats; ++r) {
        // A new manager per repeat, built and initialized before the clock starts, so only the
        // diarization itself is timed.
        korvane::DiarizerManager diarizer(config);
        diarizer.initialize(models);
        const auto start = Clock::now();
        const korvane::DiarizationResult result = diarizer.performCompleteDiarization(audio);
        const double elapsed = seconds(start);
        // The stage times must be taken before diarizerBest is lowered; afterwards the comparison
        // could not be true.
        if (elapsed < diarizerBest)
            diarizerStages = {result.timings->segmentationSeconds(), result.timings->embeddingExtractionSeconds()};
        diarizerBest = std::min(diarizerBest, elapsed);
        segmentCount = result.segments.size();
    }

    // The diarizer's chunks through the libtorch graphs: segmentation, then
    // one embedding run per slot with more than the minimum activity.
    c10::InferenceMode inference;
    const float minimumActivity = korvane::DiarizerConfig::defaultConfig.minActiveFramesCount;
    // Maps a powerset class to its active slots: class 0 is silence, 1 to 3 a single slot, 4 to 6
    // a pair.
    static constexpr std::array<std::array<float, 3>, 7> slotsOfClass = {
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}}};
    double torchBest = 1e30;
    std::int64_t embeddingRuns = 0;
    std::array<double, 2> torchStages = {0, 0};
    for (int r = 0; r < repeats; ++r) {
        embeddingRuns = 0;
        std::array<double, 2> stages = {0, 0};
        const auto start = Clock::now();
        for (std::size_t chunkStart = 0; chunkStart < audio.size(); chunkStart += window) {
            // Zeros pad a short last chunk: 12 s of audio gives a second chunk with 32000 samples
            // followed by 128000 zeros.
            at::Tensor chunk = at::zeros({1, 1, window});
            const std::size_t count = std::min<std::size_t>(window, audio.size() - chunkStart);
            std::memcpy(chunk.data_ptr<float>(), audio.data() + chunkStart, count * sizeof(float));
            const auto segmentationStart = Clock::now();
            // The argmax over the classes is {1, frames}; taking row 0 and making it contiguous
            // allows the plain pointer walk below. The tensor has to outlive classOf.
            const at::Tensor best = torchSegmentation(segmentation, lstm, chunk).argmax(-1)[0].contiguous();
            stages[0] += seconds(segmentationStart);
            const auto embeddingStart = Clock::now();
            at::Tensor masks = at::zeros({3, frames});
            const std::int64_t* classOf = best.data_ptr<std::int64_t>();
            for (std::int64_t f = 0; f < frames; ++f) {
                const auto& slots = slotsOfClass[static_cast<std::size_t>(classOf[f])];
                // Frames with two active slots stay zero in every mask, so overlapping speech
                // counts neither towards a slot's activity nor in its pooling.
                if (slots[0] + slots[1] + slots[2] >= 2.0f) continue;
                for (int s = 0; s < 3; ++s) masks[s][f] = slots[static_cast<std::size_t>(s)];
            }
            at::Tensor waveform = at::zeros({3, window});
            // Only row 0 of the batch carries audio. The other two stay zero but still pass
            // through the whole network, so a run costs a full batch of three.
            waveform[0].copy_(chunk.reshape({window}));
            for (int s = 0; s < 3; ++s) {
                // A slot whose frame count equals the minimum is still embedded.
                if (minimumActivity > masks[s].sum().item<float>()) continue;
                at::Tensor mask = at::zeros({3, frames});
                mask[0].copy_(masks[s]);
                // The result is dropped on purpose: ATen computes eagerly, so the work is done and
                // timed all the same.
                torchEmbedding(embedding, resnet, waveform, mask);
                ++embeddingRuns;
            }
            // Includes building the masks and the batch, not just the network runs.
            stages[1] += seconds(embeddingStart);
        }
        const double elapsed = seconds(start);
        if (elapsed < torchBest) torchStages = stages;
        torchBest = std::min(torchBest, elapsed);
    }

    std::printf("Classic diarizer, %.0f s of audio, %lld segmentation frames per chunk, ResNet blocks %d,%d,%d,%d\n",
                audioSeconds, static_cast<long long>(frames), blocks[0], blocks[1], blocks[2], blocks[3]);
    std::printf("  diarizer         %8.3f s  real-time factor %.4f  (%zu segments; segmentation %.3f s, "
                "embedding %.3f s)\n",
                diarizerBest, diarizerBest / audioSeconds, segmentCount, diarizerStages[0], diarizerStages[1]);
    std::printf("  libtorch graphs  %8.3f s  real-time factor %.4f  (%lld embedding runs; segmentation %.3f s, "
                "embedding %.3f s)\n",
                torchBest, torchBest / audioSeconds, static_cast<long long>(embeddingRuns), torchStages[0],
                torchStages[1]);
    // Above 1 the diarizer took longer than the bare graphs; both sides use their fastest repeat.
    std::printf("  ratio            %8.3f\n", diarizerBest / torchBest);
    return 0;
}
