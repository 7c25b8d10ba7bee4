// Speed of Supertonic3 speaking a paragraph through the manager at the
// family's real sizes (44.1 kHz, latent frames of 3072 samples and 144
// channels, 128 text ids, styles of [1, 50, 256] and [1, 8, 16], five
// estimator steps), with random weights:
// - duration predictor: a 4096 x 128 character table, two 5-tap
//   convolutions, a masked mean joined with the duration style, two linear
//   layers; its answer is steered to 0.06 s per tagged character (within
//   0.005 s), so every chunk lasts about as long as real speech would;
// - text encoder: a 4096 x 256 table, three 5-tap residual convolutions and
//   four layers of self-attention, cross-attention to the style and a
//   1024-wide feed-forward (4 heads of 64);
// - vector estimator: a 512-wide network of six blocks (7-tap depthwise
//   convolution, layer norm, 1536-wide feed-forward), every second one with
//   cross-attention to the text embedding (8 heads of 64), conditioned on
//   the step and the style, ending in one flow step; written with a dynamic
//   latent length and as the three Neural Engine buckets of 128, 256 and 512
//   frames (single-precision weights in every form);
// - vocoder: a 7-tap convolution to 512 channels, three residual 3-tap
//   blocks and a projection to 3072 samples per frame.
// The same graphs run directly in libtorch in this process, chunk by chunk
// as the manager cuts the text, with noise from the same sampler, for each
// form: a dynamic run on the latent length, a bucketed run padded to the
// bucket and cut back.
//
// Prints the real-time factor (run time / audio time) of both roads for
// each form as the median and spread (min-max) over the runs, which
// alternate, the ratio of the medians (the synthesis aims at no more than
// 1.1x the libtorch time), and the largest sample difference of one chunk
// run both ways with the same noise.
//
//   korvane_supertonic3_synthesis_benchmark [--repeats N] [--threads N] [--form dynamic|bucketed]

#include "BenchmarkProgram.h"
#include "DynamicLengthWriter.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Config.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Constants.h"
#include "Korvane/TTS/Supertonic3/Supertonic3LatentSampler.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Manager.h"
#include "Korvane/TTS/Supertonic3/Supertonic3ModelStore.h"
#include "Korvane/TTS/Supertonic3/Supertonic3Synthesizer.h"
#include "Korvane/TTS/Supertonic3/Supertonic3TextChunker.h"
#include "Korvane/TTS/Supertonic3/Supertonic3UnicodeProcessor.h"
#include "Spread.h"
#include "RunOptions.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bench::Spread;
using bench::spreadOf;

namespace fs = std::filesystem;
using benchmarkprogram::hexFloat;
using benchmarkprogram::ints;
using benchmarkprogram::number;
using benchmarkprogram::Program;
using benchmarkprogram::Writer;
using Clock = std::chrono::steady_clock;
using bench::seconds;
using korvane::Supertonic3LatentSampler;

// A latent frame is six groups of 24 channels and stands for six hops of 512 samples: 6 x 24 = 144
// and 6 x 512 = 3072. The sampler in torchChunk is given 512, 6 and 24 directly, so these two
// constants and those arguments have to change together.
constexpr std::int64_t channels = 144;
constexpr std::int64_t frameSamples = 3072;
// The text length is fixed in the graphs. The input signatures passed to Program::write spell this
// and the style shapes out as literals, so a new value here must be repeated in those strings.
constexpr std::int64_t textTokens = 128;
constexpr std::int64_t styleTokens = 50;
constexpr std::int64_t textWidth = 256;
// This is the row count of both embedding tables and also the length of the index table main
// writes, which keeps every id from that table inside the embeddings.
constexpr std::int64_t vocabulary = 4096;
constexpr std::int64_t durationWidth = 128;
constexpr std::int64_t hidden = 512;
constexpr std::int64_t estimatorFeedForward = 1536;
constexpr int estimatorBlocks = 6;
constexpr std::int64_t vocoderWidth = 512;
constexpr int steps = 5;
constexpr float speed = 1.05f;
constexpr float silence = 0.05f;

const std::string paragraph =
    "The old lighthouse keeper climbed the stairs every evening at dusk. He trimmed the wick, wiped the "
    "salt from the glass, and watched the first ships come in from the grey sea. Nobody remembered when "
    "he had arrived, but the harbour would not have been the same without him.";


// --- the same pieces in libtorch ----------------------------------------

at::Tensor torchDense(const Program& p, const at::Tensor& x, const std::string& name) {
    // Weights are found by name: a layer called "out" reads "out_w" and "out_b" from the same
    // Program its model was written from. A layer renamed in a writer must be renamed in its
    // libtorch twin too.
    return at::linear(x, p.tensor(name + "_w"), p.tensor(name + "_b"));
}

at::Tensor torchConv(const Program& p, const at::Tensor& x, const std::string& name, std::int64_t groups = 1) {
    const at::Tensor& w = p.tensor(name + "_w");
    // Padding half the kernel on each side keeps the length unchanged: 5 taps pad by 2, 7 taps by
    // 3, 1 tap by 0. This works for odd kernels only; an even one would shorten the output by a
    // step.
    const std::int64_t pad = (w.size(2) - 1) / 2;
    return at::conv1d(x, w, p.tensor(name + "_b"), {1}, {pad}, {1}, groups);
}

at::Tensor torchNorm(const Program& p, const at::Tensor& x, const std::string& name) {
    // Normalizes over the last dimension, so callers must pass rows in [1, time, width] order.
    // Channel-first tensors are transposed before they come here.
    return at::layer_norm(x, {x.size(-1)}, p.tensor(name + "_g"), p.tensor(name + "_b"), 1e-5f);
}

at::Tensor torchAttention(const Program& p, const at::Tensor& x, const at::Tensor& source, const std::string& name,
                          const at::Tensor& bias) {
    // The width comes from the queries, not from the source: 256 gives 4 heads and 512 gives 8. A
    // source of another width, such as 256-wide text under 512-wide latents, is brought to size by
    // the _k and _v layers.
    const std::int64_t width = x.size(-1);
    const std::int64_t heads = width / 64;
    auto split = [&](const at::Tensor& y) { return y.reshape({1, -1, heads, 64}).permute({0, 2, 1, 3}); };
    const at::Tensor q = split(torchDense(p, x, name + "_q"));
    const at::Tensor k = split(torchDense(p, source, name + "_k"));
    const at::Tensor v = split(torchDense(p, source, name + "_v"));
    // 0.125 is one over the square root of the head width, 64. The scores are [1, heads, queries,
    // keys].
    at::Tensor scores = at::matmul(q, k.transpose(-1, -2)) * 0.125f;
    // An undefined tensor means no mask. A defined one has shape [1, 1, 1, keys] and broadcasts
    // over heads and queries.
    if (bias.defined()) scores = scores + bias;
    const at::Tensor context = at::matmul(at::softmax(scores, -1), v).permute({0, 2, 1, 3}).reshape({1, -1, width});
    return torchDense(p, context, name + "_o");
}

// --- the four models ----------------------------------------------------

void writeDurationPredictor(Program& p, const fs::path& folder) {
    // The op names here are free, but the weight names and the order of operations must stay in
    // step with torchDuration, which repeats this graph from the same Program.
    Writer w{p};
    const std::string rows = number(textTokens);
    p.weight("table", {vocabulary, durationWidth}, 0.5f);
    // Dropping the batch dimension lets gather return plain [128, 128] rows; the reshape after it
    // puts the batch of one back.
    w.op("ids", {rows}, "reshape(shape = " + ints({textTokens}) + ", x = text_ids)", "int32");
    w.op("rows", {rows, number(durationWidth)}, "gather(axis = int32(0), indices = ids, x = table)");
    w.op("embedded", {"1", rows, number(durationWidth)},
         "reshape(shape = " + ints({1, textTokens, durationWidth}) + ", x = rows)");
    w.transposed("text_mask", "mask_t", {"1", rows, "1"});
    w.op("masked_rows", {"1", rows, number(durationWidth)}, "mul(x = embedded, y = mask_t)");
    std::string c = w.transposed("masked_rows", "c0", {"1", number(durationWidth), rows});
    for (int i = 1; i <= 2; ++i)
        c = w.op("c" + number(i) + "_relu", {"1", number(durationWidth), rows},
                 "relu(x = " + w.conv(c, "c" + number(i), durationWidth, durationWidth, 5, rows) + ")");
    // The mask is applied a second time because the two 5-tap convolutions carry values up to four
    // places past the last real token, and their biases fill the padding as well. Without it those
    // places would enter the sum.
    w.op("masked", {"1", number(durationWidth), rows}, "mul(x = " + c + ", y = text_mask)");
    w.op("summed", {"1", number(durationWidth)},
         "reduce_sum(axes = " + ints({2}) + ", keep_dims = bool(false), x = masked)");
    // The mask holds ones for real tokens, so its sum is the token count. It serves twice, as the
    // divisor of the mean and as the factor that turns a rate into seconds, and it must not be
    // zero.
    w.op("count", {"1"}, "reduce_sum(axes = " + ints({1, 2}) + ", keep_dims = bool(false), x = text_mask)");
    w.op("pooled", {"1", number(durationWidth)}, "real_div(x = summed, y = count)");
    w.op("style", {"1", "128"}, "reshape(shape = " + ints({1, 128}) + ", x = style_dp)");
    w.op("joined", {"1", "256"}, "concat(axis = int32(1), values = (pooled, style))");
    w.op("hidden_relu", {"1", "128"}, "relu(x = " + w.dense("joined", "hidden", 256, 128, {"1", "256"}) + ")");
    // The tanh bounds the random network's answer to between -1 and 1, so the rate stays between
    // 0.055 and 0.065 s per token whatever the weights are. With 100 tokens the duration lands
    // between 5.5 and 6.5 s.
    w.op("steer", {"1", "1"}, "tanh(x = " + w.dense("hidden_relu", "out", 128, 1, {"1", "128"}) + ")");
    w.scalar("spread", 0.005f);
    w.scalar("base", 0.06f);
    w.op("rate", {"1", "1"},
         "add(x = " + w.op("spread_rate", {"1", "1"}, "mul(x = steer, y = spread)") + ", y = base)");
    w.op("seconds", {"1", "1"}, "mul(x = rate, y = count)");
    w.op("duration", {"1"}, "reshape(shape = " + ints({1}) + ", x = seconds)");
    p.write(folder, "DurationPredictor_v2",
            "tensor<int32, [1, 128]> text_ids, tensor<fp32, [1, 1, 128]> text_mask, tensor<fp32, [1, 8, 16]> style_dp",
            "duration");
}

// Libtorch twin of writeDurationPredictor. It returns the duration before the speed is applied;
// torchChunk divides by the speed.
float torchDuration(const Program& p, const at::Tensor& ids, const at::Tensor& mask, const at::Tensor& styleDp) {
    const at::Tensor embedded =
        at::embedding(p.tensor("table"), ids.reshape({textTokens})).reshape({1, textTokens, -1});
    at::Tensor c = (embedded * mask.transpose(1, 2)).transpose(1, 2);
    for (int i = 1; i <= 2; ++i) c = at::relu(torchConv(p, c, "c" + number(i)));
    const at::Tensor count = mask.sum({1, 2});
    const at::Tensor pooled = (c * mask).sum({2}) / count;
    const at::Tensor joined = at::cat({pooled, styleDp.reshape({1, 128})}, 1);
    const at::Tensor steer = at::tanh(torchDense(p, at::relu(torchDense(p, joined, "hidden")), "out"));
    return ((steer * 0.005f + 0.06f) * count).item<float>();
}

// Shared by the writer and the libtorch twin, so both always build the same number of layers.
constexpr int encoderLayers = 4;

// Each layer is pre-norm: a part reads a normalized copy of x and its result is added to x itself.
// torchTextEncoder follows the same order and the same weight names.
void writeTextEncoder(Program& p, const fs::path& folder) {
    Writer w{p};
    const std::string rows = number(textTokens);
    const std::vector<std::string> wide = {"1", rows, number(textWidth)};
    w.scalar("head_scale", 0.125f);
    w.scalar("mask_scale", 10000.0f);
    w.scalar("one", 1.0f);
    p.weight("table", {vocabulary, textWidth}, 0.5f);
    w.op("ids", {rows}, "reshape(shape = " + ints({textTokens}) + ", x = text_ids)", "int32");
    w.op("rows", {rows, number(textWidth)}, "gather(axis = int32(0), indices = ids, x = table)");
    w.op("embedded", wide, "reshape(shape = " + ints({1, textTokens, textWidth}) + ", x = rows)");
    w.transposed("text_mask", "mask_t", {"1", rows, "1"});
    w.op("masked_rows", wide, "mul(x = embedded, y = mask_t)");
    std::string c = w.transposed("masked_rows", "c0", {"1", number(textWidth), rows});
    for (int i = 1; i <= 3; ++i) {
        const std::string y =
            w.op("c" + number(i) + "_relu", {"1", number(textWidth), rows},
                 "relu(x = " + w.conv(c, "c" + number(i), textWidth, textWidth, 5, rows, 1, 0.5f) + ")");
        // The relu sits inside the residual branch, so the sum itself is not clipped and can stay
        // negative.
        c = w.op("c" + number(i) + "_res", {"1", number(textWidth), rows}, "add(x = " + c + ", y = " + y + ")");
    }
    std::string x = w.transposed(c, "x0", wide);
    // Despite its name, mask_off is 0 for real tokens and -1 for padding. Scaled by 10000 it
    // becomes 0 or -10000, and a score lowered that far gets a softmax weight of practically zero.
    w.op("mask_off", {"1", "1", rows}, "sub(x = text_mask, y = one)");
    w.op("mask_bias3", {"1", "1", rows}, "mul(x = mask_off, y = mask_scale)");
    w.op("mask_bias", {"1", "1", "1", rows}, "reshape(shape = " + ints({1, 1, 1, textTokens}) + ", x = mask_bias3)");
    for (int l = 0; l < encoderLayers; ++l) {
        const std::string n = "l" + number(l);
        // The normalized x is both query and source here, and the bias stops tokens from attending
        // to padding.
        const std::string a = w.attention(w.norm(x, n + "_n1", textWidth, wide), n + "_n1", n + "_self", rows,
                                          textWidth, textTokens, textWidth, "mask_bias", 0.5f);
        x = w.op(n + "_x1", wide, "add(x = " + x + ", y = " + a + ")");
        const std::string s = w.attention(w.norm(x, n + "_n2", textWidth, wide), "style_ttl", n + "_cross", rows,
                                          textWidth, styleTokens, textWidth, "", 0.5f);
        x = w.op(n + "_x2", wide, "add(x = " + x + ", y = " + s + ")");
        // The exact form of gelu is what at::gelu computes by default. The tanh approximation
        // would give slightly different values and add to the reported sample difference.
        const std::string up =
            w.op(n + "_act", {"1", rows, "1024"},
                 "gelu(mode = string(\"EXACT\"), x = " +
                     w.dense(w.norm(x, n + "_n3", textWidth, wide), n + "_up", textWidth, 1024, wide) + ")");
        x = w.op(n + "_x3", wide,
                 "add(x = " + x + ", y = " + w.dense(up, n + "_down", 1024, textWidth, {"1", rows, "1024"}, 0.5f) +
                     ")");
    }
    // The embedding leaves channel-first as [1, 256, 128]; the estimator turns it back into rows
    // before it attends to it.
    w.transposed(x, "text_emb", {"1", number(textWidth), rows});
    p.write(
        folder, "TextEncoder_v2",
        "tensor<int32, [1, 128]> text_ids, tensor<fp32, [1, 1, 128]> text_mask, tensor<fp32, [1, 50, 256]> style_ttl",
        "text_emb");
}

// Same arithmetic as the mask_off, mask_bias3 and mask_bias ops in the written graphs: a mask of
// 1, 1, 0 becomes 0, 0, -10000. The text encoder and the estimator both use it.
at::Tensor maskBias(const at::Tensor& mask) {
    return ((mask - 1.0f) * 10000.0f).reshape({1, 1, 1, -1});
}

at::Tensor torchTextEncoder(const Program& p, const at::Tensor& ids, const at::Tensor& mask,
                            const at::Tensor& styleTtl) {
    const at::Tensor embedded =
        at::embedding(p.tensor("table"), ids.reshape({textTokens})).reshape({1, textTokens, -1});
    at::Tensor c = (embedded * mask.transpose(1, 2)).transpose(1, 2);
    for (int i = 1; i <= 3; ++i) c = c + at::relu(torchConv(p, c, "c" + number(i)));
    at::Tensor x = c.transpose(1, 2);
    const at::Tensor bias = maskBias(mask);
    for (int l = 0; l < encoderLayers; ++l) {
        const std::string n = "l" + number(l);
        const at::Tensor n1 = torchNorm(p, x, n + "_n1");
        x = x + torchAttention(p, n1, n1, n + "_self", bias);
        // The style has no padding, so all 50 rows take part and no bias is passed.
        x = x + torchAttention(p, torchNorm(p, x, n + "_n2"), styleTtl, n + "_cross", at::Tensor());
        x = x + torchDense(p, at::gelu(torchDense(p, torchNorm(p, x, n + "_n3"), n + "_up")), n + "_down");
    }
    // The transpose is only a view; contiguous() lays the values out in their new order once,
    // before the estimator reads them again in every step.
    return x.transpose(1, 2).contiguous();
}

// `length` is "?" for the dynamic form or the bucket's frame count.
void writeEstimator(Program& p, const fs::path& folder, const std::string& name, const std::string& length) {
    // The length appears in tensor types only, never in the shape of a weight. The sequence of
    // weight draws is therefore the same for every length, which is what lets main give the
    // dynamic model and the buckets equal weights from equal seeds.
    Writer w{p};
    const std::string h = number(hidden);
    const std::vector<std::string> channelsFirst = {"1", h, length};
    const std::vector<std::string> timeFirst = {"1", length, h};
    // One over the square root of the 64-wide heads, the same factor torchAttention writes as a
    // literal.
    w.scalar("head_scale", 0.125f);
    w.scalar("mask_scale", 10000.0f);
    w.scalar("one", 1.0f);
    // The time runs from 0 upwards and does not reach 1: with five steps torchChunk passes 0 to 4,
    // giving 0, 0.2, 0.4, 0.6 and 0.8.
    w.op("t", {"1"}, "real_div(x = current_step, y = total_step)");
    w.op("t_row", {"1", "1"}, "reshape(shape = " + ints({1, 1}) + ", x = t)");
    w.op("t_act", {"1", h}, "silu(x = " + w.dense("t_row", "t1", 1, hidden, {"1", "1"}) + ")");
    const std::string time = w.dense("t_act", "t2", hidden, hidden, {"1", h});
    w.op("style_mean", {"1", number(textWidth)},
         "reduce_mean(axes = " + ints({1}) + ", keep_dims = bool(false), x = style_ttl)");
    const std::string style = w.dense("style_mean", "style_in", textWidth, hidden, {"1", number(textWidth)});
    w.op("condition_row", {"1", h}, "add(x = " + time + ", y = " + style + ")");
    // The trailing dimension of 1 lets one condition vector broadcast over all latent frames.
    w.op("condition", {"1", h, "1"}, "reshape(shape = " + ints({1, hidden, 1}) + ", x = condition_row)");
    const std::string in = w.conv("noisy_latent", "latent_in", channels, hidden, 1, length);
    w.op("h_cond", channelsFirst, "add(x = " + in + ", y = condition)");
    std::string x = w.op("h0", channelsFirst, "mul(x = h_cond, y = latent_mask)");
    w.transposed("text_emb", "text_rows", {"1", number(textTokens), number(textWidth)});
    w.op("mask_off", {"1", "1", number(textTokens)}, "sub(x = text_mask, y = one)");
    w.op("mask_bias3", {"1", "1", number(textTokens)}, "mul(x = mask_off, y = mask_scale)");
    w.op("mask_bias", {"1", "1", "1", number(textTokens)},
         "reshape(shape = " + ints({1, 1, 1, textTokens}) + ", x = mask_bias3)");
    for (int b = 0; b < estimatorBlocks; ++b) {
        const std::string n = "b" + number(b);
        // With as many groups as channels each channel has its own 7-tap filter, so this layer
        // mixes neighbouring frames but not channels. The feed-forward after it mixes channels but
        // not frames.
        const std::string depthwise = w.conv(x, n + "_dw", hidden, hidden, 7, length, hidden);
        const std::string normed =
            w.norm(w.transposed(depthwise, n + "_dw_t", timeFirst), n + "_norm", hidden, timeFirst);
        const std::string up = w.op(n + "_act", {"1", length, number(estimatorFeedForward)},
                                    "gelu(mode = string(\"EXACT\"), x = " +
                                        w.dense(normed, n + "_up", hidden, estimatorFeedForward, timeFirst) + ")");
        const std::string down =
            w.dense(up, n + "_down", estimatorFeedForward, hidden, {"1", length, number(estimatorFeedForward)}, 0.3f);
        w.op(n + "_sum", channelsFirst,
             "add(x = " + x + ", y = " + w.transposed(down, n + "_down_t", channelsFirst) + ")");
        // Padded frames are cleared here, since the convolution and the biases put values into
        // them. torchEstimator applies its mask at the same point, and the two have to move
        // together.
        x = w.op(n + "_out", channelsFirst, "mul(x = " + n + "_sum, y = latent_mask)");
        // Picks blocks 1, 3 and 5, so the last block also attends to the text.
        if (b % 2 == 1) {
            const std::string rows = w.transposed(x, n + "_rows", timeFirst);
            // Latent frames are the queries and text rows the keys, so the softmax runs over the
            // 128 text positions and the bias has to come from the text mask, not the latent mask.
            const std::string a = w.attention(w.norm(rows, n + "_anorm", hidden, timeFirst), "text_rows", n + "_att",
                                              length, hidden, textTokens, textWidth, "mask_bias", 0.3f);
            x = w.op(n + "_attended", channelsFirst,
                     "add(x = " + x + ", y = " + w.transposed(a, n + "_att_back", channelsFirst) + ")");
        }
    }
    const std::string velocity = w.conv(x, "latent_out", hidden, channels, 1, length, 1, 0.3f);
    w.op("velocity_masked", {"1", number(channels), length}, "mul(x = " + velocity + ", y = latent_mask)");
    // Each call moves the latent by one part in total_step of the velocity, so five calls add five
    // fifths. Because the velocity is masked first, padded frames keep the value they came in
    // with.
    w.op("velocity_step", {"1", number(channels), length}, "real_div(x = velocity_masked, y = total_step)");
    w.op("denoised_latent", {"1", number(channels), length}, "add(x = noisy_latent, y = velocity_step)");
    p.write(
        folder, name,
        "tensor<fp32, [1, " + number(channels) + ", " + length +
            "]> noisy_latent, tensor<fp32, [1, 256, 128]> text_emb, tensor<fp32, [1, 50, 256]> style_ttl, "
            "tensor<fp32, [1, 1, " +
            length +
            "]> latent_mask, tensor<fp32, [1, 1, 128]> text_mask, tensor<fp32, [1]> current_step, tensor<fp32, [1]> "
            "total_step",
        "denoised_latent");
}

// Libtorch twin of writeEstimator for any latent length. One function serves both forms, since the
// length follows from the latent and its mask.
at::Tensor torchEstimator(const Program& p, const at::Tensor& latent, const at::Tensor& textEmb,
                          const at::Tensor& styleTtl, const at::Tensor& latentMask, const at::Tensor& textMask,
                          int step, int total) {
    const at::Tensor t = at::full({1, 1}, static_cast<float>(step)) / static_cast<float>(total);
    const at::Tensor time = torchDense(p, at::silu(torchDense(p, t, "t1")), "t2");
    const at::Tensor style = torchDense(p, styleTtl.mean({1}), "style_in");
    const at::Tensor condition = (time + style).reshape({1, hidden, 1});
    at::Tensor x = (torchConv(p, latent, "latent_in") + condition) * latentMask;
    const at::Tensor textRows = textEmb.transpose(1, 2);
    // Built from the text mask because the keys of the attention are text positions; the latent
    // mask is multiplied in separately.
    const at::Tensor bias = maskBias(textMask);
    for (int b = 0; b < estimatorBlocks; ++b) {
        const std::string n = "b" + number(b);
        const at::Tensor normed = torchNorm(p, torchConv(p, x, n + "_dw", hidden).transpose(1, 2), n + "_norm");
        const at::Tensor down = torchDense(p, at::gelu(torchDense(p, normed, n + "_up")), n + "_down");
        x = (x + down.transpose(1, 2)) * latentMask;
        if (b % 2 == 1)
            x = x + torchAttention(p, torchNorm(p, x.transpose(1, 2), n + "_anorm"), textRows, n + "_att", bias)
                        .transpose(1, 2);
    }
    const at::Tensor velocity = torchConv(p, x, "latent_out") * latentMask;
    return latent + velocity / static_cast<float>(total);
}

// The vocoder has a dynamic length only and takes no mask, so a latent padded to a bucket must be
// cut to its real frames before it is decoded.
void writeVocoder(Program& p, const fs::path& folder) {
    Writer w{p};
    const std::vector<std::string> wide = {"1", number(vocoderWidth), "?"};
    std::string x = w.op("h0", wide, "relu(x = " + w.conv("latent", "voc_in", channels, vocoderWidth, 7, "?") + ")");
    for (int r = 0; r < 3; ++r) {
        const std::string n = "r" + number(r);
        const std::string y =
            w.op(n + "_relu", wide, "relu(x = " + w.conv(x, n + "_a", vocoderWidth, vocoderWidth, 3, "?") + ")");
        x = w.op(n + "_sum", wide,
                 "add(x = " + x + ", y = " + w.conv(y, n + "_b", vocoderWidth, vocoderWidth, 3, "?", 1, 0.3f) + ")");
    }
    const std::string frames = w.conv(x, "voc_out", vocoderWidth, frameSamples, 1, "?");
    // Keeps every sample between -1 and 1 however large the random projection comes out.
    w.op("frames_tanh", {"1", number(frameSamples), "?"}, "tanh(x = " + frames + ")");
    // Each frame's 3072 samples sit in the channel dimension. Transposing first makes the
    // flattening run through one frame after another; two frames become samples 0 to 3071 and then
    // 3072 to 6143. Without it the frames would be interleaved.
    w.transposed("frames_tanh", "frames_t", {"1", "?", number(frameSamples)});
    w.op("wav", {"1", "?"}, "reshape(shape = " + ints({1, -1}) + ", x = frames_t)");
    p.write(folder, "Vocoder", "tensor<fp32, [1, " + number(channels) + ", ?]> latent", "wav");
}

at::Tensor torchVocoder(const Program& p, const at::Tensor& latent) {
    at::Tensor x = at::relu(torchConv(p, latent, "voc_in"));
    for (int r = 0; r < 3; ++r) {
        const std::string n = "r" + number(r);
        x = x + torchConv(p, at::relu(torchConv(p, x, n + "_a")), n + "_b");
    }
    return at::tanh(torchConv(p, x, "voc_out")).transpose(1, 2).reshape({1, -1}).contiguous();
}

// Each model keeps its weights in its own Program, so names such as "table" and "c1" can occur in
// both the duration predictor and the text encoder. The number is the seed of the weight stream;
// main repeats the estimator's 33 when it writes the buckets.
struct Graphs {
    Program duration{31};
    Program text{32};
    Program estimator{33};
    Program vocoder{34};
};

at::Tensor fromFloats(const std::vector<float>& values, const std::vector<std::int64_t>& shape) {
    // from_blob only borrows the vector's memory, and clone() makes a copy that outlives it. The
    // shape must multiply out to the number of values, which from_blob does not check.
    return at::from_blob(const_cast<float*>(values.data()), shape, at::kFloat).clone();
}

// One chunk through the graphs in libtorch, as the synthesizer runs it.
std::vector<float> torchChunk(const Graphs& graphs, const korvane::Supertonic3UnicodeProcessor& processor,
                              const korvane::Supertonic3VoiceStyle& style, const std::string& text, bool bucketed,
                              const Supertonic3LatentSampler::UniformSource& noise) {
    // A batch of one, so index 0 is taken from the results below.
    const auto encoded = processor.encode({text}, {"en"});
    const at::Tensor ids = at::tensor(encoded.ids[0], at::kLong).reshape({1, textTokens});
    const at::Tensor textMask = fromFloats(encoded.mask[0][0], {1, 1, textTokens});
    const at::Tensor styleTtl = fromFloats(style.ttlValues, {1, styleTokens, textWidth});
    const at::Tensor styleDp = fromFloats(style.dpValues, {1, 8, 16});
    // The predicted time is divided by the speed and then held to at least 0.05 s. For example,
    // 100 tokens at 0.06 s give 6 s, and at speed 1.05 about 5.71 s.
    const float duration = std::max(torchDuration(graphs.duration, ids, textMask, styleDp) / speed, 0.05f);
    const at::Tensor textEmb = torchTextEncoder(graphs.text, ids, textMask, styleTtl);
    const auto sample = Supertonic3LatentSampler::sampleNoisyLatent({duration}, 44100, 512, 6, 24, noise);
    const std::int64_t frames = sample.dims[2];
    // The padded length must be no smaller than the frame count, or the narrow calls below fail.
    // The widest bucket written here, 512 frames, holds about 35.7 s of audio.
    const std::int64_t padded = bucketed ? korvane::Supertonic3ModelStore::bucketFor(frames) : frames;
    at::Tensor latent = at::zeros({1, channels, padded});
    // narrow returns a view, so the copy writes into the padded tensor itself. Frames past the
    // real ones stay zero, and so does their mask.
    latent.narrow(2, 0, frames).copy_(fromFloats(sample.noisyLatent, {1, channels, frames}));
    at::Tensor latentMask = at::zeros({1, 1, padded});
    latentMask.narrow(2, 0, frames).copy_(fromFloats(sample.latentMask, {1, 1, frames}));
    // Each step takes the previous step's latent, while the text embedding, style and masks stay
    // the same. The steps therefore cannot be reordered or run side by side.
    for (int step = 0; step < steps; ++step)
        latent = torchEstimator(graphs.estimator, latent, textEmb, styleTtl, latentMask, textMask, step, steps);
    // Drops the bucket padding again; in the dynamic form the range is already the whole latent.
    const at::Tensor wav = torchVocoder(graphs.vocoder, latent.narrow(2, 0, frames).contiguous());
    // The vocoder produces whole frames, so the waveform is cut to the predicted time. About 5.71
    // s is some 252000 samples, which is not a multiple of 3072, and the rest of the last frame is
    // dropped.
    const auto target = static_cast<std::int64_t>(44100.0f * duration);
    const std::int64_t kept = std::min<std::int64_t>(wav.numel(), target);
    const float* data = wav.data_ptr<float>();
    // The samples are copied out because the tensor that owns them ends with this function.
    return std::vector<float>(data, data + (kept >= 1 ? kept : wav.numel()));
}

// The paragraph as the manager speaks it: chunks joined with silence.
std::vector<float> torchParagraph(const Graphs& graphs, const korvane::Supertonic3UnicodeProcessor& processor,
                                  const korvane::Supertonic3VoiceStyle& style, bool bucketed) {
    // Holds for the lifetime of this object and so covers all chunks; libtorch then keeps no
    // autograd records, which would otherwise add to the measured time.
    c10::InferenceMode inference;
    const auto gap = static_cast<std::size_t>(44100.0f * silence);
    std::vector<float> samples;
    const auto chunks =
        korvane::Supertonic3TextChunker::chunk(paragraph, korvane::Supertonic3Constants::maxChunkLengthLatin);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // Fresh noise on each call, so the sample values differ from the manager's. The length
        // does not, as it follows from the predicted duration, and main can still compare sample
        // counts.
        const auto chunk =
            torchChunk(graphs, processor, style, chunks[i], bucketed, Supertonic3LatentSampler::systemUniformSource());
        // Silence goes between chunks only: three chunks get two gaps of 2205 samples each, with
        // none before the first or after the last.
        if (i > 0) samples.insert(samples.end(), gap, 0.0f);
        samples.insert(samples.end(), chunk.begin(), chunk.end());
    }
    return samples;
}

// A style of the shipped shapes with values in [-1, 1).
korvane::Supertonic3VoiceStyle randomStyle() {
    // The fixed seed gives the same style in every run of the program, and so the same predicted
    // durations.
    benchmarkprogram::Random random(9);
    korvane::Supertonic3VoiceStyle style{"bench",
                                         std::vector<float>(styleTokens * textWidth),
                                         {1, styleTokens, textWidth},
                                         std::vector<float>(128),
                                         {1, 8, 16}};
    for (float& value : style.ttlValues) value = random.next();
    for (float& value : style.dpValues) value = random.next();
    return style;
}

// Uniform draws in [0, 1) from a fixed stream, for the agreement check.
Supertonic3LatentSampler::UniformSource fixedSource() {
    // The generator is held by shared pointer so that copies of the returned function go on with
    // one stream instead of each repeating it. Every call of fixedSource starts that stream anew,
    // which gives the two sides of the agreement check equal noise.
    auto random = std::make_shared<benchmarkprogram::Random>(5);
    // Moves draws from [-1, 1) to [0, 1): -1 becomes 0 and 0 becomes 0.5.
    return [random] { return (random->next() + 1.0f) * 0.5f; };
}

} // namespace

int main(int argc, char** argv) {
    platform::coreml::restartWithThreadPolicy(argv);
    int repeats = 5;
    int threads = 1;
    std::string only;
    // Options are read as pairs. A last option without a value is ignored, an unknown one is
    // skipped with its value, and a count that is not a number becomes 1, since atoi returns 0 and
    // the lower bound raises it.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--repeats") repeats = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--threads") threads = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--form") only = argv[i + 1];
    }
    platform::coreml::setIntraOpThreadCount(threads);
    platform::coreml::applyIntraOpThreadSetting();
    korvane::ModelHub::setOfflineMode(true);

    // Declared before the managers and therefore destroyed after them, so the folder outlives
    // everything that was loaded from it.
    platform::testing::TemporaryDirectory root;
    const fs::path repo = root.path() / "supertonic-3";
    const fs::path variants = repo / "VectorEstimatorVariants";
    fs::create_directories(variants);
    Graphs graphs;
    writeDurationPredictor(graphs.duration, repo);
    writeTextEncoder(graphs.text, repo);
    writeVocoder(graphs.vocoder, repo);
    // This must be written through graphs.estimator, because torchEstimator reads its weights from
    // that Program. The buckets can use throwaway ones.
    writeEstimator(graphs.estimator, variants, "VectorEstimator_v2_int8", "?");
    for (int bucket : {128, 256, 512}) {
        // The same weights in every form: each bucket is drawn from the same
        // stream in the same order.
        Program same(33);
        writeEstimator(same, variants, "VectorEstimator_v2_L" + number(bucket) + "_int4", number(bucket));
    }
    // Comes after the last write of these four programs. Their tensors are still needed by the
    // libtorch side.
    for (Program* program : {&graphs.duration, &graphs.text, &graphs.estimator, &graphs.vocoder})
        program->releaseEncodedWeights();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream(repo / "tts.json") << platform::foundation::writeJson(
        platform::foundation::encodeJson(korvane::Supertonic3Config::defaults));
    std::vector<std::int64_t> indexer(vocabulary);
    // An identity table: entry 84 holds 84. The paragraph is plain ASCII, so its characters fall
    // well inside the 4096 entries.
    for (std::int64_t n = 0; n < vocabulary; ++n) indexer[static_cast<std::size_t>(n)] = n;
    {
        platform::foundation::JsonValue::Array ids;
        for (std::int64_t id : indexer) ids.emplace_back(id);
        std::ofstream(repo / "unicode_indexer.json") << platform::foundation::writeJson(ids);
    }
    // Built from the same vector that went into the JSON file, so the libtorch side and the
    // managers encode text alike.
    const korvane::Supertonic3UnicodeProcessor processor(indexer);
    const korvane::Supertonic3VoiceStyle style = randomStyle();
    const auto chunks =
        korvane::Supertonic3TextChunker::chunk(paragraph, korvane::Supertonic3Constants::maxChunkLengthLatin);

    using korvane::Supertonic3Quantization;
    using korvane::Supertonic3VectorEstimator;
    // The start of the label is what --form is compared with. The position in the array matters
    // too: entry 0 is used for the agreement check, and managers and results are indexed the same
    // way.
    struct Form {
        const char* label;
        Supertonic3VectorEstimator estimator;
        bool bucketed;
    };
    const Form forms[] = {
        {"dynamic (dyn-int8)", Supertonic3VectorEstimator::dynamic(Supertonic3Quantization::int8), false},
        {"bucketed (ane-int4)", Supertonic3VectorEstimator::aneBucketed(Supertonic3Quantization::int4), true}};

    // One chunk both ways with the same noise.
    auto store = std::make_shared<korvane::Supertonic3ModelStore>(
        root.path(), platform::coreml::MLComputeUnits::cpuOnly, forms[0].estimator);
    store->loadIfNeeded();
    // The synthesizer gets its own fixed source, and the libtorch call below gets a second one
    // that starts at the same draw. Sharing one source would hand the second run different noise.
    const auto ours = korvane::Supertonic3Synthesizer(store, processor, fixedSource())
                          .infer(chunks[0], "en", style, steps, speed)
                          .samples;
    std::vector<float> theirs;
    {
        c10::InferenceMode inference;
        theirs = torchChunk(graphs, processor, style, chunks[0], false, fixedSource());
    }
    // Chunks of different length cannot be compared sample by sample, so the difference is
    // reported as infinite instead.
    double difference = ours.size() == theirs.size() ? 0.0 : INFINITY;
    if (ours.size() == theirs.size())
        for (std::size_t i = 0; i < ours.size(); ++i)
            difference = std::max(difference, std::abs(double(ours[i]) - double(theirs[i])));
    // The synthesizer that shared the store was a temporary, so giving up this handle lets the
    // models go before the timed runs start.
    store.reset();

    std::vector<std::unique_ptr<korvane::Supertonic3Manager>> managers;
    for (const Form& form : forms)
        managers.push_back(korvane::Supertonic3Manager::downloadAndCreate(
            root.path(), platform::coreml::MLComputeUnits::cpuOnly, form.estimator));

    std::vector<std::vector<double>> synthesis(2), torch(2);
    double audioSeconds[2] = {0.0, 0.0};
    // Pass -1 is a warm-up that does all the work and records nothing, so five repeats make six
    // passes. First-run costs stay out of the medians.
    for (int r = -1; r < repeats; ++r) {
        for (std::size_t f = 0; f < 2; ++f) {
            // A prefix test: rfind with position 0 can match only at the start, so "dynamic"
            // selects "dynamic (dyn-int8)". Text that starts neither label skips both forms and
            // leaves just the heading line.
            if (!only.empty() && std::string(forms[f].label).rfind(only, 0) != 0) continue;
            auto start = Clock::now();
            const auto result = managers[f]->synthesize(paragraph, "en", style, steps, speed, silence);
            const double ourSeconds = seconds(start);
            start = Clock::now();
            const auto samples = torchParagraph(graphs, processor, style, forms[f].bucketed);
            const double torchSeconds = seconds(start);
            audioSeconds[f] = static_cast<double>(result.samples.size()) / 44100.0;
            // A differing length is reported but does not stop the run. Each road is divided by
            // the length of its own audio, so the factors still describe what was really produced.
            if (samples.size() != result.samples.size())
                std::fprintf(stderr, "%s: %zu samples, libtorch %zu\n", forms[f].label, result.samples.size(),
                             samples.size());
            if (r < 0) continue; // warm-up
            synthesis[f].push_back(ourSeconds / audioSeconds[f]);
            torch[f].push_back(torchSeconds / (static_cast<double>(samples.size()) / 44100.0));
        }
    }

    // With --form the form left out keeps 0 seconds, so the larger of the two is the one that ran.
    std::printf("Supertonic3: %zu chunks, %.2f s of audio, %d estimator steps, %d runs each (alternating), %d intra-op "
                "thread(s); largest sample difference of one chunk to libtorch %.2g\n",
                chunks.size(), std::max(audioSeconds[0], audioSeconds[1]), steps, repeats, at::get_num_threads(),
                difference);
    for (std::size_t f = 0; f < 2; ++f) {
        // A form that was left out has no runs to take a median of.
        if (synthesis[f].empty()) continue;
        const Spread s = spreadOf(synthesis[f]);
        const Spread t = spreadOf(torch[f]);
        std::printf("  %s\n", forms[f].label);
        std::printf("    manager          real-time factor median %.4f (min %.4f, max %.4f)\n", s.median, s.low,
                    s.high);
        std::printf("    libtorch graphs  real-time factor median %.4f (min %.4f, max %.4f)\n", t.median, t.low,
                    t.high);
        // When both roads produce equal lengths this is also the ratio of the run times: medians
        // of 0.11 and 0.10 print 1.10x, and a value below 1 means the manager was faster. The goal
        // is only printed; the exit code is 0 either way.
        std::printf("    ratio of medians %.2fx (goal <= 1.10x)\n", s.median / t.median);
    }
    return 0;
}
