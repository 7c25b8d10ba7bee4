// Speed of one StyleTTS2 synthesis through the eight stages, with stage
// bundles of the LibriTTS model's widths and random weights, for a sentence
// of 100 tokens (BERT and diffusion sampler at the 128-token bucket) and a
// reference of 3 s:
// - text encoder: a 512-wide embedding and three 5-tap convolutions;
// - BERT: ALBERT of 768 wide with 12 heads and a 2048 feed-forward, one
//   layer's weights on 12 passes, and the 768-to-512 projection;
// - reference encoder: two convolutional style encoders (64 to 512
//   channels, four stride-2 steps) of 128 values each;
// - diffusion sampler: five Karras steps of a three-layer transformer of
//   256 wide (8 heads of 64) over the style and the 128 BERT positions;
// - duration predictor: three 640-wide layers and 50 duration logits, whose
//   biases make every token last 3 frames (300 frames, 3.75 s);
// - F0/energy/harmonic source: 512- and 256-wide convolutions to twice the
//   frame rate, and a source at 24 kHz;
// - decoder front: 1024-wide residual convolution blocks to 512 channels at
//   twice the frame rate;
// - decoder upsampling: transposed convolutions by 10, 5 and 3 (256, 128 and
//   64 channels), each with three residual blocks of kernels 3, 7 and 11 and
//   dilations 1, 3 and 5, to 24 kHz.
// The recurrent layers are stood in for by linear layers of their widths.
// The same graphs, with the same glue between them, run directly in
// libtorch in this process for comparison.
//
// Prints the median and spread (min-max) of both roads over the repeats, the
// real-time factors of the medians and their ratio (the synthesizer aims at
// no more than 1.1x). The two roads alternate within each repeat.
//
// Both roads run one untimed synthesis first and use the same number of
// kernel threads (4 unless given).
//
//   korvane_styletts2_synthesis_benchmark [--repeats N] [--threads N]

#include "BenchmarkProgram.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2DiffusionSchedule.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2MelExtractor.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2ModelStore.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2NoiseSource.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Synthesizer.h"
#include "Spread.h"
#include "RunOptions.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/testing/AudioSignals.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace {

using bench::Spread;
using bench::spreadOf;

namespace fs = std::filesystem;
namespace names = korvane::ModelNames::StyleTTS2;
using benchmarkprogram::fp32;
using benchmarkprogram::ints;
using benchmarkprogram::Program;
using benchmarkprogram::type;
using Clock = std::chrono::steady_clock;
using bench::seconds;
using Shape = std::vector<std::int64_t>;
using C = korvane::StyleTTS2Constants;

// The sentence has 100 tokens, but BERT and the sampler work on 128 positions. The synthesis
// therefore pads in front of BERT and cuts its output back to 100 afterwards.
constexpr std::int64_t tokens = 100;
constexpr std::int64_t bucket = 128;
constexpr std::int64_t framesPerToken = 3;
// 100 tokens of 3 frames give 300 frames, and the later stages are written for exactly that
// length. It holds only while the duration predictor's biases yield `framesPerToken` frames for a
// token, so the two have to change together.
constexpr std::int64_t frames = tokens * framesPerToken;
constexpr std::int64_t referenceSamples = 72000;
// 72000 samples at one frame per 300 give 240, plus one, so 241 frames. The reference encoder's
// input is declared with this width, and the mel extractor has to deliver it.
constexpr std::int64_t melFrames = referenceSamples / 300 + 1;
constexpr std::int64_t vocabulary = 178;
constexpr std::int64_t hidden = 512;
constexpr std::int64_t style = 128;
constexpr std::int64_t bertEmbedding = 128;
constexpr std::int64_t bertWidth = 768;
constexpr std::int64_t bertHeads = 12;
constexpr std::int64_t bertInner = 2048;
constexpr int bertPasses = 12;
constexpr std::int64_t diffusionWidth = 256;
constexpr std::int64_t diffusionHeads = 8;
constexpr int diffusionLayers = 3;
// 512 text channels with 128 style values joined on, 640 in all.
constexpr std::int64_t durationWidth = hidden + style;
constexpr std::int64_t maxDuration = 50;
constexpr std::int64_t decoderWidth = 1024;
constexpr std::int64_t asrResidual = 64;
// 300 frames of 300 samples are 90000 samples, or 3.75 s at 24 kHz.
constexpr std::int64_t samples = frames * 300;
// The rates multiply to 150, which takes the 600 steps at twice the frame rate to 90000 samples.
// Each kernel exceeds its rate by an even number (10, 4 and 2), so that padding by half the excess
// makes a level exactly `rate` times longer.
const std::vector<std::int64_t> upsampleRates = {10, 5, 3};
const std::vector<std::int64_t> upsampleKernels = {20, 9, 5};
const std::vector<std::int64_t> upsampleChannels = {256, 128, 64};
// The program adds up the blocks of a level by index, from 0 to 2, and divides by 3, so this list
// must keep three entries unless that sum changes too.
const std::vector<std::int64_t> resblockKernels = {3, 7, 11};
const std::vector<std::int64_t> resblockDilations = {1, 3, 5};
constexpr float waveGain = 30.0f;


// One stage's program with the convolution settings kept, so that the
// libtorch side runs every layer as the program does.
class Stage {
public:
    // The seed fixes the weights that the program draws. The writing methods create the weights
    // and note the convolution settings, and the `t` methods look both up by name, so a stage has
    // to be written before its libtorch side can run.
    explicit Stage(std::uint64_t seed) : p(seed) {}

    // `weights` names the layer's weights (the op's name when empty); a
    // second layer of the same weights reuses them.
    std::string linear(const std::string& x, const std::string& name, Shape lead, std::int64_t in, std::int64_t out,
                       const std::string& weights = "") {
        // Op names must differ at each use, while weights may be shared, hence the two names. The
        // weight scale falls with the root of the input width, so that a sum over many inputs does
        // not grow with the width: 256 inputs give 0.0625.
        const std::string base = weights.empty() ? name : weights;
        const std::string w = weightOnce(base + "_w", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
        const std::string b = weightOnce(base + "_b", {out}, 0.02f);
        // `lead` is the caller's shape without its last axis; being a copy, it can be completed
        // here.
        lead.push_back(out);
        return p.op(name, lead, "linear(bias = " + b + ", weight = " + w + ", x = " + x + ")");
    }
    std::string conv1d(const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                       std::int64_t taps, std::int64_t length, std::int64_t dilation = 1, std::int64_t stride = 1,
                       std::int64_t pad = -1) {
        // A negative pad asks for the one that keeps the length at stride 1. For 11 taps at
        // dilation 5 it is 5 * 10 / 2 = 25. This works out evenly for the odd kernels used with
        // it.
        if (pad < 0) pad = dilation * (taps - 1) / 2;
        const std::string w = p.weight(name + "_w", {out, in, taps}, 1.0f / std::sqrt(static_cast<float>(in * taps)));
        const std::string b = p.weight(name + "_b", {out}, 0.02f);
        // tConv finds the settings again under this name, so the libtorch side need not repeat
        // them and cannot drift from the program.
        convs_[name] = {stride, pad, dilation, false};
        // The usual length of a convolution's output, rounded down. For 600 steps, 3 taps, a pad
        // of 1 and stride 2 it is (600 + 2 - 2 - 1) / 2 + 1 = 300.
        const std::int64_t outLength = (length + 2 * pad - dilation * (taps - 1) - 1) / stride + 1;
        return p.op(name, {1, out, outLength},
                    "conv(bias = " + b + ", dilations = " + ints({dilation}) + ", groups = int32(1), pad = " +
                        ints({pad, pad}) + ", pad_type = string(\"custom\"), strides = " + ints({stride}) +
                        ", weight = " + w + ", x = " + x + ")");
    }
    std::string convTranspose1d(const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                                std::int64_t taps, std::int64_t stride, std::int64_t length) {
        // Half of what the kernel exceeds the stride by, which gives an output of exactly stride
        // times the input when the excess is even. For 300 frames, 4 taps and stride 2 the pad is
        // 1 and the length 299 * 2 + 4 - 2 = 600.
        const std::int64_t pad = (taps - stride) / 2;
        // A transposed convolution keeps its weight with the input channels first, the other way
        // round from conv1d above.
        const std::string w = p.weight(name + "_w", {in, out, taps}, 1.0f / std::sqrt(static_cast<float>(in)));
        const std::string b = p.weight(name + "_b", {out}, 0.02f);
        convs_[name] = {stride, pad, 1, true};
        return p.op(name, {1, out, (length - 1) * stride + taps - 2 * pad},
                    "conv_transpose(bias = " + b + ", dilations = " + ints({1}) + ", groups = int32(1), pad = " +
                        ints({pad, pad}) + ", pad_type = string(\"custom\"), strides = " + ints({stride}) +
                        ", weight = " + w + ", x = " + x + ")");
    }
    std::string conv2d(const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                       std::int64_t stride, const Shape& outShape) {
        const std::string w = p.weight(name + "_w", {out, in, 3, 3}, 1.0f / std::sqrt(static_cast<float>(in * 9)));
        const std::string b = p.weight(name + "_b", {out}, 0.02f);
        // The kernel is 3 by 3 with a pad of 1, the same on both axes. The output shape is not
        // derived here; the caller works it out and passes it in.
        convs_[name] = {stride, 1, 1, false};
        return p.op(name, outShape,
                    "conv(bias = " + b + ", dilations = " + ints({1, 1}) + ", groups = int32(1), pad = " +
                        ints({1, 1, 1, 1}) + ", pad_type = string(\"custom\"), strides = " + ints({stride, stride}) +
                        ", weight = " + w + ", x = " + x + ")");
    }
    std::string leaky(const std::string& x, const std::string& name, const Shape& shape) {
        return p.op(name, shape, "leaky_relu(alpha = " + fp32(0.1) + ", x = " + x + ")");
    }
    std::string layerNorm(const std::string& x, const std::string& name, const Shape& shape,
                          const std::string& weights = "") {
        const std::int64_t width = shape.back();
        const std::string base = weights.empty() ? name : weights;
        // A shared norm is created at its first use. The gains lie between 1 and 1.1, so the norm
        // scales mildly. They are drawn by at::rand from libtorch's own generator rather than with
        // the stage's seed, but both roads read the same stored tensor.
        if (created_.insert(base + "_gamma").second)
            p.weight(base + "_gamma", at::ones({width}) + at::rand({width}) * 0.1);
        const std::string gamma = base + "_gamma";
        const std::string beta = weightOnce(base + "_beta", {width}, 0.02f);
        return p.op(name, shape,
                    "layer_norm(axes = " + ints({-1}) + ", beta = " + beta + ", epsilon = " + fp32(1e-5) +
                        ", gamma = " + gamma + ", x = " + x + ")");
    }
    std::string reshape(const std::string& x, const std::string& name, const Shape& shape) {
        return p.op(name, shape, "reshape(shape = " + ints(shape) + ", x = " + x + ")");
    }
    std::string transpose(const std::string& x, const std::string& name, const Shape& perm, const Shape& shape) {
        return p.op(name, shape, "transpose(perm = " + ints(perm) + ", x = " + x + ")");
    }
    std::string binary(const std::string& kind, const std::string& x, const std::string& y, const std::string& name,
                       const Shape& shape) {
        return p.op(name, shape, kind + "(x = " + x + ", y = " + y + ")");
    }
    std::string unary(const std::string& kind, const std::string& x, const std::string& name, const Shape& shape) {
        return p.op(name, shape, kind + "(x = " + x + ")");
    }
    std::string concat(const std::vector<std::string>& values, std::int64_t axis, const std::string& name,
                       const Shape& shape) {
        std::string list;
        for (const auto& value : values) list += (list.empty() ? "" : ", ") + value;
        return p.op(name, shape,
                    "concat(axis = int32(" + std::to_string(axis) + "), interleave = bool(false), values = (" + list +
                        "))");
    }
    // Heads of `headWidth` over `length` positions, the optional bias added
    // to the scores.
    std::string attention(const std::string& x, const std::string& name, std::int64_t length, std::int64_t width,
                          std::int64_t heads, const std::string& scoreBias = "", const std::string& weights = "") {
        // As in linear, a shared layer has op names of its own but common weights; the suffixes
        // `_q`, `_k`, `_v` and `_out` are added to the base name.
        const std::string base = weights.empty() ? name : weights;
        const std::int64_t headWidth = 64;
        // The inner width follows from the heads and not from the model: 12 heads give 768, equal
        // to BERT's width, while the sampler's 8 heads give 512 for a width of 256. The last
        // projection brings it back to `width`.
        const std::int64_t inner = heads * headWidth;
        std::string part[3];
        const char* kinds[3] = {"q", "k", "v"};
        for (int i = 0; i < 3; ++i) {
            const std::string n = name + "_" + kinds[i];
            // Splits the last axis into heads and moves the heads in front of the positions, so
            // that the products below run for each head by itself.
            part[i] = transpose(reshape(linear(x, n, {1, length}, width, inner, base + "_" + kinds[i]), n + "_heads",
                                        {1, length, heads, headWidth}),
                                n + "_t", {0, 2, 1, 3}, {1, heads, length, headWidth});
        }
        std::string scores = p.op(name + "_scores", {1, heads, length, length},
                                  "matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + part[0] +
                                      ", y = " + part[1] + ")");
        // Divides the scores by the root of the head width; for 64 that is a factor of 0.125,
        // which tAttention writes as 1 / 8.
        scores = binary("mul", scores, fp32(1.0 / std::sqrt(double(headWidth))), name + "_scaled",
                        {1, heads, length, length});
        // Added before the softmax, where a large negative value drives a position's share to
        // about zero. An empty name leaves the step out, as the sampler does.
        if (!scoreBias.empty()) scores = binary("add", scores, scoreBias, name + "_masked", {1, heads, length, length});
        const std::string probs =
            p.op(name + "_probs", {1, heads, length, length}, "softmax(axis = int32(-1), x = " + scores + ")");
        const std::string mixed = p.op(name + "_mixed", {1, heads, length, headWidth},
                                       "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + probs +
                                           ", y = " + part[2] + ")");
        // Positions go back in front of the heads before these are joined; otherwise the reshape
        // would put values of different positions into one row.
        const std::string joined =
            reshape(transpose(mixed, name + "_back", {0, 2, 1, 3}, {1, length, heads, headWidth}), name + "_joined",
                    {1, length, inner});
        return linear(joined, name + "_out", {1, length}, inner, width, base + "_out");
    }

    // The libtorch side of the same layers.
    at::Tensor tLinear(const at::Tensor& x, const std::string& name) const {
        return at::linear(x, p.tensor(name + "_w"), p.tensor(name + "_b"));
    }
    at::Tensor tConv(const at::Tensor& x, const std::string& name) const {
        // Throws when no convolution of this name was written. The recorded flag tells a
        // transposed layer apart, and a weight of four axes marks a 2-D one.
        const Conv& c = convs_.at(name);
        const at::Tensor& w = p.tensor(name + "_w");
        const at::Tensor& b = p.tensor(name + "_b");
        if (c.transposed) return at::conv_transpose1d(x, w, b, {c.stride}, {c.pad});
        if (w.dim() == 4) return at::conv2d(x, w, b, {c.stride, c.stride}, {c.pad, c.pad});
        return at::conv1d(x, w, b, {c.stride}, {c.pad}, {c.dilation});
    }
    at::Tensor tLayerNorm(const at::Tensor& x, const std::string& name) const {
        // The epsilon matches the one written into the program; a different value would show up in
        // the output difference.
        return at::layer_norm(x, {x.size(-1)}, p.tensor(name + "_gamma"), p.tensor(name + "_beta"), 1e-5);
    }
    static at::Tensor tLeaky(const at::Tensor& x) { return at::leaky_relu(x, 0.1); }
    at::Tensor tAttention(const at::Tensor& x, const std::string& name, std::int64_t heads,
                          const at::Tensor& scoreBias = {}) const {
        // The head width of 64 and the factor of 1 / 8 are written out here, so they have to
        // follow `headWidth` in the program's attention.
        const std::int64_t length = x.size(1);
        const auto split = [&](const std::string& kind) {
            return tLinear(x, name + "_" + kind).reshape({1, length, heads, 64}).permute({0, 2, 1, 3}).contiguous();
        };
        at::Tensor scores = at::matmul(split("q"), split("k").transpose(-1, -2)) * static_cast<float>(1.0 / 8.0);
        if (scoreBias.defined()) scores = scores + scoreBias;
        const at::Tensor mixed = at::matmul(at::softmax(scores, -1), split("v"));
        return tLinear(mixed.permute({0, 2, 1, 3}).reshape({1, length, heads * 64}), name + "_out");
    }

    void write(const fs::path& folder, std::string_view file, const std::string& inputs, const std::string& outputs) {
        // The model names carry the `.mlmodelc` suffix, while the program's write takes the bare
        // stem. The suffix is cut by length and not checked, so `file` must end in it.
        const std::string stem(file.substr(0, file.size() - std::string_view(".mlmodelc").size()));
        p.write(folder, stem, inputs, outputs);
    }

    Program p;

private:
    std::string weightOnce(const std::string& name, const Shape& shape, float scale) {
        // insert reports whether the name is new, so a second use skips the drawing and just
        // returns the name. The shape and scale of the first use are the ones that count.
        if (created_.insert(name).second) p.weight(name, shape, scale);
        return name;
    }

    struct Conv {
        std::int64_t stride, pad, dilation;
        bool transposed;
    };
    // Filled while the program is written and read by tConv.
    std::map<std::string, Conv> convs_;
    std::set<std::string> created_;
};

// One member for each bundle, each with a seed of its own. The object has to stay alive as long as
// the libtorch side runs, since it holds that side's weights.
struct Stages {
    Stage textEncoder{21}, bert{22}, refEncoder{23}, sampler{24}, duration{25}, source{26}, decoderPre{27},
        upsample{28};
};

// --- the programs -----------------------------------------------------------

void writeTextEncoder(Stage& s, const fs::path& dir) {
    const std::string table = s.p.weight("embedding", {vocabulary, hidden}, 0.5f);
    s.p.op("embedded", {1, tokens, hidden},
           "gather(axis = int32(0), batch_dims = int32(0), indices = tokens, validate_indices = bool(false), x = " +
               table + ")");
    // The convolutions want channels before positions, and the linear layer after them wants the
    // channels last again, hence the transposes on both sides of the loop.
    std::string x = s.transpose("embedded", "channels", {0, 2, 1}, {1, hidden, tokens});
    for (int i = 0; i < 3; ++i) {
        const std::string n = "cnn" + std::to_string(i);
        x = s.leaky(s.conv1d(x, n, hidden, hidden, 5, tokens), n + "_act", {1, hidden, tokens});
    }
    const std::string rows = s.transpose(x, "rows", {0, 2, 1}, {1, tokens, hidden});
    const std::string recurrent =
        s.unary("tanh", s.linear(rows, "lstm", {1, tokens}, hidden, hidden), "lstm_act", {1, tokens, hidden});
    // The op's name doubles as the name of the output, so `t_en` has to match the list given to
    // write.
    s.transpose(recurrent, "t_en", {0, 2, 1}, {1, hidden, tokens});
    s.write(dir, names::textEncoderFile,
            type({1}, "int32") + " input_lengths, " + type({1, tokens}) + " text_mask, " + type({1, tokens}, "int32") +
                " tokens",
            "t_en");
}

// Follows writeTextEncoder layer by layer under the same weight names. A layer added on one side
// has to be added on the other, or the sample difference that main prints loses its meaning.
at::Tensor torchTextEncoder(const Stage& s, const at::Tensor& ids) {
    at::Tensor x = at::embedding(s.p.tensor("embedding"), ids).permute({0, 2, 1});
    for (int i = 0; i < 3; ++i) x = Stage::tLeaky(s.tConv(x, "cnn" + std::to_string(i)));
    return at::tanh(s.tLinear(x.permute({0, 2, 1}), "lstm")).permute({0, 2, 1}).contiguous();
}

void writeBert(Stage& s, const fs::path& dir) {
    const Shape rows = {1, bucket, bertWidth};
    const std::string table = s.p.weight("embedding", {vocabulary, bertEmbedding}, 0.5f);
    s.p.op("embedded", {1, bucket, bertEmbedding},
           "gather(axis = int32(0), batch_dims = int32(0), indices = tokens, validate_indices = bool(false), x = " +
               table + ")");
    std::string h = s.linear("embedded", "project", {1, bucket}, bertEmbedding, bertWidth);
    s.p.op("mask", {1, bucket}, "cast(dtype = string(\"fp32\"), x = attention_mask)");
    // Turns the mask into something that can be added to scores: a real token gives (1 - 1) *
    // 10000 = 0 and a padded one (0 - 1) * 10000 = -10000. The reshape to [1, 1, 1, 128] lets it
    // spread over heads and asking positions.
    const std::string unmasked = s.binary("sub", "mask", fp32(1.0), "unmasked", {1, bucket});
    s.reshape(s.binary("mul", unmasked, fp32(10000.0), "bias_row", {1, bucket}), "score_bias", {1, 1, 1, bucket});
    // ALBERT runs one layer's weights on every pass.
    for (int pass = 0; pass < bertPasses; ++pass) {
        // The ops are numbered by pass, but the weights are called `att`, `norm1`, `up`, `down`
        // and `norm2` on each of them, so the bundle holds one layer.
        const std::string n = "pass" + std::to_string(pass);
        const std::string a = s.attention(h, n + "_att", bucket, bertWidth, bertHeads, "score_bias", "att");
        // The norm comes after the residual sum here, unlike in the sampler, where it comes before
        // each sublayer.
        h = s.layerNorm(s.binary("add", h, a, n + "_res1", rows), n + "_norm1", rows, "norm1");
        const std::string up = s.linear(h, n + "_up", {1, bucket}, bertWidth, bertInner, "up");
        const std::string act =
            s.p.op(n + "_gelu", {1, bucket, bertInner}, "gelu(mode = string(\"EXACT\"), x = " + up + ")");
        const std::string down = s.linear(act, n + "_down", {1, bucket}, bertInner, bertWidth, "down");
        h = s.layerNorm(s.binary("add", h, down, n + "_res2", rows), n + "_norm2", rows, "norm2");
    }
    // Does no arithmetic; it gives the last hidden state the name under which it leaves the model.
    s.unary("identity", h, "bert_dur", rows);
    s.transpose(s.linear(h, "bert_encoder", {1, bucket}, bertWidth, hidden), "d_en", {0, 2, 1}, {1, hidden, bucket});
    // The same program is stored under both names, so a lookup of either one finds a model of 128
    // positions. Writing twice works because the encoded weights are released only after all
    // stages are written.
    for (auto file : {names::bertFile, names::bertT128File})
        s.write(dir, file, type({1, bucket}, "int32") + " attention_mask, " + type({1, bucket}, "int32") + " tokens",
                "bert_dur, d_en");
}

// The hidden rows, 768 wide, go to the sampler; the projected channels, 512 wide, go to the
// duration predictor.
struct BertResult {
    at::Tensor bertDur, dEn;
};

BertResult torchBert(const Stage& s, const at::Tensor& ids, const at::Tensor& mask) {
    at::Tensor h = s.tLinear(at::embedding(s.p.tensor("embedding"), ids), "project");
    // The same bias as in the program, 0 for a token and -10000 for padding. The mask arrives as
    // integers and has to become float first.
    const at::Tensor bias = ((mask.to(at::kFloat) - 1.0f) * 10000.0f).reshape({1, 1, 1, bucket});
    for (int pass = 0; pass < bertPasses; ++pass) {
        h = s.tLayerNorm(h + s.tAttention(h, "att", bertHeads, bias), "norm1");
        h = s.tLayerNorm(h + s.tLinear(at::gelu(s.tLinear(h, "up")), "down"), "norm2");
    }
    return {h.contiguous(), s.tLinear(h, "bert_encoder").permute({0, 2, 1}).contiguous()};
}

void writeRefEncoder(Stage& s, const fs::path& dir) {
    std::vector<std::string> halves;
    // Two encoders of the same build, with weights kept apart by the prefix. Their order decides
    // the layout of the result, since the halves are joined in it.
    for (const std::string e : {"acoustic", "prosodic"}) {
        std::int64_t height = C::melNMels, width = melFrames, channels = 64;
        std::string x = s.conv2d("mel", e + "_in", 1, channels, 1, {1, channels, height, width});
        for (int step = 0; step < 4; ++step) {
            const std::int64_t out = std::min<std::int64_t>(channels * 2, 512);
            // With 3 taps and a pad of 1, a step of stride 2 halves the size and rounds up. The
            // width goes 241, 121, 61, 31, 16, while the channels go 128, 256, 512 and 512, held
            // by the cap.
            height = (height - 1) / 2 + 1;
            width = (width - 1) / 2 + 1;
            const std::string n = e + "_down" + std::to_string(step);
            x = s.leaky(s.conv2d(x, n, channels, out, 2, {1, out, height, width}), n + "_act", {1, out, height, width});
            channels = out;
        }
        // Averaging over height and width leaves one value per channel, so the style no longer
        // depends on the length of the reference.
        const std::string pooled =
            s.p.op(e + "_pooled", {1, channels},
                   "reduce_mean(axes = " + ints({2, 3}) + ", keep_dims = bool(false), x = " + x + ")");
        halves.push_back(s.linear(pooled, e + "_style", {1}, channels, style));
    }
    // 256 values: the first 128 are acoustic, the last 128 prosodic. torchSynthesis cuts them at
    // the same place.
    s.concat(halves, 1, "ref_s", {1, 2 * style});
    s.write(dir, names::refEncoderFile, type({1, 1, C::melNMels, melFrames}) + " mel", "ref_s");
}

at::Tensor torchRefEncoder(const Stage& s, const at::Tensor& mel) {
    std::vector<at::Tensor> halves;
    for (const std::string e : {"acoustic", "prosodic"}) {
        at::Tensor x = s.tConv(mel, e + "_in");
        for (int step = 0; step < 4; ++step) x = Stage::tLeaky(s.tConv(x, e + "_down" + std::to_string(step)));
        halves.push_back(s.tLinear(x.mean({2, 3}), e + "_style"));
    }
    return at::cat(halves, 1);
}

// The denoiser's constants for one step of the Karras schedule.
struct SamplerStep {
    // `sigma` is the noise level at which a step starts and `next` the one at which it ends. The
    // other four are worked out ahead, so that program and libtorch use the same rounded floats.
    float sigma, next, cIn, cSkip, cOut, noiseScale;
};

// Reads one sigma past the step index, so the schedule must hold one more value than there are
// steps. At sigma = 0.2 the total is 0.08, which gives cIn = 3.54, cSkip = 0.5 and cOut = 0.14:
// half of the input is kept. Higher noise lowers cSkip and leaves more to the network.
std::vector<SamplerStep> samplerSteps() {
    const auto sigmas =
        korvane::StyleTTS2DiffusionSchedule::karrasSigmas(C::diffusionSteps, C::sigmaMin, C::sigmaMax, C::rhoSchedule);
    std::vector<SamplerStep> steps;
    const double data = 0.2;
    for (int i = 0; i < C::diffusionSteps; ++i) {
        const double sigma = sigmas[i];
        const double total = sigma * sigma + data * data;
        steps.push_back({float(sigma), float(sigmas[i + 1]), float(1.0 / std::sqrt(total)), float(data * data / total),
                         float(sigma * data / std::sqrt(total)), float(0.1 * sigmas[i + 1])});
    }
    return steps;
}

void writeSampler(Stage& s, const fs::path& dir) {
    // One position for the style in front of the 128 of BERT.
    const std::int64_t positions = bucket + 1;
    const Shape rows = {1, positions, diffusionWidth};
    // The context and the projected features do not depend on the step, so they are computed once
    // ahead of the loop, as in torchSampler.
    const std::string context = s.linear("embedding", "context", {1, bucket}, bertWidth, diffusionWidth);
    const std::string features = s.reshape(s.linear("features", "features_proj", {1}, 2 * style, diffusionWidth),
                                           "features_row", {1, 1, diffusionWidth});
    const std::string time = s.p.weight("time", {1, 1, diffusionWidth}, 1.0f);
    // The noise comes in with unit scale and is brought up to the level of the first sigma.
    std::string x = s.binary("mul", "noise_init", fp32(samplerSteps()[0].sigma), "x0", {1, 1, 2 * style});
    const auto steps = samplerSteps();
    for (int i = 0; i < C::diffusionSteps; ++i) {
        const SamplerStep& step = steps[i];
        const std::string n = "step" + std::to_string(i);
        // D(x, sigma): the scaled style as the first position before the
        // BERT positions, three transformer layers, the first position out.
        std::string t = s.binary("mul", x, fp32(step.cIn), n + "_in", {1, 1, 2 * style});
        // Adds the 256 style values directly to a row of `diffusionWidth`, so twice the style
        // width and the transformer's width have to stay equal.
        t = s.binary("add", t, features, n + "_cond", {1, 1, diffusionWidth});
        t = s.binary("add", t, s.binary("mul", time, fp32(step.sigma), n + "_time", {1, 1, diffusionWidth}),
                     n + "_timed", {1, 1, diffusionWidth});
        std::string h = s.concat({t, context}, 1, n + "_seq", rows);
        for (int layer = 0; layer < diffusionLayers; ++layer) {
            // One network on every step: the weights are named by layer.
            const std::string l = "layer" + std::to_string(layer);
            // The op names hold step and layer and are thus unique, while the weights go by `l`
            // alone.
            const std::string ln = n + "_" + l;
            const std::string a = s.attention(s.layerNorm(h, ln + "_norm1", rows, l + "_norm1"), ln + "_att", positions,
                                              diffusionWidth, diffusionHeads, "", l + "_att");
            h = s.binary("add", h, a, ln + "_res1", rows);
            const std::string up = s.linear(s.layerNorm(h, ln + "_norm2", rows, l + "_norm2"), ln + "_up",
                                            {1, positions}, diffusionWidth, 2 * diffusionWidth, l + "_up");
            const std::string act = s.p.op(ln + "_gelu", {1, positions, 2 * diffusionWidth},
                                           "gelu(mode = string(\"EXACT\"), x = " + up + ")");
            h = s.binary("add", h,
                         s.linear(act, ln + "_down", {1, positions}, 2 * diffusionWidth, diffusionWidth, l + "_down"),
                         ln + "_res2", rows);
        }
        // Just the style's own position is read out; the 128 context positions have had their
        // effect on it through attention.
        const std::string first = s.p.op(n + "_first", {1, 1, diffusionWidth},
                                         "slice_by_size(begin = " + ints({0, 0, 0}) +
                                             ", size = " + ints({1, 1, diffusionWidth}) + ", x = " + h + ")");
        const std::string out = s.linear(first, n + "_head", {1, 1}, diffusionWidth, 2 * style, "head");
        const std::string denoised =
            s.binary("add", s.binary("mul", x, fp32(step.cSkip), n + "_skip", {1, 1, 2 * style}),
                     s.binary("mul", out, fp32(step.cOut), n + "_scaled", {1, 1, 2 * style}), n + "_denoised",
                     {1, 1, 2 * style});
        // Euler: x += (next - sigma) (x - denoised) / sigma.
        const std::string slope =
            s.binary("mul", s.binary("sub", x, denoised, n + "_diff", {1, 1, 2 * style}),
                     fp32((step.next - step.sigma) / step.sigma), n + "_slope", {1, 1, 2 * style});
        // With sigma 1 and next 0.5 the factor is -0.5, which moves x halfway to the denoised
        // value. If next were 0, the factor would be -1 and x would land on it.
        x = s.binary("add", x, slope, n + "_x", {1, 1, 2 * style});
        // Fresh noise is added between steps but not after the last, so five steps use the four
        // rows of `noises_aux`, row i after step i.
        if (i + 1 < C::diffusionSteps) {
            const std::string aux = s.reshape(s.p.op(n + "_aux", {1, 1, 1, 2 * style},
                                                     "slice_by_size(begin = " + ints({i, 0, 0, 0}) + ", size = " +
                                                         ints({1, 1, 1, 2 * style}) + ", x = noises_aux)"),
                                              n + "_aux_row", {1, 1, 2 * style});
            x = s.binary("add", x, s.binary("mul", aux, fp32(step.noiseScale), n + "_noise", {1, 1, 2 * style}),
                         n + "_x_noisy", {1, 1, 2 * style});
        }
    }
    s.reshape(x, "s_pred", {1, 2 * style});
    for (auto file : {names::fusedDiffusionSamplerFile, names::fusedDiffusionSamplerT128File})
        s.write(dir, file,
                type({1, bucket, bertWidth}) + " embedding, " + type({1, 2 * style}) + " features, " +
                    type({1, 1, 2 * style}) + " noise_init, " + type({4, 1, 1, 2 * style}) + " noises_aux",
                "s_pred");
}

// Draws its noise from the same kind of source and with the same seed as the synthesizer is given.
// The starting noise of 256 values comes first, then 1024 for the four additions; swapping the two
// draws would give each other numbers.
at::Tensor torchSampler(const Stage& s, const at::Tensor& bertDur, const at::Tensor& refS, std::uint64_t seed) {
    korvane::StyleTTS2NoiseSource noise(seed);
    const auto first = noise.nextGaussianArray(256);
    const auto rest = noise.nextGaussianArray(1024);
    const at::Tensor init = at::tensor(first).reshape({1, 1, 256});
    const at::Tensor aux = at::tensor(rest).reshape({4, 1, 1, 256});
    const at::Tensor context = s.tLinear(bertDur, "context");
    const at::Tensor features = s.tLinear(refS, "features_proj").reshape({1, 1, diffusionWidth});
    const at::Tensor& time = s.p.tensor("time");
    const auto steps = samplerSteps();
    at::Tensor x = init * steps[0].sigma;
    for (int i = 0; i < C::diffusionSteps; ++i) {
        const SamplerStep& step = steps[i];
        // The three terms share the shape [1, 1, 256], so this is the program's `_timed` row in
        // one expression.
        const at::Tensor t = x * step.cIn + features + time * step.sigma;
        at::Tensor h = at::cat({t, context}, 1);
        for (int layer = 0; layer < diffusionLayers; ++layer) {
            const std::string l = "layer" + std::to_string(layer);
            h = h + s.tAttention(s.tLayerNorm(h, l + "_norm1"), l + "_att", diffusionHeads);
            h = h + s.tLinear(at::gelu(s.tLinear(s.tLayerNorm(h, l + "_norm2"), l + "_up")), l + "_down");
        }
        const at::Tensor out = s.tLinear(h.slice(1, 0, 1), "head");
        const at::Tensor denoised = x * step.cSkip + out * step.cOut;
        x = x + (x - denoised) * ((step.next - step.sigma) / step.sigma);
        if (i + 1 < C::diffusionSteps) x = x + aux[i].reshape({1, 1, 256}) * step.noiseScale;
    }
    return x.reshape({1, 256});
}

void writeDurationPredictor(Stage& s, const fs::path& dir) {
    const Shape rows = {1, tokens, durationWidth};
    const std::string x = s.transpose("d_en", "rows", {0, 2, 1}, {1, tokens, hidden});
    // The style is one row of 128 values and is repeated for each token, so that it can be joined
    // to the token rows.
    const std::string styled =
        s.p.op("style_rows", {1, tokens, style},
               "tile(reps = " + ints({1, tokens, 1}) + ", x = " + s.reshape("s", "style_row", {1, 1, style}) + ")");
    std::string h = s.concat({x, styled}, 2, "h0", rows);
    // Each layer narrows 640 to 512 and joins the style on again, which makes 640 for the next
    // one. The last join is named `d`, because it is an output as well as the input of the
    // duration layers.
    for (int layer = 0; layer < 3; ++layer) {
        const std::string n = "layer" + std::to_string(layer);
        const std::string y = s.layerNorm(s.unary("tanh", s.linear(h, n + "_lstm", {1, tokens}, durationWidth, hidden),
                                                  n + "_act", {1, tokens, hidden}),
                                          n + "_norm", {1, tokens, hidden});
        h = s.concat({y, styled}, 2, layer == 2 ? "d" : n + "_out", rows);
    }
    const std::string y = s.unary("tanh", s.linear("d", "duration_lstm", {1, tokens}, durationWidth, hidden),
                                  "duration_act", {1, tokens, hidden});
    // Three classes far above zero and the rest far below: 3 frames a token.
    at::Tensor bias = at::full({maxDuration}, -30.0f);
    // A token's length is the rounded sum of the sigmoids of its 50 logits. Three biases of 30
    // give about 1 each and 47 of -30 about 0, so the sum rounds to 3.
    bias.slice(0, 0, framesPerToken).fill_(30.0f);
    // Kept tiny so that the text cannot change the durations: 512 inputs within [-1, 1] times at
    // most 1e-4 move a logit by no more than about 0.05, against biases of 30.
    s.p.weight("duration_w", at::rand({maxDuration, hidden}) * 1e-4);
    s.p.weight("duration_b", bias);
    s.p.op("duration", {1, tokens, maxDuration}, "linear(bias = duration_b, weight = duration_w, x = " + y + ")");
    s.write(dir, names::durationPredictorFile,
            type({1, hidden, tokens}) + " d_en, " + type({1, style}) + " s, " + type({1, tokens}) + " text_mask",
            "d, duration");
}

struct DurationResult {
    at::Tensor d, logits;
};

// Takes the prosodic half of the mixed style. It returns `d` beside the logits, since the frames
// of the source stage are built from `d`.
DurationResult torchDurationPredictor(const Stage& s, const at::Tensor& dEn, const at::Tensor& s128) {
    const at::Tensor styled = s128.reshape({1, 1, style}).repeat({1, tokens, 1});
    at::Tensor h = at::cat({dEn.permute({0, 2, 1}), styled}, 2);
    for (int layer = 0; layer < 3; ++layer) {
        const std::string n = "layer" + std::to_string(layer);
        h = at::cat({s.tLayerNorm(at::tanh(s.tLinear(h, n + "_lstm")), n + "_norm"), styled}, 2);
    }
    const at::Tensor y = at::tanh(s.tLinear(h, "duration_lstm"));
    return {h.contiguous(), at::linear(y, s.p.tensor("duration_w"), s.p.tensor("duration_b"))};
}

void writeSource(Stage& s, const fs::path& dir) {
    const std::string rows = s.transpose("en", "rows", {0, 2, 1}, {1, frames, durationWidth});
    const std::string shared =
        s.transpose(s.unary("tanh", s.linear(rows, "shared_lstm", {1, frames}, durationWidth, hidden), "shared_act",
                            {1, frames, hidden}),
                    "shared", {0, 2, 1}, {1, hidden, frames});
    // The branch names serve both as prefix for the weights and as names of the outputs, so `F0`
    // and `N` cannot be renamed here alone.
    for (const std::string branch : {"F0", "N"}) {
        std::string x =
            s.leaky(s.conv1d(shared, branch + "_c1", hidden, hidden, 3, frames), branch + "_a1", {1, hidden, frames});
        // Four taps at stride 2 double the 300 frames to 600.
        x = s.leaky(s.convTranspose1d(x, branch + "_up", hidden, 256, 4, 2, frames), branch + "_a2",
                    {1, 256, 2 * frames});
        x = s.leaky(s.conv1d(x, branch + "_c2", 256, 256, 3, 2 * frames), branch + "_a3", {1, 256, 2 * frames});
        // The single channel is dropped, from [1, 1, 600] to [1, 600].
        s.reshape(s.conv1d(x, branch + "_proj", 256, 1, 1, 2 * frames), branch, {1, 2 * frames});
    }
    // The source: the pitch held for 150 samples each, through a sine.
    const std::string held =
        s.p.op("held", {1, 2 * frames, 150},
               "tile(reps = " + ints({1, 1, 150}) + ", x = " + s.reshape("F0", "F0_column", {1, 2 * frames, 1}) + ")");
    // The pitch was made a column before the tiling, so reading the tiled block row by row holds
    // each value for 150 samples: 600 values become 90000. Tiling the plain row would have
    // repeated the whole curve instead.
    const std::string phase = s.binary("mul", s.reshape(held, "held_row", {1, 1, samples}),
                                       fp32(2.0 * std::numbers::pi / 24000.0 * 100.0), "phase", {1, 1, samples});
    s.unary("sin", phase, "har", {1, 1, samples});
    s.write(dir, names::fusedF0nHarSourceFile, type({1, durationWidth, frames}) + " en, " + type({1, style}) + " s",
            "F0, N, har");
}

struct SourceResult {
    at::Tensor f0, n, har;
};

SourceResult torchSource(const Stage& s, const at::Tensor& en) {
    const at::Tensor shared = at::tanh(s.tLinear(en.permute({0, 2, 1}), "shared_lstm")).permute({0, 2, 1});
    at::Tensor out[2];
    // Counts through the branches in the order of the list, so out[0] is the pitch and out[1] the
    // `N` curve.
    int i = 0;
    for (const std::string branch : {"F0", "N"}) {
        at::Tensor x = Stage::tLeaky(s.tConv(shared, branch + "_c1"));
        x = Stage::tLeaky(s.tConv(x, branch + "_up"));
        x = Stage::tLeaky(s.tConv(x, branch + "_c2"));
        out[i++] = s.tConv(x, branch + "_proj").reshape({1, 2 * frames});
    }
    const at::Tensor held = out[0].reshape({1, 2 * frames, 1}).repeat({1, 1, 150}).reshape({1, 1, samples});
    const float step = static_cast<float>(2.0 * std::numbers::pi / 24000.0 * 100.0);
    return {out[0], out[1], at::sin(held * step)};
}

void writeDecoderPre(Stage& s, const fs::path& dir) {
    // The curves come at twice the frame rate. A stride of 2 brings their 600 values to 300, the
    // length of `asr`, with which they are joined below.
    const std::string f0 =
        s.conv1d(s.reshape("f0_pred", "f0_column", {1, 1, 2 * frames}), "f0_conv", 1, 1, 3, 2 * frames, 1, 2, 1);
    const std::string n =
        s.conv1d(s.reshape("n_pred", "n_column", {1, 1, 2 * frames}), "n_conv", 1, 1, 3, 2 * frames, 1, 2, 1);
    // A narrow copy of the aligned text, 64 channels wide, that is joined in front of each decode
    // block; it is computed once and used four times.
    const std::string residual = s.conv1d("asr", "asr_res", hidden, asrResidual, 1, frames);
    const std::string styleRow = "ref";
    // Builds one residual block. An ordinary block keeps 300 frames and gives 1024 channels; the
    // last one goes to 512 channels and 600 steps. Main path and skip must end with the same
    // shape, so the last block lengthens both.
    const auto block = [&](const std::string& in, const std::string& name, std::int64_t inWidth, bool last) {
        const std::int64_t outWidth = last ? hidden : decoderWidth;
        const std::int64_t length = last ? 2 * frames : frames;
        std::string h = s.leaky(s.conv1d(in, name + "_c1", inWidth, decoderWidth, 3, frames), name + "_a1",
                                {1, decoderWidth, frames});
        // One value per channel, shaped as a column of length 1, so that the addition spreads it
        // over the frames.
        const std::string bias = s.reshape(s.linear(styleRow, name + "_style", {1}, style, decoderWidth),
                                           name + "_style_col", {1, decoderWidth, 1});
        h = s.binary("add", h, bias, name + "_styled", {1, decoderWidth, frames});
        std::string skip = s.conv1d(in, name + "_skip", inWidth, decoderWidth, 1, frames);
        if (last) {
            h = s.convTranspose1d(h, name + "_c2", decoderWidth, outWidth, 4, 2, frames);
            skip = s.convTranspose1d(skip, name + "_skip_up", decoderWidth, outWidth, 4, 2, frames);
        } else {
            h = s.conv1d(h, name + "_c2", decoderWidth, outWidth, 3, frames);
        }
        // The last block's activation carries the name of the stage's output.
        return s.leaky(s.binary("add", h, skip, name + "_sum", {1, outWidth, length}), last ? "x_pre" : name + "_out",
                       {1, outWidth, length});
    };
    std::string x =
        block(s.concat({"asr", f0, n}, 1, "encode_in", {1, hidden + 2, frames}), "encode", hidden + 2, false);
    for (int i = 0; i < 4; ++i) {
        const std::string name = "decode" + std::to_string(i);
        // The joined input has 1024 + 64 + 1 + 1 = 1090 channels, the extra two being the pitch
        // and the `n` curve.
        x = block(s.concat({x, residual, f0, n}, 1, name + "_in", {1, decoderWidth + asrResidual + 2, frames}), name,
                  decoderWidth + asrResidual + 2, i == 3);
    }
    s.write(dir, names::decoderPreFile,
            type({1, hidden, frames}) + " asr, " + type({1, 2 * frames}) + " f0_pred, " + type({1, 2 * frames}) +
                " n_pred, " + type({1, style}) + " ref",
            "x_pre");
}

at::Tensor torchDecoderPre(const Stage& s, const at::Tensor& asr, const at::Tensor& f0, const at::Tensor& n,
                           const at::Tensor& ref) {
    const at::Tensor f0c = s.tConv(f0.reshape({1, 1, 2 * frames}), "f0_conv");
    const at::Tensor nc = s.tConv(n.reshape({1, 1, 2 * frames}), "n_conv");
    const at::Tensor residual = s.tConv(asr, "asr_res");
    const auto block = [&](const at::Tensor& in, const std::string& name, bool last) {
        at::Tensor h = Stage::tLeaky(s.tConv(in, name + "_c1"));
        h = h + s.tLinear(ref, name + "_style").reshape({1, decoderWidth, 1});
        at::Tensor skip = s.tConv(in, name + "_skip");
        if (last) skip = s.tConv(skip, name + "_skip_up");
        // The same call serves both kinds of block: tConv finds from the recorded settings that
        // the last block's `_c2` is transposed. The skip needs its extra step written out, since
        // it has two layers there.
        return Stage::tLeaky(s.tConv(h, name + "_c2") + skip);
    };
    at::Tensor x = block(at::cat({asr, f0c, nc}, 1), "encode", false);
    for (int i = 0; i < 4; ++i) x = block(at::cat({x, residual, f0c, nc}, 1), "decode" + std::to_string(i), i == 3);
    return x.contiguous();
}

void writeUpsample(Stage& s, const fs::path& dir) {
    std::string x =
        s.binary("add", "x_pre", s.reshape(s.linear("ref", "style", {1}, style, hidden), "style_col", {1, hidden, 1}),
                 "styled", {1, hidden, 2 * frames});
    std::int64_t channels = hidden, length = 2 * frames;
    // The number of output samples that one step still covers. Divided by the rates it goes 150,
    // 15, 3, 1.
    std::int64_t remaining = 150;
    for (std::size_t level = 0; level < upsampleRates.size(); ++level) {
        const std::string u = "up" + std::to_string(level);
        const std::int64_t rate = upsampleRates[level], out = upsampleChannels[level];
        remaining /= rate;
        x = s.convTranspose1d(s.leaky(x, u + "_in", {1, channels, length}), u, channels, out, upsampleKernels[level],
                              rate, length);
        length *= rate;
        channels = out;
        // Brings the source down to the level's rate, with kernel and stride equal and no padding,
        // so the windows neither overlap nor leave gaps. At the first level 90000 / 15 = 6000
        // steps, the same as 600 * 10 from the transposed convolution.
        const std::string source =
            s.conv1d("har_source", u + "_source", 1, channels, remaining, samples, 1, remaining, 0);
        x = s.binary("add", x, source, u + "_sourced", {1, channels, length});
        std::vector<std::string> blocks;
        // The three blocks read the same `x` side by side and are averaged afterwards. Within a
        // block the dilations follow one another, each step adding to the result of the last.
        for (std::int64_t taps : resblockKernels) {
            const std::string r = u + "_res" + std::to_string(taps);
            std::string y = x;
            for (std::int64_t dilation : resblockDilations) {
                const std::string d = r + "_d" + std::to_string(dilation);
                std::string t = s.conv1d(s.leaky(y, d + "_a1", {1, channels, length}), d + "_c1", channels, channels,
                                         taps, length, dilation);
                // The second convolution has no dilation; both keep the length, which the residual
                // sum needs.
                t = s.conv1d(s.leaky(t, d + "_a2", {1, channels, length}), d + "_c2", channels, channels, taps, length);
                y = s.binary("add", y, t, d + "_sum", {1, channels, length});
            }
            blocks.push_back(y);
        }
        const std::string sum =
            s.binary("add", s.binary("add", blocks[0], blocks[1], u + "_b01", {1, channels, length}), blocks[2],
                     u + "_b012", {1, channels, length});
        // The mean, not the sum, so the signal does not grow threefold from level to level.
        x = s.binary("mul", sum, fp32(1.0 / 3.0), u + "_mean", {1, channels, length});
    }
    // Scaled so that the waveform spans a good part of [-1, 1].
    const std::string post = s.conv1d(s.leaky(x, "post_act", {1, channels, length}), "post", channels, 1, 7, length);
    // The gain is applied before tanh, which bounds the samples to [-1, 1] however large the
    // convolution's output is.
    const std::string wave = s.unary("tanh", s.binary("mul", post, fp32(waveGain), "post_gain", {1, 1, samples}),
                                     "wave", {1, 1, samples});
    s.reshape(wave, "waveform", {1, samples});
    s.write(dir, names::decoderUpsampleFile,
            type({1, 1, samples}) + " har_source, " + type({1, style}) + " ref, " + type({1, hidden, 2 * frames}) +
                " x_pre",
            "waveform");
}

at::Tensor torchUpsample(const Stage& s, const at::Tensor& xPre, const at::Tensor& ref, const at::Tensor& har) {
    at::Tensor x = xPre + s.tLinear(ref, "style").reshape({1, hidden, 1});
    for (std::size_t level = 0; level < upsampleRates.size(); ++level) {
        const std::string u = "up" + std::to_string(level);
        x = s.tConv(Stage::tLeaky(x), u) + s.tConv(har, u + "_source");
        // Starts undefined, so the first block is taken as it is and no tensor of zeros has to be
        // made. The order of the additions matches the program's.
        at::Tensor sum;
        for (std::int64_t taps : resblockKernels) {
            const std::string r = u + "_res" + std::to_string(taps);
            at::Tensor y = x;
            for (std::int64_t dilation : resblockDilations) {
                const std::string d = r + "_d" + std::to_string(dilation);
                y = y + s.tConv(Stage::tLeaky(s.tConv(Stage::tLeaky(y), d + "_c1")), d + "_c2");
            }
            sum = sum.defined() ? sum + y : y;
        }
        x = sum * static_cast<float>(1.0 / 3.0);
    }
    return at::tanh(s.tConv(Stage::tLeaky(x), "post") * waveGain).reshape({1, samples});
}

// The whole synthesis in libtorch, with the synthesizer's glue.
std::vector<float> torchSynthesis(const Stages& s, const std::vector<std::int32_t>& ids, const at::Tensor& mel,
                                  float alpha, float beta, std::uint64_t seed) {
    // The ids are widened to 64 bits for at::embedding and for the copy into the padded row. The
    // reshape demands exactly 100 of them.
    const at::Tensor tokenTensor = at::tensor(std::vector<std::int64_t>(ids.begin(), ids.end())).reshape({1, tokens});
    const at::Tensor tEn = torchTextEncoder(s.textEncoder, tokenTensor);
    // Positions past the sentence keep id 0 and mask 0, and the mask is what keeps them out of
    // BERT's attention.
    at::Tensor padded = at::zeros({1, bucket}, at::kLong), mask = at::zeros({1, bucket}, at::kLong);
    padded.slice(1, 0, tokens).copy_(tokenTensor);
    mask.slice(1, 0, tokens).fill_(1);
    const BertResult bert = torchBert(s.bert, padded, mask);
    // The padded positions have no place in the alignment, so the 28 columns past the sentence are
    // cut off.
    const at::Tensor dEn = bert.dEn.slice(2, 0, tokens).contiguous();
    const at::Tensor refS = torchRefEncoder(s.refEncoder, mel);
    const at::Tensor sPred = torchSampler(s.sampler, bert.bertDur, refS, seed);
    // Mixes the reference's style with the sampled one, separately for the two halves. At alpha =
    // 0.3 the acoustic half is 0.7 of the reference and 0.3 of the sample; at 0 the sample has no
    // effect on it.
    const at::Tensor ref128 = refS.slice(1, 0, 128) * (1.0f - alpha) + sPred.slice(1, 0, 128) * alpha;
    const at::Tensor s128 = refS.slice(1, 128, 256) * (1.0f - beta) + sPred.slice(1, 128, 256) * beta;
    const DurationResult duration = torchDurationPredictor(s.duration, dEn, s128);
    // Rounded to whole frames with at least one for each token, so no token drops out of the
    // alignment.
    const at::Tensor perToken = at::sigmoid(duration.logits).sum(-1).round().clamp_min(1).reshape({tokens});
    // Comes to 300 with the biases written above. The stages after this reshape to the fixed frame
    // count, so another total would fail there.
    const std::int64_t total = perToken.sum().item<float>();
    // A row per token and a column per frame, with ones where the token sounds. Durations of 2 and
    // 1 give the rows 1 1 0 and 0 0 1; multiplying by this matrix repeats each token's column for
    // its frames.
    at::Tensor alignment = at::zeros({tokens, total});
    std::int64_t start = 0;
    for (std::int64_t i = 0; i < tokens; ++i) {
        const auto length = static_cast<std::int64_t>(perToken[i].item<float>());
        alignment[i].slice(0, start, start + length).fill_(1.0f);
        start += length;
    }
    // Moves the columns one frame later, repeats the first and drops the last, so a b c d becomes
    // a a b c. The length stays the same.
    const auto shifted = [](const at::Tensor& x) { return at::cat({x.slice(1, 0, 1), x.slice(1, 0, -1)}, 1); };
    const at::Tensor en = shifted(at::matmul(duration.d.reshape({tokens, durationWidth}).t(), alignment));
    const at::Tensor asr = shifted(at::matmul(tEn.reshape({hidden, tokens}), alignment));
    const SourceResult source = torchSource(s.source, en.unsqueeze(0));
    const at::Tensor xPre = torchDecoderPre(s.decoderPre, asr.unsqueeze(0), source.f0, source.n, ref128);
    const at::Tensor wave = torchUpsample(s.upsample, xPre, ref128, source.har).contiguous();
    // Reads the wave through a raw pointer, which needs the contiguous tensor from the line above.
    // The tail is trimmed so that the result can be compared with the synthesizer's sample by
    // sample.
    return std::vector<float>(wave.data_ptr<float>(), wave.data_ptr<float>() + wave.numel() - C::tailTrimSamples);
}

} // namespace

int main(int argc, char** argv) {
    platform::coreml::restartWithThreadPolicy(argv);
    const bench::RunCounts counts = bench::runCounts(argc, argv, {5, 4});
    const int repeats = counts.repeats;
    const int threads = counts.threads;
    // Both roads run their kernels with the same intra-op thread count.
    platform::coreml::setIntraOpThreadCount(threads);
    platform::coreml::applyIntraOpThreadSetting();
    // Keeps the model hub from the network, so the store has to make do with the bundles written
    // below.
    korvane::ModelHub::setOfflineMode(true);
    // Lasts until main returns and so covers both roads, neither of which spends time on gradient
    // records.
    c10::InferenceMode inference;

    platform::testing::TemporaryDirectory root;
    const fs::path folder = root.path() / "styletts2";
    // Must outlive the last torchSynthesis call. The write calls below fill it, so they have to
    // come before the first synthesis on either road.
    Stages stages;
    writeTextEncoder(stages.textEncoder, folder);
    writeBert(stages.bert, folder);
    writeRefEncoder(stages.refEncoder, folder);
    writeSampler(stages.sampler, folder);
    writeDurationPredictor(stages.duration, folder);
    writeSource(stages.source, folder);
    writeDecoderPre(stages.decoderPre, folder);
    writeUpsample(stages.upsample, folder);
    for (Stage* stage : {&stages.textEncoder, &stages.bert, &stages.refEncoder, &stages.sampler, &stages.duration,
                         &stages.source, &stages.decoderPre, &stages.upsample})
        stage->p.releaseEncodedWeights();

    // Gets the parent directory, while the bundles lie in its `styletts2` folder.
    auto store = std::make_shared<korvane::StyleTTS2ModelStore>(root.path(), platform::coreml::MLComputeUnits::all);
    // Loads the models ahead of the runs, so that loading is no part of the timings.
    store->loadIfNeeded();
    korvane::StyleTTS2Synthesizer synthesizer(store);

    const korvane::StyleTTS2MelExtractor extractor(C::melNFFT, C::melWinLength, C::melHopLength, C::melNMels,
                                                   C::melFilterSampleRate, C::melLogMean, C::melLogStd,
                                                   C::melLogEpsilon);
    const auto mel = extractor.compute(platform::testing::sine(180.0, 24000.0, referenceSamples, 0.3f));
    // at::from_blob takes a non-const pointer, hence the cast, and only borrows the memory; the
    // clone is what the libtorch road keeps.
    const at::Tensor melTensor =
        at::from_blob(const_cast<float*>(mel.mel.data()), {1, 1, C::melNMels, mel.frames}).clone();
    std::vector<std::int32_t> ids(tokens);
    // Spreads the ids over 1 to 177, leaving out 0, which the libtorch road uses for padding.
    // Token 5 gets 1 + 185 % 177 = 9. As 37 and 177 share no factor, the 100 ids are all
    // different.
    for (std::int64_t i = 0; i < tokens; ++i) ids[i] = static_cast<std::int32_t>(1 + (i * 37) % (vocabulary - 1));
    // Handed to both roads, so that their samplers start from the same noise.
    const std::uint64_t seed = 3;

    // One untimed run of each road first: the first prediction of a model
    // prepares its program, and both sides fill their allocators.
    std::vector<float> produced =
        synthesizer.synthesize(ids, mel.mel, mel.frames, C::defaultAlpha, C::defaultBeta, seed);
    std::vector<float> expected = torchSynthesis(stages, ids, melTensor, C::defaultAlpha, C::defaultBeta, seed);
    std::vector<double> ours, theirs;
    // The roads take turns within a repeat, so a slow spell of the machine falls on both and not
    // on one alone.
    for (int r = 0; r < repeats; ++r) {
        auto start = Clock::now();
        produced = synthesizer.synthesize(ids, mel.mel, mel.frames, C::defaultAlpha, C::defaultBeta, seed);
        ours.push_back(seconds(start));
        start = Clock::now();
        expected = torchSynthesis(stages, ids, melTensor, C::defaultAlpha, C::defaultBeta, seed);
        theirs.push_back(seconds(start));
    }
    // Outputs of different length cannot be compared sample by sample; infinity in the printed
    // line marks that case.
    double difference = produced.size() == expected.size() ? 0.0 : INFINITY;
    if (produced.size() == expected.size())
        for (std::size_t i = 0; i < produced.size(); ++i)
            difference = std::max(difference, std::abs(double(produced[i]) - double(expected[i])));
    // The highest absolute sample of the last timed run. A value near 0 would mean the stages
    // produced next to nothing, and one near 1 that tanh was saturated.
    double peak = 0.0;
    for (float sample : produced) peak = std::max(peak, std::abs(double(sample)));
    // Counts the samples after the tail trim, so the real-time factors refer to the audio that is
    // delivered.
    const double audioSeconds = static_cast<double>(produced.size()) / C::sampleRate;
    const Spread a = spreadOf(ours);
    const Spread b = spreadOf(theirs);
    std::printf("StyleTTS2: %lld tokens at bucket %lld, %lld frames, %zu samples (%.2f s), %d repeats, %d kernel "
                "threads, peak %.3f, largest sample difference to libtorch %.2g\n",
                static_cast<long long>(tokens), static_cast<long long>(bucket), static_cast<long long>(frames),
                produced.size(), audioSeconds, repeats, threads, peak, difference);
    std::printf("  synthesizer      median %7.3f s (%.3f-%.3f)  real-time factor %.3f\n", a.median, a.low, a.high,
                a.median / audioSeconds);
    std::printf("  libtorch graphs  median %7.3f s (%.3f-%.3f)  real-time factor %.3f\n", b.median, b.low, b.high,
                b.median / audioSeconds);
    // The ratio of the two medians: 1.05 s against 1.00 s prints 1.05x, which meets the goal. The
    // goal is printed for the reader and does not change the exit status.
    std::printf("  synthesizer / libtorch %.2fx (goal <= 1.1x)\n", a.median / b.median);
    return 0;
}
