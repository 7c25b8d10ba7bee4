// Speed of small-pack PocketTTS streaming synthesis of a paragraph at a
// small pack's real sizes, with random weights: a six-layer transformer 512
// wide (eight heads of 64, a 2048-wide feed-forward) whose key/value cache
// of 512 positions lives in the stateful bundle's half-precision state and
// is read, extended by one row and written back every step; prefill windows
// of 128 rows; a four-step flow head of width 256; and a Mimi decoder that
// attends over a ring of 250 phase slots, mixes a two-frame convolution
// context and turns each latent into 1920 samples. The fused path runs it
// inside "generate_decode" with the ring in the state; the separate path
// runs "generate" and then "mimi_decoder", with the ring passed in and out
// like the convolution state. The end-of-speech logit climbs with the cache
// position, so every chunk ends its speech near the same position; the same
// graphs run the same steps of every chunk directly in libtorch in this
// process for comparison.
//
// Prints, for each path, the median real-time factor (run time / audio
// time) of both with their spread over the runs (all four alternate), the
// ratio of the medians (the synthesis aims at no more than 1.1x the
// libtorch time) and the load average before and after.
//
//   korvane_pocket_tts_small_benchmark [--repeats N] [--threads N]

#include "BenchmarkProgram.h"
#include "BusyProcesses.h"
#include "Korvane/TTS/PocketTTS/PocketTtsSynthesizer.h"
#include "Korvane/TTS/PocketTTS/testing/MilProgramText.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallManager.h"
#include "Korvane/TTS/PocketTTSSmall/testing/PocketTtsSmallTestPack.h"
#include "PocketTtsParagraph.h"
#include "Spread.h"
#include "RunOptions.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using benchmarkprogram::ints;
using benchmarkprogram::type;
using bench::spreadOf;
using Clock = std::chrono::steady_clock;
using bench::seconds;
using Synth = korvane::PocketTtsSynthesizer;
using Precision = korvane::PocketTtsSmallMimiPrecision;

constexpr std::int64_t layers = 6;
constexpr std::int64_t width = 512;
constexpr std::int64_t heads = 8;
// The attention scale is written out as a literal 1/8 in transformerStep and again in torchStep.
// It is 1 / sqrt(64), so a new head width needs both literals changed. `heads` times this must
// also stay equal to `width`, because the context of all heads is reshaped to one row of that
// width.
constexpr std::int64_t headWidth = 64;
constexpr std::int64_t feedForward = 2048;
constexpr std::int64_t cacheLength = 512;
// A prefill run writes this many rows however few tokens it carries, and the rest of the window is
// padding. It must not exceed `cacheLength`, since the last allowed start is their difference, 512
// - 128 = 384.
constexpr std::int64_t window = 128;
constexpr std::int64_t latent = 32;
constexpr std::int64_t flowWidth = 256;
// Each flow step adds a quarter of its predicted direction to the latent. That quarter is 1 / 4, a
// literal in both the bundle's graph and the libtorch one, so it has to follow this count.
constexpr int flowSteps = 4;
constexpr std::int64_t frameSamples = 1920;
constexpr std::int64_t phases = 250;
constexpr std::int64_t mimiWidth = 512;
constexpr std::int64_t mimiHidden = 1024;
// Past frames the convolution sees besides the current one: two kept columns plus the new one make
// a window of 3, flattened to 512 * 3 = 1536 inputs.
constexpr std::int64_t convTaps = 2;
constexpr std::int64_t vocabulary = 400;
// Cache rows the voice fills before any text. Prefill starts at position 40, which leaves 512 - 40
// = 472 rows for a chunk's tokens and generated frames together.
constexpr std::int64_t voicePositions = 40;
// The end-of-speech logit passes its threshold about 12 positions past this.
constexpr std::int64_t eosPosition = 120;
constexpr float temperature = 0.7f;
constexpr std::uint64_t seed = 1;
// About 1e-5 as a hexadecimal float literal; torchNorm passes 1e-5 so that both sides normalise
// alike.
constexpr const char* epsilon = "fp32(0x1.4f8b58p-17)";

const std::string& paragraph = bench::pocketTtsParagraph;


std::string shapeOf(const std::vector<std::int64_t>& shape, const std::string& element = "fp32") {
    return type(shape, element);
}

// The weights of every function, shared by name: a weight that two functions
// use is one tensor, declared in each function's body.
struct Weights {
    // The fixed seed gives the same weights in every process, provided the functions ask for them
    // in the same order: each new tensor takes the next values of this one sequence.
    benchmarkprogram::Random generator{5};
    std::map<std::string, at::Tensor> tensors;

    // Returns the stored tensor when the name is already known and ignores `shape` and `scale`
    // then, so two functions that share a name must ask for the same shape. The returned reference
    // stays valid as more weights are added, because std::map does not move its elements.
    const at::Tensor& random(const std::string& name, const std::vector<std::int64_t>& shape, float scale) {
        auto found = tensors.find(name);
        if (found != tensors.end()) return found->second;
        at::Tensor values = at::empty(shape, at::kFloat);
        float* data = values.data_ptr<float>();
        for (std::int64_t i = 0; i < values.numel(); ++i) data[i] = generator.next() * scale;
        return tensors.emplace(name, values).first->second;
    }
    // Keeps the first tensor stored under a name; a later call with other values does not replace
    // it. The values are made contiguous because writeBundle copies them out as one flat block.
    const at::Tensor& fixed(const std::string& name, const at::Tensor& values) {
        return tensors.emplace(name, values.contiguous().to(at::kFloat)).first->second;
    }
    // Throws std::out_of_range for an unknown name, so the libtorch graphs can run only after
    // writePack has created the weights by writing the bundles' functions.
    const at::Tensor& operator[](const std::string& name) const { return tensors.at(name); }
};

// One function of a bundle, written line by line.
class Function {
public:
    // Holds a reference to the shared weights, which must outlive the function. Lines are appended
    // to the body in call order, so a value has to be emitted before a line that uses it.
    Function(Weights& weights, std::string name) : weights_(weights), name_(std::move(name)) {}

    // Emits the constant once per body, however often it is asked for, and records the name so
    // that writeBundle knows which tensors to store. The name in double braces is the same key
    // under which writeBundle adds the tensor's bytes.
    std::string declare(const std::string& name, const at::Tensor& tensor) {
        if (used_.insert(name).second) {
            const std::vector<std::int64_t> shape(tensor.sizes().begin(), tensor.sizes().end());
            line(shapeOf(shape) + " " + name + " = const()[name = string(\"" + name + "\"), val = {{" + name + "}}];");
        }
        return name;
    }
    // Returns the result's name so that calls can be chained as operands. Nothing here checks for
    // repeats, so the caller has to choose a name not yet used in this body; the layer and step
    // prefixes serve that.
    std::string op(const std::string& name, const std::vector<std::int64_t>& shape, const std::string& call,
                   const std::string& element = "fp32") {
        line(shapeOf(shape, element) + " " + name + " = " + call + "[name = string(\"" + name + "\")];");
        return name;
    }
    void constant(const std::string& name, const std::string& valueType, const std::string& value) {
        line(valueType + " " + name + " = const()[name = string(\"" + name + "\"), val = " + value + "];");
    }
    void statement(const std::string& call, const std::string& name) {
        line(call + "[name = string(\"" + name + "\")];");
    }
    void line(const std::string& text) { body_ += "            " + text + "\n"; }
    // Takes the output width from the last dimension of `shape` and declares a weight of {out,
    // in}, the layout at::linear expects too. Weights are scaled by 1 / sqrt(in), about 0.044 for
    // 512 inputs, which keeps the size of the outputs from growing with the input width. A
    // non-zero `bias` fills the whole bias vector with that value; zero means small random biases,
    // not none.
    std::string linear(const std::string& x, const std::string& name, const std::vector<std::int64_t>& shape,
                       std::int64_t in, float bias = 0, float biasScale = 0.02f) {
        const std::int64_t out = shape.back();
        declare(name + "_w", weights_.random(name + "_w", {out, in}, 1.0f / std::sqrt(static_cast<float>(in))));
        if (bias != 0) declare(name + "_b", weights_.fixed(name + "_b", at::full({out}, bias)));
        else declare(name + "_b", weights_.random(name + "_b", {out}, biasScale));
        return op(name, shape, "linear(bias = " + name + "_b, weight = " + name + "_w, x = " + x + ")");
    }
    // Gamma is all ones and beta all zeros, so the result is the plainly normalised input while
    // the operation still reads both weights as in a trained model.
    std::string norm(const std::string& x, const std::string& name, const std::vector<std::int64_t>& shape) {
        declare(name + "_gamma", weights_.fixed(name + "_gamma", at::ones({shape.back()})));
        declare(name + "_beta", weights_.fixed(name + "_beta", at::zeros({shape.back()})));
        return op(name, shape,
                  "layer_norm(axes = " + ints({-1}) + ", beta = " + name + "_beta, epsilon = " + epsilon +
                      ", gamma = " + name + "_gamma, x = " + x + ")");
    }
    // Closes the body as it stands now, so call it after the last line has been added. `inputs` is
    // pasted in as given: cacheStates ends with a separator and needs another input after it,
    // while mimiInputs does not.
    std::string text(const std::string& inputs, const std::string& outputs) const {
        return "    func " + name_ + "<ios18>(" + inputs + ") {\n" + body_ + "        } -> (" + outputs + ");\n";
    }
    const std::set<std::string>& used() const { return used_; }

private:
    Weights& weights_;
    std::string name_;
    std::string body_;
    std::set<std::string> used_;
};

// Joins the texts into one program and stores the union of the weights they declare, so a tensor
// used by two functions of the bundle is added once. Each pair holds the function, for its weight
// names, and its finished text. The byte copy reads numel() floats in a row and therefore relies
// on contiguous fp32 tensors.
void writeBundle(const Weights& weights, const std::vector<std::pair<const Function*, std::string>>& functions,
                 const fs::path& folder, const std::string& name, const std::optional<std::string>& defaultFunction) {
    std::string program = "program(1.3)\n{\n";
    std::set<std::string> used;
    for (const auto& [function, text] : functions) {
        program += text;
        used.insert(function->used().begin(), function->used().end());
    }
    program += "}\n";
    platform::coreml::testing::TestBundleWriter writer(program);
    if (defaultFunction) writer.setDefaultFunctionName(*defaultFunction);
    for (const std::string& weight : used) {
        const at::Tensor& tensor = weights[weight];
        std::vector<std::byte> bytes(static_cast<std::size_t>(tensor.numel()) * sizeof(float));
        std::memcpy(bytes.data(), tensor.data_ptr<float>(), bytes.size());
        writer.addEncodedWeight(weight, platform::coreml::testing::WeightDataType::fp32,
                                std::vector<std::int64_t>(tensor.sizes().begin(), tensor.sizes().end()), bytes);
    }
    writer.write(folder, name);
}

// One key and one value state per layer. Each holds 512 * 8 * 64 half-precision numbers, 512 KiB,
// so six layers carry 6 MiB of state that is read and written back on every step.
std::string cacheStates() {
    std::string inputs;
    const std::string cache = "state<" + shapeOf({1, cacheLength, heads, headWidth}, "fp16") + ">";
    for (std::int64_t l = 0; l < layers; ++l)
        inputs += cache + " k_cache" + std::to_string(l) + ", " + cache + " v_cache" + std::to_string(l) + ", ";
    return inputs;
}

// Declares names that updateCache, rowRange and mimiDecoder refer to by text. It has to run first
// in each body, and once, since `constant` does not skip repeats.
void commonConstants(Function& f) {
    f.constant("to16", "string", "string(\"fp16\")");
    f.constant("to32", "string", "string(\"fp32\")");
    f.constant("to_int", "string", "string(\"int32\")");
    f.constant("zero_one", "tensor<int32, [1]>", ints({0}));
    f.constant("one_one", "tensor<int32, [1]>", ints({1}));
    f.constant("zero_two", "tensor<int32, [2]>", ints({0, 0}));
    f.constant("head_dims", "tensor<int32, [2]>", ints({heads, headWidth}));
}

// Rows [start, start + rows) of one layer's cache replaced by `update`
// (fp32 [1, rows, heads, headWidth]) in the state, as the stateful model
// does it: read, update, write back; returns the updated cache in fp32.
std::string updateCache(Function& f, const std::string& cache, const std::string& update, std::int64_t rows,
                        const std::string& prefix) {
    // The update is rounded to half precision before it goes in, and the result is cast back from
    // what is stored, so attention sees the rounded values. The slice bounds are the body's
    // "row_begin" and "row_end", so rowRange must have been emitted before this.
    f.op(prefix + "_update16", {1, rows, heads, headWidth}, "cast(dtype = to16, x = " + update + ")", "fp16");
    f.op(prefix + "_old", {1, cacheLength, heads, headWidth}, "read_state(input = " + cache + ")", "fp16");
    f.op(prefix + "_new", {1, cacheLength, heads, headWidth},
         "slice_update(begin = row_begin, end = row_end, update = " + prefix + "_update16, x = " + prefix + "_old)",
         "fp16");
    f.statement("write_state(data = " + prefix + "_new, input = " + cache + ")", prefix + "_write");
    // Gives the whole cache of 512 rows, not just the new ones, because the attention multiplies
    // against all of it.
    return f.op(prefix + "_32", {1, cacheLength, heads, headWidth}, "cast(dtype = to32, x = " + prefix + "_new)");
}

// "row_begin" and "row_end" of the rows [start, start + rows).
void rowRange(Function& f, const std::string& start, std::int64_t rows) {
    // For a start of 40 and one row, "row_begin" is (0, 40, 0, 0) and "row_end" is (1, 41, 8, 64);
    // for a window of 128 rows the end is (1, 168, 8, 64). The names are fixed, so a body can hold
    // one range, which the caches of all its layers share.
    f.constant("rows_count", "tensor<int32, [1]>", ints({rows}));
    f.op("row_stop", {1}, "add(x = " + start + ", y = rows_count)", "int32");
    f.op("row_begin", {4}, "concat(axis = int32(0), interleave = bool(false), values = (zero_one, " + start + ", zero_two))",
         "int32");
    f.op("row_end", {4}, "concat(axis = int32(0), interleave = bool(false), values = (one_one, row_stop, head_dims))",
         "int32");
}

// The transformer step and the flow head: "latent_final" and "is_eos" from
// "sequence", "latent_init" and "position", the caches in the state.
void transformerStep(Function& f) {
    // Emits nothing that depends on the bundle's other functions, so "generate" and
    // "generate_decode" both call this and get identical steps. The weight names are the same in
    // both, which makes them share tensors.
    commonConstants(f);
    f.constant("scale", "fp32", "fp32(0x1p-3)");
    f.constant("flow_step", "fp32", "fp32(0x1p-2)");
    f.constant("row_heads", "tensor<int32, [4]>", ints({1, 1, heads, headWidth}));
    f.constant("row_width", "tensor<int32, [3]>", ints({1, 1, width}));
    f.constant("flat_width", "tensor<int32, [2]>", ints({1, width}));
    f.constant("head_first", "tensor<int32, [4]>", ints({0, 2, 1, 3}));
    // The position arrives as a float input, while slice bounds must be integers; the float form
    // is used again further down for the end-of-speech ramp.
    f.op("row_index", {1}, "cast(dtype = to_int, x = position)", "int32");
    rowRange(f, "row_index", 1);
    std::string x = f.linear("sequence", "input", {1, 1, width}, latent);
    for (std::int64_t l = 0; l < layers; ++l) {
        const std::string i = std::to_string(l);
        const std::string n = "layer" + i;
        const std::string h = f.norm(x, n + "_attention_norm", {1, 1, width});
        const std::string q = f.linear(h, n + "_q", {1, 1, width}, width);
        std::map<std::string, std::string> caches;
        // Keys and values take the same route: project, split into heads, write the row into the
        // cache, then turn the whole cache to {1, 8, 512, 64}. The cache is updated before the
        // scores are taken, so the step also attends to its own row.
        for (const char* part : {"k", "v"}) {
            const std::string projected = f.linear(h, n + "_" + part, {1, 1, width}, width);
            f.op(n + "_" + part + "_row", {1, 1, heads, headWidth}, "reshape(shape = row_heads, x = " + projected + ")");
            const std::string cache = updateCache(f, std::string(part) + "_cache" + i, n + "_" + part + "_row", 1,
                                                  n + "_" + part + "_cache");
            caches[part] = f.op(n + "_" + part + "_heads", {1, heads, cacheLength, headWidth},
                                "transpose(perm = head_first, x = " + cache + ")");
        }
        f.op(n + "_q_row", {1, 1, heads, headWidth}, "reshape(shape = row_heads, x = " + q + ")");
        f.op(n + "_q_heads", {1, heads, 1, headWidth}, "transpose(perm = head_first, x = " + n + "_q_row)");
        // One query row per head against all 512 cache rows. There is no mask, so the work of a
        // step does not depend on how full the cache is.
        f.op(n + "_scores", {1, heads, 1, cacheLength},
             "matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + n + "_q_heads, y = " + caches["k"] + ")");
        f.op(n + "_scaled", {1, heads, 1, cacheLength}, "mul(x = " + n + "_scores, y = scale)");
        f.op(n + "_weights", {1, heads, 1, cacheLength}, "softmax(axis = int32(-1), x = " + n + "_scaled)");
        f.op(n + "_context", {1, heads, 1, headWidth},
             "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + n + "_weights, y = " + caches["v"] + ")");
        f.op(n + "_context_rows", {1, 1, heads, headWidth}, "transpose(perm = head_first, x = " + n + "_context)");
        f.op(n + "_context_flat", {1, 1, width}, "reshape(shape = row_width, x = " + n + "_context_rows)");
        const std::string o = f.linear(n + "_context_flat", n + "_o", {1, 1, width}, width);
        // Adds the attention output to the value from before the norm; the feed-forward part below
        // does the same with its own norm.
        x = f.op(n + "_attended", {1, 1, width}, "add(x = " + x + ", y = " + o + ")");
        const std::string h2 = f.norm(x, n + "_ff_norm", {1, 1, width});
        const std::string up = f.linear(h2, n + "_up", {1, 1, feedForward}, width);
        f.op(n + "_gelu", {1, 1, feedForward}, "gelu(x = " + up + ")");
        const std::string down = f.linear(n + "_gelu", n + "_down", {1, 1, width}, feedForward);
        x = f.op(n + "_out", {1, 1, width}, "add(x = " + x + ", y = " + down + ")");
    }
    f.norm(x, "transformer_out", {1, 1, width});
    // The logit climbs with the position, so every chunk ends its speech a
    // little past the same cache position, as a real model ends each chunk.
    f.linear("transformer_out", "eos_linear", {1, 1, 1}, width, -10.0f);
    f.constant("eos_start", "fp32", korvane::pockettts::testing::fp32Value(static_cast<double>(eosPosition)));
    f.constant("eos_slope", "fp32", "fp32(0x1p-1)");
    f.op("eos_distance", {1}, "sub(x = position, y = eos_start)");
    f.op("eos_ramp", {1}, "mul(x = eos_distance, y = eos_slope)");
    // With the bias of -10 and a slope of 0.5, the logit is about -10 at position 120 and about
    // -10 + 0.5 * 12 = -4 at position 132, where it meets the threshold main writes into the pack.
    // The random weights shift this a little from step to step.
    f.op("is_eos", {1, 1, 1}, "add(x = eos_linear, y = eos_ramp)");
    f.op("transformer_flat", {1, width}, "reshape(shape = flat_width, x = transformer_out)");
    const std::string condition = f.linear("transformer_flat", "flow_condition", {1, flowWidth}, width);
    std::string z = "latent_init";
    // Each step joins the current latent to the condition, 32 + 256 = 288 inputs, and has its own
    // weights. The condition is computed once before the loop.
    for (int s = 0; s < flowSteps; ++s) {
        const std::string n = "flow" + std::to_string(s);
        f.op(n + "_in", {1, latent + flowWidth},
             "concat(axis = int32(1), interleave = bool(false), values = (" + z + ", " + condition + "))");
        const std::string a = f.linear(n + "_in", n + "_a", {1, flowWidth}, latent + flowWidth);
        f.op(n + "_a_act", {1, flowWidth}, "silu(x = " + a + ")");
        const std::string b = f.linear(n + "_a_act", n + "_b", {1, flowWidth}, flowWidth);
        f.op(n + "_b_act", {1, flowWidth}, "silu(x = " + b + ")");
        const std::string d = f.linear(n + "_b_act", n + "_d", {1, latent}, flowWidth);
        f.op(n + "_scaled", {1, latent}, "mul(x = " + d + ", y = flow_step)");
        // The last step takes the name "latent_final" because the function's output list and, in
        // the fused function, mimiDecoder look for it; the earlier ones are named after their
        // step.
        z = f.op(s + 1 == flowSteps ? "latent_final" : n + "_out", {1, latent}, "add(x = " + z + ", y = " + n + "_scaled)");
    }
}

// The Mimi decoder from `latentName` and "phase": with `ringState` the ring
// lives in that state, else it comes in as "attn_ring" and goes out as
// "attn_ring_out"; "conv_a" comes in and goes out as "conv_a_out".
void mimiDecoder(Function& f, const std::string& latentName, const std::optional<std::string>& ringState) {
    f.constant("mimi_scale", "fp32", "fp32(0x1.6a09e6p-5)");  // 1 / sqrt(512)
    f.constant("one_value", "fp32", "fp32(0x1p+0)");
    f.constant("column_shape", "tensor<int32, [3]>", ints({1, phases, 1}));
    f.constant("mimi_row", "tensor<int32, [3]>", ints({1, 1, mimiWidth}));
    f.constant("mimi_flat", "tensor<int32, [2]>", ints({1, mimiWidth}));
    f.constant("window_column", "tensor<int32, [3]>", ints({1, mimiWidth, 1}));
    f.constant("window_flat", "tensor<int32, [2]>", ints({1, mimiWidth * (convTaps + 1)}));
    f.constant("keep_begin", "tensor<int32, [3]>", ints({0, 0, 1}));
    f.constant("keep_size", "tensor<int32, [3]>", ints({1, mimiWidth, convTaps}));
    f.constant("audio_shape", "tensor<int32, [3]>", ints({1, 1, frameSamples}));
    const std::string h = f.linear(latentName, "mimi_in", {1, mimiWidth}, latent);
    // The phase holds a single 1 among 250 zeros, so this product picks out one column of the
    // weight and acts as an embedding of the slot.
    const std::string pe = f.linear("phase", "mimi_phase", {1, mimiWidth}, phases);
    f.op("mimi_h1", {1, mimiWidth}, "add(x = " + h + ", y = " + pe + ")");
    std::string ring = "attn_ring";
    if (ringState) {
        f.op("ring_old16", {1, phases, mimiWidth}, "read_state(input = " + *ringState + ")", "fp16");
        ring = f.op("ring_old", {1, phases, mimiWidth}, "cast(dtype = to32, x = ring_old16)");
    }
    f.op("phase_column", {1, phases, 1}, "reshape(shape = column_shape, x = phase)");
    f.op("phase_keep", {1, phases, 1}, "sub(x = one_value, y = phase_column)");
    // Replaces one row of the ring without indexing. If the phase is 1 at slot 3, row 3 is
    // multiplied by 0 and receives the new row, while every other row is multiplied by 1 and
    // receives zeros. The cost is that of touching all 250 rows on each frame.
    f.op("ring_kept", {1, phases, mimiWidth}, "mul(x = " + ring + ", y = phase_keep)");
    f.op("mimi_h1_row", {1, 1, mimiWidth}, "reshape(shape = mimi_row, x = mimi_h1)");
    f.op("ring_placed", {1, phases, mimiWidth}, "mul(x = phase_column, y = mimi_h1_row)");
    // Without a state the updated ring has to carry the output's name, as the caller passes it
    // back in for the next frame.
    const std::string ringNew = ringState ? "ring_new" : "attn_ring_out";
    f.op(ringNew, {1, phases, mimiWidth}, "add(x = ring_kept, y = ring_placed)");
    if (ringState) {
        // Only the stored copy is rounded to half precision; the attention below reads the fp32
        // ring. The key/value caches differ in this, as their attention reads the rounded values,
        // and torchMimi follows the same split.
        f.op("ring_new16", {1, phases, mimiWidth}, "cast(dtype = to16, x = ring_new)", "fp16");
        f.statement("write_state(data = ring_new16, input = " + *ringState + ")", "ring_write");
    }
    // The query is the row just placed in the ring, so the frame attends to itself as well as to
    // the earlier slots.
    f.op("mimi_scores", {1, 1, phases},
         "matmul(transpose_x = bool(false), transpose_y = bool(true), x = mimi_h1_row, y = " + ringNew + ")");
    f.op("mimi_scaled", {1, 1, phases}, "mul(x = mimi_scores, y = mimi_scale)");
    f.op("mimi_weights", {1, 1, phases}, "softmax(axis = int32(-1), x = mimi_scaled)");
    f.op("mimi_context", {1, 1, mimiWidth},
         "matmul(transpose_x = bool(false), transpose_y = bool(false), x = mimi_weights, y = " + ringNew + ")");
    f.op("mimi_context_flat", {1, mimiWidth}, "reshape(shape = mimi_flat, x = mimi_context)");
    f.op("mimi_h2", {1, mimiWidth}, "add(x = mimi_h1, y = mimi_context_flat)");
    f.op("mimi_h2_column", {1, mimiWidth, 1}, "reshape(shape = window_column, x = mimi_h2)");
    // The window holds the two kept columns, oldest first, and then the new one. Keeping columns 1
    // and 2 for the next frame drops the oldest: from frames t-2, t-1, t it passes on t-1, t.
    f.op("conv_window", {1, mimiWidth, convTaps + 1},
         "concat(axis = int32(2), interleave = bool(false), values = (conv_a, mimi_h2_column))");
    f.op("conv_a_out", {1, mimiWidth, convTaps}, "slice_by_size(begin = keep_begin, size = keep_size, x = conv_window)");
    f.op("conv_flat", {1, mimiWidth * (convTaps + 1)}, "reshape(shape = window_flat, x = conv_window)");
    // A linear layer over the flattened window does the work of a convolution three frames wide at
    // a single output position.
    const std::string conv = f.linear("conv_flat", "mimi_conv", {1, mimiWidth}, mimiWidth * (convTaps + 1));
    f.op("mimi_act", {1, mimiWidth}, "gelu(x = " + conv + ")");
    const std::string up = f.linear("mimi_act", "mimi_up", {1, mimiHidden}, mimiWidth);
    f.op("mimi_up_act", {1, mimiHidden}, "gelu(x = " + up + ")");
    const std::string samples = f.linear("mimi_up_act", "mimi_out", {1, frameSamples}, mimiHidden);
    f.op("audio", {1, 1, frameSamples}, "reshape(shape = audio_shape, x = " + samples + ")");
}

// Order and names must match what the decoder's body reads. The ring is an input for the separate
// decoder alone; the fused function declares it as a state instead.
std::string mimiInputs(bool withRing) {
    return shapeOf({1, phases}) + " phase, " + shapeOf({1, mimiWidth, convTaps}) + " conv_a" +
           (withRing ? ", " + shapeOf({1, phases, mimiWidth}) + " attn_ring" : "");
}

void writePack(Weights& weights, const fs::path& pack) {
    Function prefill(weights, "prefill");
    commonConstants(prefill);
    prefill.constant("window_heads", "tensor<int32, [4]>", ints({1, window, heads, headWidth}));
    // The start is held at 512 - 128 = 384 so that the end of the slice stays inside the cache: a
    // position of 400 would otherwise ask for rows up to 528.
    prefill.constant("last_start", "tensor<int32, [1]>", ints({cacheLength - window}));
    prefill.op("row_index", {1}, "cast(dtype = to_int, x = position)", "int32");
    // A window past the cache's end is written at its last rows: the
    // engine never prefills past the cache, so only the cost matters here.
    prefill.op("row_start", {1}, "minimum(x = row_index, y = last_start)", "int32");
    rowRange(prefill, "row_start", window);
    // Prefill projects the conditioning straight into keys and values for each layer, with no
    // attention or feed-forward work between layers. torchPrefill does the same, so the comparison
    // stays like for like.
    for (std::int64_t l = 0; l < layers; ++l) {
        const std::string i = std::to_string(l);
        for (const char* part : {"k", "v"}) {
            const std::string name = std::string("prefill_") + part + i;
            prefill.linear("conditioning", name, {1, window, width}, width);
            prefill.op(name + "_heads", {1, window, heads, headWidth}, "reshape(shape = window_heads, x = " + name + ")");
            updateCache(prefill, std::string(part) + "_cache" + i, name + "_heads", window, name + "_cache");
        }
    }
    // Advances by the valid rows, not by the window. With 30 tokens at position 40, rows 40 to 167
    // are written but the new position is 70, so the steps that follow overwrite the padded rows
    // one at a time.
    prefill.op("new_position", {1}, "add(x = position, y = valid_len)");
    const std::string stepInputs = shapeOf({1, 1, latent}) + " sequence, " + shapeOf({1, latent}) + " latent_init, " +
                                   shapeOf({1}) + " position";
    Function generate(weights, "generate");
    transformerStep(generate);
    Function fused(weights, "generate_decode");
    transformerStep(fused);
    // Must follow transformerStep, which defines "latent_final" and the cast constants in this
    // body. "mimi_ring" is the state name declared for the function below and listed in the pack's
    // settings in main.
    mimiDecoder(fused, "latent_final", "mimi_ring");
    const std::string ring = "state<" + shapeOf({1, phases, mimiWidth}, "fp16") + "> mimi_ring, ";
    writeBundle(weights,
                {{&prefill, prefill.text(cacheStates() + shapeOf({1, window, width}) + " conditioning, " +
                                             shapeOf({1}) + " valid_len, " + shapeOf({1}) + " position",
                                         "new_position")},
                 {&generate, generate.text(cacheStates() + stepInputs, "latent_final, is_eos")},
                 {&fused, fused.text(cacheStates() + ring + stepInputs + ", " + mimiInputs(false),
                                     "latent_final, is_eos, audio, conv_a_out")}},
                pack, "pocket_state", "generate_decode");

    // The separate decoder draws its weights by the same names as the fused function, so both
    // paths compute with equal numbers; its ring travels as an fp32 input and output.
    Function decoder(weights, "main");
    commonConstants(decoder);
    mimiDecoder(decoder, "latent", std::nullopt);
    writeBundle(weights,
                {{&decoder, decoder.text(shapeOf({1, latent}) + " latent, " + mimiInputs(true),
                                         "audio, conv_a_out, attn_ring_out")}},
                pack, "mimi_decoder", std::nullopt);
}

// --- the same graphs in libtorch ---------------------------------------------

at::Tensor torchLinear(const Weights& w, const at::Tensor& x, const std::string& name) {
    // The names and the "_w" and "_b" endings are those Function::linear stores, so a layer
    // renamed there must be renamed here.
    return at::linear(x, w[name + "_w"], w[name + "_b"]);
}

at::Tensor torchNorm(const Weights& w, const at::Tensor& x, const std::string& name) {
    return at::layer_norm(x, {x.size(-1)}, w[name + "_gamma"], w[name + "_beta"], 1e-5);
}

// The state-held cache update: read the half buffer, write rows, write it
// back in half precision; the attention reads the updated values.
at::Tensor torchUpdateCache(at::Tensor& cache, const at::Tensor& rows, std::int64_t start) {
    // The conversion from half to float makes a new tensor, so the edits below leave the cache
    // alone until the final copy. Converting and copying back the full 512 rows is deliberate
    // work: the bundle's state is also read and written whole.
    at::Tensor values = cache.to(at::kFloat);
    // Rounded through half precision, so `values` is what the cache now holds.
    values.narrow(1, start, rows.size(1)).copy_(rows.to(at::kHalf));
    cache.copy_(values);
    return values;
}

// The key and value tensors have one entry per layer in half precision and are replaced for each
// chunk. The ring and the convolution context carry on from chunk to chunk; the ring is half
// precision on the fused path and float on the separate one.
struct TorchState {
    std::vector<at::Tensor> k, v;
    at::Tensor ring;
    at::Tensor convA;
};

void torchPrefill(const Weights& w, const at::Tensor& conditioning, std::int64_t position, TorchState& state) {
    const std::int64_t start = std::min(position, cacheLength - window);
    for (std::int64_t l = 0; l < layers; ++l) {
        const std::string i = std::to_string(l);
        torchUpdateCache(state.k[l], torchLinear(w, conditioning, "prefill_k" + i).reshape({1, window, heads, headWidth}), start);
        torchUpdateCache(state.v[l], torchLinear(w, conditioning, "prefill_v" + i).reshape({1, window, heads, headWidth}), start);
    }
}

// Follows transformerStep operation by operation, so a change to one has to be made in the other
// or the ratio compares different work. `position` is the cache row this step fills and must be
// below 512.
at::Tensor torchStep(const Weights& w, const at::Tensor& sequence, const at::Tensor& noise, std::int64_t position,
                     TorchState& state) {
    at::Tensor x = torchLinear(w, sequence, "input");
    for (std::int64_t l = 0; l < layers; ++l) {
        const std::string n = "layer" + std::to_string(l);
        const at::Tensor h = torchNorm(w, x, n + "_attention_norm");
        const at::Tensor q = torchLinear(w, h, n + "_q").reshape({1, 1, heads, headWidth}).transpose(1, 2);
        const at::Tensor k = torchUpdateCache(state.k[l], torchLinear(w, h, n + "_k").reshape({1, 1, heads, headWidth}), position);
        const at::Tensor v = torchUpdateCache(state.v[l], torchLinear(w, h, n + "_v").reshape({1, 1, heads, headWidth}), position);
        // The two transposes turn the cache from {1, 512, 8, 64} to {1, 8, 64, 512}, ready to
        // multiply with the query {1, 8, 1, 64}.
        const at::Tensor scores = at::matmul(q, k.transpose(1, 2).transpose(2, 3)) * 0.125f;
        const at::Tensor context = at::matmul(at::softmax(scores, -1), v.transpose(1, 2));
        x = x + torchLinear(w, context.transpose(1, 2).reshape({1, 1, width}), n + "_o");
        x = x + torchLinear(w, at::gelu(torchLinear(w, torchNorm(w, x, n + "_ff_norm"), n + "_up")), n + "_down");
    }
    // The end-of-speech logit below is computed from this for its cost and then dropped: the
    // number of steps comes from the plan, not from the logit.
    const at::Tensor out = torchNorm(w, x, "transformer_out");
    (void)(torchLinear(w, out, "eos_linear").item<float>() + 0.5f * static_cast<float>(position - eosPosition));
    const at::Tensor condition = torchLinear(w, out.reshape({1, width}), "flow_condition");
    at::Tensor z = noise;
    for (int s = 0; s < flowSteps; ++s) {
        const std::string n = "flow" + std::to_string(s);
        const at::Tensor a = at::silu(torchLinear(w, at::cat({z, condition}, 1), n + "_a"));
        const at::Tensor b = at::silu(torchLinear(w, a, n + "_b"));
        z = z + torchLinear(w, b, n + "_d") * 0.25f;
    }
    return z;
}

// Mirrors mimiDecoder. `fused` selects how the ring is kept: converted from and to half precision
// in place, as a state is, or replaced by the new float tensor, as an input and output are.
at::Tensor torchMimi(const Weights& w, const at::Tensor& latentFrame, const at::Tensor& phase, TorchState& state,
                     bool fused) {
    const at::Tensor h1 = torchLinear(w, latentFrame, "mimi_in") + torchLinear(w, phase, "mimi_phase");
    const at::Tensor column = phase.reshape({1, phases, 1});
    const at::Tensor ring = fused ? state.ring.to(at::kFloat) : state.ring;
    const at::Tensor row = h1.reshape({1, 1, mimiWidth});
    const at::Tensor ringNew = ring * (1.0f - column) + column * row;
    if (fused) state.ring.copy_(ringNew);
    else state.ring = ringNew;
    const at::Tensor weights = at::softmax(at::matmul(row, ringNew.transpose(1, 2)) * 0.044194173f, -1);
    const at::Tensor h2 = h1 + at::matmul(weights, ringNew).reshape({1, mimiWidth});
    const at::Tensor window3 = at::cat({state.convA, h2.reshape({1, mimiWidth, 1})}, 2);
    // A view of the last two columns of this frame's window. The next frame joins it into a fresh
    // tensor, so nothing writes through the view.
    state.convA = window3.narrow(2, 1, convTaps);
    const at::Tensor conv = torchLinear(w, window3.reshape({1, mimiWidth * (convTaps + 1)}), "mimi_conv");
    const at::Tensor up = at::gelu(torchLinear(w, at::gelu(conv), "mimi_up"));
    return torchLinear(w, up, "mimi_out").reshape({1, 1, frameSamples});
}

} // namespace

int main(int argc, char** argv) {
    platform::coreml::restartWithThreadPolicy(argv);
    const bench::RunCounts counts = bench::runCounts(argc, argv, {5, 1});
    const int repeats = counts.repeats;
    const int threads = counts.threads;
    // One frame is a chain of small kernels: both sides run them with the
    // same intra-op thread count (one by default).
    platform::coreml::setIntraOpThreadCount(threads);
    platform::coreml::applyIntraOpThreadSetting();
    // Taken before the pack is written and the runs begin, so that it reflects what else the
    // machine was doing.
    const std::string loadBefore = bench::loadAverage();

    // Declared ahead of the managers and therefore destroyed after them.
    platform::testing::TemporaryDirectory root;
    const fs::path pack = root.path() / "english_18m";
    using namespace korvane::pocketttssmall::testing;
    SmallPack files;
    // These settings must agree with the shapes writePack puts into the bundles, so both take them
    // from the same constants.
    files.arch["d_model"] = width;
    files.arch["num_layers"] = layers;
    files.arch["num_heads"] = heads;
    files.arch["num_kv_heads"] = heads;
    files.arch["head_dim"] = headWidth;
    files.arch["ff_dim"] = feedForward;
    files.arch["ldim"] = latent;
    files.arch["text_vocab"] = vocabulary;
    files.arch["frame_size"] = frameSamples;
    files.arch["temperature"] = static_cast<double>(temperature);
    // The ramp in transformerStep reaches this value about 12 positions after `eosPosition`.
    // Changing the threshold, the bias of -10 or the slope of 0.5 moves the end of every chunk
    // that is not cut short by its frame limit, and so the amount of audio measured.
    files.arch["eos_threshold"] = -4.0;
    files.state["cond_prefill_t_max"] = window;
    files.state["mimi_capacity"] = phases;
    files.state["mimi_tokens_per_frame"] = 2;
    files.state["mimi_phases"] = phases;
    // Name and shape, {1, 512, 2}, have to match the decoder's "conv_a" input; likewise
    // "mimi_ring" in the next line and the fused function's state.
    files.state["mimi_conv_io"] = Object{{"conv_a", platform::foundation::JsonValue::Array{1, mimiWidth, convTaps}}};
    files.state["mimi_state"] = Object{{"mimi_ring", platform::foundation::JsonValue::Array{1, phases, mimiWidth}}};
    files.snapshotPositions = voicePositions;
    files.write(pack);
    Weights weights;
    // Adds the bundles to the folder that already holds the settings. Both must be in place before
    // the managers load it, and the weights stay in memory for the libtorch runs.
    writePack(weights, pack);

    korvane::PocketTtsSmallManager fusedManager(korvane::PocketTtsSmallModel::english18m, "alba",
                                                platform::coreml::MLComputeUnits::cpuOnly, Precision::fp16Fused);
    korvane::PocketTtsSmallManager separateManager(korvane::PocketTtsSmallModel::english18m, "alba",
                                                   platform::coreml::MLComputeUnits::cpuOnly, Precision::fp32);
    fusedManager.load(pack);
    separateManager.load(pack);
    // A second load of the pack gives the libtorch side its tokenizer, text embeddings, voice and
    // first input row from the same data the managers use.
    const auto constants = korvane::PocketTtsSmallConstants::load(pack);

    // The chunks and frame counts the session will meet, for the libtorch runs.
    const std::int64_t maxTokens = Synth::effectiveMaxTokensPerChunk(512, voicePositions, cacheLength);
    // The split has to come out as the session's own does, because frames are counted by their
    // chunk index into the plans made from it.
    const auto chunks = Synth::chunkTextWithMetadata(paragraph, *constants.tokenizer, maxTokens,
                                                     std::min<std::int64_t>(maxTokens, 50), voicePositions,
                                                     korvane::PocketTtsLanguage::english, cacheLength);
    // What the libtorch run needs to replay a chunk: `rows` holds one embedding of 512 floats per
    // token. `steps` stays 0 until the warm-up synthesis has shown how many frames the chunk
    // gives.
    struct Plan {
        std::vector<float> rows;
        std::int64_t tokens;
        // The chunk's frame limit and the steps the synthesis ran.
        std::int64_t limit;
        std::int64_t steps;
    };
    std::vector<Plan> plans;
    for (const auto& chunk : chunks) {
        // The tokens are counted on the normalised text, and both the frame limit and the
        // embeddings depend on it. For 30 tokens the cache leaves 512 - 40 - 30 = 442 frames, and
        // the estimate from the text may lower that.
        const auto normalized = Synth::normalizeText(chunk.text, chunk.isMidSentence, korvane::PocketTtsLanguage::english);
        const auto ids = constants.tokenizer->encode(normalized.text);
        const auto tokens = static_cast<std::int64_t>(ids.size());
        const std::int64_t limit =
            std::min(cacheLength - voicePositions - tokens, Synth::estimateMaxFrames(normalized.text));
        plans.push_back({constants.embed(ids), tokens, limit, 0});
    }

    // The voice as the engine holds it: half-precision caches, zero past its rows.
    const auto voice = constants.loadVoice("alba");
    std::vector<at::Tensor> voiceK, voiceV;
    for (std::int64_t l = 0; l < layers; ++l) {
        for (auto* target : {&voiceK, &voiceV}) {
            const auto& values = (target == &voiceK ? voice.kLayers : voice.vLayers)[static_cast<std::size_t>(l)];
            // from_blob merely wraps the voice's floats, but the conversion to half precision and
            // the copy put them into a tensor of its own, so these caches do not depend on `voice`
            // afterwards.
            at::Tensor cache = at::zeros({1, cacheLength, heads, headWidth}, at::kHalf);
            cache.narrow(1, 0, voicePositions)
                .copy_(at::from_blob(const_cast<float*>(values.data()), {1, voicePositions, heads, headWidth}).to(at::kHalf));
            target->push_back(cache);
        }
    }

    // Frames emitted per chunk by one run.
    auto runSynthesis = [&](korvane::PocketTtsSmallManager& manager, std::vector<std::int64_t>& emitted) {
        // The counts start from zero on each run. The clock starts before the stream is created,
        // so the time covers its set-up as well as all frames, and an index outside the plans
        // throws and ends the program through the handler below.
        emitted.assign(plans.size(), 0);
        const auto start = Clock::now();
        auto stream = manager.synthesizeStreaming(paragraph, std::nullopt, temperature, seed);
        try {
            while (auto frame = stream.next()) ++emitted.at(static_cast<std::size_t>(frame->chunkIndex));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "synthesis failed: %s\n", error.what());
            std::exit(1);
        }
        return seconds(start);
    };
    // Replays every chunk in order with the step counts from the warm-up, so it has to be called
    // after those are filled in; with zero steps it would time little more than the prefill.
    auto runTorch = [&](bool fused) {
        c10::InferenceMode inference;
        const auto start = Clock::now();
        // One generator runs through all chunks, seeded like the synthesis.
        korvane::SeededRNG rng(seed);
        TorchState state;
        state.ring = fused ? at::zeros({1, phases, mimiWidth}, at::kHalf) : at::zeros({1, phases, mimiWidth});
        state.convA = at::zeros({1, mimiWidth, convTaps});
        // The temperature is used as a variance: 0.7 gives a standard deviation of about 0.84.
        const float sigma = std::sqrt(temperature);
        // Counts frames across chunks and is not reset with the key/value caches, in line with the
        // ring and the convolution context.
        std::int64_t mimiFrame = 0;
        for (const Plan& plan : plans) {
            state.k.clear();
            state.v.clear();
            for (std::int64_t l = 0; l < layers; ++l) {
                // Cloned because torchUpdateCache writes in place; sharing the tensor would leave
                // one chunk's rows in the voice of the next.
                state.k.push_back(voiceK[l].clone());
                state.v.push_back(voiceV[l].clone());
            }
            std::int64_t position = voicePositions;
            // Cuts the tokens into windows and pads the last with zeros. 200 tokens from position
            // 40 would give 128 and 72 rows, moving the position to 168 and then 240, while each
            // call still processes a full window.
            for (std::int64_t from = 0; from < plan.tokens; from += window) {
                const std::int64_t rows = std::min(window, plan.tokens - from);
                at::Tensor conditioning = at::zeros({1, window, width});
                conditioning.narrow(1, 0, rows)
                    .copy_(at::from_blob(const_cast<float*>(plan.rows.data()) + from * width, {1, rows, width}));
                torchPrefill(weights, conditioning, position, state);
                position += rows;
            }
            // The first step is fed the begin-of-sequence embedding; after that each step's latent
            // becomes the next input, so the steps cannot be reordered or batched.
            at::Tensor sequence = at::from_blob(const_cast<float*>(constants.bosEmbedding.data()), {1, 1, latent}).clone();
            for (std::int64_t f = 0; f < plan.steps; ++f) {
                const auto noise = korvane::PocketTtsSmallSession::noiseVector(rng, latent, sigma);
                const at::Tensor latentFrame =
                    torchStep(weights, sequence, at::from_blob(const_cast<float*>(noise.data()), {1, latent}).clone(),
                              position++, state);
                at::Tensor phase = at::zeros({1, phases});
                // The slot comes from the pack's loaded state settings, and a single 1 at that
                // index marks the ring row to replace.
                phase.data_ptr<float>()[constants.state.mimiPhase(mimiFrame++)] = 1.0f;
                const at::Tensor audio = torchMimi(weights, latentFrame, phase, state, fused);
                // Copies the frame out of the tensor, so the run also pays for handing over 1920
                // samples.
                std::vector<float> samples(audio.data_ptr<float>(), audio.data_ptr<float>() + frameSamples);
                sequence = latentFrame.reshape({1, 1, latent});
            }
        }
        return seconds(start);
    };

    // The warm-up runs tell the steps of every chunk: the frames spoken,
    // plus the one generated and dropped when the speech ended before the
    // chunk's limit.
    std::vector<std::int64_t> fusedFrames, separateFrames;
    // The libtorch warm-up cannot come before these two, because its step counts are derived from
    // the frames they deliver.
    const double fusedWarmUp = runSynthesis(fusedManager, fusedFrames);
    const double separateWarmUp = runSynthesis(separateManager, separateFrames);
    if (fusedFrames != separateFrames) std::fprintf(stderr, "the two paths spoke different frame counts\n");
    std::int64_t totalFrames = 0;
    for (std::size_t c = 0; c < plans.size(); ++c) {
        // If a chunk with a limit of 442 gave 92 frames, it ran 93 steps; if it gave all 442, it
        // stopped at the limit and ran 442.
        plans[c].steps = fusedFrames[c] + (fusedFrames[c] < plans[c].limit ? 1 : 0);
        totalFrames += fusedFrames[c];
    }
    // At 24000 samples per second a frame of 1920 samples lasts 0.08 s, so 100 frames make 8 s.
    const double audioSeconds = static_cast<double>(totalFrames * frameSamples) / 24000.0;
    // Both libtorch warm-ups run inside the argument list. C++ leaves their order open, but each
    // time still lands in its own place in the text.
    std::printf("warm-up: fused %.2f s, separate %.2f s, libtorch %.2f s and %.2f s for %lld frames\n", fusedWarmUp,
                separateWarmUp, runTorch(true), runTorch(false), static_cast<long long>(totalFrames));
    std::fflush(stdout);
    std::vector<double> fused, fusedTorch, separate, separateTorch;
    std::vector<std::int64_t> emitted;
    for (int r = 0; r < repeats; ++r) {
        // Taking the four in turn spreads slow changes in the machine's speed over all of them.
        // Each time is divided by the same audio length, which gives the real-time factor: 2 s for
        // 8 s of audio is 0.25. The dropped last steps cost time but add no audio, on both sides.
        fused.push_back(runSynthesis(fusedManager, emitted) / audioSeconds);
        fusedTorch.push_back(runTorch(true) / audioSeconds);
        separate.push_back(runSynthesis(separateManager, emitted) / audioSeconds);
        separateTorch.push_back(runTorch(false) / audioSeconds);
    }
    std::printf("PocketTTS small-pack streaming: %zu chunks, %lld frames, %.2f s of audio, %d runs each "
                "(alternating), %d intra-op thread(s)\n",
                chunks.size(), static_cast<long long>(totalFrames), audioSeconds, repeats, at::get_num_threads());
    // Holds pointers to the vectors above, so the table copies no results.
    const std::pair<const char*, std::pair<std::vector<double>*, std::vector<double>*>> rows[] = {
        {"fused Mimi (generate_decode)", {&fused, &fusedTorch}},
        {"separate Mimi (generate + mimi_decoder)", {&separate, &separateTorch}},
    };
    for (const auto& [label, runs] : rows) {
        const auto s = spreadOf(*runs.first);
        const auto t = spreadOf(*runs.second);
        std::printf("  %s\n", label);
        std::printf("    synthesis        real-time factor median %.4f (min %.4f, max %.4f)\n", s.median, s.low, s.high);
        std::printf("    libtorch graphs  real-time factor median %.4f (min %.4f, max %.4f)\n", t.median, t.low, t.high);
        // Above 1 the synthesis is slower than the bare graphs: medians of 0.22 and 0.20 print as
        // 1.10x.
        std::printf("    ratio of medians %.2fx (goal <= 1.10x)\n", s.median / t.median);
    }
    std::printf("load average before: %s\nload average after:  %s\n", loadBefore.c_str(), bench::loadAverage().c_str());
    return 0;
}
