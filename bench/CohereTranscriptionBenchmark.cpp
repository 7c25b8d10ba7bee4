// Speed of one 35 s Cohere window: the pipeline's mel front end, an encoder
// and a cache-external decoder of realistic width, written with the
// test-bundle writer with random weights, decoding 97 tokens into a 108-slot
// cache. The encoder stacks 8 mel frames (438 frames of 1024), projects them
// to 1280 and runs residual feed-forward blocks of 5120. The decoder has 8
// layers of width 1024 with 8 heads of 128: self-attention over its Float16
// key/value caches (the step's keys and values written into the slot of
// "position_id"), cross-attention over the encoder states, a feed-forward
// layer of 4096, and a head over 16384 tokens. Its scores are steered away
// from the end token so that every window decodes the whole budget. The same
// graphs run directly in libtorch in this process for comparison.
//
// Prints the pipeline's real-time factor (run time / 35 s), that of the
// libtorch graphs, and their ratio.
//
//   korvane_cohere_transcription_benchmark [--blocks N] [--repeats N]

#include "RunOptions.h"
#include "Korvane/ASR/Cohere/CoherePipeline.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using korvane::CohereMelSpectrogram;
using korvane::CoherePipeline;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;
using Clock = std::chrono::steady_clock;
using bench::seconds;

// These sizes depend on each other. 35 s at 100 mel frames per second gives 3500 frames; 438
// stacks of 8 need 3504, so both encoders append 4 zero frames. A stack of 8 frames of 128 bins is
// the 1024-wide encoder input, and 8 heads of 128 make the decoder width of 1024.
constexpr std::int64_t mels = 128;
constexpr std::int64_t melFrames = 3500;
constexpr std::int64_t stack = 8;
constexpr std::int64_t encoderFrames = 438;
constexpr std::int64_t encoderWidth = 1280;
constexpr std::int64_t encoderFeedForward = 5120;
constexpr std::int64_t width = 1024;
constexpr std::int64_t heads = 8;
constexpr std::int64_t headWidth = 128;
// Bounds the prompt and the generated tokens together. The first 11 steps only feed the prompt,
// and steps 11 to 107 each yield a token: 108 - 11 = 97.
constexpr std::int64_t cacheLength = 108;
constexpr std::int64_t feedForward = 4096;
constexpr std::int64_t vocabulary = 16384;
constexpr std::int64_t promptLength = 12;
constexpr double audioSeconds = 35.0;

// Xorshift generator: the same seed gives the same weights and audio on each run. A state of zero
// would stay zero for good; the multiply and + 1 keep the seeds used here away from it.
struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    float next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The top 53 bits divided by 2^53 give a double in [0, 1), stretched to [-1, 1). The cast
        // to float can round a value just below 1 up to 1.
        return static_cast<float>(static_cast<double>(state >> 11) / 9007199254740992.0 * 2.0 - 1.0);
    }
};

// Bracketed list for the program text: {1, 128, 4} becomes "[1, 128, 4]", and an empty shape "[]".
std::string dims(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// {1, 128, 4} becomes "tensor<fp32, [1, 128, 4]>". The element type has to be passed for the
// Float16 inputs and outputs, as fp32 is the default.
std::string type(const std::vector<std::int64_t>& shape, const char* element = "fp32") {
    return "tensor<" + std::string(element) + ", " + dims(shape) + ">";
}

// An inline integer constant for perm and shape arguments: {0, 2, 1} becomes "tensor<int32,
// [3]>([0, 2, 1])".
std::string ints(const std::vector<std::int64_t>& values) {
    return "tensor<int32, [" + std::to_string(values.size()) + "]>(" + dims(values) + ")";
}

// A program's text and weights, kept for the libtorch run as well.
class Program {
public:
    explicit Program(std::uint64_t seed) : random_(seed) {}

    // Draws one random number per element, even at scale 0, so adding, removing or reordering
    // weights changes the values of those that follow in the same program.
    std::string weight(const std::string& name, const std::vector<std::int64_t>& shape, float scale) {
        std::int64_t count = 1;
        for (std::int64_t size : shape) count *= size;
        std::vector<float> values(static_cast<std::size_t>(count));
        for (float& value : values) value = random_.next() * scale;
        return weight(name, shape, std::move(values));
    }
    // Records one weight in three places: a declaration in the text, a tensor for libtorch and raw
    // bytes for the bundle. Both runs therefore compute with identical numbers. The returned name
    // can go straight into the text of an operation.
    std::string weight(const std::string& name, const std::vector<std::int64_t>& shape, std::vector<float> values) {
        // The doubled braces are a placeholder carrying the weight's name, the same name under
        // which write() hands its bytes to the bundle writer.
        line(type(shape) + " " + name + " = const()[name = string(\"" + name + "\"), val = {{" + name + "}}];");
        // from_blob only borrows the vector's memory, which is gone when this method returns;
        // clone gives the tensor storage of its own.
        tensors_[name] = at::from_blob(values.data(), shape, at::kFloat).clone();
        std::vector<std::byte> bytes(values.size() * sizeof(float));
        std::memcpy(bytes.data(), values.data(), bytes.size());
        weights_.push_back({name, shape, std::move(bytes)});
        return name;
    }
    // Appends one statement and returns its result name, so calls can be nested. Arguments are
    // evaluated before the body runs, so a linear() nested in the call text has already written
    // its lines and every operand is defined above its use. The shape is that of the result and is
    // not checked here.
    std::string op(const std::string& name, const std::vector<std::int64_t>& shape, const std::string& call,
                   const char* element = "fp32") {
        line(type(shape, element) + " " + name + " = " + call + "[name = string(\"" + name + "\")];");
        return name;
    }
    void line(const std::string& text) { body_ += "            " + text + "\n"; }

    // Wraps the collected lines in a function with the given inputs and outputs. It changes
    // nothing in the program, so tensor() still serves the libtorch run afterwards.
    void write(const std::filesystem::path& folder, const std::string& name, const std::string& inputs,
               const std::string& outputs) const {
        TestBundleWriter writer("program(1.3)\n{\n    func main<ios17>(" + inputs + ") {\n" + body_ + "        } -> (" +
                                outputs + ");\n}\n");
        for (const auto& w : weights_) writer.addEncodedWeight(w.name, WeightDataType::fp32, w.shape, w.bytes);
        writer.write(folder, name);
    }
    // Throws std::out_of_range for an unknown name, so a name that differs between a graph writer
    // and its libtorch twin fails at once.
    const at::Tensor& tensor(const std::string& name) const { return tensors_.at(name); }

private:
    struct Weight {
        std::string name;
        std::vector<std::int64_t> shape;
        std::vector<std::byte> bytes;
    };
    Random random_;
    // Statements in the order they were added, which must also be the order of definition before
    // use.
    std::string body_;
    std::vector<Weight> weights_;
    // Keyed by weight name, so names have to be unique within a program: a repeated name would
    // replace the tensor here but add a second entry to weights_.
    std::map<std::string, at::Tensor> tensors_;
};

// Writes a weight matrix, a bias and the linear operation over x. Only the leading sizes of shape
// matter, since the last one is replaced by out; callers may pass the shape of a neighbouring
// tensor as long as its batch and row counts fit.
std::string linear(Program& p, const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                   std::vector<std::int64_t> shape) {
    // The matrix is laid out {out, in}, as at::linear expects too. Scaling by 1/sqrt(in) keeps the
    // sum over in random terms from growing with the width: for 1024 inputs the weights stay
    // within 1/32.
    const std::string w = p.weight(name + "_w", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
    const std::string b = p.weight(name + "_b", {out}, 0.02f);
    shape.back() = out;
    return p.op(name, shape, "linear(bias = " + b + ", weight = " + w + ", x = " + x + ")");
}

// Finds the two weights through the "_w" and "_b" suffixes that linear() gives them, so both sides
// must use the same layer name.
at::Tensor torchLinear(const Program& p, const at::Tensor& x, const std::string& name) {
    return at::linear(x, p.tensor(name + "_w"), p.tensor(name + "_b"));
}

// ------------------------------------------------------------------ encoder

void writeEncoder(Program& p, const std::filesystem::path& folder, int blocks) {
    p.weight("tail", {1, mels, 4}, 0.0f);
    p.op("padded", {1, mels, encoderFrames * stack}, "concat(axis = int32(2), values = (input_features, tail))");
    // The reshape that follows joins neighbouring values. With time moved ahead of the mel bins,
    // each group of 1024 is 8 whole frames; without this step it would be a stretch of 1024 time
    // values of single bins.
    p.op("by_frame", {1, encoderFrames * stack, mels}, "transpose(perm = " + ints({0, 2, 1}) + ", x = padded)");
    p.op("stacked", {1, encoderFrames, stack * mels},
         "reshape(shape = " + ints({1, encoderFrames, stack * mels}) + ", x = by_frame)");
    const std::vector<std::int64_t> sequence = {1, encoderFrames, encoderWidth};
    // x holds the name of the latest result, not a value; each block reads it and then replaces it
    // with its own output name.
    std::string x = p.op("projected", sequence,
                         "relu(x = " + linear(p, "stacked", "in", stack * mels, encoderWidth, sequence) + ")");
    for (int b = 0; b < blocks; ++b) {
        const std::string name = "block" + std::to_string(b);
        const std::string up =
            p.op(name + "_act", {1, encoderFrames, encoderFeedForward},
                 "relu(x = " + linear(p, x, name + "_up", encoderWidth, encoderFeedForward, sequence) + ")");
        const std::string down = linear(p, up, name + "_down", encoderFeedForward, encoderWidth, sequence);
        x = p.op(name + "_out", sequence, "add(x = " + x + ", y = " + down + ")");
    }
    // Multiplying by one changes no value but gives the output a fixed name, whatever the number
    // of blocks; with 0 blocks x is still "projected".
    p.op("hidden_states", sequence, "mul(x = " + x + ", y = fp32(0x1p+0))");
    p.write(folder, "cohere_encoder", type({1, mels, melFrames}) + " input_features, tensor<int32, [1]> feature_length",
            "hidden_states");
}

// Repeats writeEncoder step by step with the stored weights. A change to the layers or their names
// in one has to be made in the other, or the two timings no longer cover the same work.
at::Tensor torchEncoder(const Program& p, const at::Tensor& features, int blocks) {
    at::Tensor x = at::cat({features, at::zeros({1, mels, 4})}, 2).permute({0, 2, 1});
    x = at::relu(torchLinear(p, x.reshape({1, encoderFrames, stack * mels}), "in"));
    for (int b = 0; b < blocks; ++b) {
        const std::string name = "block" + std::to_string(b);
        x = x + torchLinear(p, at::relu(torchLinear(p, x, name + "_up")), name + "_down");
    }
    return x;
}

// ------------------------------------------------------------------ decoder

// [1, 1, width] or [1, T, width] → [1, heads, rows, headWidth].
std::string splitHeads(Program& p, const std::string& x, const std::string& name, std::int64_t rows) {
    // The row is cut into heads first and the axes are swapped afterwards. Reshaping directly to
    // heads-first order would mix values of different rows as soon as rows exceeds 1, as with the
    // 438 encoder frames.
    p.op(name + "_r", {1, rows, heads, headWidth},
         "reshape(shape = " + ints({1, rows, heads, headWidth}) + ", x = " + x + ")");
    return p.op(name + "_h", {1, heads, rows, headWidth},
                "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + name + "_r)");
}

// Scaled dot-product attention for a single query row. Scores of shape [1, 8, 1, keys] are scaled,
// masked, passed through softmax and used to average the rows of v; the 8 heads are then joined to
// 1024 values. The mask is added, so 0 keeps a position and a large negative number shuts it out.
// The constant "scale" must already be in the program.
std::string attend(Program& p, const std::string& q, const std::string& k, const std::string& v,
                   const std::string& mask, const std::string& name, std::int64_t keys) {
    p.op(name + "_s", {1, heads, 1, keys},
         "matmul(transpose_x = bool(false), transpose_y = bool(true), x = " + q + ", y = " + k + ")");
    p.op(name + "_scaled", {1, heads, 1, keys}, "mul(x = " + name + "_s, y = scale)");
    p.op(name + "_masked", {1, heads, 1, keys}, "add(x = " + name + "_scaled, y = " + mask + ")");
    p.op(name + "_w", {1, heads, 1, keys}, "softmax(axis = int32(-1), x = " + name + "_masked)");
    p.op(name + "_c", {1, heads, 1, headWidth},
         "matmul(transpose_x = bool(false), transpose_y = bool(false), x = " + name + "_w, y = " + v + ")");
    p.op(name + "_t", {1, 1, heads, headWidth}, "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + name + "_c)");
    return p.op(name + "_m", {1, 1, width}, "reshape(shape = " + ints({1, 1, width}) + ", x = " + name + "_t)");
}

void writeDecoder(Program& p, const std::filesystem::path& folder, int layers) {
    const std::vector<std::int64_t> token = {1, 1, width};
    const std::vector<std::int64_t> cache = {1, heads, cacheLength, headWidth};
    // 1/sqrt(headWidth), written out with the six decimals of std::to_string, 0.088388. It comes
    // before the layers because every attend() refers to it by name.
    p.line("fp32 scale = const()[name = string(\"scale\"), val = fp32(" + std::to_string(1.0 / std::sqrt(128.0)) +
           ")];");
    p.weight("embedding", {vocabulary, width}, 0.5f);
    p.op("x0", token, "gather(axis = int32(0), indices = input_id, x = embedding)");
    // A column with 1 in the row of the current position and 0 elsewhere; the reshape lets it
    // broadcast over heads and head width. At position 5 only cache row 5 is selected.
    p.op("slot_row", {1, 1, cacheLength},
         "one_hot(axis = int32(-1), indices = position_id, off_value = fp32(0x0p+0), on_value = fp32(0x1p+0), "
         "one_hot_vector_size = int32(" +
             std::to_string(cacheLength) + "))");
    p.op("slot", {1, 1, cacheLength, 1}, "reshape(shape = " + ints({1, 1, cacheLength, 1}) + ", x = slot_row)");
    // The complement of slot: old * kept + fresh * slot replaces the one selected cache row and
    // carries the other 107 over unchanged.
    p.op("kept", {1, 1, cacheLength, 1}, "sub(x = fp32(0x1p+0), y = slot)");
    // The masks arrive as Float16, while all arithmetic in the graph is fp32.
    p.op("self_mask", {1, 1, 1, cacheLength}, "cast(dtype = string(\"fp32\"), x = attention_mask)");
    p.op("cross_mask", {1, 1, 1, encoderFrames}, "cast(dtype = string(\"fp32\"), x = cross_attention_mask)");
    std::string x = "x0";
    std::string outputs = "logits";
    std::string inputs = "tensor<int32, [1, 1]> input_id, tensor<int32, [1, 1]> position_id, " +
                         type({1, encoderFrames, encoderWidth}) + " encoder_hidden_states, " +
                         type({1, 1, 1, encoderFrames}, "fp16") + " cross_attention_mask, " +
                         type({1, 1, 1, cacheLength}, "fp16") + " attention_mask";
    for (int l = 0; l < layers; ++l) {
        const std::string n = "l" + std::to_string(l);
        const std::string q = splitHeads(p, linear(p, x, n + "_q", width, width, token), n + "_q", 1);
        std::map<std::string, std::string> updated;
        // Keys and values go through the same steps. Each pass also extends the input and output
        // lists, so the order is k then v, layer by layer: k_cache_0, v_cache_0, k_cache_1 and so
        // on.
        for (const char* kind : {"k", "v"}) {
            const std::string input = std::string(kind) + "_cache_" + std::to_string(l);
            inputs += ", " + type(cache, "fp16") + " " + input;
            const std::string fresh =
                splitHeads(p, linear(p, x, n + "_" + kind, width, width, token), n + "_" + kind, 1);
            p.op(n + "_" + kind + "_old", cache, "cast(dtype = string(\"fp32\"), x = " + input + ")");
            p.op(n + "_" + kind + "_keep", cache, "mul(x = " + n + "_" + kind + "_old, y = kept)");
            // fresh has a single row, which broadcasts over all 108 cache rows; the multiplication
            // by slot clears it everywhere but at the current position.
            p.op(n + "_" + kind + "_put", cache, "mul(x = " + fresh + ", y = slot)");
            updated[kind] = p.op(n + "_" + kind + "_all", cache,
                                 "add(x = " + n + "_" + kind + "_keep, y = " + n + "_" + kind + "_put)");
            // The whole cache is returned as Float16, not just the new row. Attention below uses
            // the fp32 version, so a step sees its own key and value unrounded and those of
            // earlier steps rounded to Float16.
            p.op(input + "_out", cache, "cast(dtype = string(\"fp16\"), x = " + updated[kind] + ")", "fp16");
            outputs += ", " + input + "_out";
        }
        const std::string self = attend(p, q, updated["k"], updated["v"], "self_mask", n + "_self", cacheLength);
        x = p.op(n + "_x1", token, "add(x = " + x + ", y = " + linear(p, self, n + "_o", width, width, token) + ")");

        const std::vector<std::int64_t> states = {1, encoderFrames, encoderWidth};
        const std::string cq = splitHeads(p, linear(p, x, n + "_cq", width, width, token), n + "_cq", 1);
        // Cross-attention keys and values are projected anew from all 438 encoder states in every
        // step and every layer. torchDecoderStep does the same; caching them on one side alone
        // would skew the ratio.
        const std::string ck = splitHeads(p, linear(p, "encoder_hidden_states", n + "_ck", encoderWidth, width, states),
                                          n + "_ck", encoderFrames);
        const std::string cv = splitHeads(p, linear(p, "encoder_hidden_states", n + "_cv", encoderWidth, width, states),
                                          n + "_cv", encoderFrames);
        const std::string cross = attend(p, cq, ck, cv, "cross_mask", n + "_cross", encoderFrames);
        x = p.op(n + "_x2", token, "add(x = " + x + ", y = " + linear(p, cross, n + "_co", width, width, token) + ")");

        const std::string up = p.op(n + "_act", {1, 1, feedForward},
                                    "relu(x = " + linear(p, x, n + "_up", width, feedForward, token) + ")");
        x = p.op(n + "_x3", token,
                 "add(x = " + x + ", y = " + linear(p, up, n + "_down", feedForward, width, {1, 1, feedForward}) + ")");
    }
    // The end token's score is held far below the rest.
    const std::string head = linear(p, x, "head", width, vocabulary, token);
    std::vector<float> steer(static_cast<std::size_t>(vocabulary), 0.0f);
    // Added to the logits in fp32, where -1e9 is representable; it lies beyond the Float16 range.
    // The other entries are 0 and leave their scores as they are.
    steer[3] = -1e9f;
    p.weight("steer", {vocabulary}, std::move(steer));
    p.op("logits", {1, 1, vocabulary}, "add(x = " + head + ", y = steer)");
    p.write(folder, "cohere_decoder_cache_external_v3", inputs, outputs);
}

at::Tensor torchHeads(const at::Tensor& x, std::int64_t rows) {
    return x.reshape({1, rows, heads, headWidth}).permute({0, 2, 1, 3});
}

// Takes the steps of attend() in the same order. A mask value of -10000 drives the softmax weight
// of a position to zero in fp32, since e^-10000 underflows.
at::Tensor torchAttend(const at::Tensor& q, const at::Tensor& k, const at::Tensor& v, const at::Tensor& mask) {
    const at::Tensor w = at::softmax(at::matmul(q, k.transpose(-1, -2)) * (1.0 / std::sqrt(128.0)) + mask, -1);
    return at::matmul(w, v).permute({0, 2, 1, 3}).reshape({1, 1, width});
}

// One decoder step of the same graph; the caches are updated in place.
at::Tensor torchDecoderStep(const Program& p, std::int64_t tokenId, std::int64_t position, const at::Tensor& states,
                            const at::Tensor& crossMask, const at::Tensor& selfMask, std::vector<at::Tensor>& caches,
                            int layers) {
    at::Tensor x = p.tensor("embedding").index({tokenId}).reshape({1, 1, width});
    // one_hot yields integers, so the column is converted to float before it is blended with the
    // caches.
    const at::Tensor slot =
        at::one_hot(at::tensor({position}), cacheLength).to(at::kFloat).reshape({1, 1, cacheLength, 1});
    for (int l = 0; l < layers; ++l) {
        const std::string n = "l" + std::to_string(l);
        const at::Tensor q = torchHeads(torchLinear(p, x, n + "_q"), 1);
        at::Tensor kv[2];
        for (int which = 0; which < 2; ++which) {
            // Entry 2 * l holds the keys of layer l and 2 * l + 1 its values; layer 3 uses entries
            // 6 and 7.
            at::Tensor& cache = caches[static_cast<std::size_t>(2 * l + which)];
            const at::Tensor fresh = torchHeads(torchLinear(p, x, n + (which == 0 ? "_k" : "_v")), 1);
            kv[which] = cache.to(at::kFloat) * (1 - slot) + fresh * slot;
            // This puts a new tensor into the vector element and does not write into the old one's
            // storage. That matters because the caller's cache entries all start out sharing one
            // zero tensor.
            cache = kv[which].to(at::kHalf);
        }
        x = x + torchLinear(p, torchAttend(q, kv[0], kv[1], selfMask), n + "_o");
        const at::Tensor cq = torchHeads(torchLinear(p, x, n + "_cq"), 1);
        const at::Tensor ck = torchHeads(torchLinear(p, states, n + "_ck"), encoderFrames);
        const at::Tensor cv = torchHeads(torchLinear(p, states, n + "_cv"), encoderFrames);
        x = x + torchLinear(p, torchAttend(cq, ck, cv, crossMask), n + "_co");
        x = x + torchLinear(p, at::relu(torchLinear(p, x, n + "_up")), n + "_down");
    }
    return torchLinear(p, x, "head") + p.tensor("steer");
}


} // namespace

int main(int argc, char** argv) {
    // The pipeline feeds exactly the model's eight layers of caches.
    const int layers = static_cast<int>(korvane::CohereAsrConfig::numDecoderLayers);
    int blocks = 4;
    int repeats = 2;
    // Arguments are read in pairs of flag and value. A last flag without a value is ignored, an
    // unknown flag is skipped with its value, and text that atoi cannot read counts as 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--blocks") blocks = value;
        if (flag == "--repeats") repeats = value;
    }

    // Declared ahead of the pipeline and the models, so it is destroyed after them and the files
    // outlive their users.
    platform::testing::TemporaryDirectory folder;
    // Both programs stay alive after writing because the libtorch run takes its weights from them.
    Program encoder(7);
    Program decoder(11);
    writeEncoder(encoder, folder.path(), blocks);
    writeDecoder(decoder, folder.path(), layers);
    {
        // Gives every id a text of its own: {"0":"t0","1":"t1",...}. The enclosing block closes
        // the stream, so the file is complete on disk before loadModels runs.
        std::ofstream vocab(folder.path() / "vocab.json");
        vocab << "{";
        for (std::int64_t id = 0; id < vocabulary; ++id)
            vocab << (id > 0 ? "," : "") << "\"" << id << "\":\"t" << id << "\"";
        vocab << "}";
    }
    // A hop of 160 samples at 16000 Hz is 10 ms, which is where the 3500 frames for 35 s come
    // from; the window of 400 samples is 25 ms. nMels has to match the encoder's input height.
    CohereMelSpectrogram::Config config{.sampleRate = 16000,
                                        .winLength = 400,
                                        .hopLength = 160,
                                        .nMels = mels,
                                        .fMin = 0.0f,
                                        .fMax = 8000.0f,
                                        .preemph = 0.97f,
                                        .magPower = 2.0f,
                                        .logZeroGuard = 5.9604645e-8f,
                                        .cmvnEpsilon = 1e-5f};
    const CoherePipeline pipeline{CohereMelSpectrogram(config)};
    // Encoder, decoder and vocabulary were all written to one folder, so it is passed for all
    // three paths. Loading happens before the clock starts and is not part of the result.
    const auto models =
        CoherePipeline::loadModels(folder.path(), folder.path(), folder.path(), CoherePipeline::DecoderVariant::v3);
    Random random(13);
    // 35 * 16000 = 560000 samples of noise within ±0.3.
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 16000));
    for (float& sample : audio) sample = random.next() * 0.3f;
    const auto language = korvane::CohereAsrConfig::Language::english;

    double pipelineBest = 1e30;
    CoherePipeline::TranscriptionResult result;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        result = pipeline.transcribe(audio, models, language, std::nullopt, 1.0f, 0);
        // Keeps the fastest run, which leaves out one-time warm-up costs once there are two or
        // more repeats. result, in contrast, is overwritten each time and ends up holding the last
        // run.
        pipelineBest = std::min(pipelineBest, seconds(start));
    }

    // The same window through the same front end and graphs in libtorch.
    c10::InferenceMode inference;
    double torchBest = 1e30;
    std::size_t torchTokens = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        // The mel features are computed again inside the timed section, because transcribe() also
        // starts from raw audio.
        auto features = pipeline.melExtractor().compute(audio);
        auto fitted = CohereMelSpectrogram::padOrTruncate(std::move(features.mel), features.validFrames, melFrames);
        // The tensor starts uninitialised and the loop below fills all 128 rows. Row r begins at r
        // * 3500, so row 2 starts at 7000; each fitted row must hold at least 3500 values for the
        // copy.
        at::Tensor input = at::empty({1, mels, melFrames});
        for (std::int64_t row = 0; row < mels; ++row)
            std::memcpy(input.data_ptr<float>() + row * melFrames, fitted.mel[static_cast<std::size_t>(row)].data(),
                        melFrames * sizeof(float));
        const at::Tensor states = torchEncoder(encoder, input, blocks);
        const std::int64_t valid =
            CoherePipeline::encoderValidFrames(fitted.featureLength, encoderFrames, melFrames, encoderFrames);
        at::Tensor crossMask = at::zeros({1, 1, 1, encoderFrames});
        // Shuts out the encoder frames from valid onwards. If valid equals 438 the slice is empty
        // and nothing is masked.
        crossMask.index_put_({0, 0, 0, at::indexing::Slice(valid, at::indexing::None)}, -10000.0f);
        // The vector copies a tensor handle, so all 16 entries refer to the same zeros at first.
        // torchDecoderStep replaces entries instead of writing into them; an in-place write here
        // would show up in every layer.
        std::vector<at::Tensor> caches(static_cast<std::size_t>(2 * layers),
                                       at::zeros({1, heads, cacheLength, headWidth}, at::kHalf));
        const std::vector<std::int64_t> prompt = korvane::CohereAsrConfig::Language(language).promptSequence();
        std::int64_t token = prompt[0];
        torchTokens = 0;
        for (std::int64_t step = 0; step < cacheLength; ++step) {
            at::Tensor selfMask = at::zeros({1, 1, 1, cacheLength});
            // Step 5 may look at slots 0 to 5, its own included, while 6 to 107 are shut out.
            // Those slots still hold zero keys, which would score 0 and take a share of the
            // softmax weight if left open.
            selfMask.index_put_({0, 0, 0, at::indexing::Slice(step + 1, at::indexing::None)}, -10000.0f);
            const at::Tensor logits =
                torchDecoderStep(decoder, token, step, states, crossMask, selfMask, caches, layers);
            const std::int64_t best = logits.reshape({-1}).argmax().item<std::int64_t>();
            // Steps 0 to 10 ignore the prediction and feed prompt entries 1 to 11, so the prompt
            // needs at least 12 entries. Step 11 feeds the last of them, and its prediction is the
            // first generated token.
            if (step < promptLength - 1) {
                token = prompt[static_cast<std::size_t>(step + 1)];
            } else {
                // Greedy choice, fed back as the next input. The loop has no check for an end
                // token and runs through all 108 steps, which gives 97 tokens.
                token = best;
                ++torchTokens;
            }
        }
        torchBest = std::min(torchBest, seconds(start));
    }

    // The casts to long long match %lld on platforms where std::int64_t is a different type, such
    // as long.
    std::printf("Cohere window of %.0f s: %d-block encoder of %lld, %d-layer decoder of %lld with a %lld-slot cache, "
                "%lld tokens\n",
                audioSeconds, blocks, static_cast<long long>(encoderWidth), layers, static_cast<long long>(width),
                static_cast<long long>(cacheLength), static_cast<long long>(vocabulary));
    // The total is that of the fastest run, but the encoder and decoder times come from the last
    // one, so they need not add up. A run of 1.4 s would show a real-time factor of 0.0400.
    std::printf("  pipeline         %8.3f s  real-time factor %.4f  (%zu tokens, encoder %.3f s, decoder %.3f s)\n",
                pipelineBest, pipelineBest / audioSeconds, result.tokenIds.size(), result.encoderSeconds,
                result.decoderSeconds);
    std::printf("  libtorch graphs  %8.3f s  real-time factor %.4f  (%zu tokens)\n", torchBest,
                torchBest / audioSeconds, torchTokens);
    // Below 1 the pipeline is the faster one: 1.5 s against 2.0 s prints 0.750. The ratio compares
    // equal work only if both token counts above agree.
    std::printf("  pipeline / libtorch  %.3f\n", pipelineBest / torchBest);
    return 0;
}
