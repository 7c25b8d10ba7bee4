/*
 * Writes the ONNX counterparts of the preprocessor, encoder, decoder and joint models, with
 * weights taken from the ML programs or their weight specs so that both runtimes compute the same
 * layers. Each write function opens its own OnnxGraph, declares inputs, adds nodes whose returned
 * names feed the next ones, declares outputs and finishes with write(). Builder turns the chosen
 * Form into nodes for a matrix product, and EncoderWriter builds the encoder's layers on top of
 * it. The form changes only the matrix products and the LSTM; the remaining arithmetic is single
 * precision in every form.
 */
#include "ParakeetOnnxSet.h"

#include "OnnxGraph.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

namespace parakeetonnx {

using bench::OnnxAttribute;
using bench::OnnxGraph;
using bench::OnnxType;
using conformergraph::EncoderConstants;
using conformergraph::WeightSpec;

// The inverse of nameOf: a new form needs its spelling in both. The match is exact, and an unknown
// name throws.
Form formNamed(const std::string& name) {
    if (name == "fp32") return Form::fp32;
    if (name == "int8") return Form::int8;
    if (name == "int8-qdq") return Form::int8Qdq;
    if (name == "int8-u8") return Form::int8Unsigned;
    if (name == "int8-reduce-range") return Form::int8ReduceRange;
    throw std::invalid_argument("unknown ONNX form " + name);
}

std::string nameOf(Form form) {
    switch (form) {
    case Form::fp32:
        return "fp32";
    case Form::int8:
        return "int8";
    case Form::int8Qdq:
        return "int8-qdq";
    case Form::int8Unsigned:
        return "int8-u8";
    case Form::int8ReduceRange:
        return "int8-reduce-range";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

namespace {

// The single-precision value of an fp16 number, as the ML program computes
// with it.
float half(double value) {
    // Constants go through this so that both runtimes use the same number. 0.5 is exact in fp16,
    // but 1e-5 becomes 168 * 2^-24, about 1.0014e-5.
    return platform::coreml::halfBitsToFloat(platform::coreml::floatToHalfBits(static_cast<float>(value)));
}

std::vector<std::int64_t> sizesOf(const at::Tensor& tensor) {
    return {tensor.sizes().begin(), tensor.sizes().end()};
}

// A product weight [outputs, inputs]: single-precision values, or int8
// values with one scale per output.
struct ProductWeight {
    // Always set; product() multiplies by it when there are no int8 values.
    at::Tensor dense;     // float [outputs, inputs]
    // Left undefined for a weight that stays in single precision, which is what product() tests.
    at::Tensor quantized; // int8 [outputs, inputs]
    // Row r of the weight is about quantized[r] * scales[r].
    at::Tensor scales;    // float [outputs]
};

// The largest quantised magnitude of a weight: 127, or 64 in reduced range.
std::int64_t weightLevels(Form form) {
    // Many x86 processors add pairs of uint8 by int8 products in 16 bits. At 64 a pair reaches at
    // most 2 * 255 * 64 = 32640, which fits; at 127 it could reach 64770 and saturate.
    return form == Form::int8ReduceRange ? 64 : 127;
}

// Symmetric per-row quantisation of a single-precision weight, as a dynamic
// quantiser makes it, to +-`levels`.
ProductWeight quantizedRows(const at::Tensor& weight, std::int64_t levels) {
    // The maximum runs over the inputs, so each output row gets its own scale. The lower bound
    // keeps a row of zeros from dividing by zero; its values all quantise to 0.
    const at::Tensor largest = std::get<0>(at::abs(weight).max(1)).clamp_min(1e-12f);
    const at::Tensor scales = largest / static_cast<float>(levels);
    // At 127 levels the row {0.254, -1.27} has scale 0.01 and becomes {25, -127}; at 64 levels the
    // scale is about 0.0198 and it becomes {13, -64}.
    const at::Tensor quantized = at::round(weight / scales.unsqueeze(1)).clamp(-levels, levels).to(at::kChar);
    return {weight, quantized, scales};
}

// Adds tensors and matrix products to a graph in the chosen form. It keeps only a reference to the
// graph, which therefore has to outlive it.
class Builder {
public:
    Builder(OnnxGraph& graph, Form form) : g(graph), form_(form) {}

    OnnxGraph& g;

    std::string constant(const std::string& name, const at::Tensor& values) {
        // Transposed tensors are views with strides, and the graph reads plain memory in row
        // order, so the values are laid out afresh first. `dense` keeps that memory alive during
        // the call.
        const at::Tensor dense = values.contiguous().to(at::kFloat);
        return g.floats(name, sizesOf(dense), dense.data_ptr<float>());
    }

    // x [..., inputs] times the weight transposed, plus `bias` [outputs].
    std::string product(const std::string& x, const std::string& name, const ProductWeight& weight,
                        const std::string& bias) {
        // A weight without int8 values takes this path in the int8 forms too. MatMul wants
        // [inputs, outputs], hence the transpose.
        if (form_ == Form::fp32 || !weight.quantized.defined()) {
            return g.apply("Add", {g.apply("MatMul", {x, constant(name, weight.dense.t())}), bias});
        }
        // After the transpose the outputs are the columns, so scales and zero points run along
        // axis 1. The later steps depend on that.
        const at::Tensor columns = weight.quantized.t();
        const std::string q = quantizedWeight(name + "_q", columns);
        const std::string scales = constant(name + "_s", weight.scales);
        const std::string zeros = g.symmetricZeroPoints(weightType(), {columns.size(1)});
        // Finds scale and zero point from the values of x at run time. The three outputs are the
        // uint8 values, the scale and the zero point, in this order.
        const auto activation = g.node("DynamicQuantizeLinear", {x}, {"", "", ""});
        if (form_ == Form::int8 || form_ == Form::int8ReduceRange) {
            // Subtracts both zero points and sums in int32. The real product is that sum times
            // both scales: with 0.02 for x and 0.01 for an output, a sum of 5000 means 1.0.
            const std::string integers = g.apply("MatMulInteger", {activation[0], q, activation[2], zeros});
            // The scale of x is a scalar, so the result has one factor per output and broadcasts
            // over the last axis of the product.
            const std::string scale = g.apply("Mul", {activation[1], scales});
            const std::string product =
                g.apply("Mul", {g.apply("Cast", {integers}, {OnnxAttribute::integer("to", 1)}), scale});
            return g.apply("Add", {product, bias});
        }
        // The remaining forms, int8-qdq and int8-u8, state the same product as a float MatMul of
        // dequantised values, a pattern that ONNX Runtime can fuse into an integer product.
        const std::string xd = g.apply("DequantizeLinear", {activation[0], activation[1], activation[2]});
        const std::string wd = g.apply("DequantizeLinear", {q, scales, zeros}, {OnnxAttribute::integer("axis", 1)});
        return g.apply("Add", {g.apply("MatMul", {xd, wd}), bias});
    }

    // True for every quantised form, including the one that stores its weights as uint8.
    bool int8() const { return form_ != Form::fp32; }
    Form form() const { return form_; }

    // The type the int8 values of the weights are stored in.
    OnnxType weightType() const { return form_ == Form::int8Unsigned ? OnnxType::uint8 : OnnxType::int8; }

    // int8 values as an initializer of weightType(): as they are, or moved
    // up by the uint8 zero point.
    std::string quantizedWeight(const std::string& name, const at::Tensor& values) {
        // Widens to 16 bits before adding, because 127 + 128 does not fit in int8. The range
        // -127..127 becomes 1..255, and 0 becomes 128, the zero point symmetricZeroPoints gives
        // for uint8.
        const at::Tensor stored =
            (form_ == Form::int8Unsigned ? (values.to(at::kShort) + 128).to(at::kByte) : values).contiguous();
        return g.initializer(name, weightType(), sizesOf(stored), stored.data_ptr(),
                             static_cast<std::size_t>(stored.numel()));
    }

private:
    Form form_;
};

// ---------------------------------------------------------------- encoder

class EncoderWriter {
public:
    // Indexes the specs by name but stores pointers into the caller's vector, which must stay
    // alive and unchanged while this object is used. If a name occurs twice, the first one is
    // kept.
    EncoderWriter(OnnxGraph& graph, const std::vector<WeightSpec>& specs, Form form) : b_(graph, form), g_(graph) {
        for (const WeightSpec& spec : specs) specs_.emplace(spec.name, &spec);
    }

    // The same layers as encoderLayers, on [1, 1, melFrames, mels].
    std::string layers(std::string x, int blocks) {
        // Three convolutions of stride 2 cut both time and mel bins by about 8. The second and
        // third are split in two: a depthwise one with a group per channel does the striding, then
        // a pointwise one mixes the channels.
        const std::int64_t c = EncoderConstants::subsamplingChannels;
        x = g_.apply("Relu", {conv(x, "sub1", 2, 1)});
        x = conv(x, "sub2_dw", 2, c);
        x = g_.apply("Relu", {conv(x, "sub2_pw", 1, 1)});
        x = conv(x, "sub3_dw", 2, c);
        x = g_.apply("Relu", {conv(x, "sub3_pw", 1, 1)});
        // Brings time ahead of the channels, [1, c, frames, bins] to [1, frames, c, bins], so that
        // the reshape joins the channels and bins of one frame. Without it the reshape would mix
        // values of different frames.
        x = g_.apply("Transpose", {x}, {OnnxAttribute::integers("perm", {0, 2, 1, 3})});
        x = reshape(x, {1, conformergraph::frames, c * conformergraph::melBins});
        x = linear(x, "sub_out");
        using Name = const std::string&;
        // The shared function sets the order of the layers, and the callbacks decide how each is
        // written as ONNX nodes. What passes between them are value names, not tensors.
        return conformergraph::conformerBlocks(
            x, blocks, [&](Name v, Name name) { return feedForward(v, name); },
            [&](Name v, Name name) { return attention(v, name); },
            [&](Name v, Name name) { return convolutionModule(v, name); },
            [&](Name v, Name name) { return layerNorm(v, name); });
    }

    // Rounds to fp16 and back, where the program's values pass between
    // single and half precision.
    std::string halfRounded(const std::string& x) {
        // The cast down loses the digits that fp16 lacks: 0.1 comes back as 0.09997559.
        const std::string h =
            g_.apply("Cast", {x}, {OnnxAttribute::integer("to", static_cast<int>(OnnxType::float16))});
        return g_.apply("Cast", {h}, {OnnxAttribute::integer("to", static_cast<int>(OnnxType::float32))});
    }

    std::string reshape(const std::string& x, const std::vector<std::int64_t>& shape) {
        // Reshape takes its target as an input tensor, so every call adds a small int64 constant
        // to the graph.
        return g_.apply("Reshape", {x, g_.int64s(shape)});
    }

private:
    // Throws std::out_of_range when no spec has the name, so a misspelt layer fails while the
    // model is being written.
    const WeightSpec& spec(const std::string& name) const { return *specs_.at(name); }

    // For weights that stay in single precision in every form: convolution kernels, biases and
    // normalisation parameters.
    std::string dense(const std::string& name) {
        const conformergraph::Materialized m = conformergraph::materialize(spec(name), true);
        return b_.constant(name, m.dense);
    }

    // A product weight, as the int8 bundle stores it: the int8 values and
    // fp16 scales in the int8 forms, their expansion in fp32.
    ProductWeight productWeight(const std::string& name) {
        const WeightSpec& s = spec(name);
        conformergraph::Materialized m = conformergraph::materialize(s, true);
        // Folds whatever dimensions follow the rows into one: 8 rows and 32 values make an [8, 4]
        // matrix, the shape product() works on.
        const std::int64_t rows = s.rows(), columns = s.count() / rows;
        ProductWeight weight{m.dense.reshape({rows, columns}), {}, {}};
        // In reduced range the bundle's int8 values have too many levels:
        // quantised again from their expansion.
        if (b_.form() == Form::int8ReduceRange && s.quantizable)
            return quantizedRows(weight.dense, weightLevels(b_.form()));
        // A weight that is not quantizable skips this and keeps `quantized` undefined, which sends
        // product() down the single-precision path.
        if (b_.int8() && s.quantizable) {
            weight.quantized = at::empty({rows, columns}, at::kChar);
            // Copies as many bytes as the stored weight has, so that must be rows * columns, one
            // byte per value.
            std::memcpy(weight.quantized.data_ptr(), m.stored.data(), m.stored.size());
            weight.scales = at::empty({rows}, at::kFloat);
            float* scales = weight.scales.data_ptr<float>();
            for (std::int64_t r = 0; r < rows; ++r) {
                std::uint16_t bits = 0;
                // The scales are packed as two bytes per row in a byte buffer; copying them out
                // avoids reading through a pointer that may not be aligned. They are widened
                // because the ONNX scale is single precision.
                std::memcpy(&bits, m.scales.data() + r * 2, 2);
                scales[r] = platform::coreml::halfBitsToFloat(bits);
            }
        }
        return weight;
    }

    std::string conv(const std::string& x, const std::string& name, std::int64_t stride, std::int64_t groups) {
        const WeightSpec& w = spec(name + "_w");
        // Half the kernel on each side keeps the length at stride 1 when the kernel is odd: kernel
        // 9 pads by 4. At stride 2 it halves, rounding up: 100 values with kernel 3 give (100 + 2
        // - 3) / 2 + 1 = 50. One size serves both axes, so 2-D kernels must be square.
        const std::int64_t pad = w.shape[2] / 2;
        std::vector<OnnxAttribute> attributes{OnnxAttribute::integer("group", groups)};
        // Four dimensions mean a 2-D convolution, otherwise it is 1-D along time. The pads list
        // the start of every axis and then the end of every axis.
        if (w.shape.size() == 4) {
            attributes.push_back(OnnxAttribute::integers("pads", {pad, pad, pad, pad}));
            attributes.push_back(OnnxAttribute::integers("strides", {stride, stride}));
        } else {
            attributes.push_back(OnnxAttribute::integers("pads", {pad, pad}));
            attributes.push_back(OnnxAttribute::integers("strides", {stride}));
        }
        return g_.apply("Conv", {x, dense(name + "_w"), dense(name + "_b")}, attributes);
    }

    std::string linear(const std::string& x, const std::string& name) {
        // The weight's spec is named with "_w" and the bias with "_b"; the weight alone follows
        // the form.
        return b_.product(x, name + "_w", productWeight(name + "_w"), dense(name + "_b"));
    }

    std::string layerNorm(const std::string& x, const std::string& name) {
        // Normalises over the channels of each frame. The epsilon is rounded to fp16 to match the
        // program's.
        return g_.apply("LayerNormalization", {x, dense(name + "_gamma"), dense(name + "_beta")},
                        {OnnxAttribute::integer("axis", -1), OnnxAttribute::real("epsilon", half(1e-5))});
    }

    // x times its sigmoid, in two nodes because operator set 17 has no single operator for it.
    std::string silu(const std::string& x) { return g_.apply("Mul", {x, g_.apply("Sigmoid", {x})}); }

    std::string feedForward(const std::string& x, const std::string& name) {
        const std::string up = linear(layerNorm(x, name + "_norm"), name + "_up");
        const std::string down = linear(silu(up), name + "_down");
        // Only half of the result is added to x: a conformer block has two feed-forward layers,
        // each contributing a half step.
        return g_.apply("Add", {x, g_.apply("Mul", {down, g_.scalar(half(0.5))})});
    }

    // Self-attention over all frames, without a mask. The width must be a multiple of the number
    // of heads, as each head takes width / heads channels.
    std::string attention(const std::string& x, const std::string& name) {
        const std::int64_t d = EncoderConstants::width, heads = EncoderConstants::heads, dh = d / heads;
        const std::int64_t t = conformergraph::frames;
        const std::string n = layerNorm(x, name + "_norm");
        // Projects the normalised input, splits the channels into heads and reorders the axes.
        // Queries and values become [1, heads, t, dh], keys [1, heads, dh, t], so that q times k
        // gives [1, heads, t, t].
        const auto project = [&](const char* which, const std::vector<std::int64_t>& perm) {
            const std::string v = reshape(linear(n, name + "_" + which), {1, t, heads, dh});
            return g_.apply("Transpose", {v}, {OnnxAttribute::integers("perm", perm)});
        };
        const std::string q = project("q", {0, 2, 1, 3});
        const std::string k = project("k", {0, 2, 3, 1}); // transposed for the product
        const std::string v = project("v", {0, 2, 1, 3});
        const std::string scores =
            g_.apply("Mul", {g_.apply("MatMul", {q, k}), g_.scalar(half(1.0 / std::sqrt(double(dh))))});
        // Over the last axis, the keys, so that each frame's weights sum to 1.
        const std::string weights = g_.apply("Softmax", {scores}, {OnnxAttribute::integer("axis", -1)});
        const std::string context = g_.apply("MatMul", {weights, v});
        // Puts the heads next to their channels again, [1, t, heads, dh], which the reshape then
        // joins into [1, t, d]. Reshaping directly would mix frames and heads.
        const std::string back = g_.apply("Transpose", {context}, {OnnxAttribute::integers("perm", {0, 2, 1, 3})});
        return g_.apply("Add", {x, linear(reshape(back, {1, t, d}), name + "_out")});
    }

    // The pointwise convolutions are products over the frames' channels;
    // the gated half is transposed to channels first for the depthwise one.
    std::string convolutionModule(const std::string& x, const std::string& name) {
        const std::int64_t d = EncoderConstants::width;
        const std::string up = linear(layerNorm(x, name + "_norm"), name + "_pw1");
        // The first product gives 2 * d channels: the first half carries the values, the second
        // goes through a sigmoid and gates them.
        const auto halves = g_.node("Split", {up, g_.int64s({d, d})}, {"", ""}, {OnnxAttribute::integer("axis", -1)});
        const std::string glu = g_.apply("Mul", {halves[0], g_.apply("Sigmoid", {halves[1]})});
        const std::string channels = g_.apply("Transpose", {glu}, {OnnxAttribute::integers("perm", {0, 2, 1})});
        // One group per channel at stride 1, so every channel is filtered along time by itself and
        // the frame count stays the same for the residual sum.
        const std::string dw = conv(channels, name + "_dw", 1, d);
        // Uses the stored mean and variance rather than those of the input, so the result for one
        // frame does not depend on the others here. The channels must be on axis 1, as they are at
        // this point.
        const std::string bn = g_.apply("BatchNormalization",
                                        {dw, dense(name + "_bn_gamma"), dense(name + "_bn_beta"),
                                         dense(name + "_bn_mean"), dense(name + "_bn_var")},
                                        {OnnxAttribute::real("epsilon", half(1e-5))});
        const std::string frames = g_.apply("Transpose", {silu(bn)}, {OnnxAttribute::integers("perm", {0, 2, 1})});
        return g_.apply("Add", {x, linear(frames, name + "_pw2")});
    }

    Builder b_;
    OnnxGraph& g_;
    // Points into the vector given to the constructor.
    std::map<std::string, const WeightSpec*> specs_;
};

// Shape [1] and type int32 match the length inputs it is combined with, since ONNX arithmetic does
// not mix types.
std::string int32Constant(OnnxGraph& g, const std::string& name, std::int32_t value) {
    return g.initializer(name, OnnxType::int32, {1}, &value, sizeof value);
}

} // namespace

std::uintmax_t writePreprocessor(const std::filesystem::path& file, const benchmarkprogram::Program& program,
                                 const Sizes& sizes) {
    OnnxGraph g(file);
    Builder b(g, Form::fp32);
    const at::Tensor& dft = program.tensor("dft");
    // The rows of the transform come in two halves of `bins`, the two components of each
    // frequency.
    const std::int64_t bins = dft.size(0) / 2;
    g.input("audio_signal", OnnxType::float32, {1, sizes.windowSamples});
    g.input("audio_length", OnnxType::int32, {1});
    const std::string audio = g.apply("Reshape", {"audio_signal", g.int64s({1, 1, sizes.windowSamples})});
    // The list holds the start of each axis and then the end, so only the samples are padded, by
    // the same number of zeros on both sides.
    const std::string padded = g.apply("Pad", {audio, g.int64s({0, 0, sizes.padding, 0, 0, sizes.padding})},
                                       {OnnxAttribute::text("mode", "constant")});
    // Computes the short-time transform as a convolution: each kernel is one row of the transform
    // and the stride is the hop. 1600 samples padded by 200 on each side, with kernel 400 and hop
    // 160, give (2000 - 400) / 160 + 1 = 11 frames. The result has to agree with sizes.melFrames,
    // which the output declares.
    const std::string spectrum =
        g.apply("Conv", {padded, b.constant("dft", dft)},
                {OnnxAttribute::integers("strides", {sizes.hop}), OnnxAttribute::integers("pads", {0, 0})});
    const std::string squares = g.apply("Mul", {spectrum, spectrum});
    const auto halves =
        g.node("Split", {squares, g.int64s({bins, bins})}, {"", ""}, {OnnxAttribute::integer("axis", 1)});
    // Adds the squares of the two components bin by bin, which gives the power without a square
    // root.
    const std::string power = g.apply("Add", {halves[0], halves[1]});
    const std::string melPower = g.apply("MatMul", {b.constant("mel_bank", program.tensor("mel_bank")), power});
    // The small term keeps the logarithm finite: a band without any power gives log(2^-24), about
    // -16.6.
    const std::string logMel = g.apply("Log", {g.apply("Add", {melPower, g.scalar(0x1p-24f)})});
    // Averages over the frames and keeps that axis with size 1, so the result broadcasts against
    // [1, mels, frames]. The axes are an attribute here, as operator set 17 has it; from 18 on
    // they are an input.
    const auto mean = [&](const std::string& x) {
        return g.apply("ReduceMean", {x},
                       {OnnxAttribute::integers("axes", {2}), OnnxAttribute::integer("keepdims", 1)});
    };
    // Each mel band is brought to mean 0 and variance 1 over all frames of the window, whatever
    // audio_length says. The term under the root is 1e-5, so a constant band gives 0 rather than 0
    // / 0.
    const std::string centred = g.apply("Sub", {logMel, mean(logMel)});
    const std::string variance = mean(g.apply("Mul", {centred, centred}));
    const std::string deviation = g.apply("Sqrt", {g.apply("Add", {variance, g.scalar(0x1.4f8b58p-17f)})});
    g.node("Div", {centred, deviation}, {"mel"});
    // Integer division drops the remainder: 16000 samples at hop 160 give 100 + 1 = 101 frames.
    const std::string hops =
        g.apply("Div", {"audio_length", int32Constant(g, "hop", static_cast<std::int32_t>(sizes.hop))});
    g.node("Add", {hops, int32Constant(g, "one", 1)}, {"mel_length"});
    g.output("mel", OnnxType::float32, {1, EncoderConstants::mels, sizes.melFrames});
    g.output("mel_length", OnnxType::int32, {1});
    return g.write();
}

std::uintmax_t writeEncoder(const std::filesystem::path& file, const std::vector<WeightSpec>& specs, int blocks,
                            const Sizes& sizes, Form form) {
    OnnxGraph g(file);
    EncoderWriter encoder(g, specs, form);
    const std::int64_t mels = EncoderConstants::mels, width = EncoderConstants::width;
    g.input("mel", OnnxType::float32, {1, mels, sizes.melFrames});
    g.input("mel_length", OnnxType::int32, {1});
    // Turns [1, mels, frames] into frames by mels, the layout the first convolution expects after
    // the reshape adds a channel axis.
    const std::string framesFirst = g.apply("Transpose", {"mel"}, {OnnxAttribute::integers("perm", {0, 2, 1})});
    const std::string mel = encoder.halfRounded(encoder.reshape(framesFirst, {1, 1, sizes.melFrames, mels}));
    // Rounded on the way out as on the way in, so the layers' input and output carry no more
    // precision than fp16 allows.
    const std::string hidden = encoder.halfRounded(encoder.layers(mel, blocks));
    g.node("Transpose", {hidden}, {"encoder"}, {OnnxAttribute::integers("perm", {0, 2, 1})});
    // Adding 7 before dividing by 8 rounds up, as the three halvings do: 101 mel frames give 108 /
    // 8 = 13 encoder frames.
    const std::string length7 = g.apply("Add", {"mel_length", int32Constant(g, "seven", 7)});
    g.node("Div", {length7, int32Constant(g, "eight", 8)}, {"encoder_length"});
    g.output("encoder", OnnxType::float32, {1, width, conformergraph::frames});
    g.output("encoder_length", OnnxType::int32, {1});
    return g.write();
}

std::uintmax_t writeDecoder(const std::filesystem::path& file, const benchmarkprogram::Program& program,
                            const Sizes& sizes, Form form) {
    OnnxGraph g(file);
    Builder b(g, form);
    const std::int64_t h = sizes.predictionWidth;
    g.input("targets", OnnxType::int32, {1, 1});
    g.input("target_length", OnnxType::int32, {1});
    g.input("h_in", OnnxType::float32, {sizes.layers, 1, h});
    g.input("c_in", OnnxType::float32, {sizes.layers, 1, h});
    // The [1, 1] target picks one row of the embedding, and the result [1, 1, width] already has
    // the LSTM's layout of sequence, batch and channels.
    std::string x = g.apply("Gather", {b.constant("embedding", program.tensor("embedding")), "targets"},
                            {OnnxAttribute::integer("axis", 0)});
    // The program's gate blocks are i, f, o, z; ONNX's are i, o, f, c.
    const auto onnxGates = [](const at::Tensor& blocks) {
        // Splits along the rows into four equal blocks and swaps the middle two. The same function
        // serves the matrices and the bias, since both have the gates on axis 0.
        const auto gates = blocks.chunk(4, 0);
        return at::cat({gates[0], gates[2], gates[1], gates[3]}, 0).contiguous();
    };
    std::vector<std::string> hs, cs;
    for (std::int64_t layer = 0; layer < sizes.layers; ++layer) {
        const std::string l = std::to_string(layer);
        const at::Tensor wi = onnxGates(program.tensor("w_ih" + l)), wh = onnxGates(program.tensor("w_hh" + l));
        // ONNX wants two biases per gate, one for the input and one for the recurrent product, and
        // adds them. The program has one, so the second half is zeros. The leading 1 is the number
        // of directions.
        const at::Tensor bias = at::cat({onnxGates(program.tensor("bias" + l)), at::zeros({4 * h})}).unsqueeze(0);
        const auto slice = [&](const char* state) {
            // Cuts one layer out of the stacked state but keeps the axis, giving [1, 1, h]. The
            // LSTM reads that first axis as its direction.
            return g.apply("Slice", {state, g.int64s({layer}), g.int64s({layer + 1}), g.int64s({0})});
        };
        const std::string h0 = slice("h_in"), c0 = slice("c_in");
        const std::vector<OnnxAttribute> attributes{OnnxAttribute::integer("hidden_size", h)};
        std::vector<std::string> outputs;
        if (b.int8()) {
            // [1, inputs, 4 * hidden] int8 with a scale per gate row.
            const auto weights = [&](const std::string& name, const at::Tensor& rows) {
                // Quantised here from the program's single-precision weights, whereas the encoder
                // takes its int8 values as stored except in reduced range.
                const ProductWeight q = quantizedRows(rows, weightLevels(b.form()));
                return std::pair{b.quantizedWeight(name, q.quantized.t().unsqueeze(0)),
                                 b.constant(name + "_s", q.scales.unsqueeze(0))};
            };
            const auto [w, ws] = weights("w" + l, wi);
            const auto [r, rs] = weights("r" + l, wh);
            // Serves both the input and the recurrent weights, which have the same number of gate
            // rows and the same storage type.
            const std::string zeros = g.symmetricZeroPoints(b.weightType(), {1, 4 * h});
            // Inputs are told apart by position alone, so their order must not change. This
            // operator wants the weights transposed against the plain LSTM below, with scales and
            // zero points following at the end.
            outputs = g.node("DynamicQuantizeLSTM",
                             {x, w, r, b.constant("b" + l, bias), "", h0, c0, "", ws, zeros, rs, zeros}, {"", "", ""},
                             attributes, "com.microsoft");
        } else {
            outputs = g.node("LSTM",
                             {x, b.constant("w" + l, wi.unsqueeze(0)), b.constant("r" + l, wh.unsqueeze(0)),
                              b.constant("b" + l, bias), "", h0, c0},
                             {"", "", ""}, attributes);
        }
        // The LSTM's output has an axis for directions after the sequence; it goes so that the
        // next layer gets three dimensions again.
        x = g.apply("Squeeze", {outputs[0], g.int64s({1})}); // [sequence, batch, hidden]
        hs.push_back(outputs[1]);
        cs.push_back(outputs[2]);
    }
    // The states were collected in layer order, so joining them on axis 0 restores the layout of
    // h_in and c_in, and a caller can feed them back at the next step.
    g.node("Concat", hs, {"h_out"}, {OnnxAttribute::integer("axis", 0)});
    g.node("Concat", cs, {"c_out"}, {OnnxAttribute::integer("axis", 0)});
    // From [sequence, batch, hidden] to [batch, hidden, sequence], the layout of the joint model's
    // decoder_step.
    g.node("Transpose", {x}, {"decoder"}, {OnnxAttribute::integers("perm", {1, 2, 0})});
    g.output("decoder", OnnxType::float32, {1, h, 1});
    g.output("h_out", OnnxType::float32, {sizes.layers, 1, h});
    g.output("c_out", OnnxType::float32, {sizes.layers, 1, h});
    return g.write();
}

std::uintmax_t writeJoint(const std::filesystem::path& file, const benchmarkprogram::Program& program,
                          const Sizes& sizes, Form form) {
    OnnxGraph g(file);
    Builder b(g, form);
    const std::int64_t width = EncoderConstants::width, h = sizes.predictionWidth;
    g.input("encoder_step", OnnxType::float32, {1, width, 1});
    g.input("decoder_step", OnnxType::float32, {1, h, 1});
    // Each of the joint's three products quantises its own weight in the int8 forms. In fp32 the
    // int8 fields stay undefined.
    const auto product = [&](const std::string& x, const std::string& name) {
        const at::Tensor& weight = program.tensor(name + "_w");
        const ProductWeight w =
            b.int8() ? quantizedRows(weight, weightLevels(b.form())) : ProductWeight{weight, {}, {}};
        return b.product(x, name + "_w", w, b.constant(name + "_b", program.tensor(name + "_b")));
    };
    const auto framesLast = [&](const char* x) {
        return g.apply("Transpose", {x}, {OnnxAttribute::integers("perm", {0, 2, 1})});
    };
    // Both steps arrive with channels on axis 1 and are transposed to put them last, where the
    // product expects them. The two projections must have the same number of outputs to be added.
    const std::string sum =
        g.apply("Add", {product(framesLast("encoder_step"), "enc"), product(framesLast("decoder_step"), "dec")});
    const std::string logits = product(g.apply("Relu", {sum}), "out");
    // One output layer scores tokens and durations together, the tokens first, so its size must be
    // sizes.tokens + sizes.durations.
    const auto parts = g.node("Split", {logits, g.int64s({sizes.tokens, sizes.durations})}, {"", ""},
                              {OnnxAttribute::integer("axis", -1)});
    // ArgMax yields int64, while the graph declares these outputs as int32, hence the cast.
    // Keeping the reduced axis gives the declared shape [1, 1, 1].
    const auto argmax = [&](const std::string& x, const char* name) {
        const std::string index =
            g.apply("ArgMax", {x}, {OnnxAttribute::integer("axis", -1), OnnxAttribute::integer("keepdims", 1)});
        g.node("Cast", {index}, {name}, {OnnxAttribute::integer("to", static_cast<int>(OnnxType::int32))});
    };
    argmax(parts[0], "token_id");
    // Only the token scores enter the softmax, so the durations do not affect the probability. Its
    // maximum belongs to the index reported as token_id.
    const std::string probabilities = g.apply("Softmax", {parts[0]}, {OnnxAttribute::integer("axis", -1)});
    g.node("ReduceMax", {probabilities}, {"token_prob"},
           {OnnxAttribute::integers("axes", {-1}), OnnxAttribute::integer("keepdims", 1)});
    argmax(parts[1], "duration");
    g.output("token_id", OnnxType::int32, {1, 1, 1});
    g.output("token_prob", OnnxType::float32, {1, 1, 1});
    g.output("duration", OnnxType::int32, {1, 1, 1});
    return g.write();
}

// A model of a single addition. Its only constant has 4 bytes and stays in the model, so the data
// file is empty and the size returned is that of the model file alone.
std::uintmax_t writeTiny(const std::filesystem::path& file, const Sizes& sizes) {
    OnnxGraph g(file);
    g.input("x", OnnxType::float32, {1, sizes.predictionWidth, 1});
    g.node("Add", {"x", g.scalar(1.0f)}, {"y"});
    g.output("y", OnnxType::float32, {1, sizes.predictionWidth, 1});
    return g.write();
}

} // namespace parakeetonnx
