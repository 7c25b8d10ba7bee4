// Speed of one NeuTTS request through the synthesizer, with models of real
// bucket sizes and random weights: a 28-layer language model of width 512
// with 4 heads of 128 (feed-forward 2048) over a vocabulary that holds every
// speech token, as a prefill over the 768-id window and a stateful decode
// over a 2048-position Float16 cache, and a codec of 480 samples per code.
// The head's scores are steered so that every run speaks the same codes and
// ends after `--codes` of them. The same graphs run directly in libtorch in
// this process, with the same prompt, sampling and hand-off of the cache.
//
// Prints the median and spread (min-max) of both roads over the repeats, the
// real-time factor of the medians and their ratio (the synthesizer aims at
// no more than 1.1x). The two roads alternate within each repeat.
//
//   korvane_neutts_synthesis_benchmark [--codes N] [--repeats N]

#include "BenchmarkProgram.h"
#include "DecoderGraphs.h"
#include "Korvane/ModelHub/ModelHub.h"
#include "Korvane/TTS/NeuTTS/NeuTtsBpeTokenizer.h"
#include "Korvane/TTS/NeuTTS/NeuTtsConstants.h"
#include "Korvane/TTS/NeuTTS/NeuTtsModels.h"
#include "Korvane/TTS/NeuTTS/NeuTtsPrompt.h"
#include "Korvane/TTS/NeuTTS/NeuTtsSynthesizer.h"
#include "Korvane/TTS/NeuTTS/testing/NeuTtsTestModels.h"
#include "Spread.h"
#include "RunOptions.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bench::Spread;
using bench::spreadOf;

namespace fs = std::filesystem;
using namespace decodergraphs;
using benchmarkprogram::dims;
using benchmarkprogram::type;
using Clock = std::chrono::steady_clock;
using bench::seconds;
using Ids = korvane::testing::NeuTtsTestIds;

// Width of the codec's rows; the value is shared by writeCodec and the libtorch codec at the end
// of torchSynthesis.
constexpr std::int64_t codecWidth = 256;
// Samples per code: 100 codes give 48000 samples, 2 s at the 24000 per second used in main.
constexpr std::int64_t hop = 480;
// An odd stride shares no factor with 65536, so the steered codes do not repeat within 65536
// positions.
constexpr std::int64_t stride = 37;
// Every speech token of the test tokenizer's numbering.
constexpr std::int64_t vocabulary = Ids::speech0 + 65536;


std::string half(const std::vector<std::int64_t>& shape) {
    return "tensor<fp16, " + dims(shape) + ">";
}

// Runs the whole padded prompt at once and returns the scores after its last real id, together
// with each layer's keys and values stretched to the full cache length. torchSynthesis repeats the
// same steps with the weights registered here, so names and shapes must change in both places.
void writePrefill(Program& p, const T3& t, const fs::path& folder) {
    const std::int64_t rows = t.prefill;
    const std::vector<std::int64_t> shape = {1, rows, t.width};
    p.line("fp32 scale = const()[name = string(\"scale\"), val = fp32(" +
           std::to_string(1.0 / std::sqrt(static_cast<double>(t.headWidth()))) + ")];");
    // -1e4 stands strictly above the diagonal, so row i sees columns 0 to i. Padding follows the
    // prompt and therefore cannot reach the row at input_len - 1, the one whose scores are used.
    p.weight("causal", at::triu(at::full({rows, rows}, -1e4f), 1).reshape({1, 1, rows, rows}));
    // Zeros for the cache positions after the prefill window, 2048 - 768 = 1280 of them; both the
    // keys and the values of each layer are extended with this one tensor.
    p.weight("kv_tail", at::zeros({1, t.heads, t.cache - rows, t.headWidth()}));
    p.weight("embedding", {t.vocab, t.width}, 0.5f);
    p.op("ids", {rows}, "reshape(shape = " + ints({rows}) + ", x = input_ids)", "int32");
    p.op("tokens", {rows, t.width}, "gather(axis = int32(0), indices = ids, x = embedding)");
    std::string x = p.op("x0", shape, "reshape(shape = " + ints(shape) + ", x = tokens)");
    std::string keys, values;
    for (std::int64_t l = 0; l < t.layers; ++l) {
        const std::string n = "l" + std::to_string(l);
        const std::string q = heads(p, t, linear(p, x, n + "_q", t.width, t.width, shape), n + "_q", rows);
        const std::string k = heads(p, t, linear(p, x, n + "_k", t.width, t.width, shape), n + "_k", rows);
        const std::string v = heads(p, t, linear(p, x, n + "_v", t.width, t.width, shape), n + "_v", rows);
        x = block(p, t, x, attend(p, t, q, k, v, "causal", n + "_att", rows, rows), n, rows);
        // Keys and values are padded along the position axis and flattened, then listed in layer
        // order. Layer l thus starts at l * layerElements() in kv_k and kv_v, which is how
        // torchSynthesis cuts them apart again.
        for (const auto& [kind, source] : {std::pair{std::string("k"), k}, std::pair{std::string("v"), v}}) {
            p.op(n + "_" + kind + "_pad", {1, t.heads, t.cache, t.headWidth()},
                 "concat(axis = int32(2), values = (" + source + ", kv_tail))");
            p.op(n + "_" + kind + "_flat", {t.layerElements()},
                 "reshape(shape = " + ints({t.layerElements()}) + ", x = " + n + "_" + kind + "_pad)");
            (kind == "k" ? keys : values) += (l ? ", " : "") + n + "_" + kind + "_flat";
        }
    }
    p.op("kv_k", {t.layers * t.layerElements()}, "concat(axis = int32(0), values = (" + keys + "))");
    p.op("kv_v", {t.layers * t.layerElements()}, "concat(axis = int32(0), values = (" + values + "))");
    // Turns the prompt length into the index of its last id: 200 ids in the 768-id window select
    // row 199. Only that row goes through the head, which saves scoring the vocabulary for the
    // other 767.
    p.op("last_index", {1}, "sub(x = input_len, y = int32(1))", "int32");
    p.op("last", {1, 1, t.width}, "gather(axis = int32(1), indices = last_index, x = " + x + ")");
    const std::string head = linear(p, "last", "head", t.width, t.vocab, {1, 1, t.width});
    // The prefill speaks the code of position 0.
    std::vector<float> steer(static_cast<std::size_t>(t.vocab), 0.0f);
    // The bias of 30 lifts the first speech token far above the random head scores, so the first
    // draw does not hang on them.
    steer[Ids::speech0] = 30.0f;
    // from_blob only borrows the vector's memory; the clone gives the program a tensor that
    // outlives `steer`.
    p.weight("first_steer", at::from_blob(steer.data(), {t.vocab}, at::kFloat).clone());
    p.op("steered", {1, 1, t.vocab}, "add(x = " + head + ", y = first_steer)");
    p.op("logits_last", {t.vocab}, "reshape(shape = " + ints({t.vocab}) + ", x = steered)");
    p.write(folder, "LM-Prefill-T768-M2048-fp16", "tensor<int32, [1, 768]> input_ids, tensor<int32, [1]> input_len",
            "logits_last, kv_k, kv_v");
}

// Handles one token at cache position cur_len: each layer writes its new key and value into that
// slot and attends over the whole cache under a mask. The scores are then steered by position
// alone, with stopAt fixed as a constant in the graph, so a model written for one prompt length
// and code count does not fit another.
void writeDecode(Program& p, const T3& t, std::int64_t stopAt, const fs::path& folder) {
    const std::vector<std::int64_t> shape = {1, 1, t.width};
    const std::vector<std::int64_t> cache = {1, t.heads, t.cache, t.headWidth()};
    p.line("fp32 scale = const()[name = string(\"scale\"), val = fp32(" +
           std::to_string(1.0 / std::sqrt(static_cast<double>(t.headWidth()))) + ")];");
    std::string inputs;
    for (std::int64_t l = 0; l < t.layers; ++l)
        inputs += "state<" + half(cache) + "> kv_k_" + std::to_string(l) + ", state<" + half(cache) + "> kv_v_" +
                  std::to_string(l) + ", ";
    inputs += "tensor<int32, [1, 1]> input_ids, tensor<int32, [1]> cur_len";
    p.weight("embedding", {t.vocab, t.width}, 0.5f);
    p.op("id", {1}, "reshape(shape = " + ints({1}) + ", x = input_ids)", "int32");
    p.op("token", {1, t.width}, "gather(axis = int32(0), indices = id, x = embedding)");
    std::string x = p.op("x0", shape, "reshape(shape = " + ints(shape) + ", x = token)");
    p.op("positions", {t.cache},
         "range_1d(end = int32(" + std::to_string(t.cache) + "), start = int32(0), step = int32(1))", "int32");
    // Slot cur_len itself is visible, because it is filled before the attention reads the cache.
    // With cur_len = 5, positions 0 to 5 get 0 and later ones get -0x1.388p+13, which is -10000,
    // as in the prefill's mask.
    p.op("visible", {t.cache}, "less_equal(x = positions, y = cur_len)", "bool");
    p.op("mask_row", {t.cache}, "select(a = fp32(0x0p+0), b = fp32(-0x1.388p+13), cond = visible)");
    p.op("mask", {1, 1, 1, t.cache}, "reshape(shape = " + ints({1, 1, 1, t.cache}) + ", x = mask_row)");
    p.op("next_len", {1}, "add(x = cur_len, y = int32(1))", "int32");
    p.constant("outer_begin", "tensor<int32, [2]>", ints({0, 0}));
    p.constant("inner_begin", "tensor<int32, [1]>", ints({0}));
    p.constant("outer_end", "tensor<int32, [2]>", ints({1, t.heads}));
    p.constant("inner_end", "tensor<int32, [1]>", ints({t.headWidth()}));
    // The two corners of the updated slice are [0, 0, cur_len, 0] and [1, heads, cur_len + 1,
    // headWidth], one position across all heads.
    p.op("slot_begin", {4}, "concat(axis = int32(0), values = (outer_begin, cur_len, inner_begin))", "int32");
    p.op("slot_end", {4}, "concat(axis = int32(0), values = (outer_end, next_len, inner_end))", "int32");
    for (std::int64_t l = 0; l < t.layers; ++l) {
        const std::string n = "l" + std::to_string(l);
        const std::string q = heads(p, t, linear(p, x, n + "_q", t.width, t.width, shape), n + "_q", 1);
        std::string kv[2];
        for (int which = 0; which < 2; ++which) {
            const std::string kind = which == 0 ? "k" : "v";
            const std::string state = "kv_" + kind + "_" + std::to_string(l);
            const std::string fresh =
                heads(p, t, linear(p, x, n + "_" + kind, t.width, t.width, shape), n + "_" + kind, 1);
            p.op(n + "_" + kind + "_16", {1, t.heads, 1, t.headWidth()}, "cast(dtype = string(\"fp16\"), x = " + fresh + ")",
                 "fp16");
            p.op(n + "_" + kind + "_old", cache, "read_state(input = " + state + ")", "fp16");
            // Yields the updated cache as a new value and leaves the state as it was; the
            // write_state below is what carries the slot over to the next token. The attention
            // takes this updated value, so the token also sees itself.
            p.op(n + "_" + kind + "_new", cache,
                 "slice_update(begin = slot_begin, end = slot_end, update = " + n + "_" + kind + "_16, x = " + n + "_" +
                     kind + "_old)",
                 "fp16");
            p.line("write_state(data = " + n + "_" + kind + "_new, input = " + state + ")[name = string(\"" + n + "_" +
                   kind + "_write\")];");
            // The cache is held in Float16 but the attention runs in Float32. Passing the fresh
            // row through the cache rounds it as well, and torchSynthesis does the same by copying
            // into its half-precision tensors.
            kv[which] =
                p.op(n + "_" + kind + "_all", cache, "cast(dtype = string(\"fp32\"), x = " + n + "_" + kind + "_new)");
        }
        x = block(p, t, x, attend(p, t, q, kv[0], kv[1], "mask", n + "_att", 1, t.cache), n, 1);
    }
    const std::string head = linear(p, x, "head", t.width, t.vocab, shape);
    // The code of cache position p is (37 p) mod 65536; the end token wins
    // from `stopAt` on.
    p.op("target_raw", {1}, "mul(x = cur_len, y = int32(" + std::to_string(stride) + "))", "int32");
    // Keeps the code within the 65536 speech tokens: position 2000 gives 74000, which becomes
    // 8464.
    p.op("target_code", {1}, "mod(x = target_raw, y = int32(65536))", "int32");
    p.op("target", {1}, "add(x = target_code, y = int32(" + std::to_string(Ids::speech0) + "))", "int32");
    // Spreads the target over the vocabulary as a row with 0x1.ep+4 = 30 at one id and 0
    // elsewhere.
    p.op("target_row", {1, t.vocab},
         "one_hot(axis = int32(-1), indices = target, off_value = fp32(0x0p+0), on_value = fp32(0x1.ep+4), "
         "one_hot_vector_size = int32(" +
             std::to_string(t.vocab) + "))");
    std::vector<float> stopRow(static_cast<std::size_t>(t.vocab), 0.0f);
    stopRow[Ids::generationEnd] = 1.0f;
    p.weight("stop_row", at::from_blob(stopRow.data(), {t.vocab}, at::kFloat).clone());
    p.op("stopping", {1}, "greater_equal(x = cur_len, y = int32(" + std::to_string(stopAt) + "))", "bool");
    // From stopAt on the end token gains 0x1.ep+6 = 120, which outweighs the 30 still added to the
    // speech code of that position; before that the gain is 0 and the row changes nothing.
    p.op("stop_value", {1}, "select(a = fp32(0x1.ep+6), b = fp32(0x0p+0), cond = stopping)");
    p.op("stop_bias", {t.vocab}, "mul(x = stop_row, y = stop_value)");
    p.op("head_row", {1, t.vocab}, "reshape(shape = " + ints({1, t.vocab}) + ", x = " + head + ")");
    p.op("with_target", {1, t.vocab}, "add(x = head_row, y = target_row)");
    p.op("steered", {1, t.vocab}, "add(x = with_target, y = stop_bias)");
    p.op("logits", {t.vocab}, "reshape(shape = " + ints({t.vocab}) + ", x = steered)");
    // State inputs need the iOS 18 operation set, hence the explicit last argument.
    p.write(folder, "LM-Decode-M2048-fp16-stateful", inputs, "logits", "", "ios18");
}

// The input length is fixed at `codes`, so a run must produce exactly that many; the stop position
// built into the decode graph sees to it.
void writeCodec(Program& p, std::int64_t codes, const fs::path& folder) {
    p.weight("code_table", {65536, codecWidth}, 0.5f);
    p.op("ids", {codes}, "reshape(shape = " + ints({codes}) + ", x = codes)", "int32");
    // The inner p.op is an argument of the outer call and so runs first, which puts the `rows`
    // line ahead of the line that reads it.
    p.op("embedded", {1, codes, codecWidth}, "reshape(shape = " + ints({1, codes, codecWidth}) +
                                                 ", x = " + p.op("rows", {codes, codecWidth}, "gather(axis = int32(0), indices = ids, x = code_table)") + ")");
    const std::vector<std::int64_t> shape = {1, codes, codecWidth};
    std::string h = p.op("h0", shape, "relu(x = embedded)");
    for (int i = 1; i <= 3; ++i)
        h = p.op("h" + std::to_string(i), shape,
                 "relu(x = " + linear(p, h, "codec" + std::to_string(i), codecWidth, codecWidth, shape) + ")");
    const std::string frames = linear(p, h, "to_wave", codecWidth, hop, shape);
    // Each row already holds the 480 samples of one code, so flattening lays the codes end to end
    // in time order.
    p.op("flat", {1, codes * hop}, "reshape(shape = " + ints({1, codes * hop}) + ", x = " + frames + ")");
    p.op("audio", {1, codes * hop}, "tanh(x = flat)");
    p.write(folder, "NeuCodec-Decoder-fp16", type({1, codes}, "int32") + " codes", "audio");
}

// The synthesizer's own steps with the graphs in libtorch.
std::vector<float> torchSynthesis(const korvane::NeuTtsModels& models, const T3Weights& lm, const Program& codec,
                                  const T3& t, std::int64_t stopAt, const std::string& text) {
    using C = korvane::NeuTtsConstants;
    // Reads back the speaker file that main wrote, so the prompt below comes from the same
    // reference that main used to compute the length.
    const auto reference = korvane::NeuTtsPrompt::SpeakerReference::fromJson(
        [&] {
            std::ifstream stream(models.repoDir / "samples" / "emily.json");
            return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
        }());
    const auto ids = korvane::NeuTtsPrompt::buildIds(*models.tokenizer, text, reference, "neutral");
    const auto length = static_cast<std::int64_t>(ids.size());
    const std::int64_t end = *models.tokenizer->tokenId("<|SPEECH_GENERATION_END|>");
    // The prompt must not exceed 768 ids, the size of this buffer; the zeros after it are hidden
    // from the last prompt id by the causal mask.
    std::vector<std::int64_t> padded(768, 0);
    std::copy(ids.begin(), ids.end(), padded.begin());

    const Program& p = lm.prefill;
    at::Tensor x = at::embedding(p.tensor("embedding"), at::tensor(padded)).reshape({1, t.prefill, t.width});
    std::vector<at::Tensor> keys, values;
    for (std::int64_t l = 0; l < t.layers; ++l) {
        const std::string n = "l" + std::to_string(l);
        const at::Tensor q = torchHeads(t, torchLinear(p, x, n + "_q"), t.prefill);
        const at::Tensor k = torchHeads(t, torchLinear(p, x, n + "_k"), t.prefill);
        const at::Tensor v = torchHeads(t, torchLinear(p, x, n + "_v"), t.prefill);
        x = torchBlock(p, x, torchAttend(t, q, k, v, p.tensor("causal"), t.prefill), n);
        keys.push_back(at::cat({k, p.tensor("kv_tail")}, 2).reshape({t.layerElements()}));
        values.push_back(at::cat({v, p.tensor("kv_tail")}, 2).reshape({t.layerElements()}));
    }
    const at::Tensor kvK = at::cat(keys, 0);
    const at::Tensor kvV = at::cat(values, 0);
    at::Tensor logits =
        (torchLinear(p, x.index_select(1, at::tensor({length - 1})), "head") + p.tensor("first_steer")).reshape({t.vocab});
    // Ordered key, value, key, value, so layer l has its keys at 2l and its values at 2l + 1. The
    // conversion to half precision also makes separate tensors, which the decode loop may
    // overwrite in place.
    std::vector<at::Tensor> caches;
    for (std::int64_t l = 0; l < t.layers; ++l)
        for (const at::Tensor* source : {&kvK, &kvV})
            caches.push_back(source->narrow(0, l * t.layerElements(), t.layerElements())
                                 .reshape({1, t.heads, t.cache, t.headWidth()})
                                 .to(at::kHalf));

    const Program& d = lm.decode;
    // The same seed as the last argument of synthesize in main; with equal scores both roads then
    // draw equal tokens.
    korvane::SplitMix64 rng(3);
    std::vector<std::int64_t> generated;
    // Samples from whatever `logits` holds at the time, so each decode step must replace it before
    // the next draw. The end token is barred until minNewTokens tokens exist; once drawn, it is
    // appended to `generated` like any other.
    const auto draw = [&] {
        const at::Tensor dense = logits.contiguous();
        const std::vector<float> scores(dense.data_ptr<float>(), dense.data_ptr<float>() + dense.numel());
        const auto exclusion = static_cast<std::int64_t>(generated.size()) < C::minNewTokens
                                   ? std::optional<std::int64_t>(end)
                                   : std::nullopt;
        generated.push_back(korvane::NeuTtsSynthesizer::sampleTopK(scores, C::topK, C::temperature, exclusion, rng));
        return generated.back();
    };
    std::int64_t token = draw();
    // First free cache slot, right after the prompt. The token drawn from the prefill's scores is
    // written there in the first pass of the loop.
    std::int64_t at = length;
    while (token != end) {
        const at::Tensor mask =
            at::where(at::arange(t.cache) <= at, at::zeros({}), at::full({}, -1e4f)).reshape({1, 1, 1, t.cache});
        at::Tensor h = d.tensor("embedding").index({token}).reshape({1, 1, t.width});
        for (std::int64_t l = 0; l < t.layers; ++l) {
            const std::string n = "l" + std::to_string(l);
            const at::Tensor q = torchHeads(t, torchLinear(d, h, n + "_q"), 1);
            at::Tensor kv[2];
            for (int which = 0; which < 2; ++which) {
                at::Tensor& cache = caches[static_cast<std::size_t>(2 * l + which)];
                // narrow returns a view, so the copy lands in the cache itself and stays there for
                // later tokens.
                cache.narrow(2, at, 1).copy_(torchHeads(t, torchLinear(d, h, n + (which ? "_v" : "_k")), 1).to(at::kHalf));
                kv[which] = cache.to(at::kFloat);
            }
            h = torchBlock(d, h, torchAttend(t, q, kv[0], kv[1], mask, 1), n);
        }
        logits = (torchLinear(d, h, "head")).reshape({t.vocab});
        // Has to mirror the target row of the decode graph: the same stride, the same modulus and
        // the same 30, with 120 for the end token on the next line. If they differ, the two roads
        // speak different codes and the sample comparison in main loses its meaning.
        logits[Ids::speech0 + (at * stride) % 65536] += 30.0f;
        if (at >= stopAt) logits[Ids::generationEnd] += 120.0f;
        ++at;
        // Leaves before another draw when the context is used up, so the scores just computed are
        // not sampled.
        if (at == C::maxContext - 1) break;
        token = draw();
    }
    const auto codes = korvane::NeuTtsPrompt::extractCodes(*models.tokenizer, generated);
    const at::Tensor embedded = at::embedding(codec.tensor("code_table"), at::tensor(codes)).reshape({1, -1, codecWidth});
    at::Tensor h = at::relu(embedded);
    for (int i = 1; i <= 3; ++i) h = at::relu(torchLinear(codec, h, "codec" + std::to_string(i)));
    // The samples are copied out through a raw pointer, which needs them dense and in order.
    const at::Tensor audio = at::tanh(torchLinear(codec, h, "to_wave").reshape({1, -1})).contiguous();
    return std::vector<float>(audio.data_ptr<float>(), audio.data_ptr<float>() + audio.numel());
}

} // namespace

int main(int argc, char** argv) {
    // Models run in the worker under this thread policy; both roads share it.
    platform::coreml::restartWithThreadPolicy(argv);
    std::int64_t codes = 100;
    int repeats = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--codes") codes = std::atoi(argv[i + 1]);
        if (flag == "--repeats") repeats = std::atoi(argv[i + 1]);
    }
    korvane::ModelHub::setOfflineMode(true);
    // Switches off autograd tracking for the weights and for the libtorch road, including its
    // in-place cache writes.
    c10::InferenceMode inference;
    platform::testing::TemporaryDirectory root;
    const fs::path repo = root.path() / "neutts-2e";
    // Width 512 with 4 heads, 28 layers, a 768-id prefill and 2048 cache positions. The 768 is
    // also spelled out in the prefill's input type and in the padded buffer of torchSynthesis, and
    // both lengths appear in the model file names.
    const T3 t{1, 512, 4, 28, 768, 2048, vocabulary};
    const std::string text = "hello there";

    // The reference speaks 150 codes of "hi"; the prompt is its framing,
    // "hi hello there" and those codes.
    korvane::testing::writeNeuTtsTokenizer(repo / "tokenizer.json");
    std::vector<std::int64_t> referenceCodes;
    // The largest product is 149 x 131 = 19519, so the modulus never wraps here and the 150 codes
    // all differ.
    for (int i = 0; i < 150; ++i) referenceCodes.push_back((i * 131) % 65536);
    for (const auto& speaker : korvane::NeuTtsConstants::speakers()) {
        fs::create_directories(repo / "samples");
        std::ofstream(repo / "samples" / (speaker + ".json"))
            << korvane::NeuTtsPrompt::SpeakerReference{referenceCodes, "hi"}.toJson();
    }
    const korvane::NeuTtsBpeTokenizer tokenizer(repo / "tokenizer.json");
    // The length must be known before writeDecode, which builds the stop position into the graph.
    const auto length = static_cast<std::int64_t>(
        korvane::NeuTtsPrompt::buildIds(tokenizer, text, {referenceCodes, "hi"}, "neutral").size());
    // Code k comes from the logits at position length + k - 1: the end token
    // follows `codes` codes.
    const std::int64_t stopAt = length + codes - 1;

    T3Weights lm;
    Program codec(71);
    writePrefill(lm.prefill, t, repo);
    writeDecode(lm.decode, t, stopAt, repo);
    writeCodec(codec, codes, repo);
    // Comes after the three models are written; the libtorch road goes on reading its weights
    // through tensor().
    for (Program* program : {&lm.prefill, &lm.decode, &codec}) program->releaseEncodedWeights();
    const auto models = std::make_shared<const korvane::NeuTtsModels>(
        korvane::NeuTtsModels::load(root.path(), {}, {t.layers, t.layerElements()}));

    std::vector<double> ours, theirs;
    std::vector<float> samples, torchSamples;
    for (int r = 0; r < repeats; ++r) {
        auto start = Clock::now();
        // The synthesizer is built anew inside the timed span, so its construction counts, while
        // loading the models does not.
        samples = korvane::NeuTtsSynthesizer(models)
                      .synthesize(text, "emily", "neutral", korvane::NeuTtsConstants::temperature,
                                  korvane::NeuTtsConstants::topK, 3)
                      .samples;
        ours.push_back(seconds(start));
        start = Clock::now();
        torchSamples = torchSynthesis(*models, lm, codec, t, stopAt, text);
        theirs.push_back(seconds(start));
    }
    // Runs of different length cannot be compared sample by sample, so they report infinity rather
    // than a small figure over the common part.
    double difference = samples.size() == torchSamples.size() ? 0.0 : INFINITY;
    if (samples.size() == torchSamples.size())
        for (std::size_t i = 0; i < samples.size(); ++i)
            difference = std::max(difference, std::abs(double(samples[i]) - double(torchSamples[i])));
    const double audioSeconds = static_cast<double>(samples.size()) / 24000.0;
    const Spread a = spreadOf(ours);
    const Spread b = spreadOf(theirs);
    std::printf("NeuTTS: prompt of %lld ids, %lld codes, %.2f s of audio, largest sample difference to libtorch %.2g\n",
                static_cast<long long>(length), static_cast<long long>(codes), audioSeconds, difference);
    std::printf("  synthesizer      median %7.3f s (%.3f-%.3f)  real-time factor %.3f\n", a.median, a.low, a.high,
                a.median / audioSeconds);
    std::printf("  libtorch graphs  median %7.3f s (%.3f-%.3f)  real-time factor %.3f\n", b.median, b.low, b.high,
                b.median / audioSeconds);
    // Divides the medians, so a single slow repeat shows in the printed spread but hardly moves
    // this figure.
    std::printf("  synthesizer / libtorch %.2fx (goal <= 1.1x)\n", a.median / b.median);
    return 0;
}
