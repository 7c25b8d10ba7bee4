/*
 * Describes one conformer graph in two forms that share a list of weight specs. EncoderProgram
 * gathers program text while encoderLayers and its helpers declare weights and ops, and its
 * weights vector records the specs in declaration order. From a spec, materialize generates both
 * the bytes to store and the matching float values, and EagerEncoder loads those to run the graph
 * in libtorch. Both forms go through conformerBlocks, so module order and weight names agree. The
 * program has to be built first, with at least as many blocks as the eager run asks for.
 */
#pragma once

// An encoder the size of a real speech encoder, as an ML program and as the
// same graph written directly against libtorch: convolutional subsampling by
// 8 (a strided conv2d, then two depthwise + pointwise stride-2 stages) and
// conformer blocks of width 1024 with 8 heads, macaron feed-forward layers
// of 4096, self-attention, a depthwise convolution module and layer norms.
// Weights are random fp16, or int8 with per-channel affine dequantisation
// for the product weights.

#include "platform/coreml/Float16.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace conformergraph {

// The sizes depend on each other: heads must divide width (1024 / 8 = 128 per head), and
// convKernel must be odd so that padding by convKernel / 2 keeps the frame count, 188 + 2 * 4 - 9
// + 1 = 188.
struct EncoderConstants {
    static constexpr std::int64_t melFrames = 1500;
    static constexpr std::int64_t mels = 128;
    // The audio length that melFrames covers, 10 ms a frame. No layer size is derived from it.
    static constexpr double audioSeconds = 15.0;
    static constexpr std::int64_t subsamplingChannels = 256;
    static constexpr std::int64_t width = 1024;
    static constexpr std::int64_t heads = 8;
    static constexpr std::int64_t feedForward = 4096;
    static constexpr std::int64_t convKernel = 9;
};

// For positive sizes this is half the input rounded up: 1500 gives 750 and 375 gives 188.
constexpr std::int64_t stride2(std::int64_t size) {
    return (size + 2 - 3) / 2 + 1; // kernel 3, padding 1
}
// 1500 goes to 750, 375 and then 188. The block layers have this number built into their shapes.
constexpr std::int64_t frames = stride2(stride2(stride2(EncoderConstants::melFrames)));
// 128 goes to 64, 32 and 16, so a subsampled frame holds 256 * 16 = 4096 values.
constexpr std::int64_t melBins = stride2(stride2(stride2(EncoderConstants::mels)));

// ---------------------------------------------------------------- weights

// Reproducible numbers in [-1, 1) from a seed and an index.
struct Random {
    // Must not be zero, because the xor and shift steps would leave it at zero and next would
    // return -1 for good. The + 1 lets seed 0 start from 1.
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    double next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // The top 53 bits fit a double exactly. Divided by 2^52 they lie in [0, 2), so the result
        // runs from -1 to just under 1.
        return static_cast<double>(state >> 11) / static_cast<double>(1ull << 52) - 1.0;
    }
};

// Describes a weight without holding its numbers. They are regenerated from the seed, so the same
// spec and int8 flag give the same values again.
struct WeightSpec {
    std::string name;
    std::vector<std::int64_t> shape;
    bool quantizable = false; // a product weight, stored as int8 in the int8 variants
    double spread = 0;        // values uniform in [-spread, spread) around `centre`
    // Applies to the fp16 form only; the int8 branch of materialize draws around zero whatever is
    // set here.
    double centre = 0;
    std::uint64_t seed = 0;

    // An empty shape counts as one value.
    std::int64_t count() const {
        std::int64_t n = 1;
        for (const auto d : shape) n *= d;
        return n;
    }
    // Int8 scales run along this first dimension, the output channels of convolution and linear
    // weights. The shape must not be empty, and a quantised weight needs at least one row because
    // materialize divides by this.
    std::int64_t rows() const { return shape[0]; }
};

// The dense values the program computes with, as single-precision floats,
// and what the weight file stores for them.
struct Materialized {
    at::Tensor dense; // float, weight shape
    // Row-major, one byte per value for int8 and two for fp16.
    std::vector<std::byte> stored;
    std::vector<std::byte> scales; // fp16 per row, int8 only
};

// Fills dense and stored from the same draws, so they describe the same numbers. In the int8
// branch a row draws its scale first and then its values; changing that order changes the weights.
inline Materialized materialize(const WeightSpec& spec, bool int8) {
    Materialized result;
    Random random(spec.seed);
    const std::int64_t count = spec.count();
    result.dense = at::empty(spec.shape, at::kFloat);
    float* dense = result.dense.data_ptr<float>();
    if (int8 && spec.quantizable) {
        const std::int64_t rows = spec.rows();
        const std::int64_t perRow = count / rows;
        result.stored.resize(static_cast<std::size_t>(count));
        result.scales.resize(static_cast<std::size_t>(rows) * 2);
        for (std::int64_t r = 0; r < rows; ++r) {
            // Rounded to fp16 before use, so the dense values come from exactly the scale that is
            // stored. The factor lies in [0.5, 1), so a spread of 1/32 gives scales from about
            // 0.000123 to 0.000246.
            const float scale = platform::coreml::halfBitsToFloat(platform::coreml::floatToHalfBits(
                static_cast<float>(spec.spread / 127.0 * (0.75 + 0.25 * random.next()))));
            const std::uint16_t bits = platform::coreml::floatToHalfBits(scale);
            std::memcpy(result.scales.data() + r * 2, &bits, 2);
            for (std::int64_t c = 0; c < perRow; ++c) {
                // The draw lies in [-1, 1), so q stays between -127 and 127 and the cast cannot
                // overflow. The value -128 does not occur, which keeps the range symmetric about
                // zero.
                const auto q = static_cast<std::int8_t>(std::lround(127 * random.next()));
                const std::int64_t i = r * perRow + c;
                result.stored[static_cast<std::size_t>(i)] = static_cast<std::byte>(q);
                // The expanded value is rounded to the scale's fp16, as the program does.
                dense[i] = platform::coreml::halfBitsToFloat(platform::coreml::floatToHalfBits(scale * q));
            }
        }
        return result;
    }
    result.stored.resize(static_cast<std::size_t>(count) * 2);
    for (std::int64_t i = 0; i < count; ++i) {
        const std::uint16_t bits =
            platform::coreml::floatToHalfBits(static_cast<float>(spec.centre + spec.spread * random.next()));
        std::memcpy(result.stored.data() + i * 2, &bits, 2);
        // Read back from the stored bits, not taken from the draw, so the rounding error is the
        // same on both sides.
        dense[i] = platform::coreml::halfBitsToFloat(bits);
    }
    return result;
}

// ---------------------------------------------------------------- program

inline std::string dims(const std::vector<std::int64_t>& shape) {
    // An empty list gives an empty pair of brackets.
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

inline std::string halfType(const std::vector<std::int64_t>& shape) {
    return "tensor<fp16, " + dims(shape) + ">";
}

inline std::string ints(const std::vector<std::int64_t>& values) {
    return "tensor<int32, [" + std::to_string(values.size()) + "]>(" + dims(values) + ")";
}

// Rounds to fp16 first and prints in hexadecimal floating point, so the text carries the exact
// half-precision value with no decimal rounding on top.
inline std::string halfNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "fp16(%a)",
                  static_cast<double>(
                      platform::coreml::halfBitsToFloat(platform::coreml::floatToHalfBits(static_cast<float>(value)))));
    return text;
}

// The program text and its weights, written side by side.
class EncoderProgram {
public:
    explicit EncoderProgram(bool int8) : int8_(int8) {}

    // The order is significant, since a weight's seed comes from its position here.
    std::vector<WeightSpec> weights;

    // Declares a weight; returns the variable holding its values.
    std::string weight(const std::string& name, std::vector<std::int64_t> shape, bool quantizable, double spread,
                       double centre = 0) {
        // The first weight gets seed 1, the next 2. Inserting or moving a declaration therefore
        // changes the random values of the weights after it. Names must be unique, as they are
        // variables in the text and keys in EagerEncoder.
        WeightSpec spec{name, std::move(shape), quantizable, spread, centre, weights.size() + 1};
        if (int8_ && quantizable) {
            // The double-brace markers stay in the text as they are, one for the int8 values and
            // one for the scales. A zero point of 0 fits materialize, which expands a value as
            // scale * q.
            line(halfType(spec.shape) + " " + name +
                 " = constexpr_affine_dequantize()[axis = int32(0), name = string(\"" + name +
                 "\"), quantized_data = {{" + name + "_q}}, scale = {{" + name + "_s}}, zero_point = int8(0)];");
        } else {
            line(halfType(spec.shape) + " " + name + " = const()[name = string(\"" + name + "\"), val = {{" + name +
                 "}}];");
        }
        // The spec is moved only here because the declaration above still reads its shape.
        weights.push_back(std::move(spec));
        return name;
    }

    // The counter is shared by the op types and only grows, so names stay unique: a first conv is
    // conv_0 and a relu after it relu_1. The output shape is written as the caller gives it, with
    // no check against the arguments.
    std::string op(const std::string& type, const std::vector<std::int64_t>& shape, const std::string& arguments) {
        const std::string name = type + "_" + std::to_string(counter_++);
        line(halfType(shape) + " " + name + " = " + type + "(" + arguments + ")[name = string(\"" + name + "\")];");
        return name;
    }

    // Public for statements that op cannot express, such as the split with two outputs. Text
    // appears in call order, so a variable must be written before the lines that use it.
    void line(const std::string& text) { body_ += "            " + text + "\n"; }

    // Declares one fp32 input named mel. Since encoderLayers takes fp16, the body has to convert
    // it first. Other inputs or frame counts need the overload below.
    std::string text(const std::string& output) const {
        return text("tensor<fp32, [1, 1, " + std::to_string(EncoderConstants::melFrames) + ", " +
                        std::to_string(EncoderConstants::mels) + "]> mel",
                    output);
    }
    // Wraps the statements gathered so far without clearing them.
    std::string text(const std::string& inputs, const std::string& outputs) const {
        return "program(1.3)\n{\n    func main<ios18>(" + inputs + ") {\n" + body_ + "        } -> (" + outputs +
               ");\n}\n";
    }

private:
    bool int8_;
    std::string body_;
    int counter_ = 0;
};

inline std::vector<std::int64_t> sequence(std::int64_t width) {
    return {1, frames, width};
}

// Padding is kernel / 2, so kernel 3 gets 1 and kernel 1 gets 0. The caller's outShape must match
// what kernel, stride and padding produce.
inline std::string conv2d(EncoderProgram& p, const std::string& x, const std::string& name, std::int64_t in,
                          std::int64_t out, std::int64_t kernel, std::int64_t stride, std::int64_t groups,
                          const std::vector<std::int64_t>& outShape, bool quantizable) {
    const std::int64_t pad = kernel / 2;
    // A filter sees in / groups channels. The spread falls with the square root of the inputs per
    // output value, which keeps activations at a steady scale: 1/3 for a 3 x 3 depthwise filter,
    // 1/16 for a 1 x 1 filter over 256 channels.
    const std::string w = p.weight(name + "_w", {out, in / groups, kernel, kernel}, quantizable,
                                   1.0 / std::sqrt(double(in / groups * kernel * kernel)));
    const std::string b = p.weight(name + "_b", {out}, false, 0.05);
    return p.op("conv", outShape,
                "bias = " + b + ", dilations = " + ints({1, 1}) + ", groups = int32(" + std::to_string(groups) +
                    "), pad = " + ints({pad, pad, pad, pad}) + ", pad_type = string(\"custom\"), strides = " +
                    ints({stride, stride}) + ", weight = " + w + ", x = " + x);
}

// Gamma is drawn around 1 and beta around 0, so the random weights stay close to a plain
// normalisation of the last axis.
inline std::string layerNorm(EncoderProgram& p, const std::string& x, const std::string& name) {
    const std::int64_t d = EncoderConstants::width;
    const std::string gamma = p.weight(name + "_gamma", {d}, false, 0.1, 1.0);
    const std::string beta = p.weight(name + "_beta", {d}, false, 0.05);
    return p.op("layer_norm", sequence(d),
                "axes = " + ints({-1}) + ", beta = " + beta + ", epsilon = " + halfNumber(1e-5) + ", gamma = " + gamma +
                    ", x = " + x);
}

// The weight has one row per output feature, so its int8 form has one scale per output. The bias
// stays fp16 in both variants.
inline std::string linear(EncoderProgram& p, const std::string& x, const std::string& name, std::int64_t in,
                          std::int64_t out) {
    const std::string w = p.weight(name + "_w", {out, in}, true, 1.0 / std::sqrt(double(in)));
    const std::string b = p.weight(name + "_b", {out}, false, 0.02);
    return p.op("linear", sequence(out), "bias = " + b + ", weight = " + w + ", x = " + x);
}

// Normalises, widens to 4096, applies silu and narrows back to 1024. Half of that is added to x as
// it was before the norm; a block runs this layer twice, each time at half weight.
inline std::string feedForward(EncoderProgram& p, const std::string& x, const std::string& name) {
    const std::string n = layerNorm(p, x, name + "_norm");
    const std::string a = linear(p, n, name + "_up", EncoderConstants::width, EncoderConstants::feedForward);
    const std::string s = p.op("silu", sequence(EncoderConstants::feedForward), "x = " + a);
    const std::string o = linear(p, s, name + "_down", EncoderConstants::feedForward, EncoderConstants::width);
    const std::string h = p.op("mul", sequence(EncoderConstants::width), "x = " + o + ", y = " + halfNumber(0.5));
    return p.op("add", sequence(EncoderConstants::width), "x = " + x + ", y = " + h);
}

inline std::string attention(EncoderProgram& p, const std::string& x, const std::string& name) {
    const std::int64_t d = EncoderConstants::width, heads = EncoderConstants::heads, dh = d / heads;
    const std::string n = layerNorm(p, x, name + "_norm");
    // Moves the head axis ahead of time so that matmul treats the heads as a batch: [1, 188, 1024]
    // becomes [1, 188, 8, 128] and then [1, 8, 188, 128].
    auto project = [&](const std::string& which) {
        const std::string v = linear(p, n, name + "_" + which, d, d);
        const std::string r =
            p.op("reshape", {1, frames, heads, dh}, "shape = " + ints({1, frames, heads, dh}) + ", x = " + v);
        return p.op("transpose", {1, heads, frames, dh}, "perm = " + ints({0, 2, 1, 3}) + ", x = " + r);
    };
    // The declarators are evaluated left to right, which fixes the order in which the three
    // projections receive their seeds.
    const std::string q = project("q"), k = project("k"), v = project("v");
    const std::string scores = p.op("matmul", {1, heads, frames, frames},
                                    "transpose_x = bool(false), transpose_y = bool(true), x = " + q + ", y = " + k);
    // Multiplies by 1 / sqrt(128), about 0.088, so that sums over 128 products do not drive the
    // softmax towards a single frame.
    const std::string scaled =
        p.op("mul", {1, heads, frames, frames}, "x = " + scores + ", y = " + halfNumber(1.0 / std::sqrt(double(dh))));
    const std::string weights = p.op("softmax", {1, heads, frames, frames}, "axis = int32(-1), x = " + scaled);
    const std::string context =
        p.op("matmul", {1, heads, frames, dh},
             "transpose_x = bool(false), transpose_y = bool(false), x = " + weights + ", y = " + v);
    // Time must come back ahead of the heads before the reshape, or the merged rows would mix
    // values from different frames.
    const std::string back =
        p.op("transpose", {1, frames, heads, dh}, "perm = " + ints({0, 2, 1, 3}) + ", x = " + context);
    const std::string merged = p.op("reshape", sequence(d), "shape = " + ints({1, frames, d}) + ", x = " + back);
    const std::string o = linear(p, merged, name + "_out", d, d);
    return p.op("add", sequence(d), "x = " + x + ", y = " + o);
}

// Takes [1, channels, frames]. The declared output keeps the frame count, which holds for stride 1
// and an odd kernel.
inline std::string conv1d(EncoderProgram& p, const std::string& x, const std::string& name, std::int64_t in,
                          std::int64_t out, std::int64_t kernel, std::int64_t groups, bool quantizable) {
    const std::string w =
        p.weight(name + "_w", {out, in / groups, kernel}, quantizable, 1.0 / std::sqrt(double(in / groups * kernel)));
    const std::string b = p.weight(name + "_b", {out}, false, 0.02);
    return p.op("conv", {1, out, frames},
                "bias = " + b + ", dilations = " + ints({1}) + ", groups = int32(" + std::to_string(groups) +
                    "), pad = " + ints({kernel / 2, kernel / 2}) +
                    ", pad_type = string(\"custom\"), strides = " + ints({1}) + ", weight = " + w + ", x = " + x);
}

// Works with channels ahead of time, so it transposes after the norm and back before the residual
// add. The first pointwise convolution doubles the channels to 2048; one half, through a sigmoid,
// gates the other, and the depthwise convolution then sees 1024 again.
inline std::string convolutionModule(EncoderProgram& p, const std::string& x, const std::string& name) {
    const std::int64_t d = EncoderConstants::width;
    const std::string n = layerNorm(p, x, name + "_norm");
    const std::string t = p.op("transpose", {1, d, frames}, "perm = " + ints({0, 2, 1}) + ", x = " + n);
    const std::string up = conv1d(p, t, name + "_pw1", d, 2 * d, 1, 1, true);
    const std::string a = name + "_glu_a", g = name + "_glu_b";
    // Written with line because split yields two variables and op declares one. Their names carry
    // the module prefix, which differs between blocks, so they do not clash.
    p.line(halfType({1, d, frames}) + " " + a + ", " + halfType({1, d, frames}) + " " + g +
           " = split(axis = int32(1), " + "num_splits = int32(2), x = " + up + ")[name = string(\"" + name +
           "_split\")];");
    const std::string gate = p.op("sigmoid", {1, d, frames}, "x = " + g);
    const std::string glu = p.op("mul", {1, d, frames}, "x = " + a + ", y = " + gate);
    const std::string dw = conv1d(p, glu, name + "_dw", d, d, EncoderConstants::convKernel, d, false);
    const std::string mean = p.weight(name + "_bn_mean", {d}, false, 0.1);
    // Drawn in [0.8, 1.2), so it stays positive under the square root of the normalisation.
    const std::string variance = p.weight(name + "_bn_var", {d}, false, 0.2, 1.0);
    const std::string gamma = p.weight(name + "_bn_gamma", {d}, false, 0.1, 1.0);
    const std::string beta = p.weight(name + "_bn_beta", {d}, false, 0.05);
    const std::string bn = p.op("batch_norm", {1, d, frames},
                                "beta = " + beta + ", epsilon = " + halfNumber(1e-5) + ", gamma = " + gamma +
                                    ", mean = " + mean + ", variance = " + variance + ", x = " + dw);
    const std::string s = p.op("silu", {1, d, frames}, "x = " + bn);
    const std::string down = conv1d(p, s, name + "_pw2", d, d, 1, 1, true);
    const std::string back = p.op("transpose", sequence(d), "perm = " + ints({0, 2, 1}) + ", x = " + down);
    return p.op("add", sequence(d), "x = " + x + ", y = " + back);
}

// The conformer blocks in order, for every form of the graph: each module
// takes a value and its weights' name prefix.
template <class Value, class FeedForward, class Attention, class Convolution, class Norm>
Value conformerBlocks(Value x, int blocks, FeedForward feedForward, Attention attention, Convolution convolution,
                      Norm norm) {
    // The prefixes built here, such as block0_ff1, form the weight names in both forms of the
    // graph, so a change here reaches both. With zero blocks x comes back unchanged.
    for (int b = 0; b < blocks; ++b) {
        const std::string name = "block" + std::to_string(b);
        x = feedForward(x, name + "_ff1");
        x = attention(x, name + "_att");
        x = convolution(x, name + "_conv");
        x = feedForward(x, name + "_ff2");
        // The modules above add to x themselves; this norm replaces it.
        x = norm(x, name + "_out_norm");
    }
    return x;
}

// The encoder's layers on `melHalf` ([1, 1, melFrames, mels] fp16); returns
// the variable holding the last block's output, [1, frames, width] fp16.
inline std::string encoderLayers(EncoderProgram& p, const std::string& melHalf, std::int64_t melFrames, int blocks) {
    const std::int64_t c = EncoderConstants::subsamplingChannels;
    // For 1500 frames the stages measure 750 x 64, 375 x 32 and finally 188 x 16.
    const std::int64_t t1 = stride2(melFrames), f1 = stride2(EncoderConstants::mels);
    const std::int64_t t2 = stride2(t1), f2 = stride2(f1);
    // Later shapes assume 188 frames, so other results are rejected. Lengths from 1497 to 1504
    // pass, while 1496 ends at 187 and throws.
    if (stride2(t2) != frames) throw std::invalid_argument("the mel frames do not subsample to the encoder frames");
    // The last argument lets a weight be int8. This layer and the depthwise ones stay fp16; the 1
    // x 1 convolutions do not have to.
    std::string x = conv2d(p, melHalf, "sub1", 1, c, 3, 2, 1, {1, c, t1, f1}, false);
    x = p.op("relu", {1, c, t1, f1}, "x = " + x);
    x = conv2d(p, x, "sub2_dw", c, c, 3, 2, c, {1, c, t2, f2}, false);
    x = conv2d(p, x, "sub2_pw", c, c, 1, 1, 1, {1, c, t2, f2}, true);
    x = p.op("relu", {1, c, t2, f2}, "x = " + x);
    x = conv2d(p, x, "sub3_dw", c, c, 3, 2, c, {1, c, frames, melBins}, false);
    x = conv2d(p, x, "sub3_pw", c, c, 1, 1, 1, {1, c, frames, melBins}, true);
    x = p.op("relu", {1, c, frames, melBins}, "x = " + x);
    // Brings time ahead of channels so that the reshape joins the 256 x 16 values of one frame
    // into a row of 4096.
    x = p.op("transpose", {1, frames, c, melBins}, "perm = " + ints({0, 2, 1, 3}) + ", x = " + x);
    x = p.op("reshape", sequence(c * melBins), "shape = " + ints({1, frames, c * melBins}) + ", x = " + x);
    x = linear(p, x, "sub_out", c * melBins, EncoderConstants::width);
    using Name = const std::string&;
    return conformerBlocks(
        x, blocks, [&](Name v, Name name) { return feedForward(p, v, name); },
        [&](Name v, Name name) { return attention(p, v, name); },
        [&](Name v, Name name) { return convolutionModule(p, v, name); },
        [&](Name v, Name name) { return layerNorm(p, v, name); });
}

// ---------------------------------------------------------------- libtorch

// The same graph written directly against libtorch, in single precision.
// With `int8`, each product weight is expanded from its int8 form right
// before use, as the interpreter does when it keeps weights compressed.
class EagerEncoder {
public:
    // With int8 but without expandAtUse, the already expanded values from materialize are kept, so
    // get costs nothing extra. Weights that are not quantizable are held dense in either case.
    EagerEncoder(const std::vector<WeightSpec>& specs, bool int8, bool expandAtUse) {
        for (const auto& spec : specs) {
            Materialized m = materialize(spec, int8);
            Weight w;
            if (int8 && spec.quantizable && expandAtUse) {
                w.quantized = at::empty(spec.shape, at::kChar);
                std::memcpy(w.quantized.data_ptr(), m.stored.data(), m.stored.size());
                std::vector<float> scales(static_cast<std::size_t>(spec.rows()));
                for (std::size_t r = 0; r < scales.size(); ++r) {
                    std::uint16_t bits;
                    std::memcpy(&bits, m.scales.data() + r * 2, 2);
                    scales[r] = platform::coreml::halfBitsToFloat(bits);
                }
                // One scale per row, shaped like [rows, 1, 1, 1], broadcasts over the remaining
                // dimensions of the weight.
                std::vector<std::int64_t> view(spec.shape.size(), 1);
                view[0] = spec.rows();
                w.scale = at::tensor(scales).reshape(view);
            } else {
                w.dense = m.dense;
            }
            weights_.emplace(spec.name, std::move(w));
        }
    }

    // Expects mel as [1, 1, 1500, 128]. Asking for more blocks than the specs cover makes the
    // weight lookup throw. Inference mode keeps autograd from recording the run.
    at::Tensor run(const at::Tensor& mel, int blocks) const {
        const c10::InferenceMode inferenceMode;
        const std::int64_t c = EncoderConstants::subsamplingChannels;
        at::Tensor x = half(mel);
        x = at::relu(conv2d(x, "sub1", 2, 1));
        x = conv2d(x, "sub2_dw", 2, c);
        x = at::relu(conv2d(x, "sub2_pw", 1, 1));
        x = conv2d(x, "sub3_dw", 2, c);
        x = at::relu(conv2d(x, "sub3_pw", 1, 1));
        x = x.permute({0, 2, 1, 3}).reshape({1, frames, c * melBins});
        x = linear(x, "sub_out");
        using Name = const std::string&;
        x = conformerBlocks(
            x, blocks, [&](const at::Tensor& v, Name name) { return feedForward(v, name); },
            [&](const at::Tensor& v, Name name) { return attention(v, name); },
            [&](const at::Tensor& v, Name name) { return convolutionModule(v, name); },
            [&](const at::Tensor& v, Name name) { return layerNorm(v, name); });
        // Input and output are rounded to fp16 as in the program, whereas the layers between
        // compute in single precision.
        return half(x);
    }

private:
    // Holds either dense, or quantized together with scale; get tells them apart by whether dense
    // is defined.
    struct Weight {
        at::Tensor dense;
        at::Tensor quantized;
        at::Tensor scale;
    };

    static at::Tensor half(const at::Tensor& x) { return x.to(at::kHalf).to(at::kFloat); }

    // A compressed weight is expanded anew on each call and rounded to fp16, giving the same
    // numbers as materialize. An unknown name throws.
    at::Tensor get(const std::string& name) const {
        const Weight& w = weights_.at(name);
        if (w.dense.defined()) return w.dense;
        return half(at::mul(w.quantized.to(at::kFloat), w.scale));
    }

    at::Tensor conv2d(const at::Tensor& x, const std::string& name, std::int64_t stride, std::int64_t groups) const {
        const at::Tensor w = get(name + "_w");
        // Takes the kernel size from the weight, giving the same padding as the program's conv2d.
        const std::int64_t pad = w.size(2) / 2;
        return at::conv2d(x, w, get(name + "_b"), {stride, stride}, {pad, pad}, {1, 1}, groups);
    }

    at::Tensor linear(const at::Tensor& x, const std::string& name) const {
        return at::linear(x, get(name + "_w"), get(name + "_b"));
    }

    at::Tensor layerNorm(const at::Tensor& x, const std::string& name) const {
        // Epsilon is passed unrounded here, while the program text carries its fp16 rounding.
        return at::layer_norm(x, {EncoderConstants::width}, get(name + "_gamma"), get(name + "_beta"), 1e-5);
    }

    at::Tensor feedForward(const at::Tensor& x, const std::string& name) const {
        const at::Tensor h = linear(at::silu(linear(layerNorm(x, name + "_norm"), name + "_up")), name + "_down");
        return at::add(x, at::mul(h, 0.5));
    }

    at::Tensor attention(const at::Tensor& x, const std::string& name) const {
        const std::int64_t d = EncoderConstants::width, heads = EncoderConstants::heads, dh = d / heads;
        const at::Tensor n = layerNorm(x, name + "_norm");
        auto project = [&](const char* which) {
            return linear(n, name + "_" + which).reshape({1, frames, heads, dh}).permute({0, 2, 1, 3});
        };
        const at::Tensor q = project("q"), k = project("k"), v = project("v");
        const at::Tensor scores = at::mul(at::matmul(q, k.transpose(-1, -2)), 1.0 / std::sqrt(double(dh)));
        const at::Tensor context = at::matmul(at::softmax(scores, -1), v);
        return at::add(x, linear(context.permute({0, 2, 1, 3}).reshape({1, frames, d}), name + "_out"));
    }

    at::Tensor convolutionModule(const at::Tensor& x, const std::string& name) const {
        const std::int64_t d = EncoderConstants::width;
        const at::Tensor t = layerNorm(x, name + "_norm").permute({0, 2, 1});
        const at::Tensor up = at::conv1d(t, get(name + "_pw1_w"), get(name + "_pw1_b"));
        // Two pieces of 1024 channels; the second is the gate, as in the program.
        const auto halves = up.split(d, 1);
        const at::Tensor glu = at::mul(halves[0], at::sigmoid(halves[1]));
        const std::int64_t k = EncoderConstants::convKernel;
        const at::Tensor dw = at::conv1d(glu, get(name + "_dw_w"), get(name + "_dw_b"), {1}, {k / 2}, {1}, d);
        // With training off, the stored mean and variance are used and the momentum of 0 has no
        // effect.
        const at::Tensor bn = at::batch_norm(dw, get(name + "_bn_gamma"), get(name + "_bn_beta"),
                                             get(name + "_bn_mean"), get(name + "_bn_var"), false, 0.0, 1e-5, false);
        const at::Tensor down = at::conv1d(at::silu(bn), get(name + "_pw2_w"), get(name + "_pw2_b"));
        return at::add(x, down.permute({0, 2, 1}));
    }

    std::map<std::string, Weight> weights_;
};

} // namespace conformergraph
