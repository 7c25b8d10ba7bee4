// Speed of the Nemotron 3.5 Transcribe Lite recognizer on 60 s of audio
// (6000 mel frames: two encoder windows and two CTC windows) through models
// of realistic size, written with the test-bundle writer with random
// weights:
//   - encoder: the 4800-frame window of 128 mel bins stacked by 8 into 600
//     frames of 1024 values, a 1024 x 1280 input projection and residual
//     blocks of layer normalisation and a 1280-2560-1280 feed-forward layer
//     (6 by default), 1280 channels out;
//   - CTC head over 600 encoder frames: a 1280 x 1280 projection split into
//     two 640-wide CTC frames per encoder frame, a head over 23863 classes
//     (the vocabulary and the blank) and the arg-max.
// The same graphs run directly in libtorch in this process for comparison,
// window by window as the recognizer runs them.
//
// Prints the recognizer's real-time factor (run time / 60 s), that of the
// libtorch graphs and their ratio.
//
//   korvane_transcribe_lite_benchmark [--blocks N] [--repeats N]

#include "BenchmarkProgram.h"
#include "RunOptions.h"
#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteManager.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using benchmarkprogram::ints;
using benchmarkprogram::Program;
using benchmarkprogram::Random;
using Clock = std::chrono::steady_clock;
using bench::seconds;

// Divides both run times into real-time factors and sizes the audio: 60 s at 16000 samples per
// second is 960000 samples.
constexpr double audioSeconds = 60.0;
constexpr std::int64_t melBins = 128;
// 4800 mel frames stacked by 8 give the 600 of windowFrames. The graph texts in main also spell
// 4800, 600, 1024 and 1200 as literals, so a constant changed alone leaves the declared types
// disagreeing with the shapes.
constexpr std::int64_t windowMel = 4800;
constexpr std::int64_t windowFrames = 600;
constexpr std::int64_t channels = 1280;
constexpr std::int64_t feedForward = 2560;
constexpr std::int64_t ctcWidth = 640;
// One more than the entries written to vocab.json, because the blank has a class but no text.
constexpr std::int64_t classes = 23863;

std::string shape3(std::int64_t a, std::int64_t b, std::int64_t c) {
    return "tensor<fp32, [" + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c) + "]>";
}

// Stores `name`_w as {out, in} and `name`_b, emits one line that uses them, and returns `name` as
// the input of the next operation. torchLinear looks the weights up by the same suffixes. The
// scale 1/sqrt(in) keeps the sum over `in` products from growing with the width; for 1024 inputs
// it is 1/32.
std::string linear(Program& p, const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                   std::int64_t rows) {
    const std::string w = p.weight(name + "_w", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
    const std::string b = p.weight(name + "_b", {out}, 0.02f);
    p.line(shape3(1, rows, out) + " " + name + " = linear(bias = " + b + ", weight = " + w + ", x = " + x +
           ")[name = string(\"" + name + "\")];");
    return name;
}

// x is read twice, by the normalisation and by the closing add that forms the residual path.
// `name` prefixes each weight and result, so it must be unique within a program.
std::string block(Program& p, const std::string& x, const std::string& name) {
    const std::string gamma = p.weight(name + "_gamma", at::ones({channels}));
    const std::string beta = p.weight(name + "_beta", at::zeros({channels}));
    // The hexadecimal epsilon is the Float32 value of 1e-5, the same as torchBlock passes to
    // at::layer_norm.
    p.line(shape3(1, windowFrames, channels) + " " + name + "_norm = layer_norm(axes = " + ints({-1}) +
           ", beta = " + beta + ", epsilon = fp32(0x1.4f8b58p-17), gamma = " + gamma + ", x = " + x +
           ")[name = string(\"" + name + "_norm\")];");
    const std::string up = linear(p, name + "_norm", name + "_up", channels, feedForward, windowFrames);
    p.line(shape3(1, windowFrames, feedForward) + " " + name + "_act = relu(x = " + up + ")[name = string(\"" + name +
           "_act\")];");
    const std::string down = linear(p, name + "_act", name + "_down", feedForward, channels, windowFrames);
    p.line(shape3(1, windowFrames, channels) + " " + name + "_out = add(x = " + x + ", y = " + down +
           ")[name = string(\"" + name + "_out\")];");
    return name + "_out";
}

// Takes the tensors that linear registered under this name, so both roads multiply by the same
// weights. The name must match the one used when the graph was written.
at::Tensor torchLinear(const Program& p, const at::Tensor& x, const std::string& name) {
    return at::linear(x, p.tensor(name + "_w"), p.tensor(name + "_b"));
}

at::Tensor torchBlock(const Program& p, const at::Tensor& x, const std::string& name) {
    const at::Tensor normed = at::layer_norm(x, {channels}, p.tensor(name + "_gamma"), p.tensor(name + "_beta"), 1e-5);
    return x + torchLinear(p, at::relu(torchLinear(p, normed, name + "_up")), name + "_down");
}

void writeFile(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// Packs each float as four bytes, lowest first, whatever the byte order of the host: 1.0f is
// 0x3F800000 and becomes 00 00 80 3F.
std::string floatTable(const std::vector<float>& values) {
    std::string bytes;
    for (const float value : values) {
        const auto bits = std::bit_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((bits >> shift) & 0xFF));
    }
    return bytes;
}


} // namespace

int main(int argc, char** argv) {
    int blocks = 6;
    int repeats = 3;
    // Flags are read in pairs, so a last flag without a value is ignored, as are pairs with an
    // unknown name.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--blocks") blocks = value;
        if (flag == "--repeats") repeats = value;
    }

    platform::testing::TemporaryDirectory folder;
    Program encoder(7);
    // Time has to come before the bins here, so that the reshape joins whole neighbouring frames:
    // stacked row 1 holds mel frames 8 to 15, 8 x 128 = 1024 values. Reshaping the bins-first
    // input would mix times within one bin instead.
    encoder.line("tensor<fp32, [1, 4800, 128]> frames = transpose(perm = " + ints({0, 2, 1}) +
                 ", x = mel)[name = string(\"frames\")];");
    encoder.line("tensor<fp32, [1, 600, 1024]> stacked = reshape(shape = " + ints({1, windowFrames, 8 * melBins}) +
                 ", x = frames)[name = string(\"stacked\")];");
    std::string x = linear(encoder, "stacked", "input", 8 * melBins, channels, windowFrames);
    // The libtorch loop below rebuilds the names "block0", "block1" and so on to find these
    // weights. With 0 blocks the input projection feeds the final transpose directly.
    for (int b = 0; b < blocks; ++b) x = block(encoder, x, "block" + std::to_string(b));
    encoder.line(shape3(1, channels, windowFrames) + " states = transpose(perm = " + ints({0, 2, 1}) + ", x = " + x +
                 ")[name = string(\"states\")];");
    // The graph computes all 600 frames whatever enc_len holds, so a short last window costs as
    // much as a full one.
    encoder.write(folder / "coreml", "lite_encoder_w48", "tensor<fp32, [1, 128, 4800]> mel, tensor<int32, [1]> enc_len",
                  "states");

    Program head(8);
    head.line(shape3(1, windowFrames, channels) + " frames = transpose(perm = " + ints({0, 2, 1}) +
              ", x = states)[name = string(\"frames\")];");
    // Each 1280-wide row is cut into two rows of 640, so encoder frame f becomes CTC frames 2f and
    // 2f + 1, and 600 frames become 1200.
    const std::string split = linear(head, "frames", "split", channels, 2 * ctcWidth, windowFrames);
    head.line(shape3(1, 2 * windowFrames, ctcWidth) + " ctc = reshape(shape = " +
              ints({1, 2 * windowFrames, ctcWidth}) + ", x = " + split + ")[name = string(\"ctc\")];");
    const std::string logits = linear(head, "ctc", "classes", ctcWidth, classes, 2 * windowFrames);
    // With the arg-max inside the graph, 1200 ids leave the model instead of 1200 x 23863 scores.
    head.line("tensor<int32, [1, 1200]> token_ids = reduce_argmax(axis = int32(-1), keep_dims = bool(false), x = " +
              logits + ")[name = string(\"token_ids\")];");
    head.write(folder / "coreml", "lite_ctc_head_w48",
               "tensor<fp32, [1, 1280, 600]> states, tensor<int32, [1]> enc_len", "token_ids");

    {
        std::string json = "[";
        for (std::int64_t id = 0; id < classes - 1; ++id)
            json += (id > 0 ? ",\"" : "\"") + ("\u2581t" + std::to_string(id)) + "\"";
        writeFile(folder / "assets" / "vocab.json", json + "]");
        // The window is a symmetric Hann window: dividing by 399 makes both sample 0 and sample
        // 399 zero. Each of the 128 filterbank rows passes a single one of 257 bins, row m taking
        // bin m + 1; row 1 sets index 257 + 2 = 259.
        std::vector<float> window(400), filterbank(128 * 257, 0.0f);
        for (std::size_t i = 0; i < window.size(); ++i)
            window[i] =
                static_cast<float>(0.5 - 0.5 * std::cos(2 * 3.141592653589793 * static_cast<double>(i) / 399.0));
        for (std::size_t m = 0; m < 128; ++m) filterbank[m * 257 + m + 1] = 1.0f;
        writeFile(folder / "assets" / "mel_window.bin", floatTable(window));
        writeFile(folder / "assets" / "mel_filterbank.bin", floatTable(filterbank));
    }

    // The models and assets must all be on disk before this load, which stays outside the timed
    // loop.
    korvane::NemotronTranscribeLiteManager recognizer(korvane::NemotronTranscribeLiteModels::load(folder.path()));
    Random random(11);
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 16000));
    for (float& sample : audio) sample = random.next() * 0.3f;

    double recognizerBest = 1e30;
    std::size_t words = 0;
    korvane::NemotronTranscribeLiteResult::Timings timings;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        const auto result = recognizer.transcribe(audio);
        words = result.words.size();
        const double elapsed = seconds(start);
        // Must be compared before recognizerBest is lowered, since afterwards `elapsed` could no
        // longer be smaller. The timings printed at the end thus belong to the fastest run.
        if (elapsed < recognizerBest) timings = result.timings;
        recognizerBest = std::min(recognizerBest, elapsed);
    }

    // The same windows through the graphs in libtorch: encoder windows
    // [0, 4400) and [3600, 6000) of 6000 mel frames, CTC windows [0, 550)
    // and [450, 750) of 750 encoder frames.
    c10::InferenceMode inference;
    // This road starts from ready mel frames while transcribe is handed raw samples, so the ratio
    // also carries the work the recognizer does around its graphs.
    const at::Tensor mel = encoder.randomTensor({1, melBins, 6000}, 1.0f);
    double torchBest = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        at::Tensor states = at::zeros({1, channels, 750});
        // Each row holds the kept range, then the range fed to the model. The second window reads
        // from 3600 but keeps only from 4000, so its first 400 mel frames serve as context.
        const std::int64_t melWindows[2][4] = {{0, 4000, 0, 4400}, {4000, 6000, 3600, 6000}};
        for (const auto& w : melWindows) {
            at::Tensor input = at::zeros({1, melBins, windowMel});
            // The rest of the fixed-size window stays zero: the second one fills 2400 of its 4800
            // frames.
            input.narrow(2, 0, w[3] - w[2]).copy_(mel.narrow(2, w[2], w[3] - w[2]));
            at::Tensor h = torchLinear(encoder, input.transpose(1, 2).reshape({1, windowFrames, 8 * melBins}), "input");
            for (int b = 0; b < blocks; ++b) h = torchBlock(encoder, h, "block" + std::to_string(b));
            const at::Tensor out = h.transpose(1, 2);
            // Converts mel frames to encoder frames, so all bounds must be multiples of 8. For the
            // second window first = 500, n = 250 and offset = (4000 - 3600) / 8 = 50, which skips
            // the context.
            const std::int64_t first = w[0] / 8, n = (w[1] - w[0]) / 8, offset = (w[0] - w[2]) / 8;
            states.narrow(2, first, n).copy_(out.narrow(2, offset, n));
        }
        const std::int64_t ctcWindows[2][4] = {{0, 500, 0, 550}, {500, 750, 450, 750}};
        for (const auto& w : ctcWindows) {
            at::Tensor input = at::zeros({1, channels, windowFrames});
            input.narrow(2, 0, w[3] - w[2]).copy_(states.narrow(2, w[2], w[3] - w[2]));
            const at::Tensor split = torchLinear(head, input.transpose(1, 2), "split");
            // libtorch runs eagerly on the CPU, so the arg-max is computed although its result is
            // dropped.
            torchLinear(head, split.reshape({1, 2 * windowFrames, ctcWidth}), "classes").argmax(-1);
        }
        torchBest = std::min(torchBest, seconds(start));
    }

    std::printf("Nemotron 3.5 Transcribe Lite, %.0f s of audio, %d encoder blocks, %lld classes\n", audioSeconds,
                blocks, static_cast<long long>(classes));
    std::printf("  recognizer       %8.3f s  real-time factor %.4f  (%zu words)\n", recognizerBest,
                recognizerBest / audioSeconds, words);
    std::printf("    encoder steps  %8.3f s, CTC steps %.3f s\n", timings.encoderSeconds, timings.ctcSeconds);
    std::printf("  libtorch graphs  %8.3f s  real-time factor %.4f\n", torchBest, torchBest / audioSeconds);
    // A ratio above 1 means that the recognizer was slower than the bare graphs.
    std::printf("  ratio            %8.3f\n", recognizerBest / torchBest);
    return 0;
}
