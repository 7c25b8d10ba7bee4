// Speed of the SenseVoice recognizer on 30 s of audio (500 feature frames,
// run at the encoder's 512 frame count) through models of realistic width,
// written with the test-bundle writer with random weights:
//   - preprocessor: 60 ms hops of the waveform through a 960 x 560
//     projection and a log magnitude (the 560 stacked filter-bank values per
//     frame);
//   - encoder: four learned query frames ahead of a 560 x 512 input
//     projection, residual blocks of layer normalisation and a 512-2048-512
//     feed-forward layer (12 by default) and a CTC head over 25055 tokens;
//     "speech" declares the enumerated frame counts 128, 256, 512, 1024 and
//     1800.
// The same encoder graph runs directly in libtorch in this process for
// comparison (goal: the recognizer within 1.1 times its time).
//
// Prints the recognizer's real-time factor (run time / 30 s) and that of the
// libtorch graphs.
//
//   korvane_sensevoice_benchmark [--blocks N] [--repeats N]

#include "BenchmarkProgram.h"
#include "RunOptions.h"
#include "Korvane/ASR/SenseVoice/SenseVoiceConfig.h"
#include "Korvane/ASR/SenseVoice/SenseVoiceManager.h"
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
using Clock = std::chrono::steady_clock;
using bench::seconds;

constexpr double audioSeconds = 30.0;
// 960 samples at 16 kHz are 60 ms, the step of one stacked feature frame.
constexpr std::int64_t hop = 960;
// The sample count is made an integer before the division: 30 s * 16000 = 480000 samples, and
// 480000 / 960 = 500 with nothing left over, so the reshapes by hop come out even.
constexpr std::int64_t frames = static_cast<std::int64_t>(audioSeconds * 16000) / hop; // 500
// Has to be one of the enumerated frame counts and at least `frames`, since the torch run copies
// its 500 frames into a tensor of this length.
constexpr std::int64_t bucket = 512;
constexpr std::int64_t featureDim = 560;
constexpr std::int64_t width = 512;
constexpr std::int64_t feedForward = 2048;
constexpr std::int64_t queries = 4;
constexpr std::int64_t vocabulary = 25055;

// Registers "<name>_w" and "<name>_b", appends the op and returns its name. torchLinear finds the
// weights by the same suffixes, so the two have to change together.
std::string linear(Program& p, const std::string& x, const std::string& name, std::int64_t in, std::int64_t out) {
    const std::string w = p.weight(name + "_w", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
    const std::string b = p.weight(name + "_b", {out}, 0.02f);
    p.line("tensor<fp32, [1, ?, " + std::to_string(out) + "]> " + name + " = linear(bias = " + b + ", weight = " + w +
           ", x = " + x + ")[name = string(\"" + name + "\")];");
    return name;
}

// Layer normalisation and a feed-forward layer with a residual connection.
std::string block(Program& p, const std::string& x, const std::string& name) {
    const std::string shape = "tensor<fp32, [1, ?, " + std::to_string(width) + "]>";
    // A scale of one and an offset of zero leave the normalised values as they are, while the op
    // still does its full work.
    const std::string gamma = p.weight(name + "_gamma", at::ones({width}));
    const std::string beta = p.weight(name + "_beta", at::zeros({width}));
    // The hexadecimal epsilon is 1e-5 as a float, the same value torchBlock passes to layer_norm.
    p.line(shape + " " + name + "_norm = layer_norm(axes = " + ints({-1}) + ", beta = " + beta +
           ", epsilon = fp32(0x1.4f8b58p-17), gamma = " + gamma + ", x = " + x + ")[name = string(\"" + name +
           "_norm\")];");
    const std::string up = linear(p, name + "_norm", name + "_up", width, feedForward);
    p.line("tensor<fp32, [1, ?, " + std::to_string(feedForward) + "]> " + name + "_act = relu(x = " + up +
           ")[name = string(\"" + name + "_act\")];");
    const std::string down = linear(p, name + "_act", name + "_down", feedForward, width);
    // The sum takes the block's input from before the normalisation, which is also what torchBlock
    // adds.
    p.line(shape + " " + name + "_out = add(x = " + x + ", y = " + down + ")[name = string(\"" + name + "_out\")];");
    return name + "_out";
}

at::Tensor torchLinear(const Program& p, const at::Tensor& x, const std::string& name) {
    return at::linear(x, p.tensor(name + "_w"), p.tensor(name + "_b"));
}

// Libtorch counterpart of block(): normalise, widen to 2048, relu, narrow to 512, then add the
// input. Any change to one has to be made in the other for the ratio to keep its meaning.
at::Tensor torchBlock(const Program& p, const at::Tensor& x, const std::string& name) {
    const at::Tensor normed = at::layer_norm(x, {width}, p.tensor(name + "_gamma"), p.tensor(name + "_beta"), 1e-5);
    return x + torchLinear(p, at::relu(torchLinear(p, normed, name + "_up")), name + "_down");
}

// Builds the attribute text that lists the allowed "speech" shapes, one entry per configured
// bucket. A first bucket of 128 gives {"s0", {{"speech", [1, 128, 560]}}}, and later entries get a
// comma in front. The literal 560 must agree with featureDim.
std::string enumeratedSpeechShapes() {
    std::string entries;
    for (std::size_t i = 0; i < korvane::SenseVoiceConfig::buckets.size(); ++i)
        entries += std::string(i > 0 ? ", " : "") + "{\"s" + std::to_string(i) + "\", {{\"speech\", [1, " +
                   std::to_string(korvane::SenseVoiceConfig::buckets[i]) + ", 560]}}}";
    return "[FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>, tuple<string, "
           "dict<string, dict<string, tensor<int32, [?]>>>>>(((\"DefaultShapes\", {{\"speech\", [1, 128, 560]}}), "
           "(\"EnumeratedShapes\", {" +
           entries + "})))]";
}


} // namespace

int main(int argc, char** argv) {
    int blocks = 12;
    int repeats = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--blocks") blocks = value;
        if (flag == "--repeats") repeats = value;
    }

    platform::testing::TemporaryDirectory folder;
    Program preprocessor(7);
    // The -1 lets the reshape work out the frame count, so the waveform length must be a multiple
    // of 960: 480000 samples become [1, 500, 960].
    preprocessor.constant("frame_shape", "tensor<int32, [3]>", ints({1, -1, hop}));
    preprocessor.line("tensor<fp32, [1, ?, 960]> framed = reshape(shape = frame_shape, x = waveform)[name = "
                      "string(\"framed\")];");
    const std::string projected = linear(preprocessor, "framed", "fbank", hop, featureDim);
    preprocessor.line("tensor<fp32, [1, ?, 560]> magnitude = abs(x = " + projected +
                      ")[name = string(\"magnitude\")];");
    // This is 1e-5, added to the magnitude so that a zero never reaches the log, which would give
    // minus infinity.
    preprocessor.constant("floor", "fp32", "fp32(0x1.4f8b58p-17)");
    preprocessor.line("tensor<fp32, [1, ?, 560]> floored = add(x = magnitude, y = floor)[name = string(\"floored\")];");
    preprocessor.line("tensor<fp32, [1, ?, 560]> features = log(x = floored)[name = string(\"features\")];");
    preprocessor.write(folder.path(), "SenseVoicePreprocessor", "tensor<fp32, [1, ?]> waveform", "features");

    Program encoder(8);
    const std::string query = encoder.weight("query", {1, queries, width}, 0.5f);
    const std::string input = linear(encoder, "speech", "input", featureDim, width);
    // The four query rows go in front along the time axis, so 512 speech frames make 516 rows for
    // the blocks.
    encoder.line("tensor<fp32, [1, ?, 512]> prompted = concat(axis = int32(1), values = (" + query + ", " + input +
                 "))[name = string(\"prompted\")];");
    std::string x = "prompted";
    for (int b = 0; b < blocks; ++b) x = block(encoder, x, "block" + std::to_string(b));
    const std::string head = linear(encoder, x, "head", width, vocabulary);
    // identity only gives the head's result the name under which the model returns it.
    encoder.line("tensor<fp32, [1, ?, " + std::to_string(vocabulary) + "]> ctc_logits = identity(x = " + head +
                 ")[name = string(\"ctc_logits\")];");
    encoder.write(folder.path(), "SenseVoiceSmall",
                  "tensor<fp32, [1, ?, 560]> speech, tensor<int32, [1]> speech_lengths, tensor<int32, [1]> language, "
                  "tensor<int32, [1]> textnorm",
                  "ctc_logits", enumeratedSpeechShapes());
    {
        // The inner scope closes the file before the recognizer loads the folder. The list holds
        // "t0" to "t25054", one entry for each logit of the CTC head.
        std::ofstream vocab(folder.path() / "vocab.json");
        vocab << "[";
        for (int id = 0; id < vocabulary; ++id) vocab << (id > 0 ? "," : "") << "\"t" << id << "\"";
        vocab << "]";
    }

    korvane::SenseVoiceManager recognizer(korvane::SenseVoiceModels::load(folder.path()),
                                          korvane::SenseVoiceConfig::defaultLanguage,
                                          korvane::SenseVoiceConfig::defaultTextNorm);
    // A fixed seed makes the same noise on each run of the program, so times are compared on equal
    // input.
    Random random(11);
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 16000));
    for (float& sample : audio) sample = random.next() * 0.3f;

    double recognizerBest = 1e30;
    std::size_t characters = 0;
    for (int r = 0; r < repeats; ++r) {
        // The models are loaded before this loop, so only transcription is timed, and the fastest
        // round is kept.
        const auto start = Clock::now();
        characters = recognizer.transcribeDetailed(audio).text.size();
        recognizerBest = std::min(recognizerBest, seconds(start));
    }

    c10::InferenceMode inference;
    double torchBest = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        // from_blob views the audio buffer without copying it, and the multiplication then makes a
        // new tensor scaled to the 16-bit sample range. The shape [1, 500, 960] does the work of
        // the preprocessor's reshape.
        at::Tensor waveform = at::from_blob(audio.data(), {1, frames, hop}, at::kFloat) * 32768.0f;
        // The same projection, magnitude, 1e-5 floor and log as in the preprocessor graph.
        const at::Tensor features = at::log(at::abs(torchLinear(preprocessor, waveform, "fbank")) + 1e-5f);
        // Frames 500 to 511 stay zero, which brings the input to the 512 bucket at the bucket's
        // full cost.
        at::Tensor speech = at::zeros({1, bucket, featureDim});
        speech.narrow(1, 0, frames).copy_(features);
        at::Tensor h = at::cat({encoder.tensor("query"), torchLinear(encoder, speech, "input")}, 1);
        for (int b = 0; b < blocks; ++b) h = torchBlock(encoder, h, "block" + std::to_string(b));
        // The head runs over all 516 rows, but the token choice looks only at the first 504, the 4
        // queries and 500 real frames, and leaves out the 12 padded ones. The result is dropped;
        // only the time matters.
        torchLinear(encoder, h, "head").narrow(1, 0, frames + queries).argmax(-1);
        torchBest = std::min(torchBest, seconds(start));
    }

    std::printf("SenseVoice, %.0f s of audio, %lld feature frames, %d encoder blocks, %lld tokens\n", audioSeconds,
                static_cast<long long>(frames), blocks, static_cast<long long>(vocabulary));
    // The real-time factor is run time over audio time, so 3 s for the 30 s of audio would print
    // 0.1000. The text size is counted in bytes.
    std::printf("  recognizer       %8.3f s  real-time factor %.4f  (%zu bytes of text)\n", recognizerBest,
                recognizerBest / audioSeconds, characters);
    std::printf("  libtorch graphs  %8.3f s  real-time factor %.4f\n", torchBest, torchBest / audioSeconds);
    // Above 1 the recognizer is slower than the bare graphs; its time also holds whatever it does
    // around the two models.
    std::printf("  ratio            %8.3f\n", recognizerBest / torchBest);
    return 0;
}
