// Speed of one Chatterbox request and one Chatterbox Nano request through the
// synthesizers, with model sets of real bucket sizes and random weights: the
// multilingual T3 of 30 layers, width 1024 and 16 heads of 64 (feed-forward
// 2048) as a guided two-row prefill over 256 positions and a stateful decode
// over a 1024-position Float16 cache, and the Nano T3 of 12 layers, width 768
// and 12 heads of 64 over 512 and 1536 positions; both with a flow model on
// the 500-token, 1000-frame bucket and a HiFT vocoder on 1000 frames and
// 480000 noise samples per harmonic. The heads' scores are steered so that
// every run speaks the same tokens and stops after `--tokens` of them. The
// same graphs run directly in libtorch in this process, on the same inputs
// and with the same sampling, noise and hand-offs between the graphs.
//
// Prints, per road, the median and spread (min-max) of the run time over the
// repeats, the real-time factor of the medians and their ratio (the
// synthesizers aim at no more than 1.1x the libtorch time). The two sides
// alternate within each repeat.
//
//   korvane_chatterbox_synthesis_benchmark [--tokens N] [--repeats N]

#include "BenchmarkProgram.h"
#include "DecoderGraphs.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/TTS/Chatterbox/ChatterboxAlignmentAnalyzer.h"
#include "Korvane/TTS/Chatterbox/ChatterboxConstants.h"
#include "Korvane/TTS/Chatterbox/ChatterboxModels.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoConstants.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoModels.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoSynthesizer.h"
#include "Korvane/TTS/Chatterbox/ChatterboxStages.h"
#include "Korvane/TTS/Chatterbox/ChatterboxSynthesizer.h"
#include "Korvane/TTS/Chatterbox/ChatterboxTables.h"
#include "Korvane/TTS/Chatterbox/ChatterboxTokenizer.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoTokenizer.h"
#include "Korvane/TTS/Chatterbox/testing/ChatterboxTestModels.h"
#include "Korvane/TTS/Chatterbox/testing/SafetensorsWriter.h"
#include "Spread.h"
#include "RunOptions.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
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
using korvane::SplitMix64;
using namespace decodergraphs;

// Writes models, tables, voices and tokenizers for two synthesizers into a temporary folder, then
// times each synthesizer against a libtorch road that uses the same weights. The write functions
// put graphs and weights into Programs and the torch functions read those weights by name, so the
// halves of a pair must change together. In a road, the prefill yields scores and a key/value
// cache, decode steps extend the cache token by token, and the speech tokens pass through flow
// model and vocoder. Strong biases on the scores, not the random weights, decide which token is
// spoken and when speech stops.
constexpr std::int64_t flowWidth = 512;
constexpr std::int64_t speechCodes = 6561;
constexpr std::int64_t stopToken = 6562;
// The steered token of cache position p is (37 p) mod 6561.
constexpr std::int64_t stride = 37;


// The decode graph declares its cache states with this type, which is why fresh keys and values
// are cast before they are stored.
std::string half(const std::vector<std::int64_t>& shape) {
    return "tensor<fp16, " + dims(shape) + ">";
}

// Zero for the 6561 speech codes and -60 for the ids above them, the stop token included. With a
// vocabulary of 8194 this lowers 1633 ids, with 6563 just the ids 6561 and 6562.
std::vector<float> nonSpeechBias(std::int64_t vocab) {
    std::vector<float> bias(static_cast<std::size_t>(vocab), 0.0f);
    for (std::int64_t i = speechCodes; i < vocab; ++i) bias[static_cast<std::size_t>(i)] = -60.0f;
    return bias;
}

// Runs all layers over a fixed number of rows and returns the scores of the last real row together
// with each layer's keys and values, padded to the cache length. Rows after input_len are computed
// too. The causal mask hides them from the last real row, and in the decode graph their slots stay
// masked until a new token has overwritten them.
void writePrefill(Program& p, const T3& t, const fs::path& folder, const std::string& name) {
    const std::int64_t rows = t.prefill;
    const std::vector<std::int64_t> shape = {t.batch, rows, t.width};
    // 1/8 for heads of 64, which both models have. std::to_string keeps six decimals, and 0.125000
    // is exact.
    p.line("fp32 scale = const()[name = string(\"scale\"), val = fp32(" +
           std::to_string(1.0 / std::sqrt(static_cast<double>(t.headWidth()))) + ")];");
    // Above the diagonal stands -10000 and elsewhere 0, so row i attends to rows 0 to i.
    at::Tensor causal = at::triu(at::full({rows, rows}, -1e4f), 1).reshape({1, 1, rows, rows});
    p.weight("causal", causal);
    // Fills the cache positions after the prefill: 1024 - 256 = 768 for the multilingual model,
    // 1536 - 512 = 1024 for the Nano one.
    p.weight("kv_tail", at::zeros({t.batch, t.heads, t.cache - rows, t.headWidth()}));
    std::string x = "inputs_embeds";
    std::string keys, values;
    for (std::int64_t l = 0; l < t.layers; ++l) {
        const std::string n = "l" + std::to_string(l);
        const std::string q = heads(p, t, linear(p, x, n + "_q", t.width, t.width, shape), n + "_q", rows);
        const std::string k = heads(p, t, linear(p, x, n + "_k", t.width, t.width, shape), n + "_k", rows);
        const std::string v = heads(p, t, linear(p, x, n + "_v", t.width, t.width, shape), n + "_v", rows);
        const std::string c = attend(p, t, q, k, v, "causal", n + "_att", rows, rows);
        x = block(p, t, x, c, n, rows);
        // One pass for the keys and one for the values. Each is padded along the position axis to
        // the full cache length, then flattened so that the layers can be joined into a single
        // output.
        for (const auto& [kind, source] : {std::pair{std::string("k"), k}, std::pair{std::string("v"), v}}) {
            p.op(n + "_" + kind + "_pad", {t.batch, t.heads, t.cache, t.headWidth()},
                 "concat(axis = int32(2), values = (" + source + ", kv_tail))");
            p.op(n + "_" + kind + "_flat", {t.layerElements()},
                 "reshape(shape = " + ints({t.layerElements()}) + ", x = " + n + "_" + kind + "_pad)");
            (kind == "k" ? keys : values) += (l ? ", " : "") + n + "_" + kind + "_flat";
        }
    }
    // Layers lie one after another, so layer l starts at l * layerElements(). For the multilingual
    // model a layer has 2 * 16 * 1024 * 64 = 2097152 elements. torchPrefill joins its layers in
    // the same order, and the libtorch roads cut their caches by this offset.
    p.op("kv_k", {t.layers * t.layerElements()}, "concat(axis = int32(0), values = (" + keys + "))");
    p.op("kv_v", {t.layers * t.layerElements()}, "concat(axis = int32(0), values = (" + values + "))");
    // input_len is a count, so 41 rows put the last real one at index 40.
    p.op("last_index", {1}, "sub(x = input_len, y = int32(1))", "int32");
    p.op("last", {t.batch, 1, t.width}, "gather(axis = int32(1), indices = last_index, x = " + x + ")");
    const std::string head = linear(p, "last", "head", t.width, t.vocab, {t.batch, 1, t.width});
    // The prefill speaks the token of position 0.
    std::vector<float> steer = nonSpeechBias(t.vocab);
    // Lifts token 0 far above the other speech codes. A guided batch gets the same bias in both of
    // its rows.
    steer[0] += 30.0f;
    // from_blob only views the local vector, which is gone when this function returns, while the
    // Program still hands the tensor to torchPrefill later. Hence the clone.
    p.weight("first_steer", at::from_blob(steer.data(), {t.vocab}, at::kFloat).clone());
    p.op("steered", {t.batch, 1, t.vocab}, "add(x = " + head + ", y = first_steer)");
    p.op("logits", {t.batch, t.vocab}, "reshape(shape = " + ints({t.batch, t.vocab}) + ", x = steered)");
    std::string outputs = "logits, kv_k, kv_v";
    // The guided model has an alignment output as well. It is a constant of zeros, and
    // torchMultilingual gives its analyzer zeros to match.
    if (t.batch == 2) {
        p.weight("align_attn", at::zeros({3, 2, t.cache}));
        outputs += ", align_attn";
    }
    p.write(folder, name, type({t.batch, rows, t.width}) + " inputs_embeds, tensor<int32, [1]> input_len", outputs);
}

// One decode step, with the cache held in Core ML states. Each layer computes the new token's key
// and value, puts them into slot cur_len, and attends over the whole cache under a mask that shows
// the slots up to that one. From cur_len = stopAt on, the scores favour the stop token.
void writeDecode(Program& p, const T3& t, std::int64_t stopAt, const fs::path& folder, const std::string& name) {
    const std::vector<std::int64_t> shape = {t.batch, 1, t.width};
    const std::vector<std::int64_t> cache = {t.batch, t.heads, t.cache, t.headWidth()};
    p.line("fp32 scale = const()[name = string(\"scale\"), val = fp32(" +
           std::to_string(1.0 / std::sqrt(static_cast<double>(t.headWidth()))) + ")];");
    std::string inputs;
    // Two states per layer, so 60 for 30 layers and 24 for 12. The names kv_k_0, kv_v_0 and so on
    // are the ones that read_state and write_state use below.
    for (std::int64_t l = 0; l < t.layers; ++l)
        inputs += "state<" + half(cache) + "> kv_k_" + std::to_string(l) + ", state<" + half(cache) + "> kv_v_" +
                  std::to_string(l) + ", ";
    inputs += type(shape) + " inputs_embeds, tensor<int32, [1]> cur_len";
    p.op("positions", {t.cache}, "range_1d(end = int32(" + std::to_string(t.cache) + "), start = int32(0), step = int32(1))",
         "int32");
    // cur_len itself counts as visible because its slot is filled before the attention runs. With
    // cur_len 41, slots 0 to 41 get a bias of 0 and later ones -10000, which hides the zero
    // padding and what the prefill left behind its last real row.
    p.op("visible", {t.cache}, "less_equal(x = positions, y = cur_len)", "bool");
    p.op("mask_row", {t.cache}, "select(a = fp32(0x0p+0), b = fp32(-0x1.388p+13), cond = visible)");
    p.op("mask", {1, 1, 1, t.cache}, "reshape(shape = " + ints({1, 1, 1, t.cache}) + ", x = mask_row)");
    p.op("next_len", {1}, "add(x = cur_len, y = int32(1))", "int32");
    p.constant("outer_begin", "tensor<int32, [2]>", ints({0, 0}));
    p.constant("inner_begin", "tensor<int32, [1]>", ints({0}));
    p.constant("outer_end", "tensor<int32, [2]>", ints({t.batch, t.heads}));
    p.constant("inner_end", "tensor<int32, [1]>", ints({t.headWidth()}));
    // The slice spans all rows, heads and head elements but a single position. With cur_len 41 in
    // the multilingual model it runs from [0, 0, 41, 0] to [2, 16, 42, 64], end exclusive.
    p.op("slot_begin", {4}, "concat(axis = int32(0), values = (outer_begin, cur_len, inner_begin))", "int32");
    p.op("slot_end", {4}, "concat(axis = int32(0), values = (outer_end, next_len, inner_end))", "int32");
    std::string x = "inputs_embeds";
    for (std::int64_t l = 0; l < t.layers; ++l) {
        const std::string n = "l" + std::to_string(l);
        const std::string q = heads(p, t, linear(p, x, n + "_q", t.width, t.width, shape), n + "_q", 1);
        std::string kv[2];
        for (int which = 0; which < 2; ++which) {
            const std::string kind = which == 0 ? "k" : "v";
            const std::string state = "kv_" + kind + "_" + std::to_string(l);
            const std::string fresh = heads(p, t, linear(p, x, n + "_" + kind, t.width, t.width, shape), n + "_" + kind, 1);
            // The update has to have the element type of the state it goes into, Float16.
            p.op(n + "_" + kind + "_16", {t.batch, t.heads, 1, t.headWidth()},
                 "cast(dtype = string(\"fp16\"), x = " + fresh + ")", "fp16");
            p.op(n + "_" + kind + "_old", cache, "read_state(input = " + state + ")", "fp16");
            p.op(n + "_" + kind + "_new", cache,
                 "slice_update(begin = slot_begin, end = slot_end, update = " + n + "_" + kind + "_16, x = " + n + "_" +
                     kind + "_old)",
                 "fp16");
            // The write keeps the slot for the next step. This step goes on with the updated
            // tensor rather than the state, cast back to fp32, so the new token can attend to
            // itself.
            p.line("write_state(data = " + n + "_" + kind + "_new, input = " + state + ")[name = string(\"" + n + "_" +
                   kind + "_write\")];");
            kv[which] = p.op(n + "_" + kind + "_all", cache, "cast(dtype = string(\"fp32\"), x = " + n + "_" + kind + "_new)");
        }
        const std::string c = attend(p, t, q, kv[0], kv[1], "mask", n + "_att", 1, t.cache);
        x = block(p, t, x, c, n, 1);
    }
    const std::string head = linear(p, x, "head", t.width, t.vocab, shape);
    // Position 41 gives token 1517, position 200 gives 7400 mod 6561 = 839. Since 6561 is a power
    // of 3 and 37 is not divisible by 3, positions less than 6561 apart get different tokens. The
    // caches have 1024 and 1536 positions, so no steered speech token comes up twice in a run and
    // a repetition penalty does not disturb the choice.
    p.op("target_raw", {1}, "mul(x = cur_len, y = int32(" + std::to_string(stride) + "))", "int32");
    p.op("target", {1}, "mod(x = target_raw, y = int32(" + std::to_string(speechCodes) + "))", "int32");
    p.op("target_row", {1, t.vocab},
         "one_hot(axis = int32(-1), indices = target, off_value = fp32(0x0p+0), on_value = fp32(0x1.ep+4), "
         "one_hot_vector_size = int32(" +
             std::to_string(t.vocab) + "))");
    // Once cur_len reaches stopAt, the stop token gains 120. Together with its -60 from non_speech
    // that makes +60, which beats the +30 of the steered token; before that it stays at -60.
    std::vector<float> stopRow(static_cast<std::size_t>(t.vocab), 0.0f);
    stopRow[stopToken] = 1.0f;
    p.weight("stop_row", at::from_blob(stopRow.data(), {t.vocab}, at::kFloat).clone());
    auto bias = nonSpeechBias(t.vocab);
    p.weight("non_speech", at::from_blob(bias.data(), {t.vocab}, at::kFloat).clone());
    p.op("stopping", {1}, "greater_equal(x = cur_len, y = int32(" + std::to_string(stopAt) + "))", "bool");
    p.op("stop_value", {1}, "select(a = fp32(0x1.ep+6), b = fp32(0x0p+0), cond = stopping)");
    p.op("stop_bias", {t.vocab}, "mul(x = stop_row, y = stop_value)");
    p.op("head_rows", {t.batch, t.vocab}, "reshape(shape = " + ints({t.batch, t.vocab}) + ", x = " + head + ")");
    p.op("with_target", {t.batch, t.vocab}, "add(x = head_rows, y = target_row)");
    p.op("with_codes", {t.batch, t.vocab}, "add(x = with_target, y = non_speech)");
    p.op("logits", {t.batch, t.vocab}, "add(x = with_codes, y = stop_bias)");
    std::string outputs = "logits";
    // The prefill's array has an axis of length 2 that is absent here. torchMultilingual follows
    // the same pattern: two attention rows after the prefill, one after each step.
    if (t.batch == 2) {
        p.weight("align_attn", at::zeros({3, t.cache}));
        outputs += ", align_attn";
    }
    // Core ML states need the iOS 18 model format, so this graph names it explicitly.
    p.write(folder, name, inputs, outputs, "", "ios18");
}

// Makes two mel frames per token, so 500 tokens give 1000 frames. Token embeddings, projected
// noise, projected prompt features and the speaker vector are summed, then pass through four
// further relu layers and a projection to 80 bands.
void writeFlow(Program& p, std::int64_t flowTokens, const fs::path& folder, const std::string& name) {
    const std::int64_t f = flowTokens;
    const std::int64_t e = 2 * f;
    p.weight("token_table", {speechCodes, flowWidth}, 0.5f);
    p.op("embedded", {1, f, flowWidth}, "gather(axis = int32(0), indices = tokens, x = token_table)");
    p.op("embedded4", {1, f, 1, flowWidth}, "reshape(shape = " + ints({1, f, 1, flowWidth}) + ", x = embedded)");
    // Repeating along the extra axis puts the copies side by side: token i fills frames 2i and 2i
    // + 1. Repeating along the token axis would append the whole sequence a second time instead.
    p.op("doubled", {1, f, 2, flowWidth}, "tile(reps = " + ints({1, 1, 2, 1}) + ", x = embedded4)");
    p.op("frames", {1, e, flowWidth}, "reshape(shape = " + ints({1, e, flowWidth}) + ", x = doubled)");
    // The linear layers work on the last axis, so the noise, which arrives as 80 x frames, is
    // turned first. prompt_feat already has its 80 bands last.
    p.op("noise_t", {1, e, 80}, "transpose(perm = " + ints({0, 2, 1}) + ", x = z)");
    const std::vector<std::int64_t> shape = {1, e, flowWidth};
    const std::string zp = linear(p, "noise_t", "z_in", 80, flowWidth, {1, e, 80});
    const std::string pf = linear(p, "prompt_feat", "prompt_in", 80, flowWidth, {1, e, 80});
    // The result is picked up by its name, speaker_in, in the next line, where the shape of a
    // single frame lets it broadcast over all of them.
    linear(p, "embedding", "speaker_in", 192, flowWidth, {1, 192});
    p.op("speaker", {1, 1, flowWidth}, "reshape(shape = " + ints({1, 1, flowWidth}) + ", x = speaker_in)");
    p.op("sum1", shape, "add(x = frames, y = " + zp + ")");
    p.op("sum2", shape, "add(x = sum1, y = " + pf + ")");
    p.op("sum3", shape, "add(x = sum2, y = speaker)");
    std::string h = p.op("h0", shape, "relu(x = sum3)");
    for (int i = 1; i <= 4; ++i)
        h = p.op("h" + std::to_string(i), shape,
                 "relu(x = " + linear(p, h, "flow" + std::to_string(i), flowWidth, flowWidth, shape) + ")");
    const std::string m = linear(p, h, "to_mel", flowWidth, 80, shape);
    p.op("mel", {1, 80, e}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + m + ")");
    p.write(folder, name,
            type({1, f}, "int32") + " tokens, tensor<int32, [1]> token_len, tensor<int32, [1]> prompt_len, " +
                type({1, e, 80}) + " prompt_feat, " + type({1, 192}) + " embedding, " + type({1, 80, e}) + " z",
            "mel");
}

// Turns each mel frame into 480 samples, so 1000 frames give 480000. The nine noise channels are
// mixed down to one value per sample and added to the wave.
void writeVocoder(Program& p, std::int64_t melFrames, const fs::path& folder, const std::string& name) {
    const std::int64_t e = melFrames;
    p.op("mel_t", {1, e, 80}, "transpose(perm = " + ints({0, 2, 1}) + ", x = mel)");
    const std::string a = p.op("a", {1, e, flowWidth}, "relu(x = " + linear(p, "mel_t", "voc1", 80, flowWidth, {1, e, 80}) + ")");
    const std::string b =
        p.op("b", {1, e, flowWidth}, "relu(x = " + linear(p, a, "voc2", flowWidth, flowWidth, {1, e, flowWidth}) + ")");
    const std::string frames = linear(p, b, "voc3", flowWidth, 480, {1, e, flowWidth});
    p.op("wave", {1, 480 * e}, "reshape(shape = " + ints({1, 480 * e}) + ", x = " + frames + ")");
    p.op("noise_t", {1, 480 * e, 9}, "transpose(perm = " + ints({0, 2, 1}) + ", x = noise)");
    const std::string source = linear(p, "noise_t", "source", 9, 1, {1, 480 * e, 9});
    p.op("source_flat", {1, 480 * e}, "reshape(shape = " + ints({1, 480 * e}) + ", x = " + source + ")");
    p.op("phase_sin", {1, 9, 1}, "sin(x = phase_vec)");
    // The nine sines are averaged to one number, which shifts the whole wave by the same amount.
    p.op("phase", {1}, "reduce_mean(axes = " + ints({1, 2}) + ", keep_dims = bool(false), x = phase_sin)");
    p.op("mixed", {1, 480 * e}, "add(x = wave, y = source_flat)");
    p.op("shifted", {1, 480 * e}, "add(x = mixed, y = phase)");
    // Keeps the samples between -1 and 1, whatever the random weights add up to.
    p.op("audio", {1, 480 * e}, "tanh(x = shifted)");
    p.write(folder, name,
            type({1, 80, e}) + " mel, " + type({1, 9, 1}) + " phase_vec, " + type({1, 9, 480 * e}) + " noise", "audio");
}

// ------------------------------------------------------------------ libtorch

struct TorchPrefill {
    at::Tensor logits;
    // Flat, with the layers one after another as in kv_k of the prefill graph; values has the same
    // layout.
    at::Tensor keys;
    at::Tensor values;
};

// Computes what writePrefill describes, from the same Program. length is the number of real rows,
// and the scores are read from row length - 1; the rows after it just pass through the layers.
TorchPrefill torchPrefill(const Program& p, const T3& t, const at::Tensor& embeds, std::int64_t length) {
    const std::int64_t rows = t.prefill;
    const at::Tensor causal = p.tensor("causal");
    const at::Tensor tail = p.tensor("kv_tail");
    at::Tensor x = embeds;
    std::vector<at::Tensor> keys, values;
    for (std::int64_t l = 0; l < t.layers; ++l) {
        const std::string n = "l" + std::to_string(l);
        const at::Tensor q = torchHeads(t, torchLinear(p, x, n + "_q"), rows);
        const at::Tensor k = torchHeads(t, torchLinear(p, x, n + "_k"), rows);
        const at::Tensor v = torchHeads(t, torchLinear(p, x, n + "_v"), rows);
        x = torchBlock(p, x, torchAttend(t, q, k, v, causal, rows), n);
        // The zero tail brings the keys to the full cache length, so that a decode step can later
        // write its slot in place.
        keys.push_back(at::cat({k, tail}, 2).reshape({t.layerElements()}));
        values.push_back(at::cat({v, tail}, 2).reshape({t.layerElements()}));
    }
    const at::Tensor last = x.index_select(1, at::tensor({length - 1}));
    const at::Tensor logits = (torchLinear(p, last, "head") + p.tensor("first_steer")).reshape({t.batch, t.vocab});
    return {logits, at::cat(keys, 0), at::cat(values, 0)};
}

// Changes caches in place: entry 2l holds the keys and entry 2l + 1 the values of layer l, in
// Float16. Positions must rise by one from the prefill length, because the mask shows each slot up
// to position and a skipped one would expose stale prefill rows.
at::Tensor torchDecodeStep(const Program& p, const T3& t, const at::Tensor& embed, std::int64_t position,
                           std::int64_t stopAt, std::vector<at::Tensor>& caches) {
    const at::Tensor mask =
        at::where(at::arange(t.cache) <= position, at::zeros({}), at::full({}, -1e4f)).reshape({1, 1, 1, t.cache});
    at::Tensor x = embed;
    for (std::int64_t l = 0; l < t.layers; ++l) {
        const std::string n = "l" + std::to_string(l);
        const at::Tensor q = torchHeads(t, torchLinear(p, x, n + "_q"), 1);
        at::Tensor kv[2];
        for (int which = 0; which < 2; ++which) {
            at::Tensor& cache = caches[static_cast<std::size_t>(2 * l + which)];
            const at::Tensor fresh = torchHeads(t, torchLinear(p, x, n + (which == 0 ? "_k" : "_v")), 1);
            // Storing in half precision and reading back as float repeats the rounding that the
            // Float16 states cause. The copy has to come before the read, since the new token
            // attends to its own slot.
            cache.narrow(2, position, 1).copy_(fresh.to(at::kHalf));
            kv[which] = cache.to(at::kFloat);
        }
        x = torchBlock(p, x, torchAttend(t, q, kv[0], kv[1], mask, 1), n);
    }
    at::Tensor logits = torchLinear(p, x, "head").reshape({t.batch, t.vocab});
    // The sum is a new tensor, so the in-place additions below change neither the weights nor the
    // caches.
    logits = logits + p.tensor("non_speech");
    // The 30 and 120 are the decode graph's 0x1.ep+4 and 0x1.ep+6; the two places have to agree.
    logits.select(1, (position * stride) % speechCodes).add_(30.0f);
    if (position >= stopAt) logits.select(1, stopToken).add_(120.0f);
    return logits;
}

// A view that copies nothing and passes no strides: the array must be densely packed and must
// outlive the tensor. An array that is not int32 is read as 32-bit floats.
at::Tensor arrayTensor(const platform::coreml::MLMultiArray& array) {
    at::ScalarType kind =
        array.dataType() == platform::coreml::MLMultiArrayDataType::int32 ? at::kInt : at::kFloat;
    return at::from_blob(array.dataPointer(), array.shape(), kind);
}

// The libtorch side of writeFlow, fed with the input arrays by name. The ids arrive as int32 and
// are widened to 64 bits for the lookup; the number of frames follows from the number of tokens.
at::Tensor torchFlow(const Program& p, const korvane::ChatterboxStages::Arrays& in) {
    const at::Tensor tokens = arrayTensor(*in.at("tokens")).to(at::kLong);
    const std::int64_t f = tokens.size(1);
    at::Tensor frames = at::embedding(p.tensor("token_table"), tokens).reshape({1, f, 1, flowWidth});
    frames = frames.repeat({1, 1, 2, 1}).reshape({1, 2 * f, flowWidth});
    at::Tensor h = frames + torchLinear(p, arrayTensor(*in.at("z")).permute({0, 2, 1}), "z_in") +
                   torchLinear(p, arrayTensor(*in.at("prompt_feat")), "prompt_in") +
                   torchLinear(p, arrayTensor(*in.at("embedding")), "speaker_in").reshape({1, 1, flowWidth});
    h = at::relu(h);
    for (int i = 1; i <= 4; ++i) h = at::relu(torchLinear(p, h, "flow" + std::to_string(i)));
    // permute only changes the strides. contiguous() lays the values out as bands x frames, which
    // the callers depend on when they wrap the raw pointer as {1, 80, 1000}.
    return torchLinear(p, h, "to_mel").permute({0, 2, 1}).contiguous();
}

// The libtorch side of writeVocoder. The sample count follows from the mel: 1000 frames give
// 480000 samples, which has to be the length of the noise as well.
at::Tensor torchVocoder(const Program& p, const korvane::ChatterboxStages::Arrays& in) {
    const at::Tensor mel = arrayTensor(*in.at("mel"));
    const std::int64_t e = mel.size(2);
    at::Tensor h = at::relu(torchLinear(p, mel.permute({0, 2, 1}), "voc1"));
    h = at::relu(torchLinear(p, h, "voc2"));
    const at::Tensor wave = torchLinear(p, h, "voc3").reshape({1, 480 * e});
    const at::Tensor source =
        torchLinear(p, arrayTensor(*in.at("noise")).permute({0, 2, 1}), "source").reshape({1, 480 * e});
    const at::Tensor phase = at::sin(arrayTensor(*in.at("phase_vec"))).mean({1, 2});
    return at::tanh(wave + source + phase);
}

// The pointer range below is right only for densely packed floats, which the conversion ensures.
// The returned vector owns its values, so the tensor may go away.
std::vector<float> floats(const at::Tensor& tensor) {
    const at::Tensor dense = tensor.contiguous().to(at::kFloat);
    return std::vector<float>(dense.data_ptr<float>(), dense.data_ptr<float>() + dense.numel());
}

// ------------------------------------------------------------------ roads

struct Road {
    std::vector<float> samples;
    // Counts the tokens that went to the flow model, so for the Nano road it includes the three
    // silence tokens.
    std::int64_t tokens = 0;
};

// The multilingual synthesizer's own steps with the graphs in libtorch.
Road torchMultilingual(const korvane::ChatterboxModels& models, const T3Weights& t3, const T3& t, const Program& flow,
                       const Program& vocoder, const std::string& text, std::int64_t stopAt) {
    using C = korvane::ChatterboxConstants;
    const auto& tables = models.tables;
    const auto& voice = models.voice;
    std::vector<std::int64_t> ids = models.tokenizer->encode(korvane::ChatterboxTokenizer::puncNorm(text), "en");
    // The framing adds two ids. The text "a" thus comes to the five ids that main counts on for
    // its stop position.
    ids.insert(ids.begin(), C::startTextToken);
    ids.push_back(C::stopTextToken);
    const auto n = static_cast<std::int64_t>(ids.size());
    const std::int64_t c = voice.condEmb.rows;
    // Voice rows, text rows and two identical start rows: 34 + 5 + 2 = 41.
    const std::int64_t length = c + n + 2;
    at::Tensor embeds = at::zeros({2, t.prefill, t.width});
    const at::Tensor condRows = at::from_blob(const_cast<float*>(voice.condEmb.values.data()), {c, t.width});
    // Returns a view into the table. from_blob wants a mutable pointer, hence the const_cast; the
    // rows are only read.
    const auto row = [&](const korvane::ChatterboxTables::Table& table, std::int64_t index) {
        return at::from_blob(const_cast<float*>(table.row(index)), {t.width});
    };
    const at::Tensor start = row(tables.speechEmb, C::startSpeechToken) + row(tables.speechPos, 0);
    // Row 0 of the batch gets text embeddings plus positions and row 1 the positions alone, which
    // makes it the side without text for the guidance. Voice and start rows are the same in both.
    for (std::int64_t b = 0; b < 2; ++b) {
        embeds[b].narrow(0, 0, c).copy_(condRows);
        for (std::int64_t i = 0; i < n; ++i)
            embeds[b][c + i].copy_(b == 0 ? row(tables.textEmb, ids[i]) + row(tables.textPos, i) : row(tables.textPos, i));
        embeds[b][c + n].copy_(start);
        embeds[b][c + n + 1].copy_(start);
    }
    const TorchPrefill prefill = torchPrefill(t3.prefill, t, embeds, length);
    std::vector<at::Tensor> caches;
    // Cuts the flat prefill outputs back into layers, keys before values, which is the order
    // torchDecodeStep indexes. The conversion to half makes copies, so the steps write to the
    // caches and not to the prefill's tensors.
    for (std::int64_t l = 0; l < t.layers; ++l)
        for (const at::Tensor* source : {&prefill.keys, &prefill.values})
            caches.push_back(source->narrow(0, l * t.layerElements(), t.layerElements())
                                 .reshape({t.batch, t.heads, t.cache, t.headWidth()})
                                 .to(at::kHalf));
    // The text takes up rows c to c + n - 1, here 34 to 38; the second argument is the first row
    // after it.
    korvane::ChatterboxAlignmentAnalyzer analyzer(c, c + n, C::stopSpeechToken);
    std::vector<std::vector<float>> attention = {std::vector<float>(length, 0.0f), std::vector<float>(length, 0.0f)};
    // Starts with the start token, so that generated.back() has a value in the first round. speech
    // starts empty, because the start token is not to be spoken.
    std::vector<std::int64_t> generated = {C::startSpeechToken};
    std::vector<std::int64_t> speech;
    // One generator serves sampling, flow inputs and vocoder inputs, in that order, and main
    // passes the same 7 to the synthesizer. One draw more or less would shift the later ones and
    // show up as a larger sample difference in the report.
    SplitMix64 rng(7);
    std::vector<float> logits = floats(prefill.logits);
    // Keeps length + k inside the cache. With 41 rows there are at most 1024 - 1 - 41 = 982
    // rounds, and the last slot written is 1022.
    const std::int64_t limit = std::min(t.cache - 1 - length, C::maxNewTokens);
    for (std::int64_t k = 0; k < limit; ++k) {
        std::vector<float> guided = korvane::ChatterboxSynthesizer::guidedLogits(logits, t.vocab, C::cfgWeight);
        analyzer.step(guided, attention, generated.back());
        const std::int64_t token = korvane::ChatterboxSynthesizer::sample(guided, generated, C::temperature,
                                                                         C::repetitionPenalty, C::minP, C::topP, rng);
        generated.push_back(token);
        // Leaves before the stop token can reach speech. Other ids outside the speech vocabulary
        // stay in generated, where the sampler sees them, but are not spoken.
        if (token == C::stopSpeechToken) break;
        if (token < C::speechVocabSize) speech.push_back(token);
        // Speech position 0 belongs to the start token, so the token of round k takes position k +
        // 1. Both batch rows are fed the same embedding, and it goes into cache slot length + k.
        const at::Tensor embed = (row(tables.speechEmb, token) + row(tables.speechPos, k + 1)).reshape({1, 1, t.width});
        logits = floats(torchDecodeStep(t3.decode, t, embed.repeat({2, 1, 1}), length + k, stopAt, caches));
        attention = {std::vector<float>(length + k + 1, 0.0f)};
    }
    // The sizes must match the flow and vocoder graphs that main writes, 500 tokens and 1000
    // frames.
    const korvane::ChatterboxStages::Buckets buckets{500, 1000};
    const auto flowInputs = korvane::ChatterboxStages::flowInputs(voice, speech, buckets, rng);
    const at::Tensor mel = torchFlow(flow, flowInputs);
    // Wraps the mel's memory without a copy, so mel has to stay alive while the vocoder inputs are
    // built. The strides count elements: 80 * 1000 per batch entry, 1000 per band, 1 per frame.
    platform::coreml::MLMultiArray melArray(mel.data_ptr<float>(), {1, 80, 1000},
                                            platform::coreml::MLMultiArrayDataType::float32, {80000, 1000, 1});
    // There are two mel frames per token, so 50 spoken tokens stand for 100 frames.
    const auto vocoderInputs = korvane::ChatterboxStages::vocoderInputs(
        melArray, 2 * static_cast<std::int64_t>(speech.size()), static_cast<std::int64_t>(voice.promptTokens.size()),
        buckets, rng);
    std::vector<float> samples = floats(torchVocoder(vocoder, vocoderInputs));
    korvane::ChatterboxStages::finishAudio(samples, 2 * static_cast<std::int64_t>(speech.size()));
    return {samples, static_cast<std::int64_t>(speech.size())};
}

Road torchNano(const korvane::ChatterboxNanoModels& models, const T3Weights& t3, const T3& t, const Program& flow,
               const Program& vocoder, const std::string& text, std::int64_t stopAt) {
    using C = korvane::ChatterboxNanoConstants;
    const auto& tables = models.tables;
    const auto& voice = models.voice;
    const std::vector<std::int64_t> ids = models.tokenizer->encode(korvane::ChatterboxNanoTokenizer::puncNorm(text));
    const auto n = static_cast<std::int64_t>(ids.size());
    const std::int64_t c = voice.condEmb.rows;
    // One start row instead of two, and no second batch row: 2 + 2 + 1 = 5.
    const std::int64_t length = c + n + 1;
    const auto row = [&](const korvane::ChatterboxTables::Table& table, std::int64_t index) {
        return at::from_blob(const_cast<float*>(table.row(index)), {t.width});
    };
    at::Tensor embeds = at::zeros({1, t.prefill, t.width});
    embeds[0].narrow(0, 0, c).copy_(at::from_blob(const_cast<float*>(voice.condEmb.values.data()), {c, t.width}));
    // Text rows are plain embeddings here, without the position rows that the multilingual road
    // adds.
    for (std::int64_t i = 0; i < n; ++i) embeds[0][c + i].copy_(row(tables.textEmb, ids[i]));
    embeds[0][c + n].copy_(row(tables.speechEmb, C::startSpeechToken));
    const TorchPrefill prefill = torchPrefill(t3.prefill, t, embeds, length);
    std::vector<at::Tensor> caches;
    for (std::int64_t l = 0; l < t.layers; ++l)
        for (const at::Tensor* source : {&prefill.keys, &prefill.values})
            caches.push_back(source->narrow(0, l * t.layerElements(), t.layerElements())
                                 .reshape({t.batch, t.heads, t.cache, t.headWidth()})
                                 .to(at::kHalf));
    // Starts empty, unlike in the multilingual road. The first draw is given a list with just the
    // start token, and from the second on the start token is no longer in the history.
    std::vector<std::int64_t> generated;
    std::vector<std::int64_t> speech;
    SplitMix64 rng(7);
    std::vector<float> logits = floats(prefill.logits);
    const std::int64_t limit = std::min(t.cache - 1 - length, C::maxNewTokens);
    for (std::int64_t k = 0; k < limit; ++k) {
        const std::int64_t token = korvane::ChatterboxNanoSynthesizer::sample(
            logits, generated.empty() ? std::vector<std::int64_t>{C::startSpeechToken} : generated, C::temperature,
            C::topK, C::topP, C::repetitionPenalty, rng);
        generated.push_back(token);
        if (token == C::stopSpeechToken) break;
        if (token < C::speechVocabSize) speech.push_back(token);
        // The batch has a single row, so the embedding is not repeated, and no speech position is
        // added to it.
        logits = floats(torchDecodeStep(t3.decode, t, row(tables.speechEmb, token).reshape({1, 1, t.width}),
                                        length + k, stopAt, caches));
    }
    // The silence has to be added before the flow inputs are built, so that it is rendered as
    // speech: 50 tokens become 53 and the frame count passed on becomes 106.
    speech.insert(speech.end(), 3, C::silenceToken);
    const korvane::ChatterboxStages::Buckets buckets{500, 1000};
    const auto flowInputs = korvane::ChatterboxStages::flowInputs(voice, speech, buckets, rng);
    const at::Tensor mel = torchFlow(flow, flowInputs);
    platform::coreml::MLMultiArray melArray(mel.data_ptr<float>(), {1, 80, 1000},
                                            platform::coreml::MLMultiArrayDataType::float32, {80000, 1000, 1});
    const auto vocoderInputs = korvane::ChatterboxStages::vocoderInputs(
        melArray, 2 * static_cast<std::int64_t>(speech.size()), static_cast<std::int64_t>(voice.promptTokens.size()),
        buckets, rng);
    std::vector<float> samples = floats(torchVocoder(vocoder, vocoderInputs));
    korvane::ChatterboxStages::finishAudio(samples, 2 * static_cast<std::int64_t>(speech.size()));
    return {samples, static_cast<std::int64_t>(speech.size())};
}

// Both real-time factors divide by the same audio length, so they compare directly: 0.5 s of run
// time for 2 s of audio is 0.25.
void report(const char* name, const std::vector<double>& synthesizer, const std::vector<double>& torch,
            double audioSeconds, double difference) {
    const Spread ours = spreadOf(synthesizer);
    const Spread theirs = spreadOf(torch);
    std::printf("%s: %.2f s of audio, largest sample difference to libtorch %.2g\n", name, audioSeconds, difference);
    std::printf("  synthesizer      median %7.3f s (%.3f-%.3f)  real-time factor %.3f\n", ours.median, ours.low,
                ours.high, ours.median / audioSeconds);
    std::printf("  libtorch graphs  median %7.3f s (%.3f-%.3f)  real-time factor %.3f\n", theirs.median, theirs.low,
                theirs.high, theirs.median / audioSeconds);
    std::printf("  synthesizer / libtorch %.2fx (goal <= 1.1x)\n", ours.median / theirs.median);
}

double largestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    // Different lengths mean that the roads spoke different amounts. Infinity makes that visible
    // in the report, and the loop below can rely on equal sizes.
    if (a.size() != b.size()) return INFINITY;
    double largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(double(a[i]) - double(b[i])));
    return largest;
}

} // namespace

int main(int argc, char** argv) {
    // Models run in the worker under this thread policy; both roads share it.
    platform::coreml::restartWithThreadPolicy(argv);
    std::int64_t tokens = 50;
    int repeats = 5;
    // Flags are read in pairs with their value; a last flag without one is not read.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--tokens") tokens = std::atoi(argv[i + 1]);
        if (flag == "--repeats") repeats = std::atoi(argv[i + 1]);
    }
    // Set ahead of both load calls, which are to use the files written below.
    korvane::ModelHub::setOfflineMode(true);
    // Lasts to the end of main, so autograd bookkeeping is off while weights are made and while
    // both roads run.
    c10::InferenceMode inference;
    platform::testing::TemporaryDirectory root;
    const std::string text = "a";

    // Multilingual: "a" is five ids with the framing, so the prefill holds
    // 34 + 5 + 2 positions and the stop comes after `tokens` speech tokens.
    const T3 multilingual{2, 1024, 16, 30, 256, 1024, 8194};
    // The 34 is the row count given to writeVoice below, and the sum has to equal length in
    // torchMultilingual, because the stop position is derived from it.
    const std::int64_t multilingualLength = 34 + 5 + 2;
    const fs::path multilingualDir = root.path() / "chatterbox-multilingual";
    T3Weights multilingualT3;
    Program multilingualFlow(31), multilingualVocoder(41);
    {
        writePrefill(multilingualT3.prefill, multilingual, multilingualDir, "T3-Prefill-T256-M1024-fp16");
        // With 50 tokens the stop position is 41 + 50 - 1 = 90. The prefill speaks the first
        // token, positions 41 to 89 speak 49 more, and position 90 yields the stop token.
        writeDecode(multilingualT3.decode, multilingual, multilingualLength + tokens - 1, multilingualDir,
                    "T3-Decode-M1024-fp16-stateful");
        writeFlow(multilingualFlow, 500, multilingualDir, "Flow-N500-fp16");
        writeVocoder(multilingualVocoder, 1000, multilingualDir, "HiFT-T1000-fp16");
        // Must come after the writes. The libtorch roads still read the tensors of these Programs
        // afterwards; what is given up here is the encoded form.
        for (Program* program : {&multilingualT3.prefill, &multilingualT3.decode, &multilingualFlow, &multilingualVocoder})
            program->releaseEncodedWeights();
        // With tables of zeros the embeddings add nothing to the choice of tokens. The second size
        // has to be the model's width, since row() views that many floats.
        korvane::testing::SafetensorsWriter()
            .addZeroFloat16("text_emb", 2454, 1024)
            .addZeroFloat16("speech_emb", 8194, 1024)
            .addZeroFloat16("text_pos_emb", 256, 1024)
            .addZeroFloat16("speech_pos_emb", 1024, 1024)
            .write(multilingualDir / "tables" / "tables.safetensors");
        korvane::testing::writeVoice(multilingualDir / "tables" / "voice-default.safetensors", 1024, 34, 150);
        korvane::testing::writeMultilingualTokenizer(multilingualDir / "tokenizer" /
                                                     "grapheme_mtl_merged_expanded_v1.json");
    }
    const auto multilingualModels =
        std::make_shared<const korvane::ChatterboxModels>(korvane::ChatterboxModels::load(root.path()));

    // 768 / 12 gives heads of 64 again. The vocabulary of 6563 ends with the stop token, id 6562.
    const T3 nano{1, 768, 12, 12, 512, 1536, 6563};
    // "A." is two ids: 2 + 2 + 1 positions.
    const std::int64_t nanoLength = 2 + 2 + 1;
    const fs::path nanoDir = root.path() / "chatterbox-nano";
    T3Weights nanoT3;
    Program nanoFlow(51), nanoVocoder(61);
    {
        writePrefill(nanoT3.prefill, nano, nanoDir, "T3Nano-Prefill-T512-M1536-fp16");
        // With 50 tokens the stop position is 5 + 50 - 1 = 54.
        writeDecode(nanoT3.decode, nano, nanoLength + tokens - 1, nanoDir, "T3Nano-Decode-M1536-fp16-stateful");
        writeFlow(nanoFlow, 500, nanoDir, "FlowMean-N500-fp16");
        writeVocoder(nanoVocoder, 1000, nanoDir, "HiFT-T1000-fp16");
        for (Program* program : {&nanoT3.prefill, &nanoT3.decode, &nanoFlow, &nanoVocoder})
            program->releaseEncodedWeights();
        korvane::testing::SafetensorsWriter()
            .addZeroFloat16("text_emb", 50276, 768)
            .addZeroFloat16("speech_emb", 6563, 768)
            .write(nanoDir / "tables" / "tables.safetensors");
        // The 2 is the voice's row count and the first term of nanoLength.
        korvane::testing::writeVoice(nanoDir / "tables" / "voice-default.safetensors", 768, 2, 150);
        korvane::testing::writeNanoTokenizer(nanoDir / "tokenizer");
    }
    const auto nanoModels =
        std::make_shared<const korvane::ChatterboxNanoModels>(korvane::ChatterboxNanoModels::load(root.path()));

    using C = korvane::ChatterboxConstants;
    using N = korvane::ChatterboxNanoConstants;
    std::vector<double> ours, theirs, oursNano, theirsNano;
    std::vector<float> samples, torchSamples, nanoSamples, torchNanoSamples;
    for (int r = 0; r < repeats; ++r) {
        auto start = Clock::now();
        // A new synthesizer is built in each repeat, so its construction is part of the time,
        // while the models are shared and were loaded before the loop.
        samples = korvane::ChatterboxSynthesizer(multilingualModels)
                      .synthesize(text, "en", C::cfgWeight, C::temperature, C::repetitionPenalty, C::minP, C::topP, 7)
                      .samples;
        ours.push_back(seconds(start));
        start = Clock::now();
        // The stop position has to be the one given to writeDecode, or the two roads speak
        // different numbers of tokens.
        torchSamples = torchMultilingual(*multilingualModels, multilingualT3, multilingual, multilingualFlow,
                                         multilingualVocoder, text, multilingualLength + tokens - 1)
                           .samples;
        theirs.push_back(seconds(start));
        start = Clock::now();
        nanoSamples = korvane::ChatterboxNanoSynthesizer(nanoModels)
                          .synthesize(text, N::temperature, N::topK, N::topP, N::repetitionPenalty, 7)
                          .samples;
        oursNano.push_back(seconds(start));
        start = Clock::now();
        torchNanoSamples =
            torchNano(*nanoModels, nanoT3, nano, nanoFlow, nanoVocoder, text, nanoLength + tokens - 1).samples;
        theirsNano.push_back(seconds(start));
    }
    // The samples are counted at 24000 per second, so 48000 of them are 2 s. The difference
    // compares the outputs of the last repeat.
    report("Chatterbox multilingual", ours, theirs, static_cast<double>(samples.size()) / 24000.0,
           largestDifference(samples, torchSamples));
    report("Chatterbox Nano (standard)", oursNano, theirsNano, static_cast<double>(nanoSamples.size()) / 24000.0,
           largestDifference(nanoSamples, torchNanoSamples));
    return 0;
}
