// Speed and memory of the ML-program interpreter on an encoder the size of
// a real speech encoder: convolutional subsampling by 8 (a strided conv2d,
// then two depthwise + pointwise stride-2 stages) and conformer blocks of
// width 1024 with 8 heads, macaron feed-forward layers of 4096, self-
// attention, a depthwise convolution module and layer norms. The bundle is
// written with the test-bundle writer, with random fp16 weights or int8
// weights with per-channel affine dequantisation, and run on 15 s of audio
// (1500 mel frames of 128 mels, 188 encoder frames). The same graph runs
// directly in libtorch in the same process for comparison.
//
// Prints per variant: the real-time factor (run time / 15 s), the
// interpreter's overhead against libtorch, the peak resident memory the
// loaded model adds (against its weight file) and the largest difference
// between the two outputs.
//
//   platform_coreml_speech_encoder_benchmark [--blocks N] [--repeats N]
//       [--variants fp16,int8-expanded,int8-compressed,int8-automatic] [--threads N] [--folder PATH]

#include "platform/coreml/Float16.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::coreml::CompressedWeightHandling;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::testing::TestBundleWriter;
using platform::coreml::testing::WeightDataType;
using Clock = std::chrono::steady_clock;

struct EncoderConstants {
    static constexpr std::int64_t melFrames = 1500;
    static constexpr std::int64_t mels = 128;
    static constexpr double audioSeconds = 15.0;
    static constexpr std::int64_t subsamplingChannels = 256;
    static constexpr std::int64_t width = 1024;
    static constexpr std::int64_t heads = 8;
    static constexpr std::int64_t feedForward = 4096;
    static constexpr std::int64_t convKernel = 9;
};

constexpr std::int64_t stride2(std::int64_t size) {
    return (size + 2 - 3) / 2 + 1; // kernel 3, padding 1
}
constexpr std::int64_t frames = stride2(stride2(stride2(EncoderConstants::melFrames)));
constexpr std::int64_t melBins = stride2(stride2(stride2(EncoderConstants::mels)));

// ---------------------------------------------------------------- weights

// Reproducible numbers in [-1, 1) from a seed and an index.
struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    double next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) / static_cast<double>(1ull << 52) - 1.0;
    }
};

struct WeightSpec {
    std::string name;
    std::vector<std::int64_t> shape;
    bool quantizable = false; // a product weight, stored as int8 in the int8 variants
    double spread = 0;        // values uniform in [-spread, spread) around `centre`
    double centre = 0;
    std::uint64_t seed = 0;

    std::int64_t count() const {
        std::int64_t n = 1;
        for (const auto d : shape) n *= d;
        return n;
    }
    std::int64_t rows() const { return shape[0]; }
};

// The dense values the program computes with, as single-precision floats,
// and what the weight file stores for them.
struct Materialized {
    at::Tensor dense; // float, weight shape
    std::vector<std::byte> stored;
    std::vector<std::byte> scales; // fp16 per row, int8 only
};

Materialized materialize(const WeightSpec& spec, bool int8) {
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
            const float scale = platform::coreml::halfBitsToFloat(
                platform::coreml::floatToHalfBits(static_cast<float>(spec.spread / 127.0 * (0.75 + 0.25 * random.next()))));
            const std::uint16_t bits = platform::coreml::floatToHalfBits(scale);
            std::memcpy(result.scales.data() + r * 2, &bits, 2);
            for (std::int64_t c = 0; c < perRow; ++c) {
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
        dense[i] = platform::coreml::halfBitsToFloat(bits);
    }
    return result;
}

// ---------------------------------------------------------------- program

std::string dims(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

std::string halfType(const std::vector<std::int64_t>& shape) {
    return "tensor<fp16, " + dims(shape) + ">";
}

std::string ints(const std::vector<std::int64_t>& values) {
    return "tensor<int32, [" + std::to_string(values.size()) + "]>(" + dims(values) + ")";
}

std::string halfNumber(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "fp16(%a)", static_cast<double>(platform::coreml::halfBitsToFloat(
                                                     platform::coreml::floatToHalfBits(static_cast<float>(value)))));
    return text;
}

// The program text and its weights, written side by side.
class EncoderProgram {
public:
    explicit EncoderProgram(bool int8) : int8_(int8) {}

    std::vector<WeightSpec> weights;

    // Declares a weight; returns the variable holding its values.
    std::string weight(const std::string& name, std::vector<std::int64_t> shape, bool quantizable, double spread,
                       double centre = 0) {
        WeightSpec spec{name, std::move(shape), quantizable, spread, centre, weights.size() + 1};
        if (int8_ && quantizable) {
            line(halfType(spec.shape) + " " + name + " = constexpr_affine_dequantize()[axis = int32(0), name = string(\"" +
                 name + "\"), quantized_data = {{" + name + "_q}}, scale = {{" + name + "_s}}, zero_point = int8(0)];");
        } else {
            line(halfType(spec.shape) + " " + name + " = const()[name = string(\"" + name + "\"), val = {{" + name +
                 "}}];");
        }
        weights.push_back(std::move(spec));
        return name;
    }

    std::string op(const std::string& type, const std::vector<std::int64_t>& shape, const std::string& arguments) {
        const std::string name = type + "_" + std::to_string(counter_++);
        line(halfType(shape) + " " + name + " = " + type + "(" + arguments + ")[name = string(\"" + name + "\")];");
        return name;
    }

    void line(const std::string& text) { body_ += "            " + text + "\n"; }

    std::string text(const std::string& output) const {
        return "program(1.3)\n{\n    func main<ios18>(tensor<fp32, [1, 1, " +
               std::to_string(EncoderConstants::melFrames) + ", " + std::to_string(EncoderConstants::mels) +
               "]> mel) {\n" + body_ + "        } -> (" + output + ");\n}\n";
    }

private:
    bool int8_;
    std::string body_;
    int counter_ = 0;
};

std::vector<std::int64_t> sequence(std::int64_t width) {
    return {1, frames, width};
}

std::string conv2d(EncoderProgram& p, const std::string& x, const std::string& name, std::int64_t in,
                   std::int64_t out, std::int64_t kernel, std::int64_t stride, std::int64_t groups,
                   const std::vector<std::int64_t>& outShape, bool quantizable) {
    const std::int64_t pad = kernel / 2;
    const std::string w =
        p.weight(name + "_w", {out, in / groups, kernel, kernel}, quantizable, 1.0 / std::sqrt(double(in / groups * kernel * kernel)));
    const std::string b = p.weight(name + "_b", {out}, false, 0.05);
    return p.op("conv", outShape,
                "bias = " + b + ", dilations = " + ints({1, 1}) + ", groups = int32(" + std::to_string(groups) +
                    "), pad = " + ints({pad, pad, pad, pad}) + ", pad_type = string(\"custom\"), strides = " +
                    ints({stride, stride}) + ", weight = " + w + ", x = " + x);
}

std::string layerNorm(EncoderProgram& p, const std::string& x, const std::string& name) {
    const std::int64_t d = EncoderConstants::width;
    const std::string gamma = p.weight(name + "_gamma", {d}, false, 0.1, 1.0);
    const std::string beta = p.weight(name + "_beta", {d}, false, 0.05);
    return p.op("layer_norm", sequence(d),
                "axes = " + ints({-1}) + ", beta = " + beta + ", epsilon = " + halfNumber(1e-5) + ", gamma = " + gamma +
                    ", x = " + x);
}

std::string linear(EncoderProgram& p, const std::string& x, const std::string& name, std::int64_t in,
                   std::int64_t out) {
    const std::string w = p.weight(name + "_w", {out, in}, true, 1.0 / std::sqrt(double(in)));
    const std::string b = p.weight(name + "_b", {out}, false, 0.02);
    return p.op("linear", sequence(out), "bias = " + b + ", weight = " + w + ", x = " + x);
}

std::string feedForward(EncoderProgram& p, const std::string& x, const std::string& name) {
    const std::string n = layerNorm(p, x, name + "_norm");
    const std::string a = linear(p, n, name + "_up", EncoderConstants::width, EncoderConstants::feedForward);
    const std::string s = p.op("silu", sequence(EncoderConstants::feedForward), "x = " + a);
    const std::string o = linear(p, s, name + "_down", EncoderConstants::feedForward, EncoderConstants::width);
    const std::string h = p.op("mul", sequence(EncoderConstants::width), "x = " + o + ", y = " + halfNumber(0.5));
    return p.op("add", sequence(EncoderConstants::width), "x = " + x + ", y = " + h);
}

std::string attention(EncoderProgram& p, const std::string& x, const std::string& name) {
    const std::int64_t d = EncoderConstants::width, heads = EncoderConstants::heads, dh = d / heads;
    const std::string n = layerNorm(p, x, name + "_norm");
    auto project = [&](const std::string& which) {
        const std::string v = linear(p, n, name + "_" + which, d, d);
        const std::string r = p.op("reshape", {1, frames, heads, dh}, "shape = " + ints({1, frames, heads, dh}) + ", x = " + v);
        return p.op("transpose", {1, heads, frames, dh}, "perm = " + ints({0, 2, 1, 3}) + ", x = " + r);
    };
    const std::string q = project("q"), k = project("k"), v = project("v");
    const std::string scores = p.op("matmul", {1, heads, frames, frames},
                                    "transpose_x = bool(false), transpose_y = bool(true), x = " + q + ", y = " + k);
    const std::string scaled =
        p.op("mul", {1, heads, frames, frames}, "x = " + scores + ", y = " + halfNumber(1.0 / std::sqrt(double(dh))));
    const std::string weights = p.op("softmax", {1, heads, frames, frames}, "axis = int32(-1), x = " + scaled);
    const std::string context = p.op("matmul", {1, heads, frames, dh},
                                     "transpose_x = bool(false), transpose_y = bool(false), x = " + weights + ", y = " + v);
    const std::string back = p.op("transpose", {1, frames, heads, dh}, "perm = " + ints({0, 2, 1, 3}) + ", x = " + context);
    const std::string merged = p.op("reshape", sequence(d), "shape = " + ints({1, frames, d}) + ", x = " + back);
    const std::string o = linear(p, merged, name + "_out", d, d);
    return p.op("add", sequence(d), "x = " + x + ", y = " + o);
}

std::string conv1d(EncoderProgram& p, const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                   std::int64_t kernel, std::int64_t groups, bool quantizable) {
    const std::string w =
        p.weight(name + "_w", {out, in / groups, kernel}, quantizable, 1.0 / std::sqrt(double(in / groups * kernel)));
    const std::string b = p.weight(name + "_b", {out}, false, 0.02);
    return p.op("conv", {1, out, frames},
                "bias = " + b + ", dilations = " + ints({1}) + ", groups = int32(" + std::to_string(groups) +
                    "), pad = " + ints({kernel / 2, kernel / 2}) + ", pad_type = string(\"custom\"), strides = " +
                    ints({1}) + ", weight = " + w + ", x = " + x);
}

std::string convolutionModule(EncoderProgram& p, const std::string& x, const std::string& name) {
    const std::int64_t d = EncoderConstants::width;
    const std::string n = layerNorm(p, x, name + "_norm");
    const std::string t = p.op("transpose", {1, d, frames}, "perm = " + ints({0, 2, 1}) + ", x = " + n);
    const std::string up = conv1d(p, t, name + "_pw1", d, 2 * d, 1, 1, true);
    const std::string a = name + "_glu_a", g = name + "_glu_b";
    p.line(halfType({1, d, frames}) + " " + a + ", " + halfType({1, d, frames}) + " " + g + " = split(axis = int32(1), " +
           "num_splits = int32(2), x = " + up + ")[name = string(\"" + name + "_split\")];");
    const std::string gate = p.op("sigmoid", {1, d, frames}, "x = " + g);
    const std::string glu = p.op("mul", {1, d, frames}, "x = " + a + ", y = " + gate);
    const std::string dw = conv1d(p, glu, name + "_dw", d, d, EncoderConstants::convKernel, d, false);
    const std::string mean = p.weight(name + "_bn_mean", {d}, false, 0.1);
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

EncoderProgram buildProgram(bool int8, int blocks, std::string& text) {
    EncoderProgram p(int8);
    const std::int64_t c = EncoderConstants::subsamplingChannels;
    const std::int64_t t1 = stride2(EncoderConstants::melFrames), f1 = stride2(EncoderConstants::mels);
    const std::int64_t t2 = stride2(t1), f2 = stride2(f1);
    p.line(halfType({1, 1, EncoderConstants::melFrames, EncoderConstants::mels}) +
           " mel_h = cast(dtype = string(\"fp16\"), x = mel)[name = string(\"mel_h\")];");
    std::string x = conv2d(p, "mel_h", "sub1", 1, c, 3, 2, 1, {1, c, t1, f1}, false);
    x = p.op("relu", {1, c, t1, f1}, "x = " + x);
    x = conv2d(p, x, "sub2_dw", c, c, 3, 2, c, {1, c, t2, f2}, false);
    x = conv2d(p, x, "sub2_pw", c, c, 1, 1, 1, {1, c, t2, f2}, true);
    x = p.op("relu", {1, c, t2, f2}, "x = " + x);
    x = conv2d(p, x, "sub3_dw", c, c, 3, 2, c, {1, c, frames, melBins}, false);
    x = conv2d(p, x, "sub3_pw", c, c, 1, 1, 1, {1, c, frames, melBins}, true);
    x = p.op("relu", {1, c, frames, melBins}, "x = " + x);
    x = p.op("transpose", {1, frames, c, melBins}, "perm = " + ints({0, 2, 1, 3}) + ", x = " + x);
    x = p.op("reshape", sequence(c * melBins), "shape = " + ints({1, frames, c * melBins}) + ", x = " + x);
    x = linear(p, x, "sub_out", c * melBins, EncoderConstants::width);
    for (int b = 0; b < blocks; ++b) {
        const std::string name = "block" + std::to_string(b);
        x = feedForward(p, x, name + "_ff1");
        x = attention(p, x, name + "_att");
        x = convolutionModule(p, x, name + "_conv");
        x = feedForward(p, x, name + "_ff2");
        x = layerNorm(p, x, name + "_out_norm");
    }
    p.line("tensor<fp32, " + dims(sequence(EncoderConstants::width)) + "> encoded = cast(dtype = string(\"fp32\"), x = " +
           x + ")[name = string(\"encoded\")];");
    text = p.text("encoded");
    return p;
}

// ---------------------------------------------------------------- libtorch

// The same graph written directly against libtorch, in single precision.
// With `int8`, each product weight is expanded from its int8 form right
// before use, as the interpreter does when it keeps weights compressed.
class EagerEncoder {
public:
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
                std::vector<std::int64_t> view(spec.shape.size(), 1);
                view[0] = spec.rows();
                w.scale = at::tensor(scales).reshape(view);
            } else {
                w.dense = m.dense;
            }
            weights_.emplace(spec.name, std::move(w));
        }
    }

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
        for (int b = 0; b < blocks; ++b) {
            const std::string name = "block" + std::to_string(b);
            x = feedForward(x, name + "_ff1");
            x = attention(x, name + "_att");
            x = convolutionModule(x, name + "_conv");
            x = feedForward(x, name + "_ff2");
            x = layerNorm(x, name + "_out_norm");
        }
        return half(x);
    }

private:
    struct Weight {
        at::Tensor dense;
        at::Tensor quantized;
        at::Tensor scale;
    };

    static at::Tensor half(const at::Tensor& x) { return x.to(at::kHalf).to(at::kFloat); }

    at::Tensor get(const std::string& name) const {
        const Weight& w = weights_.at(name);
        if (w.dense.defined()) return w.dense;
        return half(at::mul(w.quantized.to(at::kFloat), w.scale));
    }

    at::Tensor conv2d(const at::Tensor& x, const std::string& name, std::int64_t stride, std::int64_t groups) const {
        const at::Tensor w = get(name + "_w");
        const std::int64_t pad = w.size(2) / 2;
        return at::conv2d(x, w, get(name + "_b"), {stride, stride}, {pad, pad}, {1, 1}, groups);
    }

    at::Tensor linear(const at::Tensor& x, const std::string& name) const {
        return at::linear(x, get(name + "_w"), get(name + "_b"));
    }

    at::Tensor layerNorm(const at::Tensor& x, const std::string& name) const {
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
        const auto halves = up.split(d, 1);
        const at::Tensor glu = at::mul(halves[0], at::sigmoid(halves[1]));
        const std::int64_t k = EncoderConstants::convKernel;
        const at::Tensor dw = at::conv1d(glu, get(name + "_dw_w"), get(name + "_dw_b"), {1}, {k / 2}, {1}, d);
        const at::Tensor bn = at::batch_norm(dw, get(name + "_bn_gamma"), get(name + "_bn_beta"),
                                             get(name + "_bn_mean"), get(name + "_bn_var"), false, 0.0, 1e-5, false);
        const at::Tensor down = at::conv1d(at::silu(bn), get(name + "_pw2_w"), get(name + "_pw2_b"));
        return at::add(x, down.permute({0, 2, 1}));
    }

    std::map<std::string, Weight> weights_;
};

// ---------------------------------------------------------------- measurement

std::int64_t statusKilobytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key)));
    return 0;
}

// Lowers the high-water mark to the present resident size.
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

double megabytes(double bytes) {
    return bytes / (1 << 20);
}

struct Options {
    int blocks = 24;
    int repeats = 3;
    int threads = 0;
    bool child = false;     // measure in this process
    std::string writeOnly;  // "fp16" or "int8": only write that bundle
    std::vector<std::string> variants{"fp16", "int8-expanded", "int8-compressed", "int8-automatic"};
    std::string folder;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--blocks") {
            options.blocks = std::stoi(value);
        } else if (key == "--repeats") {
            options.repeats = std::max(1, std::stoi(value));
        } else if (key == "--threads") {
            options.threads = std::stoi(value);
        } else if (key == "--folder") {
            options.folder = value;
        } else if (key == "--child") {
            options.child = value == "1";
        } else if (key == "--write-only") {
            options.writeOnly = value;
        } else if (key == "--variants") {
            options.variants.clear();
            std::stringstream list(value);
            for (std::string item; std::getline(list, item, ',');) options.variants.push_back(item);
        } else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            std::exit(2);
        }
    }
    return options;
}

std::string blasLibrary() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("blas") != std::string::npos) return line.substr(line.find('/'));
    return "none found";
}

struct Bundle {
    std::filesystem::path path;
    std::vector<WeightSpec> specs;
    std::uintmax_t weightFileBytes = 0;
};

std::filesystem::path bundlePath(bool int8, const std::filesystem::path& folder) {
    return folder / (int8 ? "EncoderInt8.mlmodelc" : "EncoderFp16.mlmodelc");
}

void writeBundle(bool int8, int blocks, const std::filesystem::path& folder) {
    std::string text;
    EncoderProgram program = buildProgram(int8, blocks, text);
    TestBundleWriter writer(text);
    for (const auto& spec : program.weights) {
        Materialized m = materialize(spec, int8);
        if (int8 && spec.quantizable) {
            writer.addEncodedWeight(spec.name + "_q", WeightDataType::int8, spec.shape, std::move(m.stored));
            writer.addEncodedWeight(spec.name + "_s", WeightDataType::fp16, {spec.rows()}, std::move(m.scales));
        } else {
            writer.addEncodedWeight(spec.name, WeightDataType::fp16, spec.shape, std::move(m.stored));
        }
    }
    writer.write(folder, bundlePath(int8, folder).stem().string());
}

Bundle existingBundle(bool int8, int blocks, const std::filesystem::path& folder) {
    std::string text;
    Bundle bundle;
    bundle.path = bundlePath(int8, folder);
    bundle.specs = buildProgram(int8, blocks, text).weights;
    bundle.weightFileBytes = std::filesystem::file_size(bundle.path / "weights" / "weight.bin");
    return bundle;
}

std::string quoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (options.threads > 0) platform::coreml::setIntraOpThreadCount(options.threads);
    platform::coreml::applyIntraOpThreadSetting();
    if (!options.child && options.writeOnly.empty()) std::printf("speech encoder: %d blocks, width %lld, %lld heads, feed-forward %lld, %lld mel frames -> %lld frames\n",
                options.blocks, static_cast<long long>(EncoderConstants::width),
                static_cast<long long>(EncoderConstants::heads), static_cast<long long>(EncoderConstants::feedForward),
                static_cast<long long>(EncoderConstants::melFrames), static_cast<long long>(frames));
    if (!options.child && options.writeOnly.empty()) std::printf("threads: %d intra-op; OMP_WAIT_POLICY=%s; OPENBLAS_NUM_THREADS=%s; BLAS: %s\n", at::get_num_threads(),
                std::getenv("OMP_WAIT_POLICY") ? std::getenv("OMP_WAIT_POLICY") : "(unset)",
                std::getenv("OPENBLAS_NUM_THREADS") ? std::getenv("OPENBLAS_NUM_THREADS") : "(unset)",
                blasLibrary().c_str());

    // Every variant runs in a process of its own, so that each peak of
    // resident memory is that variant's alone.
    if (!options.writeOnly.empty()) {
        writeBundle(options.writeOnly == "int8", options.blocks, options.folder);
        return 0;
    }
    if (!options.child) {
        platform::testing::TemporaryDirectory temporary;
        const std::string folder = options.folder.empty() ? temporary.path().string() : options.folder;
        const std::string self = quoted(argv[0]);
        const std::string common = " --blocks " + std::to_string(options.blocks) + " --repeats " +
                                   std::to_string(options.repeats) + " --threads " + std::to_string(options.threads) +
                                   " --folder " + quoted(folder);
        std::fflush(stdout);
        bool wroteFp16 = false, wroteInt8 = false;
        for (const std::string& variant : options.variants) {
            const bool int8 = variant != "fp16";
            bool& wrote = int8 ? wroteInt8 : wroteFp16;
            if (!wrote && !std::filesystem::exists(bundlePath(int8, folder))) {
                if (std::system((self + common + " --write-only " + (int8 ? "int8" : "fp16")).c_str()) != 0) return 1;
            }
            wrote = true;
            if (std::system((self + common + " --child 1 --variants " + quoted(variant)).c_str()) != 0) return 1;
        }
        return 0;
    }
    const std::filesystem::path folder = options.folder;
    const at::Tensor mel = at::randn({1, 1, EncoderConstants::melFrames, EncoderConstants::mels});
    auto melArray = std::make_shared<MLMultiArray>(
        std::vector<std::int64_t>{1, 1, EncoderConstants::melFrames, EncoderConstants::mels}, MLMultiArrayDataType::float32);
    std::memcpy(melArray->dataPointer(), mel.data_ptr<float>(), static_cast<std::size_t>(mel.numel()) * 4);
    MLDictionaryFeatureProvider::Dictionary features;
    features.emplace("mel", MLFeatureValue(melArray));
    const MLDictionaryFeatureProvider input(features);

    for (const std::string& variant : options.variants) {
        const bool int8 = variant != "fp16";
        CompressedWeightHandling handling = CompressedWeightHandling::automatic;
        if (variant == "int8-expanded") handling = CompressedWeightHandling::expandAtLoad;
        if (variant == "int8-compressed") handling = CompressedWeightHandling::expandWhereUsed;
        const Bundle bundle = existingBundle(int8, options.blocks, folder);

        // The interpreter, with the memory the load and a prediction add.
        const double before = statusKilobytes("VmRSS:") * 1024.0;
        resetPeak();
        MLModelConfiguration configuration;
        configuration.compressedWeightHandling = handling;
        const auto loadStart = Clock::now();
        at::Tensor interpreted;
        double interpreterSeconds = 1e30;
        double loadSeconds = 0, loadPeak = 0, runPeak = 0;
        std::string report;
        const MLModel model(bundle.path, configuration);
        loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
        loadPeak = statusKilobytes("VmHWM:") * 1024.0 - before;
        report = model.compressedWeightsReport();
        std::unique_ptr<platform::coreml::MLFeatureProvider> result = model.prediction(input); // warm-up
        runPeak = statusKilobytes("VmHWM:") * 1024.0 - before;

        // libtorch directly, with weights dense or expanded at use like the
        // model. The two take turns, and each keeps its fastest run, so that
        // other work on the machine weighs on both alike.
        const bool expandAtUse = int8 && report.find("expanded where used") != std::string::npos;
        const EagerEncoder eager(bundle.specs, int8, expandAtUse);
        at::Tensor direct = eager.run(mel, options.blocks); // warm-up
        double eagerSeconds = 1e30;
        for (int round = 0; round < options.repeats; ++round) {
            auto start = Clock::now();
            result = model.prediction(input);
            interpreterSeconds =
                std::min(interpreterSeconds, std::chrono::duration<double>(Clock::now() - start).count());
            start = Clock::now();
            direct = eager.run(mel, options.blocks);
            eagerSeconds = std::min(eagerSeconds, std::chrono::duration<double>(Clock::now() - start).count());
        }
        const auto encoded = result->featureValue("encoded")->multiArrayValue();
        interpreted = at::from_blob(encoded->dataPointer(), encoded->shape(), at::kFloat).clone();
        const double difference = at::max(at::abs(at::sub(interpreted, direct))).item<double>();
        std::printf("\n[%s] weight file %.1f MB; %s\n", variant.c_str(), megabytes(double(bundle.weightFileBytes)),
                    report.c_str());
        std::printf("  interpreter: %.3f s per 15 s (RTF %.4f, fastest of %d); load %.2f s\n", interpreterSeconds,
                    interpreterSeconds / EncoderConstants::audioSeconds, options.repeats, loadSeconds);
        std::printf("  libtorch%s: %.3f s per 15 s (RTF %.4f)\n", expandAtUse ? " (expanding int8 at use)" : "",
                    eagerSeconds, eagerSeconds / EncoderConstants::audioSeconds);
        std::printf("  interpreter overhead: %+.1f %%\n", 100.0 * (interpreterSeconds - eagerSeconds) / eagerSeconds);
        std::printf("  peak memory added: %.1f MB after load (%.2fx the weight file), %.1f MB with a prediction "
                    "(%.2fx)\n",
                    megabytes(loadPeak), loadPeak / double(bundle.weightFileBytes), megabytes(runPeak),
                    runPeak / double(bundle.weightFileBytes));
        std::printf("  largest output difference to libtorch: %.3g\n", difference);
        std::fflush(stdout);
    }
    return 0;
}
