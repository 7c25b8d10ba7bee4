// Speed of the Paraformer recognizer on 30 s of audio (500 feature frames,
// the encoder's 512 bucket) through models of realistic width, written with
// the test-bundle writer with random weights:
//   - preprocessor: 60 ms hops of the waveform through a 960 x 560
//     projection and a log magnitude (the 560 stacked filter-bank values per
//     frame);
//   - encoder: a 560 x 512 input projection and residual blocks of layer
//     normalisation and a 512-2048-512 feed-forward layer (12 by default);
//   - CIF weights: a 512 x 1 projection and a sigmoid;
//   - decoder: the 128 token embeddings attend to the 512 encoder frames,
//     then feed-forward blocks (4 by default) and a head over 8404 tokens.
// The same graphs run directly in libtorch in this process for comparison.
//
// Prints the recognizer's real-time factor (run time / 30 s) and that of the
// libtorch graphs.
//
//   korvane_paraformer_benchmark [--blocks N] [--decoder-blocks N] [--repeats N]

#include "BenchmarkProgram.h"
#include "RunOptions.h"
#include "Korvane/ASR/Paraformer/ParaformerManager.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using benchmarkprogram::ints;
using benchmarkprogram::Program;
using benchmarkprogram::Random;
using benchmarkprogram::type;
using Clock = std::chrono::steady_clock;
using bench::seconds;

constexpr double audioSeconds = 30.0;
constexpr std::int64_t hop = 960;
// 30 * 16000 = 480000 samples, which 960 divides exactly into 500 frames; the reshapes below rely
// on there being no remainder.
constexpr std::int64_t frames = static_cast<std::int64_t>(audioSeconds * 16000) / hop; // 500
constexpr std::int64_t bucket = 512;
constexpr std::int64_t featureDim = 560;
constexpr std::int64_t width = 512;
constexpr std::int64_t feedForward = 2048;
constexpr std::int64_t tokens = 128;
constexpr std::int64_t vocabulary = 8404;

// Writes one linear operation and returns its result's name, which is `name` itself. The weights
// are filed under `name` plus "_w" and "_b", where torchLinear finds them. `rows` is text so that
// it can be "?" for a length known only at run time.
std::string linear(Program& p, const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                   const std::string& rows) {
    // The scale falls with the number of inputs, to about 0.022 for 2048, so that sums over many
    // inputs do not grow from layer to layer.
    const std::string w = p.weight(name + "_w", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
    const std::string b = p.weight(name + "_b", {out}, 0.02f);
    p.line("tensor<fp32, [1, " + rows + ", " + std::to_string(out) + "]> " + name + " = linear(bias = " + b +
           ", weight = " + w + ", x = " + x + ")[name = string(\"" + name + "\")];");
    return name;
}

// Layer normalisation and a feed-forward layer with a residual connection.
std::string block(Program& p, const std::string& x, const std::string& name, const std::string& rows) {
    const std::string shape = "tensor<fp32, [1, " + rows + ", " + std::to_string(width) + "]>";
    // Ones and zeros leave the normalised values as they are, but the operation still does its
    // full work with them.
    const std::string gamma = p.weight(name + "_gamma", at::ones({width}));
    const std::string beta = p.weight(name + "_beta", at::zeros({width}));
    // The hex literal is 1e-5 in single precision, the epsilon torchBlock passes too.
    p.line(shape + " " + name + "_norm = layer_norm(axes = " + ints({-1}) + ", beta = " + beta +
           ", epsilon = fp32(0x1.4f8b58p-17), gamma = " + gamma + ", x = " + x + ")[name = string(\"" + name +
           "_norm\")];");
    const std::string up = linear(p, name + "_norm", name + "_up", width, feedForward, rows);
    p.line("tensor<fp32, [1, " + rows + ", " + std::to_string(feedForward) + "]> " + name + "_act = relu(x = " + up +
           ")[name = string(\"" + name + "_act\")];");
    const std::string down = linear(p, name + "_act", name + "_down", feedForward, width, rows);
    p.line(shape + " " + name + "_out = add(x = " + x + ", y = " + down + ")[name = string(\"" + name + "_out\")];");
    return name + "_out";
}

// Reads the very tensors that linear() put in the program, so both sides multiply by the same
// weights.
at::Tensor torchLinear(const Program& p, const at::Tensor& x, const std::string& name) {
    return at::linear(x, p.tensor(name + "_w"), p.tensor(name + "_b"));
}

// The libtorch counterpart of block(): any change of the layers there has to be made here as well,
// or the ratio compares different work.
at::Tensor torchBlock(const Program& p, const at::Tensor& x, const std::string& name) {
    const at::Tensor normed = at::layer_norm(x, {width}, p.tensor(name + "_gamma"), p.tensor(name + "_beta"), 1e-5);
    return x + torchLinear(p, at::relu(torchLinear(p, normed, name + "_up")), name + "_down");
}


} // namespace

// Writes the four models and a vocabulary to a temporary folder, loads them into the recognizer
// and times it, then times the same layers in libtorch on the same audio and weights. The Program
// objects stay alive to the end because the libtorch side takes its tensors from them.
int main(int argc, char** argv) {
    int blocks = 12;
    int decoderBlocks = 4;
    int repeats = 3;
    // Options come in pairs, so a last flag without a value is ignored. The number of repeats has
    // to be at least 1, as the best times start from 1e30.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--blocks") blocks = value;
        if (flag == "--decoder-blocks") decoderBlocks = value;
        if (flag == "--repeats") repeats = value;
    }

    platform::testing::TemporaryDirectory folder;
    Program preprocessor(7);
    // The -1 lets the reshape work out the frame count from the waveform: 480000 samples give [1,
    // 500, 960]. The sample count must be a multiple of the hop.
    preprocessor.constant("frame_shape", "tensor<int32, [3]>", ints({1, -1, hop}));
    preprocessor.line("tensor<fp32, [1, ?, 960]> framed = reshape(shape = frame_shape, x = waveform)[name = "
                      "string(\"framed\")];");
    const std::string projected = linear(preprocessor, "framed", "fbank", hop, featureDim, "?");
    preprocessor.line("tensor<fp32, [1, ?, 560]> magnitude = abs(x = " + projected +
                      ")[name = string(\"magnitude\")];");
    // Added to the magnitude so that a zero gives log(1e-5), about -11.5, instead of minus
    // infinity.
    preprocessor.constant("floor", "fp32", "fp32(0x1.4f8b58p-17)");
    preprocessor.line("tensor<fp32, [1, ?, 560]> floored = add(x = magnitude, y = floor)[name = string(\"floored\")];");
    preprocessor.line("tensor<fp32, [1, ?, 560]> features = log(x = floored)[name = string(\"features\")];");
    preprocessor.write(folder.path(), "ParaformerPreprocessor", "tensor<fp32, [1, ?]> waveform", "features");

    Program encoder(8);
    std::string x = linear(encoder, "speech", "input", featureDim, width, "?");
    for (int b = 0; b < blocks; ++b) x = block(encoder, x, "block" + std::to_string(b), "?");
    // Gives the result a fixed name, since the name of the last block's output changes with the
    // number of blocks.
    encoder.line("tensor<fp32, [1, ?, 512]> enc_out = identity(x = " + x + ")[name = string(\"enc_out\")];");
    encoder.write(folder.path(), "ParaformerEncoder",
                  "tensor<fp32, [1, ?, 560]> speech, tensor<int32, [1]> speech_lengths", "enc_out");

    Program alphas(9);
    const std::string score = linear(alphas, "enc_out", "score", width, 1, "?");
    // Drops the last dimension, of size 1, so that there is one weight per frame: [1, ?, 1]
    // becomes [1, ?].
    alphas.constant("last_axis", "tensor<int32, [1]>", ints({-1}));
    alphas.line("tensor<fp32, [1, ?]> squeezed = squeeze(axes = last_axis, x = " + score +
                ")[name = string(\"squeezed\")];");
    alphas.line("tensor<fp32, [1, ?]> alphas = sigmoid(x = squeezed)[name = string(\"alphas\")];");
    alphas.write(folder.path(), "ParaformerCifAlphas", "tensor<fp32, [1, ?, 512]> enc_out", "alphas");

    Program decoder(10);
    const std::string rows = std::to_string(tokens);
    // Here the last 512 counts encoder frames, not channels; the two sizes merely agree. Each of
    // the 128 rows holds one token's affinity to every frame, and the product with `enc` further
    // down brings the channels back.
    decoder.line("tensor<fp32, [1, 128, 512]> affinity = matmul(transpose_x = bool(false), transpose_y = bool(true), "
                 "x = ac, y = enc)[name = string(\"affinity\")];");
    // This is 1/sqrt(512), about 0.0442, the usual scaling of attention by the width; the libtorch
    // side computes it from the square root.
    decoder.constant("scale", "fp32", "fp32(0x1.6a09e6p-5)");
    decoder.line("tensor<fp32, [1, 128, 512]> scaled = mul(x = affinity, y = scale)[name = string(\"scaled\")];");
    decoder.line("tensor<fp32, [1, 128, 512]> attention = softmax(axis = int32(-1), x = scaled)[name = "
                 "string(\"attention\")];");
    decoder.line("tensor<fp32, [1, 128, 512]> context = matmul(transpose_x = bool(false), transpose_y = bool(false), "
                 "x = attention, y = enc)[name = string(\"context\")];");
    decoder.line("tensor<fp32, [1, 128, 512]> mixed = add(x = ac, y = context)[name = string(\"mixed\")];");
    std::string y = "mixed";
    for (int b = 0; b < decoderBlocks; ++b) y = block(decoder, y, "dblock" + std::to_string(b), rows);
    const std::string head = linear(decoder, y, "head", width, vocabulary, rows);
    decoder.line("tensor<fp32, [1, 128, " + std::to_string(vocabulary) + "]> logits = identity(x = " + head +
                 ")[name = string(\"logits\")];");
    decoder.write(folder.path(), "ParaformerDecoder",
                  "tensor<fp32, [1, 512, 512]> enc, tensor<int32, [1]> elen, tensor<fp32, [1, 128, 512]> ac, "
                  "tensor<int32, [1]> tn",
                  "logits");
    {
        // The inner scope closes the file, and so flushes it, before the recognizer is loaded from
        // the folder. The entries run from "t0" to "t8403", one for each output of the decoder's
        // head.
        std::ofstream vocab(folder.path() / "vocab.json");
        vocab << "[";
        for (int id = 0; id < vocabulary; ++id) vocab << (id > 0 ? "," : "") << "\"t" << id << "\"";
        vocab << "]";
    }

    // Loading stays outside the timed loop, so the figures cover transcription alone.
    korvane::ParaformerManager recognizer(korvane::ParaformerModels::load(folder.path()));
    Random random(11);
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 16000));
    for (float& sample : audio) sample = random.next() * 0.3f;

    // The fastest run counts, which leaves out one-time costs of the first run and disturbances by
    // other work.
    double recognizerBest = 1e30;
    std::size_t characters = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        characters = recognizer.transcribe(audio).size();
        recognizerBest = std::min(recognizerBest, seconds(start));
    }

    // From here on libtorch records nothing for gradients, which would otherwise add to its time.
    c10::InferenceMode inference;
    double torchBest = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        // from_blob only wraps the audio, so the vector has to outlive the tensor; the
        // multiplication makes a new one and leaves the audio unchanged. The factor takes samples
        // of +-1 to the 16-bit range.
        at::Tensor waveform = at::from_blob(audio.data(), {1, frames, hop}, at::kFloat) * 32768.0f;
        const at::Tensor features = at::log(at::abs(torchLinear(preprocessor, waveform, "fbank")) + 1e-5f);
        // Pads the 500 frames with 12 of zeros, so the encoder computes the whole bucket of 512.
        at::Tensor speech = at::zeros({1, bucket, featureDim});
        speech.narrow(1, 0, frames).copy_(features);
        at::Tensor h = torchLinear(encoder, speech, "input");
        for (int b = 0; b < blocks; ++b) h = torchBlock(encoder, h, "block" + std::to_string(b));
        // The result is dropped, but libtorch computes eagerly, so the work still counts in the
        // time.
        at::sigmoid(torchLinear(alphas, h, "score").squeeze(-1));
        // Keeps the 500 real frames of the encoder's output and zeros the 12 of padding.
        at::Tensor enc = at::zeros({1, bucket, width});
        enc.narrow(1, 0, frames).copy_(h.narrow(1, 0, frames));
        // With zero embeddings every affinity is 0 and every attention weight 1/512, so the
        // context is the mean over the bucket. The amount of arithmetic does not depend on these
        // values.
        const at::Tensor ac = at::zeros({1, tokens, width});
        const at::Tensor attention = at::softmax(at::matmul(ac, enc.transpose(1, 2)) * (1.0f / std::sqrt(512.0f)), -1);
        at::Tensor d = ac + at::matmul(attention, enc);
        for (int b = 0; b < decoderBlocks; ++b) d = torchBlock(decoder, d, "dblock" + std::to_string(b));
        torchLinear(decoder, d, "head").argmax(-1);
        torchBest = std::min(torchBest, seconds(start));
    }

    std::printf("Paraformer, %.0f s of audio, %lld feature frames, %d encoder and %d decoder blocks\n", audioSeconds,
                static_cast<long long>(frames), blocks, decoderBlocks);
    std::printf("  recognizer       %8.3f s  real-time factor %.4f  (%zu bytes of text)\n", recognizerBest,
                recognizerBest / audioSeconds, characters);
    std::printf("  libtorch graphs  %8.3f s  real-time factor %.4f\n", torchBest, torchBest / audioSeconds);
    // Above 1 the recognizer is slower than the plain graphs: 0.30 s against 0.15 s prints 2.000.
    std::printf("  ratio            %8.3f\n", recognizerBest / torchBest);
    return 0;
}
