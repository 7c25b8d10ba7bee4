// Speed of PocketTTS streaming synthesis of a paragraph at the family's
// real sizes, with random weights: a six-layer flow LM 1024 wide (16 heads
// of 64, a 4096-wide feed-forward) attending over its 512-position
// key/value cache, which every step writes one row of; a conditioner that
// projects 256-row blocks into the caches; a fused flow decoder of eight
// 512-wide steps; and a Mimi decoder that turns each latent into 1920
// samples with a 512-value streaming state. The models use the Neural
// Engine build's fixed feature names, so the first step of a chunk starts
// from the begin-of-sequence latent. The end-of-speech logit stays far
// below its threshold, so every chunk runs to its frame estimate; the same
// graphs run the same frames directly in libtorch in this process for
// comparison.
//
// Prints the median real-time factor (run time / audio time) of both, with
// their spread over the runs (the two alternate), and the ratio of the
// medians (the synthesis aims at no more than 1.1x the libtorch time).
//
//   korvane_pocket_tts_streaming_benchmark [--repeats N] [--words N] [--threads N]

#include "BenchmarkProgram.h"
#include "Korvane/TTS/PocketTTS/PocketTtsConstants.h"
#include "Korvane/TTS/PocketTTS/PocketTtsModelStore.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestFiles.h"
#include "PocketTtsParagraph.h"
#include "Spread.h"
#include "RunOptions.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using bench::Spread;
using bench::spreadOf;

namespace fs = std::filesystem;
using benchmarkprogram::dims;
using benchmarkprogram::ints;
using benchmarkprogram::Program;
using benchmarkprogram::type;
using Clock = std::chrono::steady_clock;
using bench::seconds;
using Synth = korvane::PocketTtsSynthesizer;

constexpr std::int64_t layers = 6;
constexpr std::int64_t width = 1024;
// The reshapes between rows and heads need heads * headWidth to equal width: 16 * 64 = 1024.
// Changing one of the three means changing another, and the attention scale of 1/8, which is one
// over the square root of headWidth, has to follow as well.
constexpr std::int64_t heads = 16;
constexpr std::int64_t headWidth = 64;
constexpr std::int64_t feedForward = 4096;
constexpr std::int64_t cacheLength = 512;
// Has to stay within cacheLength, because the conditioner writes this many rows into a cache in
// one update, and no chunk may hold more embedded rows than this.
constexpr std::int64_t block = 256;
constexpr std::int64_t latent = 32;
constexpr std::int64_t decoderWidth = 512;
// The fused decoder scales each step by 1/8, written as a literal in both the graph and the
// libtorch version. A different step count needs both literals changed for the steps to add up to
// one.
constexpr int decoderSteps = 8;
constexpr std::int64_t mimiState = 512;
constexpr std::int64_t mimiHidden = 1024;
constexpr std::int64_t frameSamples = 1920;
constexpr std::int64_t voicePositions = 60;
// Chunks of at most this many tokens leave every chunk's frame estimate
// inside the cache, so no chunk runs out of room without an end of speech.
constexpr std::int64_t chunkTokens = 24;
// The hexadecimal form of 1e-5, the same epsilon that torchNorm passes to layer_norm.
constexpr const char* epsilon = "fp32(0x1.4f8b58p-17)";

const std::string& fullParagraph = bench::pocketTtsParagraph;


// Adds a fully connected layer and returns the string that later operations use as its operand.
// The output size is the last entry of shape, so the weight is out by in. Its tensors are
// registered as name_w and name_b, and torchLinear finds them again under those names, so a
// renamed layer has to be renamed on both sides. A bias of 0 means small random biases, not zero
// ones; another value fills the whole bias with that constant.
std::string linear(Program& p, const std::string& x, const std::string& name, const std::vector<std::int64_t>& shape,
                   std::int64_t in, std::int64_t bias = 0) {
    const std::int64_t out = shape.back();
    // Dividing by the square root of the input count keeps a sum over many inputs at about the
    // size of one input, so values do not grow from layer to layer. For 1024 inputs the scale is
    // 1/32.
    const std::string w = p.weight(name + "_w", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
    const std::string b =
        bias == 0 ? p.weight(name + "_b", {out}, 0.02f) : p.weight(name + "_b", at::full({out}, float(bias)));
    return p.op(name, shape, "linear(bias = " + b + ", weight = " + w + ", x = " + x + ")");
}

// Normalizes over the last axis, with gamma one and beta zero, so the operation does its full work
// but adds no learned scaling. Only inputs whose last dimension is width fit these tensors.
std::string norm(Program& p, const std::string& x, const std::string& name, const std::vector<std::int64_t>& shape) {
    const std::string gamma = p.weight(name + "_gamma", at::ones({width}));
    const std::string beta = p.weight(name + "_beta", at::zeros({width}));
    return p.op(name, shape,
                "layer_norm(axes = " + ints({-1}) + ", beta = " + beta + ", epsilon = " + epsilon + ", gamma = " + gamma +
                    ", x = " + x + ")");
}

// Appends three inputs per layer to the prefix: key cache, value cache and position. The names are
// the ones the slice updates and position additions refer to, and both stateful graphs share this
// list. The prefix must not be empty, since each entry starts with a comma.
std::string cacheInputs(const std::string& prefix) {
    std::string inputs = prefix;
    const std::string cache = type({1, cacheLength, heads, headWidth});
    for (std::int64_t l = 0; l < layers; ++l) {
        const std::string i = std::to_string(l);
        inputs += ", " + cache + " k_cache" + i + ", " + cache + " v_cache" + i + ", " + type({1}) + " position" + i;
    }
    return inputs;
}

// Lists the updated state in the same order as cacheInputs. The conditioner passes an empty string
// and gets "new_k_cache0, new_v_cache0, new_position0, ..." without a leading comma; the flow step
// passes its own two outputs to go first.
std::string cacheOutputs(std::string outputs) {
    for (std::int64_t l = 0; l < layers; ++l) {
        const std::string i = std::to_string(l);
        outputs += (outputs.empty() ? "" : ", ") + std::string("new_k_cache") + i + ", new_v_cache" + i + ", new_position" + i;
    }
    return outputs;
}

// The conditioner: each layer projects the block's rows into its first cache rows.
void writeConditioner(Program& p, const fs::path& folder) {
    p.constant("block_begin", "tensor<int32, [4]>", ints({0, 0, 0, 0}));
    // The end index is exclusive, so the update covers rows 0 to 255 and leaves rows 256 to 511 as
    // they came in. All 256 rows are written whatever valid_len is, which makes the cost of a
    // block independent of the chunk's length.
    p.constant("block_end", "tensor<int32, [4]>", ints({1, block, heads, headWidth}));
    p.constant("block_heads", "tensor<int32, [4]>", ints({1, block, heads, headWidth}));
    for (std::int64_t l = 0; l < layers; ++l) {
        const std::string i = std::to_string(l);
        for (const char* part : {"k", "v"}) {
            const std::string name = std::string("prefill_") + part + i;
            linear(p, "conditioning", name, {1, block, width}, width);
            p.op(name + "_heads", {1, block, heads, headWidth}, "reshape(shape = block_heads, x = " + name + ")");
            p.op(std::string("new_") + part + "_cache" + i, {1, cacheLength, heads, headWidth},
                 "slice_update(begin = block_begin, end = block_end, update = " + name + "_heads, x = " + part +
                     "_cache" + i + ")");
        }
        // The position moves by the number of real rows, not by the block size: with 60 voice rows
        // and a valid_len of 20 it becomes 80, and the first flow step writes there.
        p.op("new_position" + i, {1}, "add(x = position" + i + ", y = valid_len)");
    }
    p.write(folder, "cond_prefill_ane",
            cacheInputs(type({1, block, width}) + " conditioning, " + type({1}) + " valid_len"), cacheOutputs(""), "",
            "ios18");
}

// Reads the weights from the Program that wrote the graph, so both sides compute with identical
// numbers. The name must be the one given to linear.
at::Tensor torchLinear(const Program& p, const at::Tensor& x, const std::string& name) {
    return at::linear(x, p.tensor(name + "_w"), p.tensor(name + "_b"));
}

at::Tensor torchNorm(const Program& p, const at::Tensor& x, const std::string& name) {
    return at::layer_norm(x, {width}, p.tensor(name + "_gamma"), p.tensor(name + "_beta"), 1e-5);
}

// A one-row slice update, as the program's operation does it: a new array.
at::Tensor updatedRows(const at::Tensor& cache, const at::Tensor& rows, std::int64_t at) {
    // Without the copy, the write below would change the caller's tensor. It copies all 512 * 16 *
    // 64 = 524,288 values even for a single new row, and a flow step does this twice per layer, so
    // this copying is a real part of the libtorch time.
    at::Tensor copy = cache.clone();
    // narrow returns a view, so copy_ writes into the copy itself. The row count comes from the
    // input: 256 for the conditioner, 1 for a flow step. A range reaching past the last cache row
    // makes narrow throw.
    copy.narrow(1, at, rows.size(1)).copy_(rows);
    return copy;
}

// Replaces each entry of k and v with a new tensor, starting at row 0 as the graph's block_begin
// does. The position is not tracked here; the caller works it out from the row count.
void torchConditioner(const Program& p, const at::Tensor& conditioning, std::vector<at::Tensor>& k,
                      std::vector<at::Tensor>& v) {
    for (std::int64_t l = 0; l < layers; ++l) {
        const std::string i = std::to_string(l);
        k[l] = updatedRows(k[l], torchLinear(p, conditioning, "prefill_k" + i).reshape({1, block, heads, headWidth}), 0);
        v[l] = updatedRows(v[l], torchLinear(p, conditioning, "prefill_v" + i).reshape({1, block, heads, headWidth}), 0);
    }
}

// The flow-LM step: pre-norm attention over the cache with this step's row
// written at the position, then a GELU feed-forward layer.
void writeFlowStep(Program& p, const fs::path& folder) {
    // These pieces are joined with the row index into the bounds of the slice update. At position
    // 84 they give begin (0, 84, 0, 0) and end (1, 85, 16, 64), which is exactly one row.
    p.constant("zero_one", "tensor<int32, [1]>", ints({0}));
    p.constant("one_one", "tensor<int32, [1]>", ints({1}));
    p.constant("tail_begin", "tensor<int32, [2]>", ints({0, 0}));
    p.constant("tail_end", "tensor<int32, [2]>", ints({heads, headWidth}));
    p.constant("to_int", "string", "string(\"int32\")");
    p.constant("one", "fp32", "fp32(0x1p+0)");
    // 2 to the power -3 is 1/8, one over the square root of the head width of 64, the usual
    // scaling of dot-product attention. torchFlowStep multiplies by 0.125 for the same reason.
    p.constant("scale", "fp32", "fp32(0x1p-3)");
    p.constant("row_heads", "tensor<int32, [4]>", ints({1, 1, heads, headWidth}));
    p.constant("row_width", "tensor<int32, [3]>", ints({1, 1, width}));
    p.constant("head_first", "tensor<int32, [4]>", ints({0, 2, 1, 3}));
    // The position arrives as a floating-point value and slice bounds must be integers, hence the
    // cast. Only layer 0's position is read and it places the row in all six layers, so the layers
    // have to advance together.
    p.line("tensor<int32, [1]> row_index = cast(dtype = to_int, x = position0)[name = string(\"row_index\")];");
    p.line("tensor<int32, [1]> row_next = add(x = row_index, y = one_one)[name = string(\"row_next\")];");
    p.line("tensor<int32, [4]> row_begin = concat(axis = int32(0), interleave = bool(false), values = (zero_one, "
           "row_index, tail_begin))[name = string(\"row_begin\")];");
    p.line("tensor<int32, [4]> row_end = concat(axis = int32(0), interleave = bool(false), values = (one_one, "
           "row_next, tail_end))[name = string(\"row_end\")];");
    std::string x = linear(p, "sequence", "input", {1, 1, width}, latent);
    for (std::int64_t l = 0; l < layers; ++l) {
        const std::string i = std::to_string(l);
        const std::string n = "layer" + i;
        const std::string h = norm(p, x, n + "_attention_norm", {1, 1, width});
        const std::string q = linear(p, h, n + "_q", {1, 1, width}, width);
        for (const char* part : {"k", "v"}) {
            const std::string projected = linear(p, h, n + "_" + part, {1, 1, width}, width);
            p.op(n + "_" + part + "_row", {1, 1, heads, headWidth}, "reshape(shape = row_heads, x = " + projected + ")");
            // The update comes before the attention, which reads the new cache, so a step also
            // attends to its own row.
            p.op(std::string("new_") + part + "_cache" + i, {1, cacheLength, heads, headWidth},
                 "slice_update(begin = row_begin, end = row_end, update = " + n + "_" + part + "_row, x = " + part +
                     "_cache" + i + ")");
            p.op(n + "_" + part + "_heads", {1, heads, cacheLength, headWidth},
                 "transpose(perm = head_first, x = new_" + std::string(part) + "_cache" + i + ")");
        }
        p.op(n + "_q_row", {1, 1, heads, headWidth}, "reshape(shape = row_heads, x = " + q + ")");
        p.op(n + "_q_heads", {1, heads, 1, headWidth}, "transpose(perm = head_first, x = " + n + "_q_row)");
        // One query row against all cache rows: (1, 16, 1, 64) times the transposed (1, 16, 512,
        // 64) gives 512 scores per head. There is no mask, so rows not yet written take part too
        // and a step costs the same at any position.
        p.op(n + "_scores", {1, heads, 1, cacheLength},
             "matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + n + "_q_heads, y = " + n + "_k_heads)");
        p.op(n + "_scaled", {1, heads, 1, cacheLength}, "mul(x = " + n + "_scores, y = scale)");
        p.op(n + "_weights", {1, heads, 1, cacheLength}, "softmax(axis = int32(-1), x = " + n + "_scaled)");
        p.op(n + "_context", {1, heads, 1, headWidth},
             "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + n + "_weights, y = " + n + "_v_heads)");
        // Swapping the head and row axes back before the reshape puts the 16 heads of 64 values
        // side by side as one row of 1024.
        p.op(n + "_context_rows", {1, 1, heads, headWidth}, "transpose(perm = head_first, x = " + n + "_context)");
        p.op(n + "_context_flat", {1, 1, width}, "reshape(shape = row_width, x = " + n + "_context_rows)");
        const std::string o = linear(p, n + "_context_flat", n + "_o", {1, 1, width}, width);
        // From here x names the residual sum, which both the next norm and the second addition
        // read.
        x = p.op(n + "_attended", {1, 1, width}, "add(x = " + x + ", y = " + o + ")");
        const std::string h2 = norm(p, x, n + "_ff_norm", {1, 1, width});
        const std::string up = linear(p, h2, n + "_up", {1, 1, feedForward}, width);
        p.op(n + "_gelu", {1, 1, feedForward}, "gelu(x = " + up + ")");
        const std::string down = linear(p, n + "_gelu", n + "_down", {1, 1, width}, feedForward);
        x = p.op(n + "_out", {1, 1, width}, "add(x = " + x + ", y = " + down + ")");
        // Each layer returns its own advanced position, though the row index above is taken from
        // layer 0 alone.
        p.op("new_position" + i, {1}, "add(x = position" + i + ", y = one)");
    }
    // The name matters here: the value is a graph output, the input of the end-of-speech layer and
    // the input name of the flow decoder.
    norm(p, x, "transformer_out", {1, 1, width});
    // The constant bias of -10 holds the logit down. The normalized input and the 1/32 weight
    // scale keep the rest of the sum small beside it.
    linear(p, "transformer_out", "is_eos", {1, 1, 1}, width, -10);
    p.write(folder, "flowlm_step_ane", cacheInputs(type({1, 1, latent}) + " sequence"),
            cacheOutputs("transformer_out, is_eos"), "", "ios18");
}

struct TorchFlowStep {
    at::Tensor transformerOut;
    float eos;
};

// Runs the layers of writeFlowStep with the same weights. It replaces the entries of k and v, so
// the next call sees this step's row, and the caller must pass a position one higher each time and
// below cacheLength.
TorchFlowStep torchFlowStep(const Program& p, const at::Tensor& sequence, std::vector<at::Tensor>& k,
                            std::vector<at::Tensor>& v, std::int64_t position) {
    at::Tensor x = torchLinear(p, sequence, "input");
    for (std::int64_t l = 0; l < layers; ++l) {
        const std::string n = "layer" + std::to_string(l);
        const at::Tensor h = torchNorm(p, x, n + "_attention_norm");
        const at::Tensor q = torchLinear(p, h, n + "_q").reshape({1, 1, heads, headWidth}).transpose(1, 2);
        k[l] = updatedRows(k[l], torchLinear(p, h, n + "_k").reshape({1, 1, heads, headWidth}), position);
        v[l] = updatedRows(v[l], torchLinear(p, h, n + "_v").reshape({1, 1, heads, headWidth}), position);
        // The two transposes turn the cache from (1, 512, 16, 64) into (1, 16, 64, 512), ready to
        // be multiplied by the query. The factor has to match the graph's scale constant.
        const at::Tensor scores = at::matmul(q, k[l].transpose(1, 2).transpose(2, 3)) * 0.125f;
        const at::Tensor context = at::matmul(at::softmax(scores, -1), v[l].transpose(1, 2));
        x = x + torchLinear(p, context.transpose(1, 2).reshape({1, 1, width}), n + "_o");
        x = x + torchLinear(p, at::gelu(torchLinear(p, torchNorm(p, x, n + "_ff_norm"), n + "_up")), n + "_down");
    }
    const at::Tensor out = torchNorm(p, x, "transformer_out");
    // The graph outputs the logit as well as the hidden row, so the same layer is evaluated here.
    // The number of steps comes from the plan, not from this value.
    return {out, torchLinear(p, out, "is_eos").item<float>()};
}

// The fused flow decoder: eight small residual steps from the noise.
void writeFlowDecoder(Program& p, const fs::path& folder) {
    p.constant("step", "fp32", "fp32(0x1p-3)");
    // Projected once and reused by all eight steps; only the latent changes between them.
    const std::string condition = linear(p, "transformer_out", "condition", {1, decoderWidth}, width);
    std::string x = "latent_init";
    for (int s = 0; s < decoderSteps; ++s) {
        const std::string n = "lsd" + std::to_string(s);
        // Each step sees the current latent next to the condition: 32 + 512 = 544 values.
        p.op(n + "_in", {1, latent + decoderWidth},
             "concat(axis = int32(1), interleave = bool(false), values = (" + x + ", " + condition + "))");
        const std::string a = linear(p, n + "_in", n + "_a", {1, decoderWidth}, latent + decoderWidth);
        p.op(n + "_a_act", {1, decoderWidth}, "silu(x = " + a + ")");
        const std::string b = linear(p, n + "_a_act", n + "_b", {1, decoderWidth}, decoderWidth);
        p.op(n + "_b_act", {1, decoderWidth}, "silu(x = " + b + ")");
        const std::string d = linear(p, n + "_b_act", n + "_d", {1, latent}, decoderWidth);
        p.op(n + "_scaled", {1, latent}, "mul(x = " + d + ", y = step)");
        // The last step has to carry the name latent_final, because that is the output the program
        // declares. The earlier ones are lsd0_out to lsd6_out.
        x = p.op(s + 1 == decoderSteps ? "latent_final" : n + "_out", {1, latent},
                 "add(x = " + x + ", y = " + n + "_scaled)");
    }
    p.write(folder, "flow_decoder_fused", type({1, width}) + " transformer_out, " + type({1, latent}) + " latent_init",
            "latent_final");
}

// Mirrors writeFlowDecoder, with 0.125 as the step size. Both inputs need one row and two
// dimensions, since they are joined along axis 1, so the caller reshapes the flow step's output
// first.
at::Tensor torchFlowDecoder(const Program& p, const at::Tensor& transformerOut, const at::Tensor& noise) {
    const at::Tensor condition = torchLinear(p, transformerOut, "condition");
    at::Tensor x = noise;
    for (int s = 0; s < decoderSteps; ++s) {
        const std::string n = "lsd" + std::to_string(s);
        const at::Tensor a = at::silu(torchLinear(p, at::cat({x, condition}, 1), n + "_a"));
        const at::Tensor b = at::silu(torchLinear(p, a, n + "_b"));
        x = x + torchLinear(p, b, n + "_d") * 0.125f;
    }
    return x;
}

// The Mimi decoder: one latent and the streaming state to 1920 samples.
void writeMimiDecoder(Program& p, const fs::path& folder) {
    p.constant("half", "fp32", "fp32(0x1p-1)");
    p.constant("audio_shape", "tensor<int32, [3]>", ints({1, 1, frameSamples}));
    const std::string h = linear(p, "latent", "mimi_in", {1, mimiState}, latent);
    // Halving the old state makes a frame's influence fade: after three further frames it is down
    // to 1/8.
    p.op("state_kept", {1, mimiState}, "mul(x = upsample_partial, y = half)");
    // This value is both the input of the sample layers and the state handed to the next frame, so
    // a frame's audio already includes its own latent.
    p.op("state_next_1", {1, mimiState}, "add(x = " + h + ", y = state_kept)");
    const std::string up = linear(p, "state_next_1", "mimi_up", {1, mimiHidden}, mimiState);
    p.op("mimi_act", {1, mimiHidden}, "gelu(x = " + up + ")");
    const std::string samples = linear(p, "mimi_act", "mimi_out", {1, frameSamples}, mimiHidden);
    p.op("audio", {1, 1, frameSamples}, "reshape(shape = audio_shape, x = " + samples + ")");
    p.write(folder, "mimi_decoder", type({1, latent}) + " latent, " + type({1, mimiState}) + " upsample_partial",
            "audio, state_next_1");
}

// Updates state in place through the reference, so calls must follow frame order. The new state is
// computed first because the samples are made from it.
at::Tensor torchMimi(const Program& p, const at::Tensor& latentFrame, at::Tensor& state) {
    state = torchLinear(p, latentFrame, "mimi_in") + state * 0.5f;
    return torchLinear(p, at::gelu(torchLinear(p, state, "mimi_up")), "mimi_out").reshape({1, 1, frameSamples});
}

std::vector<float> randomFloats(benchmarkprogram::Random& random, std::size_t count, float scale) {
    std::vector<float> values(count);
    for (float& value : values) value = random.next() * scale;
    return values;
}

} // namespace

int main(int argc, char** argv) {
    platform::coreml::restartWithThreadPolicy(argv);
    int repeats = 5;
    int words = 0;
    int threads = 1;
    // Options are read as pairs of name and value, so a last name without a value is ignored, as
    // is an unknown pair. atoi gives 0 for text that is not a number, and the clamp turns that
    // into 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--repeats") repeats = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--words") words = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--threads") threads = std::max(1, std::atoi(argv[i + 1]));
    }
    // One frame is a chain of small kernels: both sides run them with the
    // same intra-op thread count (one by default).
    platform::coreml::setIntraOpThreadCount(threads);
    platform::coreml::applyIntraOpThreadSetting();
    // The paragraph, or its first words.
    std::string paragraph = fullParagraph;
    if (words > 0) {
        std::size_t at = 0;
        // Each pass moves to the next space, so the n-th space ends the n-th word. For "The quick
        // brown" and two words, at goes to 3 and then 9, and the text becomes "The quick.". If the
        // text has too few spaces, the whole paragraph is kept.
        for (int w = 0; w < words && at != std::string::npos; ++w) at = paragraph.find(' ', at + 1);
        if (at != std::string::npos) paragraph = paragraph.substr(0, at) + ".";
    }

    // Everything is on disk already; the hub is never asked.
    platform::testing::ScopedEnvironment environment;
    environment.set("REGISTRY_URL", "http://127.0.0.1:9");
    // Locals are destroyed in reverse order, so the store created below goes before the directory
    // that holds its files.
    platform::testing::TemporaryDirectory root;
    const fs::path repoDir = root.path() / "Models" / "pocket-tts";
    const fs::path pack = repoDir / "v2.1" / "english_2026-10";
    fs::create_directories(pack);
    // These objects are still needed after their files are written: runTorch reads the weight
    // tensors out of them by name.
    Program conditioner(11), flow(12), decoder(13), mimi(14);
    writeConditioner(conditioner, pack);
    writeFlowStep(flow, pack);
    writeFlowDecoder(decoder, pack);
    writeMimiDecoder(mimi, pack);

    using namespace korvane::pockettts::testing;
    benchmarkprogram::Random random(3);
    const fs::path constants = pack / "constants_bin";
    writeFloats(constants / "bos_emb.bin", randomFloats(random, latent, 1.0f));
    writeFloats(constants / "text_embed_table.bin", randomFloats(random, 400 * width, 1.0f));
    writeFloats(constants / "bos_before_voice.bin", randomFloats(random, width, 1.0f));
    writeFloats(constants / "speaker_proj_weight.bin", randomFloats(random, 32768, 0.01f));
    writeFloats(repoDir / "encoder_recover_pinv.bin", randomFloats(random, 32768, 0.01f));
    // copy_file does not create folders, so this has to come after the writes into the same
    // constants folder.
    fs::copy_file(sentencePieceModel(), constants / "tokenizer.model");
    // Every layer starts at the same position, which the flow step depends on, as it places all
    // rows by layer 0's position.
    std::vector<std::int64_t> offsets(layers, voicePositions);
    writeBytes(constants / "alba.safetensors", voiceSnapshotFile(layers, voicePositions, offsets));

    auto store = std::make_shared<korvane::PocketTtsModelStore>(
        korvane::PocketTtsLanguage::english, root.path(), korvane::PocketTtsPrecision::fp16,
        korvane::PocketTtsModelPlacement::ane, korvane::PocketTtsComputeUnits::defaultUnits());
    // Loading happens here, before any clock starts, so the timed runs measure synthesis alone.
    store->loadIfNeeded();
    const korvane::PocketTtsVoiceData voice = store->voiceData("alba");
    const auto bundle = store->constants();

    // The chunks and frame counts the synthesis will meet, for the libtorch run.
    const std::int64_t maxTokens = Synth::effectiveMaxTokensPerChunk(chunkTokens, voicePositions, cacheLength);
    // The limits and voice length have to agree with what the synthesis uses for itself, or the
    // plans would describe other chunks. The frame count check in runSynthesis shows when they
    // drift apart.
    const auto chunks = Synth::chunkTextWithMetadata(paragraph, *bundle->tokenizer, maxTokens, std::min<std::int64_t>(maxTokens, 50),
                                                     voicePositions, korvane::PocketTtsLanguage::english, cacheLength);
    // The work for one chunk in the libtorch run: its embedded token rows and the number of flow
    // steps to take.
    struct Plan {
        std::vector<std::vector<float>> rows;
        std::int64_t frames;
    };
    std::vector<Plan> plans;
    std::int64_t totalFrames = 0;
    for (const auto& chunk : chunks) {
        const auto normalized = Synth::normalizeText(chunk.text, chunk.isMidSentence, korvane::PocketTtsLanguage::english);
        auto rows = Synth::embedTokens(bundle->tokenizer->encode(normalized.text), *bundle);
        const std::int64_t position = voicePositions + static_cast<std::int64_t>(rows.size());
        // Voice and text rows already occupy the cache, and each frame needs one more row. With 60
        // voice rows and 20 text rows, 512 - 80 = 432 frames fit, and the estimate applies if it
        // is lower.
        const std::int64_t frames = std::min(cacheLength - position, Synth::estimateMaxFrames(normalized.text));
        // The rows are moved away here, so their count had to be read before this point.
        plans.push_back({std::move(rows), frames});
        totalFrames += frames;
    }
    // At 24,000 samples per second a frame of 1920 samples lasts 0.08 s, so 100 frames make 8 s of
    // audio.
    const double audioSeconds = static_cast<double>(totalFrames * frameSamples) / 24000.0;

    // Times one full synthesis, from creating the stream to draining it. The 0.7 and the 1 match
    // the noise scale and generator seed used in runTorch.
    auto runSynthesis = [&] {
        const auto start = Clock::now();
        auto stream = Synth::synthesizeStreaming({store}, paragraph, voice, 0.7f, 1, chunkTokens,
                                                 korvane::PocketTtsLanguage::english);
        std::int64_t frames = 0;
        try {
            while (stream.next()) ++frames;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "synthesis failed: %s\n", error.what());
            std::exit(1);
        }
        // A mismatch is only reported and the run still counts. Both factors are divided by the
        // planned audio length, so they compare like with like only when this message does not
        // appear.
        if (frames != totalFrames)
            std::fprintf(stderr, "expected %lld frames, got %lld\n", static_cast<long long>(totalFrames),
                         static_cast<long long>(frames));
        return seconds(start);
    };
    auto runTorch = [&] {
        // Turns off gradient tracking for the whole run, so libtorch does not spend time recording
        // operations.
        c10::InferenceMode inference;
        const auto start = Clock::now();
        korvane::SeededRNG rng(1);
        // The decoder state is created once per run and carried from chunk to chunk, unlike the
        // caches, which start afresh for each chunk. With the generator also created anew, every
        // run does the same work.
        at::Tensor state = at::zeros({1, mimiState});
        // from_blob only borrows the memory, so the clone gives the tensor storage of its own. The
        // const_cast is needed because from_blob takes a non-const pointer; the data is only read.
        const at::Tensor bos = at::from_blob(const_cast<float*>(bundle->bosEmbedding.data()), {1, 1, latent}).clone();
        for (const Plan& plan : plans) {
            std::vector<at::Tensor> k(layers), v(layers);
            for (std::int64_t l = 0; l < layers; ++l) {
                k[l] = at::zeros({1, cacheLength, heads, headWidth});
                v[l] = at::zeros({1, cacheLength, heads, headWidth});
                const auto& cache = voice.cacheSnapshot->layers[static_cast<std::size_t>(l)].cache;
                k[l].narrow(1, 0, voicePositions).copy_(at::from_blob(const_cast<float*>(cache.data()), {1, voicePositions, heads, headWidth}));
                // The snapshot holds all keys first and then all values, so the values begin 60 *
                // 1024 = 61,440 floats in.
                v[l].narrow(1, 0, voicePositions)
                    .copy_(at::from_blob(const_cast<float*>(cache.data()) + voicePositions * width,
                                         {1, voicePositions, heads, headWidth}));
            }
            // Unused rows stay zero but are still projected: a chunk of 20 rows pays for all 256,
            // as in the graph's fixed-size input.
            at::Tensor conditioning = at::zeros({1, block, width});
            for (std::size_t r = 0; r < plan.rows.size(); ++r)
                conditioning[0][static_cast<std::int64_t>(r)].copy_(at::from_blob(const_cast<float*>(plan.rows[r].data()), {width}));
            torchConditioner(conditioner, conditioning, k, v);
            std::int64_t position = voicePositions + static_cast<std::int64_t>(plan.rows.size());
            at::Tensor sequence = bos;
            for (std::int64_t f = 0; f < plan.frames; ++f) {
                // The step writes its row at the current position and the increment prepares the
                // next one. The cap on plan.frames keeps the last row inside the cache.
                const auto step = torchFlowStep(flow, sequence, k, v, position++);
                const auto noise = Synth::frameNoise(rng, 0.7f);
                const at::Tensor latentFrame = torchFlowDecoder(
                    decoder, step.transformerOut.reshape({1, width}),
                    at::from_blob(const_cast<float*>(noise.data()), {1, latent}).clone());
                const at::Tensor audio = torchMimi(mimi, latentFrame, state);
                std::vector<float> samples(audio.data_ptr<float>(), audio.data_ptr<float>() + frameSamples);
                // The finished latent is the next step's input, so frames cannot be computed out
                // of order or in parallel.
                sequence = latentFrame.reshape({1, 1, latent});
            }
        }
        return seconds(start);
    };

    // These first runs stay out of the statistics. C++ does not fix the order in which the two
    // calls are evaluated, but each result still reaches its own place in the text.
    std::printf("warm-up: synthesis %.2f s, libtorch %.2f s for %lld frames\n", runSynthesis(), runTorch(),
                static_cast<long long>(totalFrames));
    std::fflush(stdout);
    std::vector<double> synthesis, torch;
    for (int r = 0; r < repeats; ++r) {
        // Run time over audio time: 0.8 s for 8 s of audio gives 0.1, so lower is faster. Taking
        // turns lets slow drifts of the machine affect both sides alike.
        synthesis.push_back(runSynthesis() / audioSeconds);
        torch.push_back(runTorch() / audioSeconds);
    }
    const Spread s = spreadOf(synthesis);
    const Spread t = spreadOf(torch);
    // The thread count printed is the one libtorch reports, not the option's value, so it shows
    // the setting in effect.
    std::printf("PocketTTS streaming synthesis: %zu chunks, %lld frames, %.2f s of audio, %d runs each (alternating), "
                "%d intra-op thread(s)\n",
                chunks.size(), static_cast<long long>(totalFrames), audioSeconds, repeats, at::get_num_threads());
    std::printf("  streaming synthesis  real-time factor median %.4f (min %.4f, max %.4f)\n", s.median, s.low, s.high);
    std::printf("  libtorch graphs      real-time factor median %.4f (min %.4f, max %.4f)\n", t.median, t.low, t.high);
    // Both medians share the same audio length, so it cancels out and this is the plain ratio of
    // run times. The goal is only printed; the exit code is 0 whether or not it is met.
    std::printf("  ratio of medians     %.2fx (goal <= 1.10x)\n", s.median / t.median);
    return 0;
}
