// The whole recognizer on a full-size Parakeet v3 model set with random
// weights, written in the contract the v3 loaders read: a preprocessor (DFT
// by convolution, power, 128 mel bands, log, per-band normalisation) on
// 240000 samples giving 128 x 1501 mel frames; the encoder of
// ConformerEncoderGraph.h (24 conformer blocks of width 1024, int8 product
// weights with per-channel scales) giving [1, 1024, 188]; a decoder of an
// embedding over 8193 ids and two LSTM layers of 640; a joint 1024/640 ->
// 640 -> 8193 + 5 durations with the greedy outputs. AsrManager runs a 15 s
// recording (one window) and a 60 s one (the long-audio road).
//
// Each variant and thread count runs in a process of its own, so that the
// peak resident memory is that run's alone, once per round (--repeats, 5 by
// default): the variants take turns, each round starting one later, so
// that a slow spell of the machine hits all of them and none always runs
// first, and every figure is reported as the median of its runs with the
// lowest and highest beside it. Per run it prints the real-time
// factor overall and per stage (preprocessor, encoder, the decoder-and-joint
// loop, each timed on its own; the loop's share is of the three), the
// fixed cost of one decoder and one joint prediction, the processor tier the
// kernels ran at and the encoder's multiply-adds per second per thread
// beside the most one core gives on that tier's product instruction
// (ProductPeak.h, measured in the same process), the peak resident
// memory over the weight files (also less the pages of the program's own
// code and libraries it touched meanwhile), and the same graphs run
// directly in libtorch as the anchor. The end is two Markdown tables: the
// medians, then the lowest and highest runs; then the engines side by side.
//
// The peers run as variants of their own, alternating with the runtime's:
// "libtorch" is the anchor in a process of its own (and then no run has it
// inside); "ort-int8", "ort-fp32", "ort-int8-qdq", "ort-int8-u8" and
// "ort-int8-reduce-range" are
// ONNX Runtime on the ONNX forms of the same set (ParakeetOnnxSet.h),
// written beside it, run by bench/onnxruntime-peer.js under node with the
// same thread count, where scripts/install-deps --bench installed the
// onnxruntime-node package (or $VELMORA_ONNXRUNTIME_NODE names it). Peers
// take the twin's loop and run the minute as its four windows. Before the
// rounds, every peer's encoder runs on the runtime's mel of the window and
// its output is compared with the runtime's, and each engine's with the
// libtorch graph's with single-precision weights on the same mel (its
// difference from single precision, beside its speed in the comparison).
//
//   korvane_parakeet_v3_benchmark [--short] [--blocks N] [--threads 1,2,4,8]
//       [--variants int8,int8-loop-fp32,int8-decoder-int8,int8-decoder-int8x16,int8-loop-int8,
//                   int8-loop-bf16,int8-loop-fp16,fp32-where-used,fp32-at-load,libtorch,
//                   ort-int8,ort-fp32,ort-int8-qdq,ort-int8-u8,ort-int8-reduce-range]
//       [--busy N]
//       [--repeats N] [--folder PATH]
//   korvane_parakeet_v3_benchmark --child VARIANT --child-threads N --folder PATH --encoder-only N
//   korvane_parakeet_v3_benchmark --child VARIANT --child-threads N --folder PATH --long-only N
//   korvane_parakeet_v3_benchmark --child VARIANT --child-threads N --folder PATH --calls-only N
//
// Variants: "int8" takes the runtime's own choices (the encoder's int8
// weights multiplied in int8; in the loop, the joint's last layer held in
// int8 with its token and duration choices checked in single precision,
// the decoder's lstm weights in fp16 and the joint's two small
// projections in single precision); "int8-loop-fp32" keeps the whole loop
// in single precision; "int8-decoder-int8" and "int8-decoder-int8x16" hold
// the decoder's lstm weights in int8 instead, times 8- or 16-bit
// activations; "int8-loop-int8", "int8-loop-bf16" and
// "int8-loop-fp16" keep that encoder with all the loop's weights held in
// int8, bf16 or fp16
// (choices checked); "fp32-where-used" and
// "fp32-at-load" expand the encoder's weights where used or at load, the
// loop in single precision. In the first round
// each child also follows the single-precision loop's greedy path over the
// 15 s window and the minute's four windows and counts the steps at which
// its own loop chooses the same token and duration.
//
// --encoder-only N (with --child): only the encoder, N times on one window,
// each time printed; with VELMORA_ML_PROFILE=shapes, a profile per
// operation and output shape. --long-only N (with --child): only the 60 s
// recording, N times, each time printed (with the profile, where its time
// goes). --calls-only N (with --child): only N decoder predictions, then N
// joint ones, their mean times printed (with the profile, the loop's
// operations on their own).
//
// --short: 2 blocks, threads 1 and 2, the 15 s recording only. --busy N:
// N spinning processes run beside every measurement, and each variant is
// also run with the worker's own thread setting, the idle cores less a
// quarter of the machine's ("default" in the table). Every run has the worker's thread
// policy: a short OpenMP spin and OpenBLAS's OpenMP build where installed.

#include "BenchmarkProgram.h"
#include "BusyProcesses.h"
#include "ConformerEncoderGraph.h"
#include "ParakeetOnnxSet.h"
#include "ProcessStatus.h"
#include "ProcessorTier.h"
#include "ProductPeak.h"
#include "Spread.h"

#include "Korvane/ASR/AsrManager.h"
#include "Korvane/ASR/TdtDecoderState.h"
#include "Korvane/ASR/TdtDecoderV3.h"
#include "platform/coreml/CpuTier.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/foundation/ProcessMemoryUsage.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <c10/core/InferenceMode.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace conformergraph;
using bench::Spread;
using bench::spreadOf;
using benchmarkprogram::Program;
using platform::coreml::CompressedWeightHandling;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::VectorProductWeights;
using Clock = std::chrono::steady_clock;

struct SetConstants {
    static constexpr std::int64_t windowSamples = 240000;
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t hop = 160;
    static constexpr std::int64_t fftSize = 512;
    static constexpr std::int64_t bins = fftSize / 2 + 1;
    static constexpr std::int64_t melFrames = windowSamples / hop + 1;
    static constexpr std::int64_t vocabulary = 8192; // the blank is id 8192
    static constexpr std::int64_t durations = 5;
    static constexpr std::int64_t predictionWidth = 640;
    static constexpr std::int64_t jointWidth = 640;
    static constexpr std::int64_t layers = 2;
};

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// ---------------------------------------------------------------- model set

// Hann-windowed DFT rows, real parts then imaginary parts: [2 * bins, 1, fftSize].
at::Tensor dftBasis() {
    const std::int64_t n = SetConstants::fftSize, bins = SetConstants::bins;
    at::Tensor basis = at::empty({2 * bins, 1, n}, at::kFloat);
    float* data = basis.data_ptr<float>();
    for (std::int64_t k = 0; k < bins; ++k)
        for (std::int64_t t = 0; t < n; ++t) {
            const double window = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(t) / static_cast<double>(n));
            const double angle = 2 * M_PI * static_cast<double>(k * t) / static_cast<double>(n);
            data[k * n + t] = static_cast<float>(window * std::cos(angle));
            data[(bins + k) * n + t] = static_cast<float>(-window * std::sin(angle));
        }
    return basis;
}

Program preprocessorProgram() {
    using benchmarkprogram::ints;
    Program p(11);
    const std::int64_t bins = SetConstants::bins, frames = SetConstants::melFrames, mels = EncoderConstants::mels;
    const std::string basis = p.weight("dft", dftBasis());
    const std::string bank = p.weight("mel_bank", at::abs(p.randomTensor({mels, bins}, 0.05f)));
    p.op("audio_3d", {1, 1, SetConstants::windowSamples},
         "reshape(shape = " + ints({1, 1, SetConstants::windowSamples}) + ", x = audio_signal)");
    p.op("padded", {1, 1, SetConstants::windowSamples + SetConstants::fftSize},
         "pad(mode = string(\"constant\"), pad = " + ints({256, 256}) + ", x = audio_3d)");
    p.op("spectrum", {1, 2 * bins, frames},
         "conv(pad_type = string(\"valid\"), strides = " + ints({SetConstants::hop}) + ", weight = " + basis +
             ", x = padded)");
    p.op("squares", {1, 2 * bins, frames}, "square(x = spectrum)");
    p.line(benchmarkprogram::type({1, bins, frames}) + " re2, " + benchmarkprogram::type({1, bins, frames}) +
           " im2 = split(axis = int32(1), num_splits = int32(2), x = squares)[name = string(\"halves\")];");
    p.op("power", {1, bins, frames}, "add(x = re2, y = im2)");
    p.op("mel_power", {1, mels, frames}, "matmul(x = " + bank + ", y = power)");
    p.op("floored", {1, mels, frames}, "add(x = mel_power, y = fp32(0x1p-24))");
    p.op("log_mel", {1, mels, frames}, "log(x = floored)");
    p.op("mean", {1, mels, 1}, "reduce_mean(axes = " + ints({2}) + ", keep_dims = bool(true), x = log_mel)");
    p.op("centred", {1, mels, frames}, "sub(x = log_mel, y = mean)");
    p.op("centred2", {1, mels, frames}, "square(x = centred)");
    p.op("variance", {1, mels, 1}, "reduce_mean(axes = " + ints({2}) + ", keep_dims = bool(true), x = centred2)");
    p.op("variance_e", {1, mels, 1}, "add(x = variance, y = fp32(0x1.4f8b58p-17))");
    p.op("deviation", {1, mels, 1}, "sqrt(x = variance_e)");
    p.op("mel", {1, mels, frames}, "real_div(x = centred, y = deviation)");
    p.line("tensor<int32, [1]> hops = floor_div(x = audio_length, y = int32(160))[name = string(\"hops\")];");
    p.line("tensor<int32, [1]> mel_length = add(x = hops, y = int32(1))[name = string(\"mel_length\")];");
    return p;
}

at::Tensor eagerPreprocessor(const Program& p, const at::Tensor& audio) {
    const at::Tensor padded = at::constant_pad_nd(audio.reshape({1, 1, -1}), {256, 256});
    const at::Tensor squares = at::square(at::conv1d(padded, p.tensor("dft"), {}, {SetConstants::hop}));
    const auto halves = squares.split(SetConstants::bins, 1);
    const at::Tensor logMel =
        at::log(at::add(at::matmul(p.tensor("mel_bank"), at::add(halves[0], halves[1])), 0x1p-24));
    const at::Tensor centred = at::sub(logMel, logMel.mean({2}, true));
    return at::div(centred, at::sqrt(at::add(at::square(centred).mean({2}, true), 1e-5)));
}

std::string encoderText(EncoderProgram& p, int blocks) {
    const std::int64_t frames = SetConstants::melFrames, mels = EncoderConstants::mels;
    p.line("tensor<fp32, [1, " + std::to_string(frames) + ", " + std::to_string(mels) +
           "]> mel_t = transpose(perm = " + ints({0, 2, 1}) + ", x = mel)[name = string(\"mel_t\")];");
    p.line("tensor<fp32, [1, 1, " + std::to_string(frames) + ", " + std::to_string(mels) +
           "]> mel_4d = reshape(shape = " + ints({1, 1, frames, mels}) + ", x = mel_t)[name = string(\"mel_4d\")];");
    p.line(halfType({1, 1, frames, mels}) +
           " mel_h = cast(dtype = string(\"fp16\"), x = mel_4d)[name = string(\"mel_h\")];");
    const std::string x = encoderLayers(p, "mel_h", frames, blocks);
    const std::int64_t width = EncoderConstants::width;
    p.line(halfType({1, width, conformergraph::frames}) + " hidden_first = transpose(perm = " + ints({0, 2, 1}) +
           ", x = " + x + ")[name = string(\"hidden_first\")];");
    p.line("tensor<fp32, [1, " + std::to_string(width) + ", " + std::to_string(conformergraph::frames) +
           "]> encoder = cast(dtype = string(\"fp32\"), x = hidden_first)[name = string(\"encoder\")];");
    p.line("tensor<int32, [1]> length_7 = add(x = mel_length, y = int32(7))[name = string(\"length_7\")];");
    p.line("tensor<int32, [1]> encoder_length = floor_div(x = length_7, y = int32(8))[name = "
           "string(\"encoder_length\")];");
    return p.text("tensor<fp32, [1, " + std::to_string(mels) + ", " + std::to_string(frames) +
                      "]> mel, tensor<int32, [1]> mel_length",
                  "encoder, encoder_length");
}

Program decoderProgram() {
    using benchmarkprogram::ints;
    using benchmarkprogram::type;
    Program p(13);
    const std::int64_t h = SetConstants::predictionWidth;
    const float scale = 1.0f / std::sqrt(static_cast<float>(h));
    const std::string table = p.weight("embedding", {SetConstants::vocabulary + 1, h}, 1.0f);
    p.op("embedded", {1, 1, h}, "gather(axis = int32(0), indices = targets, x = " + table + ")");
    std::string x = "embedded";
    for (std::int64_t layer = 0; layer < SetConstants::layers; ++layer) {
        const std::string l = std::to_string(layer);
        const std::string wi = p.weight("w_ih" + l, {4 * h, h}, scale), wh = p.weight("w_hh" + l, {4 * h, h}, scale);
        const std::string b = p.weight("bias" + l, {4 * h}, 0.1f);
        for (const char* which : {"h", "c"})
            p.op(std::string(which) + "_in" + l, {1, h},
                 "slice_by_index(begin = " + ints({layer, 0, 0}) + ", end = " + ints({layer + 1, 1, h}) +
                     ", squeeze_mask = tensor<bool, [3]>([true, false, false]), x = " + which + "_in)");
        p.line(type({1, 1, h}) + " out" + l + ", " + type({1, h}) + " h_out" + l + ", " + type({1, h}) + " c_out" + l +
               " = lstm(bias = " + b + ", initial_c = c_in" + l + ", initial_h = h_in" + l +
               ", output_sequence = bool(true), weight_hh = " + wh + ", weight_ih = " + wi + ", x = " + x +
               ")[name = string(\"lstm" + l + "\")];");
        x = "out" + l;
    }
    p.op("h_out", {SetConstants::layers, 1, h}, "stack(axis = int32(0), values = (h_out0, h_out1))");
    p.op("c_out", {SetConstants::layers, 1, h}, "stack(axis = int32(0), values = (c_out0, c_out1))");
    p.op("decoder", {1, h, 1}, "transpose(perm = " + ints({1, 2, 0}) + ", x = " + x + ")");
    return p;
}

Program jointProgram() {
    using benchmarkprogram::ints;
    Program p(17);
    const std::int64_t w = SetConstants::jointWidth, outputs = SetConstants::vocabulary + 1 + SetConstants::durations;
    const std::string we = p.weight("enc_w", {w, EncoderConstants::width}, 1.0f / 32);
    const std::string be = p.weight("enc_b", {w}, 0.05f);
    const std::string wd = p.weight("dec_w", {w, SetConstants::predictionWidth}, 1.0f / 25);
    const std::string bd = p.weight("dec_b", {w}, 0.05f);
    const std::string wo = p.weight("out_w", {outputs, w}, 1.0f / 8);
    // The blank and the duration of one frame lean ahead. The duration wins,
    // so the loop walks every frame; the blank does not: against the
    // largest of 8193 random scores a token still wins at every frame, so
    // the loop runs a decoder step at every frame, more than speech would.
    at::Tensor bias = p.randomTensor({outputs}, 0.1f);
    bias[SetConstants::vocabulary] += 3.0f;
    bias[SetConstants::vocabulary + 2] += 3.0f;
    const std::string bo = p.weight("out_b", bias);
    p.op("e", {1, 1, EncoderConstants::width}, "transpose(perm = " + ints({0, 2, 1}) + ", x = encoder_step)");
    p.op("d", {1, 1, SetConstants::predictionWidth}, "transpose(perm = " + ints({0, 2, 1}) + ", x = decoder_step)");
    p.op("ep", {1, 1, w}, "linear(bias = " + be + ", weight = " + we + ", x = e)");
    p.op("dp", {1, 1, w}, "linear(bias = " + bd + ", weight = " + wd + ", x = d)");
    p.op("sum", {1, 1, w}, "add(x = ep, y = dp)");
    p.op("hidden", {1, 1, w}, "relu(x = sum)");
    p.op("logits", {1, 1, outputs}, "linear(bias = " + bo + ", weight = " + wo + ", x = hidden)");
    p.line(benchmarkprogram::type({1, 1, SetConstants::vocabulary + 1}) + " token_logits, " +
           benchmarkprogram::type({1, 1, SetConstants::durations}) +
           " duration_logits = split(axis = int32(-1), split_sizes = " +
           ints({SetConstants::vocabulary + 1, SetConstants::durations}) + ", x = logits)[name = string(\"parts\")];");
    p.line("tensor<int32, [1, 1, 1]> token_id = reduce_argmax(axis = int32(-1), keep_dims = bool(true), x = "
           "token_logits)[name = string(\"token_id\")];");
    p.op("probabilities", {1, 1, SetConstants::vocabulary + 1}, "softmax(axis = int32(-1), x = token_logits)");
    p.op("token_prob", {1, 1, 1}, "reduce_max(axes = " + ints({-1}) + ", keep_dims = bool(true), x = probabilities)");
    p.line("tensor<int32, [1, 1, 1]> duration = reduce_argmax(axis = int32(-1), keep_dims = bool(true), x = "
           "duration_logits)[name = string(\"duration\")];");
    return p;
}

// The precision of the eager loop's products.
enum class LoopPrecision { single, bf16, int8 };

// One product of the eager loop, x [1, inputs] times weight [outputs,
// inputs] transposed plus bias, in libtorch's own form of its precision: a
// bf16 product takes bf16 activations too, and the int8 one is FBGEMM's,
// with one scale for the whole weight and the activations quantised per
// call.
class EagerProduct {
public:
    EagerProduct(const at::Tensor& weight, const at::Tensor& bias, LoopPrecision precision)
        : precision_(precision), bias_(bias) {
        if (precision_ == LoopPrecision::bf16) {
            weight_ = weight.to(at::kBFloat16);
            bias_ = bias.to(at::kBFloat16);
        } else if (precision_ == LoopPrecision::int8) {
            const auto [quantized, columnOffsets, scale, zeroPoint] = at::fbgemm_linear_quantize_weight(weight);
            weight_ = quantized;
            columnOffsets_ = columnOffsets;
            scale_ = scale;
            zeroPoint_ = zeroPoint;
            packed_ = at::fbgemm_pack_quantized_matrix(quantized);
        } else {
            weight_ = weight;
        }
    }

    at::Tensor operator()(const at::Tensor& x) const {
        switch (precision_) {
        case LoopPrecision::bf16:
            return at::linear(x.to(at::kBFloat16), weight_, bias_).to(at::kFloat);
        case LoopPrecision::int8:
            return at::fbgemm_linear_int8_weight_fp32_activation(x, weight_, packed_, columnOffsets_, scale_,
                                                                 zeroPoint_, bias_);
        case LoopPrecision::single:
            break;
        }
        return at::linear(x, weight_, bias_);
    }

private:
    LoopPrecision precision_;
    at::Tensor weight_;
    at::Tensor bias_;
    at::Tensor packed_;
    at::Tensor columnOffsets_;
    double scale_ = 1;
    std::int64_t zeroPoint_ = 0;
};

// The eager twins of one decoder and one joint prediction (libtorch's gate
// order; the cost is the same).
class EagerSteps {
public:
    EagerSteps(const Program& decoder, const Program& joint, LoopPrecision precision)
        : embedding_(decoder.tensor("embedding")),
          encoderProjection_(joint.tensor("enc_w"), joint.tensor("enc_b"), precision),
          decoderProjection_(joint.tensor("dec_w"), joint.tensor("dec_b"), precision),
          output_(joint.tensor("out_w"), joint.tensor("out_b"), precision) {
        for (std::int64_t layer = 0; layer < SetConstants::layers; ++layer) {
            const std::string l = std::to_string(layer);
            const at::Tensor& hh = decoder.tensor("w_hh" + l);
            inputSide_.emplace_back(decoder.tensor("w_ih" + l), decoder.tensor("bias" + l), precision);
            recurrentSide_.emplace_back(hh, at::zeros({hh.size(0)}), precision);
        }
    }

    at::Tensor decoderStep(std::int64_t token, at::Tensor& h, at::Tensor& c) const {
        at::Tensor x = at::embedding(embedding_, at::full({1}, token, at::kLong));
        std::vector<at::Tensor> hs, cs;
        for (std::size_t layer = 0; layer < inputSide_.size(); ++layer) {
            const auto l = static_cast<std::int64_t>(layer);
            const auto gates = at::add(inputSide_[layer](x), recurrentSide_[layer](h[l])).chunk(4, 1);
            const at::Tensor cell =
                at::add(at::mul(at::sigmoid(gates[1]), c[l]), at::mul(at::sigmoid(gates[0]), at::tanh(gates[2])));
            x = at::mul(at::sigmoid(gates[3]), at::tanh(cell));
            hs.push_back(x);
            cs.push_back(cell);
        }
        h = at::stack(hs);
        c = at::stack(cs);
        return x;
    }

    std::pair<std::int64_t, std::int64_t> jointStep(const at::Tensor& encoderFrame, const at::Tensor& decoded) const {
        const at::Tensor hidden = at::relu(at::add(encoderProjection_(encoderFrame), decoderProjection_(decoded)));
        const at::Tensor logits = output_(hidden).reshape({-1});
        const at::Tensor tokens = logits.narrow(0, 0, SetConstants::vocabulary + 1);
        (void)at::softmax(tokens, 0).max();
        return {tokens.argmax().item<std::int64_t>(),
                logits.narrow(0, SetConstants::vocabulary + 1, SetConstants::durations).argmax().item<std::int64_t>()};
    }

private:
    at::Tensor embedding_;
    std::vector<EagerProduct> inputSide_;
    std::vector<EagerProduct> recurrentSide_;
    EagerProduct encoderProjection_;
    EagerProduct decoderProjection_;
    EagerProduct output_;
};

// The preprocessor and the encoder written directly against libtorch, the
// encoder's weights expanded to single precision once, and the twin's greedy
// loop.
class EagerRecognizer {
public:
    explicit EagerRecognizer(int blocks) : blocks_(blocks), encoder_(encoderWeights(blocks), true, false) {
        preprocessor_.releaseEncodedWeights();
    }

    // 240000 samples -> mel [1, mels, melFrames].
    at::Tensor preprocess(const float* samples) const {
        const at::Tensor audio =
            at::from_blob(const_cast<float*>(samples), {1, SetConstants::windowSamples}, at::kFloat);
        return eagerPreprocessor(preprocessor_, audio);
    }

    // mel [1, mels, melFrames] -> [1, frames, width].
    at::Tensor encode(const at::Tensor& mel) const {
        return encoder_.run(mel.transpose(1, 2).reshape({1, 1, SetConstants::melFrames, -1}), blocks_);
    }

    // Greedy steps over every frame: one joint prediction per frame, one
    // decoder prediction per emitted token.
    static void loop(const EagerSteps& steps, const at::Tensor& encoded) {
        at::Tensor h = at::zeros({SetConstants::layers, 1, SetConstants::predictionWidth});
        at::Tensor c = at::zeros_like(h);
        at::Tensor decoded = steps.decoderStep(SetConstants::vocabulary, h, c);
        for (std::int64_t t = 0; t < encoded.size(1); ++t) {
            const auto [token, duration] = steps.jointStep(encoded[0][t].reshape({1, -1}), decoded);
            (void)duration;
            if (token != SetConstants::vocabulary) decoded = steps.decoderStep(token, h, c);
        }
    }

private:
    static std::vector<WeightSpec> encoderWeights(int blocks) {
        EncoderProgram program(true);
        (void)encoderText(program, blocks);
        return program.weights;
    }

    int blocks_;
    Program preprocessor_ = preprocessorProgram();
    EagerEncoder encoder_;
};

struct Folders {
    std::filesystem::path root;
    std::filesystem::path preprocessor() const { return root / "Preprocessor.mlmodelc"; }
    std::filesystem::path encoder() const { return root / "Encoder.mlmodelc"; }
    std::filesystem::path decoder() const { return root / "Decoder.mlmodelc"; }
    std::filesystem::path joint() const { return root / "JointDecision.mlmodelc"; }
    // One addition on a decoder-sized value: the interpreter's fixed cost.
    std::filesystem::path tiny() const { return root / "Tiny.mlmodelc"; }
    // The samples of the 15 s window and of the minute, for the peers.
    std::filesystem::path window() const { return root / "window.f32"; }
    std::filesystem::path minute() const { return root / "minute.f32"; }
    // The ONNX forms of the set: the preprocessor and the tiny model once,
    // the rest per form.
    std::filesystem::path onnx() const { return root / "onnx"; }
    std::filesystem::path onnx(parakeetonnx::Form form) const { return onnx() / parakeetonnx::nameOf(form); }
    // Our preprocessor's mel on the window, and each engine's encoder
    // output on it.
    std::filesystem::path agreementMel() const { return root / "agreement-mel.f32"; }
    std::filesystem::path agreementEncoder(const std::string& variant) const {
        return root / ("agreement-encoder-" + variant + ".f32");
    }
};

void writeFloats(const std::filesystem::path& file, const float* values, std::size_t count) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(values), static_cast<std::streamsize>(count * sizeof(float)));
    if (!stream) throw std::runtime_error("cannot write " + file.string());
}

std::vector<float> readFloats(const std::filesystem::path& file) {
    std::vector<float> values(std::filesystem::file_size(file) / sizeof(float));
    std::ifstream stream(file, std::ios::binary);
    stream.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    if (!stream) throw std::runtime_error("cannot read " + file.string());
    return values;
}

void writeModelSet(const Folders& folders, int blocks) {
    preprocessorProgram().write(folders.root, "Preprocessor",
                                "tensor<fp32, [1, " + std::to_string(SetConstants::windowSamples) +
                                    "]> audio_signal, tensor<int32, [1]> audio_length",
                                "mel, mel_length");
    {
        EncoderProgram p(true);
        const std::string text = encoderText(p, blocks);
        platform::coreml::testing::TestBundleWriter writer(text);
        for (const auto& spec : p.weights) {
            Materialized m = materialize(spec, true);
            using platform::coreml::testing::WeightDataType;
            if (spec.quantizable) {
                writer.addEncodedWeight(spec.name + "_q", WeightDataType::int8, spec.shape, std::move(m.stored));
                writer.addEncodedWeight(spec.name + "_s", WeightDataType::fp16, {spec.rows()}, std::move(m.scales));
            } else {
                writer.addEncodedWeight(spec.name, WeightDataType::fp16, spec.shape, std::move(m.stored));
            }
        }
        writer.write(folders.root, "Encoder");
    }
    const std::string h = std::to_string(SetConstants::predictionWidth);
    decoderProgram().write(folders.root, "Decoder",
                           "tensor<int32, [1, 1]> targets, tensor<int32, [1]> target_length, tensor<fp32, [2, 1, " + h +
                               "]> h_in, tensor<fp32, [2, 1, " + h + "]> c_in",
                           "decoder, h_out, c_out");
    {
        Program tiny(19);
        tiny.op("y", {1, SetConstants::predictionWidth, 1}, "add(x = x, y = fp32(1))");
        tiny.write(folders.root, "Tiny", "tensor<fp32, [1, " + h + ", 1]> x", "y");
    }
    jointProgram().write(folders.root, "JointDecision",
                         "tensor<fp32, [1, " + std::to_string(EncoderConstants::width) +
                             ", 1]> encoder_step, tensor<fp32, [1, " + h + ", 1]> decoder_step",
                         "token_id, token_prob, duration");
}

// The encoder's multiply-adds on one window: every convolution and linear
// layer (output positions times weight elements) and the attention's two
// products per head.
double encoderMultiplyAdds(int blocks) {
    EncoderProgram p(true);
    (void)encoderText(p, blocks);
    const std::int64_t t1 = stride2(EncoderConstants::melFrames), f1 = stride2(EncoderConstants::mels);
    const std::int64_t t2 = stride2(t1), f2 = stride2(f1);
    double total = 0;
    for (const WeightSpec& spec : p.weights) {
        if (spec.name.size() < 2 || spec.name.compare(spec.name.size() - 2, 2, "_w") != 0) continue;
        std::int64_t positions = conformergraph::frames;
        if (spec.name.rfind("sub1", 0) == 0) positions = t1 * f1;
        if (spec.name.rfind("sub2", 0) == 0) positions = t2 * f2;
        if (spec.name.rfind("sub3", 0) == 0) positions = conformergraph::frames * melBins;
        total += static_cast<double>(positions) * static_cast<double>(spec.count());
    }
    const std::int64_t headWidth = EncoderConstants::width / EncoderConstants::heads;
    total += static_cast<double>(blocks) * 2.0 * EncoderConstants::heads * conformergraph::frames *
             conformergraph::frames * headWidth;
    return total;
}

std::uintmax_t weightBytes(const std::filesystem::path& bundle) {
    return std::filesystem::file_size(bundle / "weights" / "weight.bin");
}

// ---------------------------------------------------------------- measurement

using bench::statusKilobytes;

// Resident kilobytes of the mappings of the program's own files (its
// executable and shared libraries): code and read-only data it has run and
// read, which a model's memory figure leaves aside. Grows as code is first
// run and does not shrink while the machine has memory to spare.
std::int64_t programFileKilobytes() {
    std::error_code error;
    const std::string executable = std::filesystem::read_symlink("/proc/self/exe", error).string();
    const auto bytes = platform::foundation::residentBytesOfMappings([&](std::string_view path) {
        return !path.empty() && path.front() == '/' &&
               (path == executable || std::filesystem::path(path).filename().string().find(".so") != std::string::npos);
    });
    return static_cast<std::int64_t>(bytes / 1024);
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A recording of speech-like noise: bursts of a few hundred milliseconds.
std::vector<float> recording(double secondsLong) {
    benchmarkprogram::Random random(3);
    std::vector<float> samples(static_cast<std::size_t>(secondsLong * SetConstants::sampleRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double envelope = 0.5 + 0.5 * std::sin(static_cast<double>(i) / 1500.0);
        samples[i] = static_cast<float>(0.2 * envelope * random.next());
    }
    return samples;
}

struct Options {
    bool quick = false;
    int blocks = 24;
    int repeats = 5;
    int busy = 0;
    std::vector<int> threads{1, 2, 4, 8};
    std::vector<std::string> variants{"int8", "fp32-where-used", "fp32-at-load"};
    std::string folder;
    // Child runs.
    std::string child;
    int childThreads = 0;
    // Only the encoder, this many times, each time printed (for profiling).
    int encoderOnly = 0;
    // Only the 60 s recording, this many times, each time printed.
    int longOnly = 0;
    // Only this many decoder predictions, then as many joint ones (for
    // profiling the loop's calls).
    int callsOnly = 0;
    // Also measure how often the loop's decisions agree with the
    // single-precision loop's.
    bool agreement = false;
    // Leave out the libtorch anchor (libtorch runs as a variant of its own).
    bool noAnchor = false;
    // Only the encoder on the agreement input, its output written for the
    // comparison of the engines.
    bool encoderAgreement = false;
};

std::vector<std::string> split(const std::string& value) {
    std::vector<std::string> items;
    std::stringstream list(value);
    for (std::string item; std::getline(list, item, ',');) items.push_back(item);
    return items;
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--agreement") {
            options.agreement = true;
            continue;
        }
        if (key == "--no-anchor") {
            options.noAnchor = true;
            continue;
        }
        if (key == "--encoder-agreement") {
            options.encoderAgreement = true;
            continue;
        }
        if (key == "--short") {
            options.quick = true;
            options.blocks = 2;
            options.threads = {1, 2};
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "option %s needs a value\n", key.c_str());
            std::exit(2);
        }
        const std::string value = argv[++i];
        if (key == "--blocks") {
            options.blocks = std::stoi(value);
        } else if (key == "--repeats") {
            options.repeats = std::max(1, std::stoi(value));
        } else if (key == "--busy") {
            options.busy = std::stoi(value);
        } else if (key == "--threads") {
            options.threads.clear();
            for (const auto& item : split(value)) options.threads.push_back(std::stoi(item));
        } else if (key == "--variants") {
            options.variants = split(value);
        } else if (key == "--folder") {
            options.folder = value;
        } else if (key == "--child") {
            options.child = value;
        } else if (key == "--long-only") {
            options.longOnly = std::stoi(value);
        } else if (key == "--calls-only") {
            options.callsOnly = std::stoi(value);
        } else if (key == "--encoder-only") {
            options.encoderOnly = std::stoi(value);
        } else if (key == "--child-threads") {
            options.childThreads = std::stoi(value);
        } else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            std::exit(2);
        }
    }
    return options;
}

CompressedWeightHandling handlingOf(const std::string& variant) {
    if (variant == "fp32-where-used") return CompressedWeightHandling::expandWhereUsed;
    if (variant == "fp32-at-load") return CompressedWeightHandling::expandAtLoad;
    return CompressedWeightHandling::automatic;
}

// The decoder-and-joint loop's weights: as the runtime chooses for "int8"
// (and for the joint of "int8-decoder-int8" and "int8-decoder-int8x16"), and as named for
// "int8-loop-int8", "int8-loop-bf16" and "int8-loop-fp16"; "int8-loop-fp32"
// and the exact variants keep the loop in single precision.
VectorProductWeights loopWeightsOf(const std::string& variant) {
    if (variant == "int8" || variant == "int8-decoder-int8" || variant == "int8-decoder-int8x16")
        return VectorProductWeights::automatic;
    if (variant == "int8-loop-int8") return VectorProductWeights::int8;
    if (variant == "int8-loop-bf16") return VectorProductWeights::bf16;
    if (variant == "int8-loop-fp16") return VectorProductWeights::fp16;
    return VectorProductWeights::singlePrecision;
}

// One result line of a child: key=value pairs.
struct Row {
    std::string variant;
    std::string threads;
    std::map<std::string, double> values;
};

void printRow(const Row& row) {
    std::printf("ROW %s %s", row.variant.c_str(), row.threads.c_str());
    for (const auto& [key, value] : row.values) std::printf(" %s=%.6g", key.c_str(), value);
    std::printf("\n");
}

std::shared_ptr<MLMultiArray> floatArray(const std::vector<std::int64_t>& shape, const float* values) {
    auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::float32);
    std::int64_t count = 1;
    for (const auto d : shape) count *= d;
    std::memcpy(array->dataPointer(), values, static_cast<std::size_t>(count) * sizeof(float));
    return array;
}

std::shared_ptr<MLMultiArray> intArray(const std::vector<std::int64_t>& shape, std::int32_t value) {
    auto array = std::make_shared<MLMultiArray>(shape, MLMultiArrayDataType::int32);
    std::int64_t count = 1;
    for (const auto d : shape) count *= d;
    auto* data = static_cast<std::int32_t*>(array->dataPointer());
    std::fill(data, data + count, value);
    return array;
}

// ---------------------------------------------------------------- agreement

// One decoder prediction's results: the decoded step and the state.
struct DecoderOutput {
    std::shared_ptr<MLMultiArray> decoded;
    std::shared_ptr<MLMultiArray> h;
    std::shared_ptr<MLMultiArray> c;
};

DecoderOutput decoderStep(const MLModel& decoder, std::int32_t token, const DecoderOutput& previous) {
    MLDictionaryFeatureProvider::Dictionary features;
    features.emplace("targets", MLFeatureValue(intArray({1, 1}, token)));
    features.emplace("target_length", MLFeatureValue(intArray({1}, 1)));
    features.emplace("h_in", MLFeatureValue(previous.h));
    features.emplace("c_in", MLFeatureValue(previous.c));
    const auto result = decoder.prediction(MLDictionaryFeatureProvider(features));
    return {result->featureValue("decoder")->multiArrayValue(), result->featureValue("h_out")->multiArrayValue(),
            result->featureValue("c_out")->multiArrayValue()};
}

// The joint's token and duration class.
std::pair<std::int64_t, std::int64_t> jointStep(const MLModel& joint, const std::shared_ptr<MLMultiArray>& frame,
                                                const std::shared_ptr<MLMultiArray>& decoded) {
    MLDictionaryFeatureProvider::Dictionary features;
    features.emplace("encoder_step", MLFeatureValue(frame));
    features.emplace("decoder_step", MLFeatureValue(decoded));
    const auto result = joint.prediction(MLDictionaryFeatureProvider(features));
    return {static_cast<std::int64_t>(result->featureValue("token_id")->multiArrayValue()->value(0)),
            static_cast<std::int64_t>(result->featureValue("duration")->multiArrayValue()->value(0))};
}

struct Agreement {
    std::int64_t steps = 0;
    std::int64_t agreeing = 0;
    std::int64_t tokens = 0; // steps at which the reference emitted a token
    double fraction() const { return steps > 0 ? static_cast<double>(agreeing) / static_cast<double>(steps) : 1.0; }
};

// Greedy decoding of one window along the reference loop's path: at every
// step both joints see the same frame and a decoder fed the same tokens, and
// the step agrees when both choose the same token and duration. Following
// one path counts each disagreement once instead of letting it change every
// later step.
void compareLoops(const MLModel& referenceDecoder, const MLModel& referenceJoint, const MLModel& decoder,
                  const MLModel& joint, const MLMultiArray& encoded, Agreement& agreement) {
    const std::int64_t width = EncoderConstants::width, frames = encoded.shape()[2];
    const auto* values = static_cast<const float*>(encoded.dataPointer());
    const std::vector<float> zeros(static_cast<std::size_t>(SetConstants::layers * SetConstants::predictionWidth),
                                   0.0f);
    const DecoderOutput start{nullptr,
                              floatArray({SetConstants::layers, 1, SetConstants::predictionWidth}, zeros.data()),
                              floatArray({SetConstants::layers, 1, SetConstants::predictionWidth}, zeros.data())};
    constexpr auto blank = static_cast<std::int32_t>(SetConstants::vocabulary);
    constexpr int maximumTokensPerFrame = 10;
    DecoderOutput reference = decoderStep(referenceDecoder, blank, start);
    DecoderOutput reduced = decoderStep(decoder, blank, start);
    std::vector<float> column(static_cast<std::size_t>(width));
    int tokensHere = 0;
    for (std::int64_t t = 0; t < frames;) {
        for (std::int64_t i = 0; i < width; ++i) column[static_cast<std::size_t>(i)] = values[i * frames + t];
        const auto frame = floatArray({1, width, 1}, column.data());
        const auto [token, duration] = jointStep(referenceJoint, frame, reference.decoded);
        const auto [otherToken, otherDuration] = jointStep(joint, frame, reduced.decoded);
        ++agreement.steps;
        if (token == otherToken && duration == otherDuration) ++agreement.agreeing;
        std::int64_t advance = duration; // the durations are 0 to 4 frames
        if (token != blank) {
            ++agreement.tokens;
            reference = decoderStep(referenceDecoder, static_cast<std::int32_t>(token), reference);
            reduced = decoderStep(decoder, static_cast<std::int32_t>(token), reduced);
            ++tokensHere;
        }
        if (advance == 0 && (token == blank || tokensHere >= maximumTokensPerFrame)) advance = 1;
        if (advance > 0) tokensHere = 0;
        t += advance;
    }
}

int runChild(const Options& options) {
    // Without a count, the worker's own policy: the idle cores less a quarter of the machine's.
    platform::coreml::setIntraOpThreadCount(options.childThreads > 0 ? options.childThreads
                                                                     : platform::coreml::defaultKernelThreadCount());
    platform::coreml::applyIntraOpThreadSetting();
    const Folders folders{options.folder};
    const std::uintmax_t fileBytes = weightBytes(folders.preprocessor()) + weightBytes(folders.encoder()) +
                                     weightBytes(folders.decoder()) + weightBytes(folders.joint());
    const double before = static_cast<double>(statusKilobytes("VmRSS:")) * 1024.0;
    const double programBefore = static_cast<double>(programFileKilobytes()) * 1024.0;
    MLModelConfiguration configuration;
    configuration.compressedWeightHandling = handlingOf(options.child);
    configuration.vectorProductWeights = loopWeightsOf(options.child);
    MLModelConfiguration decoderConfiguration = configuration;
    if (options.child == "int8-decoder-int8") decoderConfiguration.vectorProductWeights = VectorProductWeights::int8;
    if (options.child == "int8-decoder-int8x16")
        decoderConfiguration.vectorProductWeights = VectorProductWeights::int8x16;
    auto load = [](const std::filesystem::path& path, const MLModelConfiguration& with) {
        return std::make_shared<const MLModel>(path, with);
    };
    const auto loadStart = Clock::now();
    const auto preprocessor = load(folders.preprocessor(), configuration);
    const auto encoder = load(folders.encoder(), configuration);
    const auto decoder = load(folders.decoder(), decoderConfiguration);
    const auto joint = load(folders.joint(), configuration);
    const double loadSeconds = seconds(Clock::now() - loadStart);
    const double loadedBytes = static_cast<double>(statusKilobytes("VmRSS:")) * 1024.0 - before;
    korvane::TokenVocabulary vocabulary;
    for (int id = 0; id < SetConstants::vocabulary; ++id) vocabulary[id] = "\xE2\x96\x81w" + std::to_string(id);
    korvane::AsrModels models(encoder, preprocessor, decoder, joint, nullptr, {}, {}, vocabulary,
                              korvane::AsrModelVersion::v3);
    korvane::AsrManager manager(korvane::ASRConfig{}, std::move(models));

    Row row{options.child, options.childThreads > 0 ? std::to_string(options.childThreads) : "default", {}};
    row.values["load_s"] = loadSeconds;
    row.values["kernel_threads"] = platform::coreml::intraOpThreadCount();
    row.values["loaded_over_files"] = loadedBytes / static_cast<double>(fileBytes);

    // The stages on their own, on one window.
    const std::vector<float> window = recording(15.0);
    MLDictionaryFeatureProvider::Dictionary audioFeatures;
    audioFeatures.emplace("audio_signal", MLFeatureValue(floatArray({1, SetConstants::windowSamples}, window.data())));
    audioFeatures.emplace("audio_length", MLFeatureValue(intArray({1}, SetConstants::windowSamples)));
    const MLDictionaryFeatureProvider audioInput(audioFeatures);
    std::unique_ptr<platform::coreml::MLFeatureProvider> mel = preprocessor->prediction(audioInput);
    std::unique_ptr<platform::coreml::MLFeatureProvider> encoded = encoder->prediction(*mel);
    if (options.encoderAgreement) {
        // The input and output of the engines' comparison.
        const auto melArray = mel->featureValue("mel")->multiArrayValue();
        const auto encoderArray = encoded->featureValue("encoder")->multiArrayValue();
        writeFloats(folders.agreementMel(), static_cast<const float*>(melArray->dataPointer()),
                    static_cast<std::size_t>(melArray->count()));
        writeFloats(folders.agreementEncoder(options.child), static_cast<const float*>(encoderArray->dataPointer()),
                    static_cast<std::size_t>(encoderArray->count()));
        return 0;
    }
    // Mean times of one decoder and one joint prediction, as the loop makes them.
    const auto timeCalls = [&](int predictions) {
        const std::vector<float> zeros(static_cast<std::size_t>(SetConstants::layers * SetConstants::predictionWidth),
                                       0.0f);
        MLDictionaryFeatureProvider::Dictionary decoderFeatures;
        decoderFeatures.emplace("targets", MLFeatureValue(intArray({1, 1}, 5)));
        decoderFeatures.emplace("target_length", MLFeatureValue(intArray({1}, 1)));
        decoderFeatures.emplace("h_in",
                                MLFeatureValue(floatArray({2, 1, SetConstants::predictionWidth}, zeros.data())));
        decoderFeatures.emplace("c_in",
                                MLFeatureValue(floatArray({2, 1, SetConstants::predictionWidth}, zeros.data())));
        const MLDictionaryFeatureProvider decoderInput(decoderFeatures);
        const auto encoderArray = encoded->featureValue("encoder")->multiArrayValue();
        std::vector<float> frame(EncoderConstants::width);
        for (std::int64_t i = 0; i < EncoderConstants::width; ++i)
            frame[static_cast<std::size_t>(i)] =
                static_cast<const float*>(encoderArray->dataPointer())[i * conformergraph::frames];
        MLDictionaryFeatureProvider::Dictionary jointFeatures;
        jointFeatures.emplace("encoder_step",
                              MLFeatureValue(floatArray({1, EncoderConstants::width, 1}, frame.data())));
        jointFeatures.emplace("decoder_step",
                              MLFeatureValue(floatArray({1, SetConstants::predictionWidth, 1}, zeros.data())));
        const MLDictionaryFeatureProvider jointInput(jointFeatures);
        auto start = Clock::now();
        for (int i = 0; i < predictions; ++i) (void)decoder->prediction(decoderInput);
        const double decoderCall = seconds(Clock::now() - start) / predictions;
        start = Clock::now();
        for (int i = 0; i < predictions; ++i) (void)joint->prediction(jointInput);
        return std::pair{decoderCall, seconds(Clock::now() - start) / predictions};
    };
    if (options.callsOnly > 0) {
        const auto [decoderCall, jointCall] = timeCalls(options.callsOnly);
        std::printf("decoder call %.3f ms, joint call %.3f ms\n", decoderCall * 1e3, jointCall * 1e3);
        return 0;
    }
    if (options.encoderOnly > 0) {
        for (int round = 0; round < options.encoderOnly; ++round) {
            const auto start = Clock::now();
            encoded = encoder->prediction(*mel);
            std::printf("encoder %.1f ms\n", seconds(Clock::now() - start) * 1e3);
        }
        return 0;
    }
    if (options.longOnly > 0) {
        const std::vector<float> minute = recording(60.0);
        for (int round = 0; round < options.longOnly; ++round) {
            korvane::TdtDecoderState state(2);
            const auto start = Clock::now();
            (void)manager.transcribe(minute, state);
            std::printf("60 s recording %.1f ms\n", seconds(Clock::now() - start) * 1e3);
        }
        return 0;
    }
    std::string text15;
    {
        korvane::TdtDecoderState state(2);
        text15 = manager.transcribe(window, state).text;
    }
    const double peak = static_cast<double>(statusKilobytes("VmHWM:")) * 1024.0 - before;
    row.values["peak_over_files"] = peak / static_cast<double>(fileBytes);
    row.values["peak_mb"] = peak / (1 << 20);
    // The same less the pages of code and libraries the process ran and
    // read for the first time since it started measuring.
    const double programGrowth = static_cast<double>(programFileKilobytes()) * 1024.0 - programBefore;
    row.values["peak_less_program_over_files"] = (peak - programGrowth) / static_cast<double>(fileBytes);
    // Where the encoder stands: its multiply-adds per second per thread
    // beside the most one core gives on the tier's product instruction (int8
    // where the encoder's weights are multiplied in int8, else single
    // precision), measured here, on this process's own core.
    const platform::coreml::CpuTier tier = platform::coreml::cpuTier();
    const bool int8Encoder = encoder->compressedWeightsReport().find("multiplied in int8") != std::string::npos;
    const bench::ProductPeak peakProduct = int8Encoder ? bench::int8ProductPeak() : bench::fp32ProductPeak();
    if (options.agreement)
        std::printf("%s: tier %s; encoder %s; one core's peak on %s: %.1f GMAC/s\n", options.child.c_str(),
                    std::string(platform::coreml::cpuTierName(tier)).c_str(),
                    int8Encoder ? "in int8" : "in single precision",
                    peakProduct.instruction.empty() ? "nothing" : peakProduct.instruction.c_str(),
                    peakProduct.multiplyAddsPerSecond / 1e9);
    row.values["tier"] = static_cast<double>(tier);
    if (peakProduct.multiplyAddsPerSecond > 0) row.values["peak_gmacs"] = peakProduct.multiplyAddsPerSecond / 1e9;
    // One measurement per child: the parent runs the variants in turn, round
    // after round, so that a slow spell of the machine hits all of them.
    const std::vector<float> minute = options.quick ? std::vector<float>() : recording(60.0);
    auto start = Clock::now();
    mel = preprocessor->prediction(audioInput);
    const double pre = seconds(Clock::now() - start);
    start = Clock::now();
    encoded = encoder->prediction(*mel);
    const double enc = seconds(Clock::now() - start);
    double whole15 = 0, whole60 = 0, cpu60 = 0;
    {
        korvane::TdtDecoderState state(2);
        start = Clock::now();
        const double cpuStart = cpuSeconds();
        text15 = manager.transcribe(window, state).text;
        whole15 = seconds(Clock::now() - start);
        cpu60 = (cpuSeconds() - cpuStart) / 15.0;
    }
    if (!minute.empty()) {
        korvane::TdtDecoderState longState(2);
        start = Clock::now();
        const double cpuLong = cpuSeconds();
        (void)manager.transcribe(minute, longState);
        whole60 = seconds(Clock::now() - start);
        cpu60 = (cpuSeconds() - cpuLong) / 60.0;
    }
    // The loop timed on its own: the recognizer's search over this window's
    // encoder output, as the window's decode runs it. Taking it as the
    // window's time less two separately timed predictions came out at zero
    // whenever the machine made the separate encoder pass slower than the
    // one inside the window.
    double loop = 0;
    {
        korvane::ASRConfig config;
        config.tdtConfig.blankId = SetConstants::vocabulary;
        config.encoderHiddenSize = EncoderConstants::width;
        const korvane::TdtDecoderV3 search(config);
        const auto frames = encoded->featureValue("encoder")->multiArrayValue();
        const std::int64_t length = frames->shape()[2];
        korvane::TdtDecoderState state(2);
        start = Clock::now();
        (void)search.decodeWithTimings(frames, length, length, *decoder, *joint, state, 0, true, 0, std::nullopt,
                                       &vocabulary, std::nullopt, std::nullopt, std::nullopt);
        loop = seconds(Clock::now() - start);
    }
    constexpr int predictions = 200;
    const auto [decoderCall, jointCall] = timeCalls(predictions);
    const MLModel tiny(folders.tiny(), configuration);
    const std::vector<float> zeros(static_cast<std::size_t>(SetConstants::predictionWidth), 0.0f);
    MLDictionaryFeatureProvider::Dictionary tinyFeatures;
    tinyFeatures.emplace("x", MLFeatureValue(floatArray({1, SetConstants::predictionWidth, 1}, zeros.data())));
    const MLDictionaryFeatureProvider tinyInput(tinyFeatures);
    (void)tiny.prediction(tinyInput);
    start = Clock::now();
    for (int i = 0; i < 10 * predictions; ++i) (void)tiny.prediction(tinyInput);
    row.values["fixed_us"] = seconds(Clock::now() - start) / (10 * predictions) * 1e6;

    row.values["pre_rtf"] = pre / 15.0;
    row.values["enc_rtf"] = enc / 15.0;
    const double perThread = encoderMultiplyAdds(options.blocks) / enc / platform::coreml::intraOpThreadCount();
    row.values["enc_gmacs_per_thread"] = perThread / 1e9;
    if (peakProduct.multiplyAddsPerSecond > 0)
        row.values["enc_share_of_peak"] = perThread / peakProduct.multiplyAddsPerSecond;
    row.values["loop_rtf"] = loop / 15.0;
    // Of the window's three stages, each timed on its own.
    row.values["loop_share"] = loop / (pre + enc + loop);
    row.values["decoder_ms"] = decoderCall * 1e3;
    row.values["joint_ms"] = jointCall * 1e3;
    row.values["x15"] = 15.0 / whole15;
    if (!minute.empty()) row.values["x60"] = 60.0 / whole60;
    row.values["cpu_per_audio_s"] = cpu60;
    row.values["tokens15"] =
        static_cast<double>(std::count(text15.begin(), text15.end(), ' ') + (text15.empty() ? 0 : 1));
    const std::string loopReport = decoder->compressedWeightsReport() + " / " + joint->compressedWeightsReport();
    if (options.agreement) std::printf("%s: decoder / joint: %s\n", options.child.c_str(), loopReport.c_str());

    if (options.agreement && configuration.vectorProductWeights != VectorProductWeights::singlePrecision) {
        MLModelConfiguration single = configuration;
        single.vectorProductWeights = VectorProductWeights::singlePrecision;
        const MLModel referenceDecoder(folders.decoder(), single);
        const MLModel referenceJoint(folders.joint(), single);
        Agreement window15, windows60;
        compareLoops(referenceDecoder, referenceJoint, *decoder, *joint,
                     *encoded->featureValue("encoder")->multiArrayValue(), window15);
        // The minute as four windows of its own.
        const std::vector<float> whole = minute.empty() ? recording(60.0) : minute;
        for (std::int64_t at = 0; at + SetConstants::windowSamples <= static_cast<std::int64_t>(whole.size());
             at += SetConstants::windowSamples) {
            MLDictionaryFeatureProvider::Dictionary features;
            features.emplace("audio_signal",
                             MLFeatureValue(floatArray({1, SetConstants::windowSamples}, whole.data() + at)));
            features.emplace("audio_length", MLFeatureValue(intArray({1}, SetConstants::windowSamples)));
            const auto windowMel = preprocessor->prediction(MLDictionaryFeatureProvider(features));
            const auto windowEncoded = encoder->prediction(*windowMel);
            compareLoops(referenceDecoder, referenceJoint, *decoder, *joint,
                         *windowEncoded->featureValue("encoder")->multiArrayValue(), windows60);
        }
        row.values["agree15"] = 100.0 * window15.fraction();
        row.values["agree60"] = 100.0 * windows60.fraction();
        row.values["steps15"] = static_cast<double>(window15.steps);
        row.values["steps60"] = static_cast<double>(windows60.steps);
        row.values["tokens15_path"] = static_cast<double>(window15.tokens);
        row.values["tokens60_path"] = static_cast<double>(windows60.tokens);
    }

    // The anchor: the same graphs in libtorch, with the encoder's weights
    // expanded to single precision once (left out when libtorch runs as a
    // variant of its own).
    if (!options.noAnchor) {
        const c10::InferenceMode inferenceMode;
        const EagerRecognizer eager(options.blocks);
        const Program dec = decoderProgram();
        const Program joi = jointProgram();
        // The loop in the precision the runtime's loop has, where libtorch
        // has it. The automatic choice checks the choices of the joint's
        // last layer, which libtorch has no product for, and this libtorch
        // has no fp16 product on the processor: beside them the anchor's
        // loop stays in single precision.
        LoopPrecision precision = LoopPrecision::single;
        if (configuration.vectorProductWeights != VectorProductWeights::automatic) {
            if (loopReport.find("held in int8") != std::string::npos) precision = LoopPrecision::int8;
            if (loopReport.find("held in bf16") != std::string::npos) precision = LoopPrecision::bf16;
        }
        if (precision == LoopPrecision::single && loopReport.find("held in fp16") != std::string::npos)
            row.values["anchor_loop_without_fp16"] = 1;
        // libtorch's int8 one-row products are FBGEMM's; a libtorch built
        // without it runs the anchor's loop in single precision.
        std::optional<EagerSteps> reduced;
        try {
            if (precision != LoopPrecision::single) reduced.emplace(dec, joi, precision);
        } catch (const c10::Error&) {
            precision = LoopPrecision::single;
            row.values["anchor_loop_without_int8"] = 1;
        }
        row.values["anchor_loop_precision"] = static_cast<double>(precision);
        const EagerSteps steps = reduced ? std::move(*reduced) : EagerSteps(dec, joi, LoopPrecision::single);
        double eagerPre = 0, eagerEnc = 0, eagerLoop = 0;
        at::Tensor eagerEncoded;
        // A first round warms libtorch up; the second is measured.
        for (int round = 0; round < 2; ++round) {
            auto begin = Clock::now();
            const at::Tensor eagerMel = eager.preprocess(window.data());
            eagerPre = seconds(Clock::now() - begin);
            begin = Clock::now();
            eagerEncoded = eager.encode(eagerMel);
            eagerEnc = seconds(Clock::now() - begin);
            begin = Clock::now();
            EagerRecognizer::loop(steps, eagerEncoded);
            eagerLoop = seconds(Clock::now() - begin);
        }
        row.values["anchor_pre_rtf"] = eagerPre / 15.0;
        row.values["anchor_enc_rtf"] = eagerEnc / 15.0;
        row.values["anchor_loop_rtf"] = eagerLoop / 15.0;
        row.values["anchor_x15"] = 15.0 / (eagerPre + eagerEnc + eagerLoop);
        const auto array = encoded->featureValue("encoder")->multiArrayValue();
        const at::Tensor ours = at::from_blob(array->dataPointer(), array->shape(), at::kFloat).transpose(1, 2);
        const at::Tensor difference = at::abs(at::sub(ours, eagerEncoded));
        const at::Tensor reference = at::abs(eagerEncoded);
        row.values["enc_max_rel_err"] = (difference.max() / reference.max()).item<double>();
        row.values["enc_mean_rel_err"] = (difference.mean() / reference.mean()).item<double>();
    }
    printRow(row);
    std::printf("TEXT %s %s %s\n", row.variant.c_str(), row.threads.c_str(), text15.c_str());
    std::fflush(stdout);
    return 0;
}

// The libtorch twin as a variant of its own, in a process of its own so
// that its memory is measured too: the 15 s window (preprocessor, encoder
// and the twin's loop, after a first pass that warms libtorch up) and the
// minute as its four windows one after another.
int runEagerChild(const Options& options) {
    platform::coreml::setIntraOpThreadCount(options.childThreads > 0 ? options.childThreads
                                                                     : platform::coreml::defaultKernelThreadCount());
    platform::coreml::applyIntraOpThreadSetting();
    const c10::InferenceMode inferenceMode;
    const Folders folders{options.folder};
    const std::uintmax_t fileBytes = weightBytes(folders.preprocessor()) + weightBytes(folders.encoder()) +
                                     weightBytes(folders.decoder()) + weightBytes(folders.joint());
    const double before = static_cast<double>(statusKilobytes("VmRSS:")) * 1024.0;
    auto start = Clock::now();
    const EagerRecognizer eager(options.blocks);
    std::optional<EagerSteps> steps;
    {
        Program decoder = decoderProgram();
        Program joint = jointProgram();
        decoder.releaseEncodedWeights();
        joint.releaseEncodedWeights();
        steps.emplace(decoder, joint, LoopPrecision::single);
    }
    Row row{options.child, options.childThreads > 0 ? std::to_string(options.childThreads) : "default", {}};
    row.values["load_s"] = seconds(Clock::now() - start);
    row.values["kernel_threads"] = platform::coreml::intraOpThreadCount();
    row.values["loaded_over_files"] =
        (static_cast<double>(statusKilobytes("VmRSS:")) * 1024.0 - before) / static_cast<double>(fileBytes);
    if (options.encoderAgreement) {
        const std::vector<float> mel = readFloats(folders.agreementMel());
        const at::Tensor input = at::from_blob(const_cast<float*>(mel.data()),
                                               {1, EncoderConstants::mels, SetConstants::melFrames}, at::kFloat);
        const at::Tensor encoded = eager.encode(input).transpose(1, 2).contiguous();
        writeFloats(folders.agreementEncoder(options.child), encoded.data_ptr<float>(),
                    static_cast<std::size_t>(encoded.numel()));
        return 0;
    }
    const std::vector<float> window = recording(15.0);
    double pre = 0, enc = 0, loop = 0;
    for (int round = 0; round < 2; ++round) {
        start = Clock::now();
        const at::Tensor mel = eager.preprocess(window.data());
        pre = seconds(Clock::now() - start);
        start = Clock::now();
        const at::Tensor encoded = eager.encode(mel);
        enc = seconds(Clock::now() - start);
        start = Clock::now();
        EagerRecognizer::loop(*steps, encoded);
        loop = seconds(Clock::now() - start);
    }
    const double peak = static_cast<double>(statusKilobytes("VmHWM:")) * 1024.0 - before;
    row.values["peak_over_files"] = peak / static_cast<double>(fileBytes);
    row.values["peak_mb"] = peak / (1 << 20);
    row.values["pre_rtf"] = pre / 15.0;
    row.values["enc_rtf"] = enc / 15.0;
    row.values["loop_rtf"] = loop / 15.0;
    row.values["loop_share"] = loop / (pre + enc + loop);
    row.values["x15"] = 15.0 / (pre + enc + loop);
    if (!options.quick) {
        const std::vector<float> minute = recording(60.0);
        start = Clock::now();
        const double cpuStart = cpuSeconds();
        for (std::size_t at = 0; at + SetConstants::windowSamples <= minute.size(); at += SetConstants::windowSamples)
            EagerRecognizer::loop(*steps, eager.encode(eager.preprocess(minute.data() + at)));
        row.values["x60"] = 60.0 / seconds(Clock::now() - start);
        row.values["cpu_per_audio_s"] = (cpuSeconds() - cpuStart) / 60.0;
    }
    constexpr int predictions = 200;
    at::Tensor h = at::zeros({SetConstants::layers, 1, SetConstants::predictionWidth});
    at::Tensor c = at::zeros_like(h);
    start = Clock::now();
    at::Tensor decoded;
    for (int i = 0; i < predictions; ++i) decoded = steps->decoderStep(5, h, c);
    row.values["decoder_ms"] = seconds(Clock::now() - start) / predictions * 1e3;
    const at::Tensor frame = eager.encode(eager.preprocess(window.data()))[0][0].reshape({1, -1});
    start = Clock::now();
    for (int i = 0; i < predictions; ++i) (void)steps->jointStep(frame, decoded);
    row.values["joint_ms"] = seconds(Clock::now() - start) / predictions * 1e3;
    printRow(row);
    std::fflush(stdout);
    return 0;
}

std::string shellQuoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

Row parseRow(const std::string& line) {
    std::stringstream words(line);
    Row row;
    std::string tag;
    words >> tag >> row.variant >> row.threads;
    for (std::string item; words >> item;) {
        const auto equals = item.find('=');
        row.values[item.substr(0, equals)] = std::stod(item.substr(equals + 1));
    }
    return row;
}

// The figures of one variant and thread count over its runs.
struct Summary {
    std::string variant;
    std::string threads;
    std::map<std::string, Spread> values;
};

Summary summarize(const std::vector<Row>& runs) {
    Summary summary{runs.front().variant, runs.front().threads, {}};
    std::map<std::string, std::vector<double>> values;
    for (const Row& run : runs)
        for (const auto& [key, value] : run.values) values[key].push_back(value);
    for (const auto& [key, list] : values) summary.values.emplace(key, spreadOf(list));
    return summary;
}

std::string cell(const Summary& row, const char* key, const char* format, double Spread::*which) {
    const auto found = row.values.find(key);
    if (found == row.values.end()) return "–";
    char text[32];
    std::snprintf(text, sizeof text, format, found->second.*which);
    return text;
}

// One figure, or the two ends of its spread ("low–high") when they differ
// from `first`.
std::string cell(const Summary& row, const char* key, const char* format, double Spread::*first,
                 double Spread::*second) {
    if (first == second) return cell(row, key, format, first);
    const std::string low = cell(row, key, format, first);
    return low == "–" ? low : low + "–" + cell(row, key, format, second);
}

void printTable(const std::vector<Summary>& rows, double Spread::*first, double Spread::*second) {
    std::printf(
        "| variant | threads | tier | whole decode 15 s (x real time) | 60 s (x) | preprocessor RTF | encoder RTF | "
        "encoder GMAC/s per thread | one core's peak (GMAC/s) | share of the peak | decoder+joint loop RTF | loop "
        "share | decoder call (ms) | joint call (ms) | fixed cost per call (µs) | "
        "CPU s per audio s | memory after load / weight files | peak memory / weight files | peak less program "
        "code / weight files | libtorch anchor 15 s (x) | anchor encoder RTF | anchor loop RTF (precision) |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    const auto tierName = [](const Summary& row) -> std::string {
        const auto found = row.values.find("tier");
        if (found == row.values.end()) return "–";
        const auto tiers = platform::coreml::cpuTiers();
        const auto index = static_cast<std::size_t>(std::clamp<double>(found->second.median, 0, tiers.size() - 1));
        return std::string(platform::coreml::cpuTierName(tiers[index]));
    };
    const auto anchorPrecision = [](const Summary& row) -> std::string {
        const auto found = row.values.find("anchor_loop_precision");
        if (found == row.values.end()) return "–";
        if (row.values.contains("anchor_loop_without_int8")) return "fp32: no int8 in this libtorch";
        if (row.values.contains("anchor_loop_without_fp16")) return "fp32: no fp16 product in this libtorch";
        static const char* names[] = {"fp32", "bf16", "int8 per tensor"};
        return names[std::clamp(static_cast<int>(found->second.median), 0, 2)];
    };
    const auto c = [&](const Summary& row, const char* key, const char* format) {
        return cell(row, key, format, first, second);
    };
    for (const Summary& row : rows)
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | "
                    "%s | %s | %s (%s) |\n",
                    row.variant.c_str(), row.threads.c_str(), tierName(row).c_str(), c(row, "x15", "%.1f").c_str(),
                    c(row, "x60", "%.1f").c_str(), c(row, "pre_rtf", "%.4f").c_str(), c(row, "enc_rtf", "%.4f").c_str(),
                    c(row, "enc_gmacs_per_thread", "%.1f").c_str(), c(row, "peak_gmacs", "%.1f").c_str(),
                    c(row, "enc_share_of_peak", "%.2f").c_str(), c(row, "loop_rtf", "%.4f").c_str(),
                    c(row, "loop_share", "%.2f").c_str(), c(row, "decoder_ms", "%.2f").c_str(),
                    c(row, "joint_ms", "%.2f").c_str(), c(row, "fixed_us", "%.0f").c_str(),
                    c(row, "cpu_per_audio_s", "%.3f").c_str(), c(row, "loaded_over_files", "%.2f").c_str(),
                    c(row, "peak_over_files", "%.2f").c_str(), c(row, "peak_less_program_over_files", "%.2f").c_str(),
                    c(row, "anchor_x15", "%.1f").c_str(), c(row, "anchor_enc_rtf", "%.4f").c_str(),
                    c(row, "anchor_loop_rtf", "%.4f").c_str(), anchorPrecision(row).c_str());
}

bool isOnnxRuntimeVariant(const std::string& variant) {
    return variant.rfind("ort-", 0) == 0;
}

bool isPeerVariant(const std::string& variant) {
    return isOnnxRuntimeVariant(variant) || variant == "libtorch";
}

parakeetonnx::Form onnxFormOf(const std::string& variant) {
    return parakeetonnx::formNamed(variant.substr(4));
}

// ONNX Runtime as the onnxruntime-node package ships it, driven by a Node
// script of this folder.
struct OnnxRuntimePeer {
    std::string node;
    std::string package;
};

std::optional<std::string> executableOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

// The package folder: $VELMORA_ONNXRUNTIME_NODE, else where
// scripts/install-deps --bench puts it. Empty, with the reason in `why`,
// when node or the package is missing.
std::optional<OnnxRuntimePeer> findOnnxRuntimePeer(std::string& why) {
    const std::optional<std::string> node = executableOnPath("node");
    if (!node) {
        why = "node is not on the PATH";
        return std::nullopt;
    }
    std::string package;
    if (const char* given = std::getenv("VELMORA_ONNXRUNTIME_NODE"); given != nullptr && *given != '\0') {
        package = given;
    } else if (FILE* pipe = popen(VELMORA_SOURCE_DIR "/scripts/onnxruntime-peer-dir", "r"); pipe != nullptr) {
        char buffer[4096];
        if (std::fgets(buffer, sizeof buffer, pipe) != nullptr) package = buffer;
        pclose(pipe);
        while (!package.empty() && (package.back() == '\n' || package.back() == '\r')) package.pop_back();
        package += "/node_modules/onnxruntime-node";
    }
    if (!std::filesystem::exists(std::filesystem::path(package) / "bin/napi-v6/linux/x64/libonnxruntime.so.1")) {
        why = "onnxruntime-node is not installed in " + package;
        return std::nullopt;
    }
    return OnnxRuntimePeer{*node, package};
}

// The ONNX forms the variants need, each written once into the set's folder.
void writeOnnxForms(const Folders& folders, int blocks, const std::vector<std::string>& variants) {
    const parakeetonnx::Sizes sizes{SetConstants::windowSamples,  SetConstants::hop,
                                    SetConstants::fftSize / 2,    SetConstants::melFrames,
                                    SetConstants::vocabulary + 1, SetConstants::durations,
                                    SetConstants::layers,         SetConstants::predictionWidth};
    std::filesystem::create_directories(folders.onnx());
    if (!std::filesystem::exists(folders.onnx() / "Tiny.onnx")) {
        parakeetonnx::writePreprocessor(folders.onnx() / "Preprocessor.onnx", preprocessorProgram(), sizes);
        parakeetonnx::writeTiny(folders.onnx() / "Tiny.onnx", sizes);
    }
    EncoderProgram encoder(true);
    (void)encoderText(encoder, blocks);
    for (const std::string& variant : variants) {
        if (!isOnnxRuntimeVariant(variant)) continue;
        const parakeetonnx::Form form = onnxFormOf(variant);
        const std::filesystem::path folder = folders.onnx(form);
        if (std::filesystem::exists(folder / "JointDecision.onnx")) continue; // written last
        std::printf("writing the %s ONNX form of the set\n", parakeetonnx::nameOf(form).c_str());
        std::fflush(stdout);
        std::filesystem::create_directories(folder);
        const std::uintmax_t bytes =
            parakeetonnx::writeEncoder(folder / "Encoder.onnx", encoder.weights, blocks, sizes, form) +
            parakeetonnx::writeDecoder(folder / "Decoder.onnx", decoderProgram(), sizes, form) +
            parakeetonnx::writeJoint(folder / "JointDecision.onnx", jointProgram(), sizes, form);
        std::printf("  %s: %.1f MB of encoder, decoder and joint files\n", parakeetonnx::nameOf(form).c_str(),
                    static_cast<double>(bytes) / (1 << 20));
    }
}

// The largest difference over the largest magnitude of `reference`, and the
// mean difference over its mean magnitude.
std::pair<double, double> relativeDifference(const std::vector<float>& values, const std::vector<float>& reference) {
    if (values.size() != reference.size() || reference.empty()) return {NAN, NAN};
    double largest = 0, largestReference = 0, sum = 0, sumReference = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double difference = std::abs(static_cast<double>(values[i]) - reference[i]);
        largest = std::max(largest, difference);
        largestReference = std::max(largestReference, std::abs(static_cast<double>(reference[i])));
        sum += difference;
        sumReference += std::abs(static_cast<double>(reference[i]));
    }
    return {largest / largestReference, sum / sumReference};
}

using Differences = std::map<std::string, std::pair<double, double>>;

// The figures the engines are compared by, medians with the lowest and
// highest run, and each engine's encoder output on the agreement input
// against single precision's (largest difference over largest magnitude).
void printComparison(const std::vector<Summary>& rows, std::uintmax_t setBytes,
                     const Differences& fromSinglePrecision) {
    std::printf(
        "| variant | threads | whole decode 15 s (x real time) | 60 s (x) | encoder RTF | decoder+joint loop RTF | "
        "decoder / joint call (ms) | peak memory (MB) | peak / weight files (%.0f MB) | encoder difference from "
        "single precision |\n",
        static_cast<double>(setBytes) / (1 << 20));
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    const auto difference = [&](const Summary& row) {
        const auto found = fromSinglePrecision.find(row.variant);
        if (found == fromSinglePrecision.end()) return std::string("–");
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", found->second.first);
        return std::string(text);
    };
    const auto c = [](const Summary& row, const char* key, const char* format) {
        const std::string median = cell(row, key, format, &Spread::median);
        if (median == "–") return median;
        return median + " (" + cell(row, key, format, &Spread::low, &Spread::high) + ")";
    };
    for (const Summary& row : rows)
        std::printf("| %s | %s | %s | %s | %s | %s | %s / %s | %s | %s | %s |\n", row.variant.c_str(),
                    row.threads.c_str(),
                    c(row, "x15", "%.1f").c_str(), c(row, "x60", "%.1f").c_str(), c(row, "enc_rtf", "%.4f").c_str(),
                    c(row, "loop_rtf", "%.4f").c_str(), cell(row, "decoder_ms", "%.2f", &Spread::median).c_str(),
                    cell(row, "joint_ms", "%.2f", &Spread::median).c_str(), c(row, "peak_mb", "%.0f").c_str(),
                    c(row, "peak_over_files", "%.2f").c_str(), difference(row).c_str());
}

} // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    if (!options.child.empty()) {
        // Measured as the worker runs: with its thread policy.
        platform::coreml::restartWithThreadPolicy(argv);
        return options.child == "libtorch" ? runEagerChild(options) : runChild(options);
    }

    platform::testing::TemporaryDirectory temporary;
    if (options.folder.empty()) options.folder = temporary.path().string();
    const Folders folders{options.folder};
    if (!std::filesystem::exists(folders.joint())) {
        std::printf("writing a v3 model set with %d encoder blocks to %s\n", options.blocks, options.folder.c_str());
        std::fflush(stdout);
        writeModelSet(folders, options.blocks);
    }
    std::printf("weight files: preprocessor %.1f MB, encoder %.1f MB, decoder %.1f MB, joint %.1f MB\n",
                static_cast<double>(weightBytes(folders.preprocessor())) / (1 << 20),
                static_cast<double>(weightBytes(folders.encoder())) / (1 << 20),
                static_cast<double>(weightBytes(folders.decoder())) / (1 << 20),
                static_cast<double>(weightBytes(folders.joint())) / (1 << 20));
    const std::uintmax_t setBytes = weightBytes(folders.preprocessor()) + weightBytes(folders.encoder()) +
                                    weightBytes(folders.decoder()) + weightBytes(folders.joint());
    std::optional<OnnxRuntimePeer> peer;
    if (std::any_of(options.variants.begin(), options.variants.end(), isOnnxRuntimeVariant)) {
        std::string why;
        peer = findOnnxRuntimePeer(why);
        if (!peer) {
            std::printf("ONNX Runtime is not installed (%s; scripts/install-deps --bench installs it): the ort- "
                        "variants are left out\n",
                        why.c_str());
            std::erase_if(options.variants, isOnnxRuntimeVariant);
        } else {
            std::printf("ONNX Runtime: %s, run by %s\n", peer->package.c_str(), peer->node.c_str());
            try {
                writeOnnxForms(folders, options.blocks, options.variants);
            } catch (const std::invalid_argument& error) {
                std::fprintf(stderr, "%s\n", error.what());
                return 2;
            }
            if (!std::filesystem::exists(folders.minute())) {
                const std::vector<float> window = recording(15.0), minute = recording(60.0);
                writeFloats(folders.window(), window.data(), window.size());
                writeFloats(folders.minute(), minute.data(), minute.size());
            }
        }
    }
    if (options.variants.empty()) {
        std::fprintf(stderr, "no variant left to run\n");
        return 1;
    }
    // libtorch as a row of its own replaces the anchor inside each run.
    const bool noAnchor =
        std::find(options.variants.begin(), options.variants.end(), "libtorch") != options.variants.end();
    std::printf("processor: %s\n", bench::processorTier().c_str());
    std::printf("machine: %u cores, load %s\n", std::thread::hardware_concurrency(), bench::loadAverage().c_str());
    std::fflush(stdout);

    // The command of one run; `extra` adds options.
    const auto commandOf = [&](const std::string& variant, int threads, const std::string& extra) {
        if (isOnnxRuntimeVariant(variant))
            return shellQuoted(peer->node) + " " + shellQuoted(VELMORA_SOURCE_DIR "/bench/onnxruntime-peer.js") +
                   " --ort " + shellQuoted(peer->package) + " --folder " + shellQuoted(options.folder) + " --variant " +
                   shellQuoted(variant) + " --threads " +
                   std::to_string(threads > 0 ? threads : platform::coreml::defaultKernelThreadCount()) +
                   " --weight-bytes " + std::to_string(setBytes) + (options.quick ? " --short" : "") + extra;
        return shellQuoted(argv[0]) + " --child " + shellQuoted(variant) + " --child-threads " +
               std::to_string(threads) + " --blocks " + std::to_string(options.blocks) + " --folder " +
               shellQuoted(options.folder) + (options.quick ? " --short" : "") + (noAnchor ? " --no-anchor" : "") +
               extra;
    };

    // The engines' encoders on one input, our preprocessor's mel of the
    // window: each output against ours, and against the libtorch graph's
    // with single-precision weights, which runs on it too where it is not a
    // variant.
    std::vector<std::pair<std::string, std::pair<double, double>>> agreements;
    Differences fromSinglePrecision;
    const auto own = std::find_if_not(options.variants.begin(), options.variants.end(), isPeerVariant);
    if (own != options.variants.end() && std::any_of(options.variants.begin(), options.variants.end(), isPeerVariant)) {
        const int threads = options.threads.empty() ? 1 : options.threads.front();
        std::vector<std::string> compared;
        for (const std::string& variant : options.variants)
            if (variant == *own || isPeerVariant(variant)) compared.push_back(variant);
        if (!noAnchor) compared.push_back("libtorch");
        for (const std::string& variant : compared) {
            const std::string agreementOption = isOnnxRuntimeVariant(variant) ? " --agreement" : " --encoder-agreement";
            if (std::system(commandOf(variant, threads, agreementOption).c_str()) != 0) {
                std::fprintf(stderr, "the %s encoder on the agreement input failed\n", variant.c_str());
                return 1;
            }
        }
        const std::vector<float> ours = readFloats(folders.agreementEncoder(*own));
        const std::vector<float> single = readFloats(folders.agreementEncoder("libtorch"));
        for (const std::string& variant : compared) {
            const std::vector<float> theirs = readFloats(folders.agreementEncoder(variant));
            if (variant != "libtorch") fromSinglePrecision.emplace(variant, relativeDifference(theirs, single));
            if (options.variants.end() != std::find(options.variants.begin(), options.variants.end(), variant) &&
                isPeerVariant(variant))
                agreements.emplace_back(variant, relativeDifference(theirs, ours));
        }
    }

    const std::vector<pid_t> spinners = bench::startSpinners(options.busy);
    if (options.busy > 0) std::printf("%d spinning processes run beside the recognizer\n", options.busy);
    std::fflush(stdout);

    std::vector<int> threadCounts = options.threads;
    if (options.busy > 0) threadCounts.insert(threadCounts.begin(), 0);
    // The runs of each variant and thread count, variant by variant.
    std::vector<std::vector<Row>> runs;
    std::map<std::string, std::string> texts;
    const std::size_t configurations = options.variants.size() * threadCounts.size();
    for (int round = 0; round < options.repeats; ++round)
        for (std::size_t turn = 0; turn < configurations; ++turn) {
            // Each round starts one configuration later, so that none
            // always runs first (right after the spinners start) or
            // always after the same one.
            const std::size_t configuration = (turn + static_cast<std::size_t>(round)) % configurations;
            const std::size_t v = configuration / threadCounts.size();
            const std::size_t t = configuration % threadCounts.size();
            const std::string& variant = options.variants[v];
            const int threads = threadCounts[t];
            const std::string command =
                commandOf(variant, threads, round == 0 && !isPeerVariant(variant) ? " --agreement" : "");
            FILE* pipe = popen(command.c_str(), "r");
            if (pipe == nullptr) return 1;
            char buffer[1 << 16];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
                const std::string line(buffer);
                if (line.rfind("ROW ", 0) == 0) {
                    if (runs.size() <= configuration) runs.resize(configuration + 1);
                    runs[configuration].push_back(parseRow(line));
                    std::printf("round %d: %s", round + 1, line.c_str());
                } else if (line.rfind("TEXT ", 0) == 0) {
                    std::stringstream words(line.substr(5));
                    std::string v, t;
                    words >> v >> t;
                    std::string rest;
                    std::getline(words, rest);
                    texts.emplace(v + " " + t, rest); // the first round's
                } else {
                    std::printf("  %s", line.c_str());
                }
            }
            std::fflush(stdout);
            if (pclose(pipe) != 0) {
                bench::stopSpinners(spinners);
                std::fprintf(stderr, "the %s run with %d threads failed\n", variant.c_str(), threads);
                return 1;
            }
        }
    bench::stopSpinners(spinners);
    std::printf("load after the runs: %s\n", bench::loadAverage().c_str());

    std::vector<Summary> rows;
    for (const std::vector<Row>& variantRuns : runs)
        if (!variantRuns.empty()) rows.push_back(summarize(variantRuns));
    std::printf("\nmedians of %d runs:\n", options.repeats);
    printTable(rows, &Spread::median, &Spread::median);
    std::printf("\nlowest and highest of the same runs:\n");
    printTable(rows, &Spread::low, &Spread::high);
    std::printf("\nsteps of the loop whose token and duration agree with the single-precision loop's (first "
                "round; 15 s window, the minute's four windows):\n");
    for (const Summary& row : rows)
        if (row.values.contains("agree15"))
            std::printf("  %s, %s threads: %s %% of %s steps (%s of them tokens), %s %% of %s steps (%s tokens)\n",
                        row.variant.c_str(), row.threads.c_str(), cell(row, "agree15", "%.2f", &Spread::median).c_str(),
                        cell(row, "steps15", "%.0f", &Spread::median).c_str(),
                        cell(row, "tokens15_path", "%.0f", &Spread::median).c_str(),
                        cell(row, "agree60", "%.2f", &Spread::median).c_str(),
                        cell(row, "steps60", "%.0f", &Spread::median).c_str(),
                        cell(row, "tokens60_path", "%.0f", &Spread::median).c_str());
    std::printf("\nthe engines side by side, medians (lowest–highest); peers run the minute as its four windows:\n");
    printComparison(rows, setBytes, fromSinglePrecision);
    if (!agreements.empty()) {
        std::printf("\nencoder output on %s's mel of the window against %s's (relative to the largest / mean "
                    "magnitude):\n",
                    own->c_str(), own->c_str());
        for (const auto& [variant, difference] : agreements)
            std::printf("  %s: max %.3g, mean %.3g\n", variant.c_str(), difference.first, difference.second);
        std::printf("\nthe same encoder outputs against the libtorch graph's with single-precision weights:\n");
        for (const auto& [variant, difference] : fromSinglePrecision)
            std::printf("  %s: max %.3g, mean %.3g\n", variant.c_str(), difference.first, difference.second);
    }
    std::printf("\nencoder output against the libtorch graph with single-precision weights (relative to the largest / "
                "mean magnitude):\n");
    for (const Summary& row : rows)
        if (row.values.contains("enc_max_rel_err"))
            std::printf("  %s, %s threads: max %s, mean %s\n", row.variant.c_str(), row.threads.c_str(),
                        cell(row, "enc_max_rel_err", "%.3g", &Spread::median).c_str(),
                        cell(row, "enc_mean_rel_err", "%.3g", &Spread::median).c_str());
    // The reference: the exact expansion at load when it ran, otherwise where used.
    const std::string reference =
        std::any_of(rows.begin(), rows.end(), [](const Summary& row) { return row.variant == "fp32-at-load"; })
            ? "fp32-at-load"
            : "fp32-where-used";
    std::printf("\nsame 15 s text as %s with the same threads:\n", reference.c_str());
    for (const Summary& row : rows) {
        const auto expected = texts.find(reference + " " + row.threads);
        if (expected == texts.end() || row.variant == reference || isPeerVariant(row.variant)) continue;
        std::printf("  %s, %s threads: %s\n", row.variant.c_str(), row.threads.c_str(),
                    texts[row.variant + " " + row.threads] == expected->second ? "yes" : "no");
    }
    return 0;
}
