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
// peak resident memory is that run's alone. Per run it prints the real-time
// factor overall and per stage (preprocessor, encoder, the decoder-and-joint
// loop, which is the window's time less the two model predictions), the
// fixed cost of one decoder and one joint prediction, the peak resident
// memory over the weight files, and the same graphs run directly in libtorch
// as the anchor. The end is a Markdown table.
//
//   korvane_parakeet_v3_benchmark [--short] [--blocks N] [--threads 1,2,4,8]
//       [--variants int8,fp32-where-used,fp32-at-load] [--busy N] [--repeats N] [--folder PATH]
//   korvane_parakeet_v3_benchmark --child VARIANT --child-threads N --folder PATH --encoder-only N
//
// --encoder-only N (with --child): only the encoder, N times on one window,
// each time printed; with VELMORA_ML_PROFILE=shapes, a profile per
// operation and output shape.
//
// --short: 2 blocks, threads 1 and 2, the 15 s recording only. --busy N:
// N spinning processes run beside every measurement, and each variant is
// also run with the worker's own thread setting, as many threads as idle
// cores ("default" in the table). Every run has the worker's thread
// policy: a short OpenMP spin and OpenBLAS's OpenMP build where installed.

#include "BenchmarkProgram.h"
#include "BusyProcesses.h"
#include "ConformerEncoderGraph.h"
#include "ProcessStatus.h"

#include "Korvane/ASR/AsrManager.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/testing/TestBundleWriter.h"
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace conformergraph;
using benchmarkprogram::Program;
using platform::coreml::CompressedWeightHandling;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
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
    // The blank and the duration of one frame lean ahead, so that the random
    // joint emits a token every few frames, as speech does.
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

// The eager twins of one decoder and one joint prediction (libtorch's gate
// order; the cost is the same).
struct EagerSteps {
    const Program& decoder;
    const Program& joint;

    at::Tensor decoderStep(std::int64_t token, at::Tensor& h, at::Tensor& c) const {
        at::Tensor x = at::embedding(decoder.tensor("embedding"), at::full({1}, token, at::kLong));
        std::vector<at::Tensor> hs, cs;
        for (std::int64_t layer = 0; layer < SetConstants::layers; ++layer) {
            const std::string l = std::to_string(layer);
            const auto state = at::lstm_cell(x, {h[layer], c[layer]}, decoder.tensor("w_ih" + l),
                                             decoder.tensor("w_hh" + l), decoder.tensor("bias" + l));
            x = std::get<0>(state);
            hs.push_back(x);
            cs.push_back(std::get<1>(state));
        }
        h = at::stack(hs);
        c = at::stack(cs);
        return x;
    }

    std::pair<std::int64_t, std::int64_t> jointStep(const at::Tensor& encoderFrame, const at::Tensor& decoded) const {
        const at::Tensor hidden =
            at::relu(at::add(at::linear(encoderFrame, joint.tensor("enc_w"), joint.tensor("enc_b")),
                             at::linear(decoded, joint.tensor("dec_w"), joint.tensor("dec_b"))));
        const at::Tensor logits = at::linear(hidden, joint.tensor("out_w"), joint.tensor("out_b")).reshape({-1});
        const at::Tensor tokens = logits.narrow(0, 0, SetConstants::vocabulary + 1);
        (void)at::softmax(tokens, 0).max();
        return {tokens.argmax().item<std::int64_t>(),
                logits.narrow(0, SetConstants::vocabulary + 1, SetConstants::durations).argmax().item<std::int64_t>()};
    }
};

struct Folders {
    std::filesystem::path root;
    std::filesystem::path preprocessor() const { return root / "Preprocessor.mlmodelc"; }
    std::filesystem::path encoder() const { return root / "Encoder.mlmodelc"; }
    std::filesystem::path decoder() const { return root / "Decoder.mlmodelc"; }
    std::filesystem::path joint() const { return root / "JointDecision.mlmodelc"; }
    // One addition on a decoder-sized value: the interpreter's fixed cost.
    std::filesystem::path tiny() const { return root / "Tiny.mlmodelc"; }
};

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

std::uintmax_t weightBytes(const std::filesystem::path& bundle) {
    return std::filesystem::file_size(bundle / "weights" / "weight.bin");
}

// ---------------------------------------------------------------- measurement

using bench::statusKilobytes;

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
    int repeats = 2;
    int busy = 0;
    std::vector<int> threads{1, 2, 4, 8};
    std::vector<std::string> variants{"int8", "fp32-where-used", "fp32-at-load"};
    std::string folder;
    // Child runs.
    std::string child;
    int childThreads = 0;
    // Only the encoder, this many times, each time printed (for profiling).
    int encoderOnly = 0;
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

// One result line of a child: key=value pairs.
struct Row {
    std::string variant;
    std::string threads;
    std::map<std::string, double> values;
};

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

int runChild(const Options& options) {
    // Without a count, the worker's own policy: as many threads as idle cores.
    platform::coreml::setIntraOpThreadCount(options.childThreads > 0 ? options.childThreads
                                                                     : platform::coreml::freeCoreCount());
    platform::coreml::applyIntraOpThreadSetting();
    const Folders folders{options.folder};
    const std::uintmax_t fileBytes = weightBytes(folders.preprocessor()) + weightBytes(folders.encoder()) +
                                     weightBytes(folders.decoder()) + weightBytes(folders.joint());
    const double before = static_cast<double>(statusKilobytes("VmRSS:")) * 1024.0;
    MLModelConfiguration configuration;
    configuration.compressedWeightHandling = handlingOf(options.child);
    auto load = [&](const std::filesystem::path& path) { return std::make_shared<const MLModel>(path, configuration); };
    const auto loadStart = Clock::now();
    const auto preprocessor = load(folders.preprocessor());
    const auto encoder = load(folders.encoder());
    const auto decoder = load(folders.decoder());
    const auto joint = load(folders.joint());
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
    if (options.encoderOnly > 0) {
        for (int round = 0; round < options.encoderOnly; ++round) {
            const auto start = Clock::now();
            encoded = encoder->prediction(*mel);
            std::printf("encoder %.1f ms\n", seconds(Clock::now() - start) * 1e3);
        }
        return 0;
    }
    std::string text15;
    {
        korvane::TdtDecoderState state(2);
        text15 = manager.transcribe(window, state).text;
    }
    row.values["peak_over_files"] =
        (static_cast<double>(statusKilobytes("VmHWM:")) * 1024.0 - before) / static_cast<double>(fileBytes);
    double pre = 1e30, enc = 1e30, whole15 = 1e30, whole60 = 1e30, cpu60 = 0;
    const std::vector<float> minute = options.quick ? std::vector<float>() : recording(60.0);
    for (int round = 0; round < options.repeats; ++round) {
        auto start = Clock::now();
        mel = preprocessor->prediction(audioInput);
        pre = std::min(pre, seconds(Clock::now() - start));
        start = Clock::now();
        encoded = encoder->prediction(*mel);
        enc = std::min(enc, seconds(Clock::now() - start));
        korvane::TdtDecoderState state(2);
        start = Clock::now();
        const double cpuStart = cpuSeconds();
        text15 = manager.transcribe(window, state).text;
        whole15 = std::min(whole15, seconds(Clock::now() - start));
        if (minute.empty()) {
            cpu60 = (cpuSeconds() - cpuStart) / 15.0;
            continue;
        }
        korvane::TdtDecoderState longState(2);
        start = Clock::now();
        const double cpuLong = cpuSeconds();
        (void)manager.transcribe(minute, longState);
        whole60 = std::min(whole60, seconds(Clock::now() - start));
        cpu60 = (cpuSeconds() - cpuLong) / 60.0;
    }
    // One decoder and one joint prediction, as the loop makes them.
    const std::vector<float> zeros(static_cast<std::size_t>(SetConstants::layers * SetConstants::predictionWidth),
                                   0.0f);
    MLDictionaryFeatureProvider::Dictionary decoderFeatures;
    decoderFeatures.emplace("targets", MLFeatureValue(intArray({1, 1}, 5)));
    decoderFeatures.emplace("target_length", MLFeatureValue(intArray({1}, 1)));
    decoderFeatures.emplace("h_in", MLFeatureValue(floatArray({2, 1, SetConstants::predictionWidth}, zeros.data())));
    decoderFeatures.emplace("c_in", MLFeatureValue(floatArray({2, 1, SetConstants::predictionWidth}, zeros.data())));
    const MLDictionaryFeatureProvider decoderInput(decoderFeatures);
    const auto encoderArray = encoded->featureValue("encoder")->multiArrayValue();
    std::vector<float> frame(EncoderConstants::width);
    for (std::int64_t i = 0; i < EncoderConstants::width; ++i)
        frame[static_cast<std::size_t>(i)] =
            static_cast<const float*>(encoderArray->dataPointer())[i * conformergraph::frames];
    MLDictionaryFeatureProvider::Dictionary jointFeatures;
    jointFeatures.emplace("encoder_step", MLFeatureValue(floatArray({1, EncoderConstants::width, 1}, frame.data())));
    jointFeatures.emplace("decoder_step",
                          MLFeatureValue(floatArray({1, SetConstants::predictionWidth, 1}, zeros.data())));
    const MLDictionaryFeatureProvider jointInput(jointFeatures);
    constexpr int predictions = 200;
    auto start = Clock::now();
    for (int i = 0; i < predictions; ++i) (void)decoder->prediction(decoderInput);
    const double decoderCall = seconds(Clock::now() - start) / predictions;
    start = Clock::now();
    for (int i = 0; i < predictions; ++i) (void)joint->prediction(jointInput);
    const double jointCall = seconds(Clock::now() - start) / predictions;
    const MLModel tiny(folders.tiny(), configuration);
    MLDictionaryFeatureProvider::Dictionary tinyFeatures;
    tinyFeatures.emplace("x", MLFeatureValue(floatArray({1, SetConstants::predictionWidth, 1}, zeros.data())));
    const MLDictionaryFeatureProvider tinyInput(tinyFeatures);
    (void)tiny.prediction(tinyInput);
    start = Clock::now();
    for (int i = 0; i < 10 * predictions; ++i) (void)tiny.prediction(tinyInput);
    row.values["fixed_us"] = seconds(Clock::now() - start) / (10 * predictions) * 1e6;

    const double loop = std::max(0.0, whole15 - pre - enc);
    row.values["pre_rtf"] = pre / 15.0;
    row.values["enc_rtf"] = enc / 15.0;
    row.values["loop_rtf"] = loop / 15.0;
    row.values["loop_share"] = loop / whole15;
    row.values["decoder_ms"] = decoderCall * 1e3;
    row.values["joint_ms"] = jointCall * 1e3;
    row.values["x15"] = 15.0 / whole15;
    if (!minute.empty()) row.values["x60"] = 60.0 / whole60;
    row.values["cpu_per_audio_s"] = cpu60;
    row.values["tokens15"] =
        static_cast<double>(std::count(text15.begin(), text15.end(), ' ') + (text15.empty() ? 0 : 1));

    // The anchor: the same graphs in libtorch, with the encoder's weights
    // expanded to single precision once.
    {
        const c10::InferenceMode inferenceMode;
        const Program prep = preprocessorProgram();
        EncoderProgram encoderProgram(true);
        (void)encoderText(encoderProgram, options.blocks);
        const EagerEncoder eagerEncoder(encoderProgram.weights, true, false);
        const Program dec = decoderProgram();
        const Program joi = jointProgram();
        const EagerSteps steps{dec, joi};
        const at::Tensor audio =
            at::from_blob(const_cast<float*>(window.data()), {1, SetConstants::windowSamples}, at::kFloat);
        double eagerPre = 1e30, eagerEnc = 1e30, eagerLoop = 1e30;
        at::Tensor eagerMel, eagerEncoded;
        for (int round = 0; round < options.repeats + 1; ++round) {
            auto begin = Clock::now();
            eagerMel = eagerPreprocessor(prep, audio);
            eagerPre = std::min(eagerPre, seconds(Clock::now() - begin));
            begin = Clock::now();
            eagerEncoded =
                eagerEncoder.run(eagerMel.transpose(1, 2).reshape({1, 1, SetConstants::melFrames, -1}), options.blocks);
            eagerEnc = std::min(eagerEnc, seconds(Clock::now() - begin));
            // Greedy steps over every frame: one joint prediction per frame,
            // one decoder prediction per emitted token.
            begin = Clock::now();
            at::Tensor h = at::zeros({SetConstants::layers, 1, SetConstants::predictionWidth});
            at::Tensor c = at::zeros_like(h);
            at::Tensor decoded = steps.decoderStep(SetConstants::vocabulary, h, c);
            for (std::int64_t t = 0; t < conformergraph::frames; ++t) {
                const auto [token, duration] = steps.jointStep(eagerEncoded[0][t].reshape({1, -1}), decoded);
                (void)duration;
                if (token != SetConstants::vocabulary) decoded = steps.decoderStep(token, h, c);
            }
            eagerLoop = std::min(eagerLoop, seconds(Clock::now() - begin));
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
    std::printf("ROW %s %s", row.variant.c_str(), row.threads.c_str());
    for (const auto& [key, value] : row.values) std::printf(" %s=%.6g", key.c_str(), value);
    std::printf("\nTEXT %s %s %s\n", row.variant.c_str(), row.threads.c_str(), text15.c_str());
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

std::string cell(const Row& row, const char* key, const char* format) {
    const auto found = row.values.find(key);
    if (found == row.values.end()) return "–";
    char text[32];
    std::snprintf(text, sizeof text, format, found->second);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    if (!options.child.empty()) {
        // Measured as the worker runs: with its thread policy.
        platform::coreml::restartWithThreadPolicy(argv);
        return runChild(options);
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
    std::printf("machine: %u cores, load %s\n", std::thread::hardware_concurrency(), bench::loadAverage().c_str());
    const std::vector<pid_t> spinners = bench::startSpinners(options.busy);
    if (options.busy > 0) std::printf("%d spinning processes run beside the recognizer\n", options.busy);
    std::fflush(stdout);

    std::vector<int> threadCounts = options.threads;
    if (options.busy > 0) threadCounts.insert(threadCounts.begin(), 0);
    std::vector<Row> rows;
    std::map<std::string, std::string> texts;
    for (const std::string& variant : options.variants)
        for (const int threads : threadCounts) {
            const std::string command = shellQuoted(argv[0]) + " --child " + shellQuoted(variant) +
                                        " --child-threads " + std::to_string(threads) + " --blocks " +
                                        std::to_string(options.blocks) + " --repeats " +
                                        std::to_string(options.repeats) + " --folder " + shellQuoted(options.folder) +
                                        (options.quick ? " --short" : "");
            FILE* pipe = popen(command.c_str(), "r");
            if (pipe == nullptr) return 1;
            char buffer[1 << 16];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
                const std::string line(buffer);
                if (line.rfind("ROW ", 0) == 0) {
                    rows.push_back(parseRow(line));
                    std::printf("%s", line.c_str());
                } else if (line.rfind("TEXT ", 0) == 0) {
                    std::stringstream words(line.substr(5));
                    std::string v, t;
                    words >> v >> t;
                    std::string rest;
                    std::getline(words, rest);
                    texts[v + " " + t] = rest;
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

    std::printf("\n| variant | threads | whole decode 15 s (x real time) | 60 s (x) | preprocessor RTF | encoder RTF | "
                "decoder+joint loop RTF (share) | decoder / joint call (ms) | fixed cost per call (µs) | CPU s per "
                "audio s | peak memory / weight "
                "files | libtorch anchor 15 s (x) | anchor encoder RTF |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Row& row : rows)
        std::printf("| %s | %s | %s | %s | %s | %s | %s (%s) | %s / %s | %s | %s | %s | %s | %s |\n",
                    row.variant.c_str(), row.threads.c_str(), cell(row, "x15", "%.1f").c_str(),
                    cell(row, "x60", "%.1f").c_str(), cell(row, "pre_rtf", "%.4f").c_str(),
                    cell(row, "enc_rtf", "%.4f").c_str(), cell(row, "loop_rtf", "%.4f").c_str(),
                    cell(row, "loop_share", "%.2f").c_str(), cell(row, "decoder_ms", "%.2f").c_str(),
                    cell(row, "joint_ms", "%.2f").c_str(), cell(row, "fixed_us", "%.0f").c_str(),
                    cell(row, "cpu_per_audio_s", "%.3f").c_str(), cell(row, "peak_over_files", "%.2f").c_str(),
                    cell(row, "anchor_x15", "%.1f").c_str(), cell(row, "anchor_enc_rtf", "%.4f").c_str());
    std::printf("\nencoder output against the libtorch graph with single-precision weights (relative to the largest / "
                "mean magnitude):\n");
    for (const Row& row : rows)
        std::printf("  %s, %s threads: max %s, mean %s\n", row.variant.c_str(), row.threads.c_str(),
                    cell(row, "enc_max_rel_err", "%.3g").c_str(), cell(row, "enc_mean_rel_err", "%.3g").c_str());
    // The reference: the exact expansion at load when it ran, otherwise where used.
    const std::string reference =
        std::any_of(rows.begin(), rows.end(), [](const Row& row) { return row.variant == "fp32-at-load"; })
            ? "fp32-at-load"
            : "fp32-where-used";
    std::printf("\nsame 15 s text as %s with the same threads:\n", reference.c_str());
    for (const Row& row : rows) {
        const auto expected = texts.find(reference + " " + row.threads);
        if (expected == texts.end() || row.variant == reference) continue;
        std::printf("  %s, %s threads: %s\n", row.variant.c_str(), row.threads.c_str(),
                    texts[row.variant + " " + row.threads] == expected->second ? "yes" : "no");
    }
    return 0;
}
