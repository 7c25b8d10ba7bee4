// Speed of Morrant speaking a paragraph (an IPA text of about 650
// characters, three chunks) through the manager, in both variants, with
// bundles of each variant's prior width (192 channels for micro, 128 for
// nano) and random weights:
// - encoder at its fixed 512 token positions: a symbol embedding of the
//   prior width, six transformer layers (two heads, a convolutional
//   feed-forward four times as wide with 3-tap kernels), the 1x1 projection
//   to the prior mean and log deviation, and a duration head of two 3-tap
//   convolutions whose bias makes a token last about 2.6 frames;
// - synthesizer models at the frame buckets the chunks need: four coupling
//   layers run backwards (each a four-layer gated WaveNet of the prior
//   width, 5-tap kernels), then a HiFi-GAN decoder upsampling by 8, 8 and 4
//   (256 samples a frame) with residual blocks of kernels 3 and 7 and
//   dilations 1 and 3.
// The buckets the paragraph does not reach are left empty. The same graphs,
// with the same chunking, durations, seeded noise and waveform shaping, run
// directly in libtorch in this process for comparison.
//
// Prints, per variant, the median and spread (min-max) of both roads over
// the runs, the real-time factors of the medians and their ratio (the
// synthesizer aims at no more than 1.1x), and the machine's load. The two
// roads alternate run by run, and both variants run in one sitting.
//
// Both roads run one untimed synthesis first and use the same number of
// kernel threads (2 unless given).
//
//   korvane_morrant_synthesis_benchmark [--repeats N] [--threads N]

#include "BenchmarkProgram.h"
#include "BusyProcesses.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/ModelHub/SynthesisModelNames.h"
#include "Korvane/Shared/AppLogger.h"
#include "Korvane/TTS/Morrant/MorrantConstants.h"
#include "Korvane/TTS/Morrant/MorrantManager.h"
#include "Korvane/TTS/Morrant/MorrantModelStore.h"
#include "Korvane/TTS/Morrant/MorrantNoiseSource.h"
#include "Korvane/TTS/Morrant/MorrantSymbols.h"
#include "Korvane/TTS/Morrant/MorrantSynthesizer.h"
#include "Korvane/TTS/Shared/PhonemeChunker.h"
#include "ProcessStatus.h"
#include "Spread.h"
#include "RunOptions.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/testing/TemporaryDirectory.h"
#include "platform/unicode/UnicodeText.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using bench::Spread;
using bench::spreadOf;

namespace fs = std::filesystem;
using benchmarkprogram::fp32;
using benchmarkprogram::ints;
using benchmarkprogram::Program;
using benchmarkprogram::type;
using Clock = std::chrono::steady_clock;
using bench::seconds;
using Shape = std::vector<std::int64_t>;
using korvane::MorrantConstants;
using korvane::MorrantVariant;

constexpr std::int64_t positions = MorrantConstants::encoderTokens;
// Rows of the embedding table. Token ids have to lie in 0 to 177, because the program's gather is
// written with validate_indices off.
constexpr std::int64_t vocabulary = 178;
constexpr float noiseScale = MorrantConstants::defaultNoiseScale;
constexpr float speed = MorrantConstants::defaultSpeed;
// The base seed for both roads. The libtorch road gives chunk i the seed 20 + i, so the chunks
// draw different noise.
constexpr std::uint64_t seed = 20;

const char* const paragraph =
    "ðə nˈɔːɹθ wˈɪnd ænd ðə sˈʌn wɜː dɪspjˈuːtɪŋ wˈɪtʃ wʌz ðə stɹˈɔŋɡɚ, wɛn ɐ tɹˈævəlɚ kˈeɪm əlˈɔŋ ɹˈæpt ɪn ɐ "
    "wˈɔːɹm klˈoʊk. ðeɪ ɐɡɹˈiːd ðæt ðə wˈʌn hˌuː fˈɜːst səksˈiːdᵻd ɪn mˈeɪkɪŋ ðə tɹˈævəlɚ tˈeɪk hɪz klˈoʊk ˈɔf "
    "ʃʊd biː kənsˈɪdɚd stɹˈɔŋɡɚ ðɐn ðɪ ˈʌðɚ. ðˈɛn ðə nˈɔːɹθ wˈɪnd blˈuː æz hˈɑːɹd æz hiː kˌʊd, bˌʌt ðə mˈoːɹ "
    "hiː blˈuː ðə mˈoːɹ klˈoʊsli dˈɪd ðə tɹˈævəlɚ fˈoʊld hɪz klˈoʊk ɐɹˈaʊnd hˌɪm; ænd æt lˈæst ðə nˈɔːɹθ wˈɪnd "
    "ɡˈeɪv ˈʌp ðɪ ɐtˈɛmpt. ðˈɛn ðə sˈʌn ʃˈɔn ˈaʊt wˈɔːɹmli, ænd ɪmˈiːdɪətli ðə tɹˈævəlɚ tˈʊk ˈɔf hɪz klˈoʊk.";

// Layer widths that differ between the variants. The prior width must be even, because the
// coupling layers split it in two and the two attention heads share it. upChannels needs one entry
// for each entry of upRates.
struct Widths {
    std::int64_t channels;
    std::int64_t filter;
    std::int64_t durationFilter;
    std::int64_t decoderIn;
    std::vector<std::int64_t> upChannels;
};

constexpr std::int64_t heads = 2;
constexpr int encoderLayers = 6;
constexpr int flows = 4;
constexpr int waveNetLayers = 4;
constexpr std::int64_t waveNetTaps = 5;
// Read in parallel with upTaps, one pair per decoder stage. Taps minus rate must be even, so that
// the padding (16 - 8) / 2 = 4 or (8 - 4) / 2 = 2 makes the output exactly rate times as long.
const std::vector<std::int64_t> upRates = {8, 8, 4};
const std::vector<std::int64_t> upTaps = {16, 16, 8};
// The kernel sizes are odd, which lets the same padding on both sides keep the length.
const std::vector<std::int64_t> blockTaps = {3, 7};
const std::vector<std::int64_t> blockDilations = {1, 3};

Widths widthsOf(MorrantVariant variant) {
    if (variant == MorrantVariant::micro) return {192, 768, 256, 256, {128, 64, 32}};
    return {128, 512, 192, 192, {96, 48, 24}};
}


// One graph's program with its convolution settings kept, so the libtorch
// side runs every layer as the program does.
class Graph {
public:
    explicit Graph(std::uint64_t seed) : p(seed) {}

    // Writes a weight, a bias and the op, and returns the op's name for the next layer's text.
    // lead is the output shape without its last dimension. The "_w" and "_b" endings are what
    // tLinear and tConv look up, so they must change together.
    std::string linear(const std::string& x, const std::string& name, Shape lead, std::int64_t in, std::int64_t out) {
        // Scaling by one over the root of the input width, about 0.072 for 192 inputs, keeps
        // random layers from blowing up or shrinking the signal as they stack.
        p.weight(name + "_w", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
        p.weight(name + "_b", {out}, 0.02f);
        lead.push_back(out);
        return p.op(name, lead, "linear(bias = " + name + "_b, weight = " + name + "_w, x = " + x + ")");
    }
    // Same-length 1-d convolution (or a given bias instead of a random one).
    std::string conv(const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                     std::int64_t taps, std::int64_t length, std::int64_t dilation = 1, float scale = 1.0f,
                     const at::Tensor& bias = {}) {
        // Seven taps at dilation 3 span 18 steps beyond the first, so 9 zeros on each side keep
        // the length. This needs dilation times (taps - 1) to be even; an odd product would lose
        // one step.
        const std::int64_t pad = dilation * (taps - 1) / 2;
        p.weight(name + "_w", {out, in, taps}, scale / std::sqrt(static_cast<float>(in * taps)));
        // A default-constructed tensor is undefined, which is how a caller asks for a random bias.
        if (bias.defined())
            p.weight(name + "_b", bias);
        else
            p.weight(name + "_b", {out}, 0.02f);
        // tConv reads these settings back by name. Reusing a layer name within one graph would
        // overwrite the earlier entry.
        convs_[name] = {1, pad, dilation, false};
        return p.op(name, {1, out, length},
                    "conv(bias = " + name + "_b, dilations = " + ints({dilation}) + ", groups = int32(1), pad = " +
                        ints({pad, pad}) + ", pad_type = string(\"custom\"), strides = " + ints({1}) +
                        ", weight = " + name + "_w, x = " + x + ")");
    }
    std::string upsample(const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                         std::int64_t taps, std::int64_t stride, std::int64_t length) {
        // The output length is (length - 1) * stride - 2 * pad + taps. With stride 8, 16 taps and
        // pad 4 that is 8 * length, the shape declared below.
        const std::int64_t pad = (taps - stride) / 2;
        // Transposed convolutions store input channels first, the reverse of the order in conv.
        p.weight(name + "_w", {in, out, taps}, 1.0f / std::sqrt(static_cast<float>(in)));
        p.weight(name + "_b", {out}, 0.02f);
        convs_[name] = {stride, pad, 1, true};
        return p.op(name, {1, out, length * stride},
                    "conv_transpose(bias = " + name + "_b, dilations = " + ints({1}) + ", groups = int32(1), pad = " +
                        ints({pad, pad}) + ", pad_type = string(\"custom\"), strides = " + ints({stride}) +
                        ", weight = " + name + "_w, x = " + x + ")");
    }
    std::string call(const std::string& name, const Shape& shape, const std::string& text) {
        return p.op(name, shape, text);
    }
    std::string slice(const std::string& x, const std::string& name, const Shape& begin, const Shape& size) {
        return p.op(name, size, "slice_by_size(begin = " + ints(begin) + ", size = " + ints(size) + ", x = " + x + ")");
    }

    at::Tensor tLinear(const at::Tensor& x, const std::string& name) const {
        return at::linear(x, p.tensor(name + "_w"), p.tensor(name + "_b"));
    }
    // Replays a convolution under the name it was written with. at() throws for an unknown name,
    // so the graph's writer has to run first.
    at::Tensor tConv(const at::Tensor& x, const std::string& name) const {
        const Conv& c = convs_.at(name);
        const at::Tensor& w = p.tensor(name + "_w");
        const at::Tensor& b = p.tensor(name + "_b");
        // Dilation is left at its default of 1, the value upsample writes into the program.
        if (c.transposed) return at::conv_transpose1d(x, w, b, {c.stride}, {c.pad});
        return at::conv1d(x, w, b, {c.stride}, {c.pad}, {c.dilation});
    }

    Program p;

private:
    // The entries are filled by position, as in {1, pad, dilation, false}, so the order of the
    // fields matters.
    struct Conv {
        std::int64_t stride, pad, dilation;
        bool transposed;
    };
    std::map<std::string, Conv> convs_;
};

// --- the encoder ------------------------------------------------------------

void writeEncoder(Graph& g, const Widths& w, const fs::path& repo) {
    // Builds the encoder as program text, each op naming the results it reads. torchEncoder
    // repeats the same steps on the same weights, so a change to a layer here has to be made there
    // as well or the two roads no longer compute the same thing.
    const std::int64_t h = w.channels, headWidth = h / heads;
    const Shape rows = {1, positions, h}, columns = {1, h, positions};
    g.p.weight("embedding", {vocabulary, h}, 1.0f);
    g.call("embedded", rows,
           "gather(axis = int32(0), batch_dims = int32(0), indices = tokens, validate_indices = bool(false), x = "
           "embedding)");
    g.call("row_mask", {1, positions, 1}, "reshape(shape = " + ints({1, positions, 1}) + ", x = x_mask)");
    // Turns the mask into an amount to add to attention scores: 1 becomes 0 and a padding 0
    // becomes -10000. After the softmax such a position has a weight of zero.
    g.call("unmasked", {1, 1, positions}, "sub(x = x_mask, y = " + fp32(1.0) + ")");
    g.call("bias_row", {1, 1, positions}, "mul(x = unmasked, y = " + fp32(1e4) + ")");
    // Two dimensions of size 1 let the bias broadcast over heads and query positions, so it blocks
    // the columns of padding tokens in each row of scores.
    g.call("score_bias", {1, 1, 1, positions}, "reshape(shape = " + ints({1, 1, 1, positions}) + ", x = bias_row)");
    // Multiplies by the root of the width, about 13.86 for 192 channels and 11.31 for 128.
    g.call("scaled_in", rows, "mul(x = embedded, y = " + fp32(std::sqrt(double(h))) + ")");
    std::string x = g.call("x0", rows, "mul(x = scaled_in, y = row_mask)");
    const Shape split = {1, positions, heads, headWidth}, perHead = {1, heads, positions, headWidth};
    for (int layer = 0; layer < encoderLayers; ++layer) {
        const std::string n = "l" + std::to_string(layer);
        std::string part[3];
        const char* kinds[3] = {"q", "k", "v"};
        for (int i = 0; i < 3; ++i) {
            const std::string k = n + "_" + kinds[i];
            // For micro the projection goes from {1, 512, 192} through {1, 512, 2, 96} to {1, 2,
            // 512, 96}, so that the matmul below treats each head as a separate matrix.
            const std::string projected = g.linear(x, k, {1, positions}, h, h);
            g.call(k + "_split", split, "reshape(shape = " + ints(split) + ", x = " + projected + ")");
            part[i] =
                g.call(k + "_heads", perHead, "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + k + "_split)");
        }
        const Shape scores = {1, heads, positions, positions};
        g.call(n + "_scores", scores,
               "matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + part[0] + ", y = " + part[1] + ")");
        // Dividing by the root of the head width, 96 or 64 here, keeps the scores from growing
        // with the width and driving the softmax towards a single position.
        g.call(n + "_scaled", scores,
               "mul(x = " + n + "_scores, y = " + fp32(1.0 / std::sqrt(double(headWidth))) + ")");
        g.call(n + "_masked", scores, "add(x = " + n + "_scaled, y = score_bias)");
        g.call(n + "_probs", scores, "softmax(axis = int32(-1), x = " + n + "_masked)");
        g.call(n + "_mixed", perHead,
               "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + n + "_probs, y = " + part[2] +
                   ")");
        // Swapping dimensions 1 and 2 is its own inverse, so the same permutation undoes the split
        // before the heads are joined.
        g.call(n + "_back", split, "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + n + "_mixed)");
        g.call(n + "_joined", rows, "reshape(shape = " + ints(rows) + ", x = " + n + "_back)");
        const std::string attended = g.linear(n + "_joined", n + "_out", {1, positions}, h, h);
        g.call(n + "_res1", rows, "add(x = " + x + ", y = " + attended + ")");
        // Unit gamma and zero beta leave a plain normalization. They still have to exist as
        // weights, because torchEncoder reads them by name.
        for (const std::string norm : {"_norm1", "_norm2"}) {
            g.p.weight(n + norm + "_gamma", at::ones({h}));
            g.p.weight(n + norm + "_beta", at::zeros({h}));
        }
        x = g.call(n + "_norm1", rows,
                   "layer_norm(axes = " + ints({-1}) + ", beta = " + n + "_norm1_beta, epsilon = " + fp32(1e-5) +
                       ", gamma = " + n + "_norm1_gamma, x = " + n + "_res1)");
        // Convolutions need channels before positions, while the linear layers and the
        // normalization work on the last axis. Hence the transpose here and the one back after the
        // feed-forward.
        g.call(n + "_cols", columns, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + x + ")");
        // Masking before each 3-tap convolution stops the last real token from picking up values
        // left in the padding beside it.
        g.call(n + "_cols_masked", columns, "mul(x = " + n + "_cols, y = x_mask)");
        const std::string up = g.conv(n + "_cols_masked", n + "_ff1", h, w.filter, 3, positions);
        g.call(n + "_ff1_act", {1, w.filter, positions}, "relu(x = " + up + ")");
        g.call(n + "_ff1_masked", {1, w.filter, positions}, "mul(x = " + n + "_ff1_act, y = x_mask)");
        const std::string down = g.conv(n + "_ff1_masked", n + "_ff2", w.filter, h, 3, positions);
        g.call(n + "_ff2_masked", columns, "mul(x = " + down + ", y = x_mask)");
        g.call(n + "_ff_rows", rows, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + n + "_ff2_masked)");
        g.call(n + "_res2", rows, "add(x = " + x + ", y = " + n + "_ff_rows)");
        x = g.call(n + "_norm2", rows,
                   "layer_norm(axes = " + ints({-1}) + ", beta = " + n + "_norm2_beta, epsilon = " + fp32(1e-5) +
                       ", gamma = " + n + "_norm2_gamma, x = " + n + "_res2)");
    }
    g.call("encoded_t", columns, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + x + ")");
    g.call("encoded", columns, "mul(x = encoded_t, y = x_mask)");
    const std::int64_t c = w.channels;
    // One projection yields both halves: the first c channels become m_p and the next c become
    // logs_p. torchEncoder must cut at the same place.
    const std::string stats = g.conv("encoded", "stats", h, 2 * c, 1, positions);
    g.call("stats_masked", {1, 2 * c, positions}, "mul(x = " + stats + ", y = x_mask)");
    g.slice("stats_masked", "m_p", {0, 0, 0}, {1, c, positions});
    g.slice("stats_masked", "logs_p", {0, c, 0}, {1, c, positions});
    const std::int64_t d = w.durationFilter;
    g.call("dp1_act", {1, d, positions}, "relu(x = " + g.conv("encoded", "dp1", h, d, 3, positions) + ")");
    g.call("dp1_masked", {1, d, positions}, "mul(x = dp1_act, y = x_mask)");
    g.call("dp2_act", {1, d, positions}, "relu(x = " + g.conv("dp1_masked", "dp2", d, d, 3, positions) + ")");
    g.call("dp2_masked", {1, d, positions}, "mul(x = dp2_act, y = x_mask)");
    // The bias is the logarithm of 2.6, about 0.96, and the small weight scale of 0.3 keeps the
    // outputs spread closely around it. That holds the random-weight model to believable lengths.
    const std::string proj =
        g.conv("dp2_masked", "dp_proj", d, 1, 1, positions, 1, 0.3f, at::full({1}, std::log(2.6f)));
    g.call("logw", {1, 1, positions}, "mul(x = " + proj + ", y = x_mask)");
    // The inputs and outputs named here form the model's interface, and the file name is the one
    // under which the encoder is stored in the repository folder.
    g.p.write(repo, "encoder", type({1, positions}, "int32") + " tokens, " + type({1, 1, positions}) + " x_mask",
              "m_p, logs_p, logw");
    // Called once the package is written. The libtorch functions still read p.tensor afterwards,
    // so the tensors themselves must outlive this release.
    g.p.releaseEncodedWeights();
}

struct EncoderOutput {
    at::Tensor mean, logDeviation, logw;
};

// Runs writeEncoder's layers directly on its tensors and needs that function to have filled the
// graph first. The mask has 1 for real tokens and 0 for padding, in the shape {1, 1, positions}.
EncoderOutput torchEncoder(const Graph& g, const Widths& w, const at::Tensor& tokens, const at::Tensor& mask) {
    const std::int64_t h = w.channels, headWidth = h / heads;
    const at::Tensor rowMask = mask.reshape({1, positions, 1});
    const at::Tensor bias = ((mask - 1.0f) * 1e4f).reshape({1, 1, 1, positions});
    at::Tensor x = at::embedding(g.p.tensor("embedding"), tokens) * static_cast<float>(std::sqrt(double(h))) * rowMask;
    for (int layer = 0; layer < encoderLayers; ++layer) {
        const std::string n = "l" + std::to_string(layer);
        // Captures x by reference, so its three uses have to come before x is replaced by the
        // normalized sum further down.
        const auto heads_ = [&](const char* kind) {
            return g.tLinear(x, n + "_" + kind).reshape({1, positions, heads, headWidth}).permute({0, 2, 1, 3});
        };
        at::Tensor scores = at::matmul(heads_("q"), heads_("k").transpose(-1, -2)) *
                            static_cast<float>(1.0 / std::sqrt(double(headWidth)));
        const at::Tensor mixed = at::matmul(at::softmax(scores + bias, -1), heads_("v"));
        // The permutation leaves the memory order changed; reshape copies where necessary, which a
        // plain view could not do.
        const at::Tensor attended = g.tLinear(mixed.permute({0, 2, 1, 3}).reshape({1, positions, h}), n + "_out");
        // Normalization comes after the residual sum here and in the feed-forward half, the same
        // order as in the written program.
        x = at::layer_norm(x + attended, {h}, g.p.tensor(n + "_norm1_gamma"), g.p.tensor(n + "_norm1_beta"), 1e-5);
        const at::Tensor cols = x.permute({0, 2, 1}) * mask;
        const at::Tensor up = at::relu(g.tConv(cols, n + "_ff1")) * mask;
        const at::Tensor down = g.tConv(up, n + "_ff2") * mask;
        x = at::layer_norm(x + down.permute({0, 2, 1}), {h}, g.p.tensor(n + "_norm2_gamma"),
                           g.p.tensor(n + "_norm2_beta"), 1e-5);
    }
    const at::Tensor encoded = x.permute({0, 2, 1}) * mask;
    const at::Tensor stats = g.tConv(encoded, "stats") * mask;
    const at::Tensor dp1 = at::relu(g.tConv(encoded, "dp1")) * mask;
    const at::Tensor dp2 = at::relu(g.tConv(dp1, "dp2")) * mask;
    // Both halves are cut from the masked statistics, so mean and log deviation are zero at
    // padding positions.
    return {stats.narrow(1, 0, w.channels).contiguous(), stats.narrow(1, w.channels, w.channels).contiguous(),
            (g.tConv(dp2, "dp_proj") * mask).contiguous()};
}

// --- a frame bucket -----------------------------------------------------------

// The flows run backwards, then the decoder.
void writeBucket(Graph& g, const Widths& w, std::int64_t t, const fs::path& repo) {
    const std::int64_t c = w.channels, half = c / 2;
    const Shape full = {1, c, t}, halfShape = {1, half, t}, wide = {1, c, t};
    std::string z = "z_p";
    // Counts down from the last coupling layer to the first. The number is part of the weight
    // names, so torchBucket has to count the same way.
    for (int flow = flows - 1; flow >= 0; --flow) {
        const std::string n = "f" + std::to_string(flow);
        // Reverses the channel axis, which moves the half that the previous layer left alone into
        // the place where this one changes it. Without the flip, half of the channels would pass
        // through the four layers unchanged.
        z = g.call(n + "_flip", full, "reverse(axes = " + ints({1}) + ", x = " + z + ")");
        g.slice(z, n + "_x0", {0, 0, 0}, halfShape);
        g.slice(z, n + "_x1", {0, half, 0}, halfShape);
        const std::string pre = g.conv(n + "_x0", n + "_pre", half, c, 1, t);
        std::string hidden = g.call(n + "_h0", wide, "mul(x = " + pre + ", y = y_mask)");
        std::string skip;
        for (int layer = 0; layer < waveNetLayers; ++layer) {
            const std::string l = n + "_wn" + std::to_string(layer);
            // Twice the channels are produced so that one half can pass through tanh and the
            // other, through a sigmoid, act as a gate between 0 and 1 on it.
            const std::string in = g.conv(hidden, l + "_in", c, 2 * c, waveNetTaps, t);
            g.slice(in, l + "_a", {0, 0, 0}, wide);
            g.slice(in, l + "_b", {0, c, 0}, wide);
            g.call(l + "_tanh", wide, "tanh(x = " + l + "_a)");
            g.call(l + "_sig", wide, "sigmoid(x = " + l + "_b)");
            g.call(l + "_acts", wide, "mul(x = " + l + "_tanh, y = " + l + "_sig)");
            // The last layer has no successor to feed, so it produces only the c skip channels.
            // Earlier layers produce 2 * c: the first half updates hidden and the second joins the
            // skip sum.
            const bool last = layer == waveNetLayers - 1;
            const std::string rs = g.conv(l + "_acts", l + "_rs", c, last ? c : 2 * c, 1, t);
            std::string layerSkip = rs;
            if (!last) {
                g.slice(rs, l + "_res", {0, 0, 0}, wide);
                layerSkip = g.slice(rs, l + "_skip", {0, c, 0}, wide);
                g.call(l + "_next", wide, "add(x = " + hidden + ", y = " + l + "_res)");
                hidden = g.call(l + "_next_masked", wide, "mul(x = " + l + "_next, y = y_mask)");
            }
            // An empty name means that nothing has been summed yet, so the first layer's output
            // starts the sum without an extra add.
            skip = skip.empty() ? layerSkip : g.call(l + "_sum", wide, "add(x = " + skip + ", y = " + layerSkip + ")");
        }
        g.call(n + "_out", wide, "mul(x = " + skip + ", y = y_mask)");
        const std::string m = g.conv(n + "_out", n + "_post", c, half, 1, t, 1, 0.5f);
        g.call(n + "_m", halfShape, "mul(x = " + m + ", y = y_mask)");
        // Subtracts the predicted shift, which undoes an additive coupling. The shift depends only
        // on the half that stays unchanged, which is what makes the step invertible.
        g.call(n + "_shifted", halfShape, "sub(x = " + n + "_x1, y = " + n + "_m)");
        g.call(n + "_x1_new", halfShape, "mul(x = " + n + "_shifted, y = y_mask)");
        // The untouched half must come first, because the next layer flips and slices the channels
        // by position.
        z = g.call(n + "_z", full,
                   "concat(axis = int32(1), interleave = bool(false), values = (" + n + "_x0, " + n + "_x1_new))");
    }
    g.call("z_masked", full, "mul(x = " + z + ", y = y_mask)");
    std::string x = g.conv("z_masked", "conv_pre", c, w.decoderIn, 7, t);
    std::int64_t channels = w.decoderIn, length = t;
    // Each stage multiplies the length and narrows the channels. For micro the shape goes from 256
    // channels over t steps to 128 over 8t, 64 over 64t and 32 over 256t.
    for (std::size_t stage = 0; stage < upRates.size(); ++stage) {
        const std::string s = "up" + std::to_string(stage);
        g.call(s + "_act", {1, channels, length}, "leaky_relu(alpha = " + fp32(0.1) + ", x = " + x + ")");
        x = g.upsample(s + "_act", s, channels, w.upChannels[stage], upTaps[stage], upRates[stage], length);
        channels = w.upChannels[stage];
        length *= upRates[stage];
        const Shape shape = {1, channels, length};
        std::string sum;
        for (std::int64_t taps : blockTaps) {
            // Each kernel size starts again from the stage's input. Only the dilations within one
            // kernel size are chained, each adding its output to y.
            std::string y = x;
            for (std::int64_t dilation : blockDilations) {
                const std::string r = s + "_k" + std::to_string(taps) + "_d" + std::to_string(dilation);
                g.call(r + "_act", shape, "leaky_relu(alpha = " + fp32(0.1) + ", x = " + y + ")");
                const std::string conv = g.conv(r + "_act", r, channels, channels, taps, length, dilation);
                y = g.call(r + "_res", shape, "add(x = " + y + ", y = " + conv + ")");
            }
            sum = sum.empty() ? y
                              : g.call(s + "_sum" + std::to_string(taps), shape, "add(x = " + sum + ", y = " + y + ")");
        }
        // Averages the branches, here by multiplying by 0.5, so the signal level does not grow
        // with the number of kernel sizes.
        x = g.call(s + "_mean", shape, "mul(x = " + sum + ", y = " + fp32(1.0 / double(blockTaps.size())) + ")");
    }
    // The final activation uses a slope of 0.01 where the stages use 0.1; torchBucket makes the
    // same distinction.
    g.call("post_act", {1, channels, length}, "leaky_relu(alpha = " + fp32(0.01) + ", x = " + x + ")");
    const std::string post = g.conv("post_act", "conv_post", channels, 1, 7, length);
    g.call("wave", {1, 1, length}, "tanh(x = " + post + ")");
    g.call("audio", {1, length}, "reshape(shape = " + ints({1, length}) + ", x = wave)");
    const std::string file = korvane::ModelNames::Morrant::synthesizerFile(static_cast<int>(t));
    // Cuts the ".mlmodelc" ending from the bundle name, because write is given a bare name here,
    // as for the encoder. The name returned by synthesizerFile must end that way.
    g.p.write(repo, file.substr(0, file.size() - std::string_view(".mlmodelc").size()),
              type(full) + " z_p, " + type({1, 1, t}) + " y_mask", "audio");
    g.p.releaseEncodedWeights();
}

// Mirrors writeBucket on the same tensors and takes the channel count from the prior and the
// length from the bucket. Returns a {1, samples} tensor that still covers the whole bucket,
// padding frames included.
at::Tensor torchBucket(const Graph& g, const at::Tensor& prior, const at::Tensor& mask) {
    at::Tensor z = prior;
    const std::int64_t c = prior.size(1), half = c / 2;
    for (int flow = flows - 1; flow >= 0; --flow) {
        const std::string n = "f" + std::to_string(flow);
        z = z.flip({1});
        const at::Tensor x0 = z.narrow(1, 0, half), x1 = z.narrow(1, half, half);
        at::Tensor hidden = g.tConv(x0, n + "_pre") * mask;
        at::Tensor skip;
        for (int layer = 0; layer < waveNetLayers; ++layer) {
            const std::string l = n + "_wn" + std::to_string(layer);
            const at::Tensor in = g.tConv(hidden, l + "_in");
            const at::Tensor acts = at::tanh(in.narrow(1, 0, c)) * at::sigmoid(in.narrow(1, c, c));
            const at::Tensor rs = g.tConv(acts, l + "_rs");
            at::Tensor layerSkip = rs;
            // Only the layers before the last have residual channels to split off; the last one's
            // output is all skip, as written in the program.
            if (layer != waveNetLayers - 1) {
                layerSkip = rs.narrow(1, c, c);
                hidden = (hidden + rs.narrow(1, 0, c)) * mask;
            }
            skip = skip.defined() ? skip + layerSkip : layerSkip;
        }
        const at::Tensor m = g.tConv(skip * mask, n + "_post") * mask;
        z = at::cat({x0, (x1 - m) * mask}, 1);
    }
    at::Tensor x = g.tConv(z * mask, "conv_pre");
    for (std::size_t stage = 0; stage < upRates.size(); ++stage) {
        const std::string s = "up" + std::to_string(stage);
        x = g.tConv(at::leaky_relu(x, 0.1), s);
        at::Tensor sum;
        for (std::int64_t taps : blockTaps) {
            at::Tensor y = x;
            for (std::int64_t dilation : blockDilations)
                y = y +
                    g.tConv(at::leaky_relu(y, 0.1), s + "_k" + std::to_string(taps) + "_d" + std::to_string(dilation));
            sum = sum.defined() ? sum + y : y;
        }
        x = sum * static_cast<float>(1.0 / double(blockTaps.size()));
    }
    const at::Tensor wave = at::tanh(g.tConv(at::leaky_relu(x, 0.01), "conv_post"));
    return wave.reshape({1, wave.size(2)}).contiguous();
}

// --- the paragraph --------------------------------------------------------------

std::vector<std::string> chunksOf(const std::string& ipa) {
    // The limit is counted in grapheme clusters and not bytes, since many IPA symbols take several
    // bytes and some are a letter plus a combining mark. The ranges are half open and index these
    // clusters, which are then joined back into text.
    const auto characters = platform::unicode::graphemeClusters(ipa);
    std::vector<std::string> chunks;
    for (const auto& range :
         korvane::PhonemeChunker::chunkRanges(characters, MorrantConstants::maxPhonemeChunkChars,
                                              korvane::PhonemeChunker::defaultBoundaryPunctuation())) {
        std::string chunk;
        for (std::size_t i = range.lowerBound; i < range.upperBound; ++i) chunk += characters[i];
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

struct Variant {
    // The encoder's seed depends on the variant, so micro and nano get different random streams.
    // The buckets are seeded the same way in prepare, starting from 100.
    explicit Variant(MorrantVariant which)
        : variant(which), widths(widthsOf(which)), encoder(10 + static_cast<std::uint64_t>(which)) {}

    MorrantVariant variant;
    Widths widths;
    Graph encoder;
    // Keyed by frame count and filled only for buckets that the paragraph reaches.
    std::map<std::int64_t, Graph> buckets;
    std::unique_ptr<korvane::MorrantManager> manager;
    std::vector<std::vector<std::int32_t>> chunkIds;
    // Runs parallel to chunkIds: entry i is the silence, in samples, that follows chunk i.
    std::vector<int> pauses;
    // One entry per chunk in chunk order, so a bucket appears twice when two chunks need it.
    std::vector<std::int64_t> usedBuckets;
    std::vector<double> ours, theirs;
    std::vector<float> produced, expected;
};

std::vector<float> toVector(const at::Tensor& tensor) {
    // data_ptr walks raw memory, so a tensor that is a transposed view would come out in the wrong
    // order without this step. The tensor must hold 32-bit floats.
    const at::Tensor dense = tensor.contiguous();
    return std::vector<float>(dense.data_ptr<float>(), dense.data_ptr<float>() + dense.numel());
}

// One chunk through the libtorch graphs with the synthesizer's glue.
std::vector<float> torchChunk(Variant& v, const std::vector<std::int32_t>& ids, std::uint64_t chunkSeed,
                              std::int64_t* bucketUsed = nullptr) {
    const std::int64_t n = static_cast<std::int64_t>(ids.size());
    const std::int64_t c = v.widths.channels;
    // Zero fills the positions after the chunk's ids, and the mask marks them as padding. The ids
    // must not outnumber the 512 positions, because the copy does not check.
    std::vector<std::int64_t> padded(positions, 0);
    std::copy(ids.begin(), ids.end(), padded.begin());
    const at::Tensor tokens = at::tensor(padded).reshape({1, positions});
    at::Tensor mask = at::zeros({1, 1, positions});
    mask.narrow(2, 0, n).fill_(1.0f);
    const EncoderOutput encoded = torchEncoder(v.encoder, v.widths, tokens, mask);
    // Durations come from the synthesizer's own function, so both roads round and scale them by
    // the same rule and end up with the same frame count.
    const std::vector<std::int64_t> frames =
        korvane::MorrantSynthesizer::durations(toVector(encoded.logw), ids.size(), speed);
    std::int64_t total = 0;
    for (std::int64_t count : frames) total += count;
    const std::int64_t bucket = korvane::MorrantModelStore::bucketFor(total);
    if (bucketUsed) *bucketUsed = bucket;

    // The noise in the synthesizer's order: token, frame, channel.
    std::vector<float> noise(static_cast<std::size_t>(c * total));
    korvane::MorrantNoiseSource source(chunkSeed);
    // k counts frames across the whole chunk while the draws run fastest over channels. The buffer
    // is laid out by channel, so with 300 frames channel 2 of frame 5 lands at 2 * 300 + 5 = 605.
    // Another loop order would give the frames different noise from the synthesizer's.
    std::int64_t k = 0;
    for (std::int64_t i = 0; i < n; ++i)
        for (std::int64_t f = 0; f < frames[i]; ++f, ++k)
            for (std::int64_t ch = 0; ch < c; ++ch) noise[ch * total + k] = source.nextGaussian();
    // Lists the source token of each frame: durations 2, 1 and 3 give 0, 0, 1, 2, 2, 2. Selecting
    // with it stretches the token statistics to frames.
    const at::Tensor index = at::repeat_interleave(at::arange(n), at::tensor(frames));
    const at::Tensor mean = encoded.mean.index_select(2, index);
    const at::Tensor deviation = at::exp(encoded.logDeviation.narrow(2, 0, n)).index_select(2, index);
    // from_blob does not copy, so noise has to stay alive and unmoved until the prior has been
    // filled.
    const at::Tensor drawn = at::from_blob(noise.data(), {1, c, total}, at::kFloat);
    // Frames past total stay zero in both the prior and the mask, because the graph accepts only
    // its fixed bucket length.
    at::Tensor prior = at::zeros({1, c, bucket});
    prior.narrow(2, 0, total).copy_(mean + deviation * drawn * noiseScale);
    at::Tensor frameMask = at::zeros({1, 1, bucket});
    frameMask.narrow(2, 0, total).fill_(1.0f);
    // The bucket's graph must have been written in prepare; at() throws if the frame count leads
    // to a bucket that was not.
    std::vector<float> audio = toVector(torchBucket(v.buckets.at(bucket), prior, frameMask));
    // The audio still spans the full bucket here, so the function also needs the true frame count.
    korvane::MorrantSynthesizer::shapeWaveform(audio, total);
    return audio;
}

std::vector<float> torchParagraph(Variant& v) {
    std::vector<float> samples;
    for (std::size_t i = 0; i < v.chunkIds.size(); ++i) {
        // A chunk with at most one id adds neither audio nor the pause before it. Its index still
        // counts, so the seeds of later chunks do not shift.
        if (v.chunkIds[i].size() <= 1) continue;
        // The pause belongs to the chunk before, hence i - 1. The silence noted for the last chunk
        // is not used.
        if (i > 0) samples.insert(samples.end(), static_cast<std::size_t>(v.pauses[i - 1]), 0.0f);
        const auto audio = torchChunk(v, v.chunkIds[i], seed + i);
        samples.insert(samples.end(), audio.begin(), audio.end());
    }
    return samples;
}

// Writes the model files for one variant and loads them. The order is fixed: the encoder's weights
// must exist before its durations can be computed, those durations decide which buckets to write,
// and the manager may only start once the files are on disk.
void prepare(Variant& v, const fs::path& root) {
    const fs::path repo = root / "morrant-v2-coreml" / std::string(korvane::MorrantVariants::rawValue(v.variant));
    fs::create_directories(repo);
    writeEncoder(v.encoder, v.widths, repo);
    for (const auto& chunk : chunksOf(paragraph)) {
        v.chunkIds.push_back(korvane::MorrantSymbols::intersperse(korvane::MorrantSymbols::sequence(chunk)));
        v.pauses.push_back(korvane::MorrantManager::pauseSamples(chunk));
    }
    // The buckets the chunks reach, found by the libtorch encoder; a bucket
    // model is written for each, an empty folder for the others.
    for (std::size_t i = 0; i < v.chunkIds.size(); ++i) {
        const auto& ids = v.chunkIds[i];
        std::vector<std::int64_t> padded(positions, 0);
        std::copy(ids.begin(), ids.end(), padded.begin());
        at::Tensor mask = at::zeros({1, 1, positions});
        mask.narrow(2, 0, static_cast<std::int64_t>(ids.size())).fill_(1.0f);
        const auto encoded = torchEncoder(v.encoder, v.widths, at::tensor(padded).reshape({1, positions}), mask);
        std::int64_t total = 0;
        for (std::int64_t count : korvane::MorrantSynthesizer::durations(toVector(encoded.logw), ids.size(), speed))
            total += count;
        v.usedBuckets.push_back(korvane::MorrantModelStore::bucketFor(total));
    }
    for (int frames : MorrantConstants::frameBuckets) {
        const std::int64_t t = frames;
        if (std::find(v.usedBuckets.begin(), v.usedBuckets.end(), t) == v.usedBuckets.end()) {
            // The folder carries the real bundle name, so the path exists although it holds no
            // model.
            fs::create_directories(repo / korvane::ModelNames::Morrant::synthesizerFile(frames));
            continue;
        }
        // Weight shapes do not depend on the frame count, so buckets of one variant can share a
        // seed. References into a std::map stay valid as further buckets are added.
        Graph& graph = v.buckets.emplace(t, Graph(100 + static_cast<std::uint64_t>(v.variant))).first->second;
        writeBucket(graph, v.widths, t, repo);
    }
    // Receives the same noise scale and speed that torchChunk uses; a difference in either would
    // change the samples or the frame count on one side only.
    v.manager = std::make_unique<korvane::MorrantManager>(v.variant, root, platform::coreml::MLComputeUnits::cpuOnly,
                                                          noiseScale, speed);
    v.manager->initialize();
}

} // namespace

int main(int argc, char** argv) {
    // Comes before any other work, so a restart of the process throws nothing away.
    platform::coreml::restartWithThreadPolicy(argv);
    // The defaults are 5 repeats and 2 threads.
    const bench::RunCounts counts = bench::runCounts(argc, argv, {5, 2});
    const int repeats = counts.repeats;
    const int threads = counts.threads;
    // The count is set before it is applied, and both happen before prepare runs the first
    // libtorch operation.
    platform::coreml::setIntraOpThreadCount(threads);
    platform::coreml::applyIntraOpThreadSetting();
    // The front end is not measured: offline, it stands aside at once.
    korvane::ModelHub::setOfflineMode(true);
    korvane::AppLogger::setMirrorsToConsole(false);
    // Stays in force until main returns, so the libtorch road spends no time on gradient
    // bookkeeping.
    c10::InferenceMode inference;

    // Declared before the variants, so it is destroyed after them and the managers are gone before
    // their folder is.
    platform::testing::TemporaryDirectory root;
    std::vector<std::unique_ptr<Variant>> variants;
    for (MorrantVariant variant : korvane::MorrantVariants::allCases) {
        auto v = std::make_unique<Variant>(variant);
        prepare(*v, root.path());
        variants.push_back(std::move(v));
    }

    const std::string loadBefore = bench::loadAverage();
    // One untimed run of each road first: the first prediction of a model
    // prepares its program, and both sides fill their allocators.
    for (auto& v : variants) {
        v->produced = v->manager->synthesizeIpa(paragraph, seed);
        v->expected = torchParagraph(*v);
    }
    for (int r = 0; r < repeats; ++r) {
        for (auto& v : variants) {
            // Both timed sections include storing the samples over the previous run's vector, so
            // that small cost falls on both sides.
            auto start = Clock::now();
            v->produced = v->manager->synthesizeIpa(paragraph, seed);
            v->ours.push_back(seconds(start));
            start = Clock::now();
            v->expected = torchParagraph(*v);
            v->theirs.push_back(seconds(start));
        }
    }
    const std::string loadAfter = bench::loadAverage();

    std::printf("Morrant paragraph: %zu characters, %zu chunks, %d runs alternated, %d kernel threads, BLAS %s\n",
                platform::unicode::graphemeClusters(paragraph).size(), variants.front()->chunkIds.size(), repeats,
                threads, bench::loadedBlasLibrary().c_str());
    for (const auto& v : variants) {
        // Outputs of different lengths cannot be compared sample by sample, so they are reported
        // as infinitely far apart and not compared over a shared prefix.
        double difference = v->produced.size() == v->expected.size() ? 0.0 : INFINITY;
        if (v->produced.size() == v->expected.size())
            for (std::size_t i = 0; i < v->produced.size(); ++i)
                difference = std::max(difference, std::abs(double(v->produced[i]) - double(v->expected[i])));
        double squares = 0.0;
        for (float sample : v->produced) squares += double(sample) * sample;
        // Printed as a plausibility check: two silent outputs would also agree perfectly, but
        // their rms would be close to 0.
        const double rms = v->produced.empty() ? 0.0 : std::sqrt(squares / double(v->produced.size()));
        std::string buckets;
        for (std::int64_t bucket : v->usedBuckets) buckets += (buckets.empty() ? "" : ", ") + std::to_string(bucket);
        const double audioSeconds = static_cast<double>(v->produced.size()) / MorrantConstants::sampleRate;
        const Spread a = spreadOf(v->ours), b = spreadOf(v->theirs);
        std::printf("%s (%lld channels): buckets %s, %zu samples (%.2f s, rms %.3f), largest sample difference to "
                    "libtorch %.2g\n",
                    std::string(korvane::MorrantVariants::rawValue(v->variant)).c_str(),
                    static_cast<long long>(v->widths.channels), buckets.c_str(), v->produced.size(), audioSeconds, rms,
                    difference);
        // The real-time factor is synthesis time divided by audio length, so 2 s of work for 40 s
        // of speech gives 0.05, and values below 1 are faster than playback.
        std::printf("  synthesizer      median %7.3f s (%.3f-%.3f)  real-time factor %.4f (%.4f-%.4f)\n", a.median,
                    a.low, a.high, a.median / audioSeconds, a.low / audioSeconds, a.high / audioSeconds);
        std::printf("  libtorch graphs  median %7.3f s (%.3f-%.3f)  real-time factor %.4f (%.4f-%.4f)\n", b.median,
                    b.low, b.high, b.median / audioSeconds, b.low / audioSeconds, b.high / audioSeconds);
        // Compares the medians, which a single slow run hardly moves. A value of 1.05 means that
        // the synthesizer took 5 % longer than libtorch.
        std::printf("  synthesizer / libtorch %.2fx (goal <= 1.1x)\n", a.median / b.median);
    }
    std::printf("load average before: %s\nload average after:  %s\n", loadBefore.c_str(), loadAfter.c_str());
    return 0;
}
