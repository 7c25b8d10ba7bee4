/*
 * Builds one encoder twice from one set of random weights: as program text in a Program, and as
 * direct libtorch calls. CacheAwareLayers::build appends each operation's text to the Program and
 * registers each weight under a name derived from its layer and place, such as layer0_att_q_w.
 * Program::write then saves text and weight bytes as a bundle, while TorchCacheAwareLayers::run
 * looks the same names up in the same Program. So build must come before both, and a change to a
 * name, a constant or the order of steps has to be made on both sides. lstmStep adds a decoder
 * step to a Program in the same way.
 */
#pragma once

// The conformer layers of a cache-aware streaming encoder of realistic size,
// written as ML-program text with the test-bundle writer and run the same
// way directly in libtorch, for the streaming recognizers' benchmarks.
// Each layer: a macaron feed-forward half, self-attention whose keys and
// values are the layer's channel cache followed by the new frames, a
// convolution module whose depthwise convolution sees the layer's time
// cache before the new frames, the second feed-forward half and a layer
// norm. The last rows of what each layer attended to and convolved are its
// next caches. Weights are random fp32, or int8 with a per-row fp32 scale
// for the products (expanded when used, in libtorch as well).

#include "platform/coreml/testing/TestBundleWriter.h"

#include <ATen/ATen.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bench {

// A xorshift generator: the same seed gives the same stream. A state of zero would stay zero
// through every shift, and the + 1 keeps seed 0 away from it by starting at state 1.
struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    // Uniform in [-1, 1).
    float next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The shift keeps the top 53 bits, which a double holds exactly; the divisor is 2^53. A
        // shifted value of 2^52 gives 0.5, then 0.5 * 2 - 1 = 0.
        return static_cast<float>(static_cast<double>(state >> 11) / 9007199254740992.0 * 2.0 - 1.0);
    }
};

// {1, 70, 512} becomes "[1, 70, 512]", and an empty shape becomes "[]".
inline std::string dims(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

inline std::string type(const std::vector<std::int64_t>& shape) {
    return "tensor<fp32, " + dims(shape) + ">";
}

// Writes a one-dimensional int32 constant whose length is taken from the list: {0, 2, 1} becomes
// "tensor<int32, [3]>([0, 2, 1])".
inline std::string ints(const std::vector<std::int64_t>& values) {
    return "tensor<int32, [" + std::to_string(values.size()) + "]>(" + dims(values) + ")";
}

// %a writes the double in hexadecimal, so no decimal rounding creeps into the text; 0.5 is written
// as fp32(0x1p-1).
inline std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "fp32(%a)", value);
    return text;
}

// The sizes shared by the program builder and the libtorch run; both must be given the same
// values, or the shapes and weight names no longer agree. `width` must be a multiple of `heads`,
// because each head takes width / heads columns (512 / 8 = 64) and the heads are later joined back
// to `width`.
struct CacheAwareEncoderShape {
    std::int64_t width = 512;
    std::int64_t heads = 8;
    std::int64_t feedForward = 2048;
    std::int64_t layers = 17;
    // Past frames held in the channel cache. Attention sees these rows plus the new frames, so its
    // cost grows with this value even for a short chunk.
    std::int64_t leftContext = 70;
    std::int64_t convKernel = 9;
    // The axis of the cache tensors that holds the layers: 0 for
    // [layers, 1, ...], 1 for [1, layers, ...].
    std::int64_t layerAxis = 0;
    bool int8 = false;

    // The unpadded depthwise convolution shortens its input by kernel - 1 frames, so this many
    // cached frames give back exactly one output per new frame: with kernel 9 and t = 4, 8 + 4
    // frames in give 12 - 9 + 1 = 4 out.
    std::int64_t convContext() const { return convKernel - 1; }
    // Rows are frames and columns are features: [17, 1, 70, 512] with the defaults, [1, 17, 70,
    // 512] with layerAxis 1.
    std::vector<std::int64_t> channelShape() const {
        return layerAxis == 0 ? std::vector<std::int64_t>{layers, 1, leftContext, width}
                              : std::vector<std::int64_t>{1, layers, leftContext, width};
    }
    // Features come before frames here, the reverse of the channel cache, because the convolution
    // runs over the last axis: [17, 1, 512, 8] with the defaults.
    std::vector<std::int64_t> timeShape() const {
        return layerAxis == 0 ? std::vector<std::int64_t>{layers, 1, width, convContext()}
                              : std::vector<std::int64_t>{1, layers, width, convContext()};
    }
};

// A program's text and weights, kept for the libtorch run as well.
class Program {
public:
    // This flag decides how the product weights are stored; it has to be set before the first
    // weight is added, since each weight's text is written at once.
    explicit Program(bool int8 = false) : int8_(int8) {}

    // A weight of uniform values `centre` ± `scale`. With int8 on, a
    // product weight (`quantizable`) is stored as int8 rows with an fp32
    // scale each and expanded by the program.
    std::string weight(const std::string& name, const std::vector<std::int64_t>& shape, float scale, float centre = 0,
                       bool quantizable = false) {
        // All weights draw from one random stream, so their values depend on the order of the
        // calls: adding or moving a weight changes those after it. Names must be unique within a
        // Program, as each call also defines the name in the text.
        std::int64_t count = 1;
        for (std::int64_t size : shape) count *= size;
        Weight w;
        w.shape = shape;
        if (int8_ && quantizable) {
            // A row is one index of the first axis, which is the output feature for both linear
            // and convolution weights. A {2048, 512} weight has 2048 rows of 512 values and as
            // many scales.
            const std::int64_t rows = shape[0], perRow = count / rows;
            w.quantized = at::empty(shape, at::kChar);
            w.scale = at::empty({rows}, at::kFloat);
            auto* q = w.quantized.data_ptr<std::int8_t>();
            auto* s = w.scale.data_ptr<float>();
            for (std::int64_t r = 0; r < rows; ++r) {
                // The factor lies between 0.5 and 1, so rows get different scales and the largest
                // code, 127, never expands beyond `scale`. `centre` takes effect only in the fp32
                // branch; the callers here that ask for int8 pass 0.
                s[r] = scale / 127.0f * (0.75f + 0.25f * random_.next());
                for (std::int64_t c = 0; c < perRow; ++c)
                    q[r * perRow + c] = static_cast<std::int8_t>(std::lround(127.0f * random_.next()));
            }
            // Gives the scale one entry per row and size 1 on the other axes, so that it
            // broadcasts over the weight as axis 0 does in the program: {512, 1} for a {512, 512}
            // weight.
            std::vector<std::int64_t> view(shape.size(), 1);
            view[0] = rows;
            w.scaleView = w.scale.reshape(view);
            // The marks ending in _q and _s must match the names under which write() adds the two
            // byte arrays.
            line(type(shape) + " " + name + " = constexpr_affine_dequantize()[axis = int32(0), name = string(\"" +
                 name + "\"), quantized_data = {{" + name + "_q}}, scale = {{" + name + "_s}}, zero_point = int8(0)];");
        } else {
            w.dense = at::empty(shape, at::kFloat);
            auto* data = w.dense.data_ptr<float>();
            for (std::int64_t i = 0; i < count; ++i) data[i] = centre + random_.next() * scale;
            line(type(shape) + " " + name + " = const()[name = string(\"" + name + "\"), val = {{" + name + "}}];");
        }
        weights_[name] = w;
        // The map sorts by name and would put layer10 before layer2; this list keeps the order in
        // which the weights were made, which is the order write() uses.
        names_.push_back(name);
        return name;
    }
    // Appends one operation with a single fp32 result and returns the identifier for later
    // operations to refer to. `shape` is the declared result shape, worked out by the caller and
    // not checked here. Without a name the result is called v0, v1 and so on, so explicit names
    // should not take that form. A call nested in the arguments finishes first, so its line stands
    // before the line that uses it.
    std::string op(const std::vector<std::int64_t>& shape, const std::string& call, const std::string& name = {}) {
        const std::string id = name.empty() ? "v" + std::to_string(counter_++) : name;
        line(type(shape) + " " + id + " = " + call + "[name = string(\"" + id + "\")];");
        return id;
    }
    void line(const std::string& text) { body_ += "            " + text + "\n"; }

    // `inputs` and `outputs` are pasted into the function's signature and result list, so the
    // names in them must be those used or defined by the text built so far. The Program is left
    // unchanged and can still serve the libtorch run afterwards.
    void write(const std::filesystem::path& folder, const std::string& name, const std::string& inputs,
               const std::string& outputs) const {
        using platform::coreml::testing::WeightDataType;
        platform::coreml::testing::TestBundleWriter writer("program(1.3)\n{\n    func main<ios17>(" + inputs + ") {\n" +
                                                           body_ + "        } -> (" + outputs + ");\n}\n");
        // Copies the raw elements in memory order, which is right only for contiguous tensors;
        // those made by weight() are.
        auto bytesOf = [](const at::Tensor& t) {
            std::vector<std::byte> bytes(static_cast<std::size_t>(t.numel()) * t.element_size());
            std::memcpy(bytes.data(), t.data_ptr(), bytes.size());
            return bytes;
        };
        for (const std::string& weightName : names_) {
            const Weight& w = weights_.at(weightName);
            // A defined `dense` marks an fp32 weight. An int8 weight is saved as two entries, the
            // codes and one scale per row.
            if (w.dense.defined()) {
                writer.addEncodedWeight(weightName, WeightDataType::fp32, w.shape, bytesOf(w.dense));
            } else {
                writer.addEncodedWeight(weightName + "_q", WeightDataType::int8, w.shape, bytesOf(w.quantized));
                writer.addEncodedWeight(weightName + "_s", WeightDataType::fp32, {w.shape[0]}, bytesOf(w.scale));
            }
        }
        writer.write(folder, name);
    }

    // The weight's values as the program computes with them.
    at::Tensor tensor(const std::string& name) const {
        const Weight& w = weights_.at(name);
        if (w.dense.defined()) return w.dense;
        return at::mul(w.quantized.to(at::kFloat), w.scaleView);
    }
    // Counts weight elements whatever their storage; the row scales of int8 weights are not
    // included.
    std::int64_t parameters() const {
        std::int64_t total = 0;
        for (const auto& [name, w] : weights_) total += (w.dense.defined() ? w.dense : w.quantized).numel();
        return total;
    }

private:
    // Holds either `dense` alone or the three quantised tensors; the undefined ones tell the two
    // forms apart. `scaleView` is `scale` reshaped for broadcasting.
    struct Weight {
        std::vector<std::int64_t> shape;
        at::Tensor dense;
        at::Tensor quantized;
        at::Tensor scale;
        at::Tensor scaleView;
    };

    bool int8_;
    // The fixed seed makes two Programs built by the same calls, with the same flag, hold the same
    // values.
    Random random_{7};
    std::string body_;
    std::vector<std::string> names_;
    std::map<std::string, Weight> weights_;
    int counter_ = 0;
};

// Adds a product over the last axis of `x` ([1, rows, in]). Dividing by the square root of `in`
// keeps the size of the sums from growing with the number of inputs. The weight may be int8; the
// bias stays fp32.
inline std::string linear(Program& p, const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                          std::int64_t rows) {
    const std::string w = p.weight(name + "_w", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)), 0, true);
    const std::string b = p.weight(name + "_b", {out}, 0.02f);
    return p.op({1, rows, out}, "linear(bias = " + b + ", weight = " + w + ", x = " + x + ")");
}

// The graph of the layers, in ML-program text.
class CacheAwareLayers {
public:
    // Keeps a reference to the Program, which must outlive this object, but its own copy of the
    // shape.
    CacheAwareLayers(Program& p, const CacheAwareEncoderShape& shape) : p_(p), s_(shape) {}

    // Runs every layer over `x` ([1, t, width]) with the caches named
    // `channelIn` and `timeIn`; defines `channelOut` and `timeOut`; returns
    // the last layer's output.
    std::string build(std::string x, std::int64_t t, const std::string& channelIn, const std::string& timeIn,
                      const std::string& channelOut, const std::string& timeOut) {
        std::string channels, times;
        for (std::int64_t layer = 0; layer < s_.layers; ++layer) {
            const std::string name = "layer" + std::to_string(layer);
            std::string channel, time;
            x = feedForward(x, name + "_ff1", t);
            x = attention(x, name + "_att", t, layer, channelIn, channel);
            x = convolution(x, name + "_conv", t, layer, timeIn, time);
            x = feedForward(x, name + "_ff2", t);
            x = layerNorm(x, name + "_out_norm", t);
            channels += (layer > 0 ? ", " : "") + channel;
            times += (layer > 0 ? ", " : "") + time;
        }
        // Each slot has size 1 on both leading axes, so the same slots join along either one: 17
        // slots of [1, 1, 70, 512] become [17, 1, 70, 512] on axis 0 or [1, 17, 70, 512] on axis
        // 1.
        const std::string axis = "int32(" + std::to_string(s_.layerAxis) + ")";
        p_.op(s_.channelShape(), "concat(axis = " + axis + ", values = (" + channels + "))", channelOut);
        p_.op(s_.timeShape(), "concat(axis = " + axis + ", values = (" + times + "))", timeOut);
        return x;
    }

private:
    // One layer's slot in a cache, and its [1, rows, columns] slice.
    static std::vector<std::int64_t> slot(std::int64_t rows, std::int64_t columns) { return {1, 1, rows, columns}; }
    std::string layerSlice(const std::string& cache, std::int64_t layer, std::int64_t rows, std::int64_t columns) {
        // For layer 3 of a channel cache with layerAxis 0, begin is [3, 0, 0, 0] and end is [4, 1,
        // 70, 512]; end is exclusive. The reshape then drops one leading axis of size 1.
        std::vector<std::int64_t> begin{0, 0, 0, 0}, end{1, 1, rows, columns};
        begin[static_cast<std::size_t>(s_.layerAxis)] = layer;
        end[static_cast<std::size_t>(s_.layerAxis)] = layer + 1;
        const std::string sliced = p_.op(slot(rows, columns), "slice_by_index(begin = " + ints(begin) +
                                                                  ", end = " + ints(end) + ", x = " + cache + ")");
        return p_.op({1, rows, columns}, "reshape(shape = " + ints({1, rows, columns}) + ", x = " + sliced + ")");
    }

    std::string layerNorm(const std::string& x, const std::string& name, std::int64_t rows) {
        // The gains lie around 1 and the offsets around 0, so normalised values keep roughly their
        // scale through the layers. The epsilon must equal the one in TorchCacheAwareLayers::norm.
        const std::string gamma = p_.weight(name + "_gamma", {s_.width}, 0.1f, 1.0f);
        const std::string beta = p_.weight(name + "_beta", {s_.width}, 0.05f);
        return p_.op({1, rows, s_.width}, "layer_norm(axes = " + ints({-1}) + ", beta = " + beta + ", epsilon = " +
                                              number(1e-5) + ", gamma = " + gamma + ", x = " + x + ")");
    }

    // Computes x + 0.5 * down(silu(up(norm(x)))). The half weight is what makes two such modules
    // per layer count as one; ff() is the libtorch counterpart.
    std::string feedForward(const std::string& x, const std::string& name, std::int64_t t) {
        const std::string n = layerNorm(x, name + "_norm", t);
        const std::string up =
            p_.op({1, t, s_.feedForward}, "silu(x = " + linear(p_, n, name + "_up", s_.width, s_.feedForward, t) + ")");
        const std::string down = linear(p_, up, name + "_down", s_.feedForward, s_.width, t);
        const std::string half = p_.op({1, t, s_.width}, "mul(x = " + down + ", y = " + number(0.5) + ")");
        return p_.op({1, t, s_.width}, "add(x = " + x + ", y = " + half + ")");
    }

    std::string attention(const std::string& x, const std::string& name, std::int64_t t, std::int64_t layer,
                          const std::string& channelIn, std::string& nextCache) {
        const std::int64_t w = s_.width, heads = s_.heads, dh = w / heads, left = s_.leftContext, keys = left + t;
        const std::string n = layerNorm(x, name + "_norm", t);
        const std::string cache = layerSlice(channelIn, layer, left, w);
        // The cache holds normalised input frames, not keys or values, so both projections run
        // over all left + t rows on every call. No mask is applied: each new frame attends to
        // every cached row, whatever it holds, and to the whole chunk, later frames included.
        const std::string joined = p_.op({1, keys, w}, "concat(axis = int32(1), values = (" + cache + ", " + n + "))");
        // Dropping the first t rows leaves the newest `left` rows: with left = 70 and t = 4, rows
        // 4 to 73 of 74. This also holds when t is larger than `left`.
        const std::string kept = p_.op({1, left, w}, "slice_by_index(begin = " + ints({0, t, 0}) +
                                                         ", end = " + ints({1, keys, w}) + ", x = " + joined + ")");
        nextCache = p_.op(slot(left, w), "reshape(shape = " + ints(slot(left, w)) + ", x = " + kept + ")");
        // Cuts the features into heads and moves the head axis before the rows, so that the matrix
        // products below run separately for each head.
        auto split = [&](const std::string& v, std::int64_t rows) {
            const std::string r =
                p_.op({1, rows, heads, dh}, "reshape(shape = " + ints({1, rows, heads, dh}) + ", x = " + v + ")");
            return p_.op({1, heads, rows, dh}, "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + r + ")");
        };
        const std::string q = split(linear(p_, n, name + "_q", w, w, t), t);
        const std::string k = split(linear(p_, joined, name + "_k", w, w, keys), keys);
        const std::string v = split(linear(p_, joined, name + "_v", w, w, keys), keys);
        const std::string scores = p_.op({1, heads, t, keys}, "matmul(transpose_x = bool(false), transpose_y = "
                                                              "bool(true), x = " +
                                                                  q + ", y = " + k + ")");
        // Scales the scores by one over the square root of the head size, 1 / 8 for 64 columns.
        const std::string scaled =
            p_.op({1, heads, t, keys}, "mul(x = " + scores + ", y = " + number(1.0 / std::sqrt(double(dh))) + ")");
        const std::string weights = p_.op({1, heads, t, keys}, "softmax(axis = int32(-1), x = " + scaled + ")");
        const std::string context = p_.op({1, heads, t, dh}, "matmul(transpose_x = bool(false), transpose_y = "
                                                             "bool(false), x = " +
                                                                 weights + ", y = " + v + ")");
        // The rows must come before the heads again ahead of the reshape; otherwise it would mix
        // values of different frames.
        const std::string back =
            p_.op({1, t, heads, dh}, "transpose(perm = " + ints({0, 2, 1, 3}) + ", x = " + context + ")");
        const std::string merged = p_.op({1, t, w}, "reshape(shape = " + ints({1, t, w}) + ", x = " + back + ")");
        return p_.op({1, t, w}, "add(x = " + x + ", y = " + linear(p_, merged, name + "_out", w, w, t) + ")");
    }

    // Adds an unpadded convolution with stride 1, so `outFrames` must be the input's frames -
    // kernel + 1. Only ungrouped weights may become int8: the depthwise one, [512, 1, 9] with the
    // defaults, stays fp32.
    std::string conv1d(const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                       std::int64_t kernel, std::int64_t groups, std::int64_t outFrames) {
        const std::string w = p_.weight(name + "_w", {out, in / groups, kernel},
                                        1.0f / std::sqrt(static_cast<float>(in / groups * kernel)), 0, groups == 1);
        const std::string b = p_.weight(name + "_b", {out}, 0.02f);
        return p_.op({1, out, outFrames}, "conv(bias = " + b + ", dilations = " + ints({1}) + ", groups = int32(" +
                                              std::to_string(groups) + "), pad = " + ints({0, 0}) +
                                              ", pad_type = string(\"custom\"), strides = " + ints({1}) +
                                              ", weight = " + w + ", x = " + x + ")");
    }

    std::string convolution(const std::string& x, const std::string& name, std::int64_t t, std::int64_t layer,
                            const std::string& timeIn, std::string& nextCache) {
        const std::int64_t w = s_.width, context = s_.convContext();
        const std::string n = layerNorm(x, name + "_norm", t);
        const std::string channels = p_.op({1, w, t}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + n + ")");
        const std::string up = conv1d(channels, name + "_pw1", w, 2 * w, 1, 1, t);
        const std::string a = name + "_glu_a", g = name + "_glu_b";
        // op() declares a single result, so the split with its two halves is written as a line of
        // its own, under names made unique by the layer's name.
        p_.line(type({1, w, t}) + " " + a + ", " + type({1, w, t}) + " " + g +
                " = split(axis = int32(1), num_splits = int32(2), x = " + up + ")[name = string(\"" + name +
                "_split\")];");
        const std::string glu =
            p_.op({1, w, t}, "mul(x = " + a + ", y = " + p_.op({1, w, t}, "sigmoid(x = " + g + ")") + ")");
        // The time cache holds frames taken after the gate, just before the depthwise convolution,
        // so the first pointwise step runs on new frames only.
        const std::string cache = layerSlice(timeIn, layer, w, context);
        const std::string joined =
            p_.op({1, w, context + t}, "concat(axis = int32(2), values = (" + cache + ", " + glu + "))");
        // Keeps the last `context` frames: with 8 cached and t = 4, columns 4 to 11 of 12.
        const std::string kept = p_.op({1, w, context}, "slice_by_index(begin = " + ints({0, 0, t}) + ", end = " +
                                                            ints({1, w, context + t}) + ", x = " + joined + ")");
        nextCache = p_.op(slot(w, context), "reshape(shape = " + ints(slot(w, context)) + ", x = " + kept + ")");
        const std::string dw = conv1d(joined, name + "_dw", w, w, s_.convKernel, w, t);
        const std::string act = p_.op({1, w, t}, "silu(x = " + dw + ")");
        const std::string down = conv1d(act, name + "_pw2", w, w, 1, 1, t);
        const std::string back = p_.op({1, t, w}, "transpose(perm = " + ints({0, 2, 1}) + ", x = " + down + ")");
        return p_.op({1, t, w}, "add(x = " + x + ", y = " + back + ")");
    }

    Program& p_;
    CacheAwareEncoderShape s_;
};

// The same layers in libtorch; the caches are replaced by the next ones.
class TorchCacheAwareLayers {
public:
    // Only refers to the Program, which must outlive this object and already hold the weights that
    // CacheAwareLayers::build adds.
    TorchCacheAwareLayers(const Program& p, const CacheAwareEncoderShape& shape) : p_(p), s_(shape) {}

    // `x` is [1, t, width]. The caches are read throughout the loop and replaced by new tensors
    // only after it, so every layer sees the state from before this call; pass them back in for
    // the next chunk.
    at::Tensor run(at::Tensor x, at::Tensor& channel, at::Tensor& time) const {
        const std::int64_t t = x.size(1), w = s_.width, dh = w / s_.heads, left = s_.leftContext;
        const std::int64_t context = s_.convContext();
        std::vector<at::Tensor> channels, times;
        for (std::int64_t layer = 0; layer < s_.layers; ++layer) {
            const std::string name = "layer" + std::to_string(layer);
            x = ff(x, name + "_ff1");
            const at::Tensor n = norm(x, name + "_att_norm");
            // select() removes the layer axis and leaves [1, 70, 512]; at::stack at the end puts
            // it back at the same position, for either layout.
            const at::Tensor joined = at::cat({channel.select(s_.layerAxis, layer), n}, 1);
            channels.push_back(joined.slice(1, t, left + t));
            auto split = [&](const at::Tensor& v) { return v.reshape({1, -1, s_.heads, dh}).permute({0, 2, 1, 3}); };
            const at::Tensor q = split(linear(n, name + "_att_q"));
            const at::Tensor k = split(linear(joined, name + "_att_k"));
            const at::Tensor v = split(linear(joined, name + "_att_v"));
            const at::Tensor weights =
                at::softmax(at::matmul(q, k.transpose(-1, -2)) * (1.0 / std::sqrt(double(dh))), -1);
            x = x + linear(at::matmul(weights, v).permute({0, 2, 1, 3}).reshape({1, t, w}), name + "_att_out");
            const std::string c = name + "_conv";
            const at::Tensor up =
                at::conv1d(norm(x, c + "_norm").permute({0, 2, 1}), p_.tensor(c + "_pw1_w"), p_.tensor(c + "_pw1_b"));
            // The argument is the size of a piece, not the number of pieces: 2 * w channels give
            // two halves of w.
            const auto halves = up.split(w, 1);
            const at::Tensor glu = halves[0] * at::sigmoid(halves[1]);
            const at::Tensor withCache = at::cat({time.select(s_.layerAxis, layer), glu}, 2);
            times.push_back(withCache.slice(2, t, context + t));
            const at::Tensor dw = at::conv1d(withCache, p_.tensor(c + "_dw_w"), p_.tensor(c + "_dw_b"),
                                             at::IntArrayRef{1}, at::IntArrayRef{0}, at::IntArrayRef{1}, w);
            x = x + at::conv1d(at::silu(dw), p_.tensor(c + "_pw2_w"), p_.tensor(c + "_pw2_b")).permute({0, 2, 1});
            x = ff(x, name + "_ff2");
            x = norm(x, name + "_out_norm");
        }
        channel = at::stack(channels, s_.layerAxis);
        time = at::stack(times, s_.layerAxis);
        return x;
    }

    at::Tensor linear(const at::Tensor& x, const std::string& name) const {
        return at::linear(x, p_.tensor(name + "_w"), p_.tensor(name + "_b"));
    }

private:
    at::Tensor norm(const at::Tensor& x, const std::string& name) const {
        return at::layer_norm(x, {s_.width}, p_.tensor(name + "_gamma"), p_.tensor(name + "_beta"), 1e-5);
    }
    // The suffixes must follow those of CacheAwareLayers::feedForward, from which the weights got
    // their names.
    at::Tensor ff(const at::Tensor& x, const std::string& name) const {
        return x + 0.5 * linear(at::silu(linear(norm(x, name + "_norm"), name + "_up")), name + "_down");
    }

    const Program& p_;
    CacheAwareEncoderShape s_;
};

// A stacked LSTM step over one token's embedding, as transducer decoders
// have it: reads `token` ([1, 1] ids), "h_in" and "c_in" ([layers, 1,
// hidden]), defines "h_out" and "c_out" and returns the last layer's
// output [1, hidden].
inline std::string lstmStep(Program& p, const std::string& token, std::int64_t vocabulary, std::int64_t hidden,
                            std::int64_t layers) {
    const std::string embedding = p.weight("embedding", {vocabulary, hidden}, 0.5f);
    // Written as a line because op() declares fp32 results and this one is int32. Flattening [1,
    // 1] to [1] makes the gather return [1, hidden], the shape the layers take.
    p.line("tensor<int32, [1]> token_flat = reshape(shape = " + ints({1}) +
           ", x = " + token + ")[name = string(\"token_flat\")];");
    std::string input = p.op({1, hidden}, "gather(axis = int32(0), indices = token_flat, x = " + embedding + ")");
    std::string hs, cs;
    for (std::int64_t layer = 0; layer < layers; ++layer) {
        const std::string name = "lstm" + std::to_string(layer);
        auto state = [&](const std::string& from) {
            const std::string sliced =
                p.op({1, 1, hidden}, "slice_by_index(begin = " + ints({layer, 0, 0}) +
                                         ", end = " + ints({layer + 1, 1, hidden}) + ", x = " + from + ")");
            return p.op({1, hidden}, "reshape(shape = " + ints({1, hidden}) + ", x = " + sliced + ")");
        };
        const std::string h = state("h_in"), c = state("c_in");
        // One matrix holds all four gates as blocks of `hidden` rows, so a single product yields
        // [1, 4 * hidden], split below.
        const std::string wx = p.weight(name + "_wx", {4 * hidden, hidden}, 1.0f / 25.3f);
        const std::string wh = p.weight(name + "_wh", {4 * hidden, hidden}, 1.0f / 25.3f);
        const std::string b = p.weight(name + "_b", {4 * hidden}, 0.02f);
        const std::string gx =
            p.op({1, 4 * hidden}, "linear(bias = " + b + ", weight = " + wx + ", x = " + input + ")");
        // The state's product is added without a second bias; the one in `gx` serves the whole
        // sum.
        const std::string gates = p.op({1, 4 * hidden}, "add(x = " + gx + ", y = " +
                                                            p.op({1, 4 * hidden}, "matmul(transpose_x = bool(false), "
                                                                                  "transpose_y = bool(true), x = " +
                                                                                      h + ", y = " + wh + ")") +
                                                            ")");
        // The order of the blocks is input, forget, candidate and output gate, as in libtorch's
        // own LSTM weights; swapping names here would change what each block of rows does.
        const std::string i = name + "_i", f = name + "_f", g = name + "_g", o = name + "_o";
        p.line(type({1, hidden}) + " " + i + ", " + type({1, hidden}) + " " + f + ", " + type({1, hidden}) + " " + g +
               ", " + type({1, hidden}) + " " + o + " = split(axis = int32(1), num_splits = int32(4), x = " + gates +
               ")[name = string(\"" + name + "_split\")];");
        // Computes sigmoid(f) * c + sigmoid(i) * tanh(g). The order in which the nested calls run
        // may vary and with it their v numbers, but each operand is still defined before its use.
        const std::string cNext =
            p.op({1, hidden},
                 "add(x = " +
                     p.op({1, hidden}, "mul(x = " + p.op({1, hidden}, "sigmoid(x = " + f + ")") + ", y = " + c + ")") +
                     ", y = " +
                     p.op({1, hidden}, "mul(x = " + p.op({1, hidden}, "sigmoid(x = " + i + ")") +
                                           ", y = " + p.op({1, hidden}, "tanh(x = " + g + ")") + ")") +
                     ")");
        const std::string hNext = p.op({1, hidden}, "mul(x = " + p.op({1, hidden}, "sigmoid(x = " + o + ")") +
                                                        ", y = " + p.op({1, hidden}, "tanh(x = " + cNext + ")") + ")");
        hs += (layer > 0 ? ", " : "") + hNext;
        cs += (layer > 0 ? ", " : "") + cNext;
        // The new hidden state is both this layer's part of h_out and the next layer's input;
        // after the last layer it is the returned output.
        input = hNext;
    }
    // Stacking adds the layer axis in front, turning the [1, hidden] states into [layers, 1,
    // hidden], the layout of h_in and c_in, so the outputs can be fed back as the next step's
    // inputs.
    p.op({layers, 1, hidden}, "stack(axis = int32(0), values = (" + hs + "))", "h_out");
    p.op({layers, 1, hidden}, "stack(axis = int32(0), values = (" + cs + "))", "c_out");
    return input;
}

} // namespace bench
