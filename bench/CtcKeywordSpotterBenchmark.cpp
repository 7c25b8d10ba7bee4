// Speed of the CTC keyword spotter on 60 s of audio: a mel front end (160-
// sample frames through a 160 x 128 projection, log magnitude) and a CTC
// encoder of realistic size (4x frame stacking, a 1024-wide projection,
// residual feed-forward blocks of 4096 and a CTC head over 1025 tokens),
// both written with the test-bundle writer with random weights and loaded
// as a CTC model set. Five windows of 15 s cover the minute. The same graphs
// run directly in libtorch in this process for comparison.
//
// Prints the spotter's real-time factor (run time / 60 s), that of the
// libtorch graphs over the same five windows, and the share of the term
// search.
//
//   korvane_ctc_keyword_spotter_benchmark [--blocks N] [--repeats N] [--terms N]

#include "BenchmarkProgram.h"
#include "Korvane/VocabularyBoosting/CtcKeywordSpotter.h"
#include "Korvane/VocabularyBoosting/CtcModels.h"
#include "Korvane/VocabularyBoosting/CustomVocabularyContext.h"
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

using benchmarkprogram::ints;
using benchmarkprogram::Program;
using benchmarkprogram::Random;
using benchmarkprogram::type;
using korvane::CtcKeywordSpotter;
using korvane::CtcModels;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t windowSamples = 240000;
constexpr std::int64_t hop = 160;
constexpr std::int64_t melFrames = windowSamples / hop;
constexpr std::int64_t mels = 128;
constexpr std::int64_t stack = 4;
constexpr std::int64_t frames = melFrames / stack;
constexpr std::int64_t width = 1024;
constexpr std::int64_t feedForward = 4096;
constexpr std::int64_t vocabulary = 1025;
constexpr double audioSeconds = 60.0;

std::string linear(Program& p, const std::string& x, const std::string& name, std::int64_t in, std::int64_t out,
                   std::int64_t rows) {
    const std::string w = p.weight(name + "_w", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
    const std::string b = p.weight(name + "_b", {out}, 0.02f);
    return p.op(name, {1, rows, out}, "linear(bias = " + b + ", weight = " + w + ", x = " + x + ")");
}

void writeMel(Program& p, const std::filesystem::path& folder) {
    p.constant("frame_shape", "tensor<int32, [3]>", ints({1, melFrames, hop}));
    p.op("framed", {1, melFrames, hop}, "reshape(shape = frame_shape, x = audio)");
    const std::string projected = linear(p, "framed", "mel", hop, mels, melFrames);
    p.op("magnitude", {1, melFrames, mels}, "abs(x = " + projected + ")");
    p.constant("floor", "fp32", "fp32(0x1.4f8b58p-17)");
    p.op("floored", {1, melFrames, mels}, "add(x = magnitude, y = floor)");
    p.op("logged", {1, melFrames, mels}, "log(x = floored)");
    p.constant("mel_perm", "tensor<int32, [3]>", ints({0, 2, 1}));
    p.op("melspectrogram_features", {1, mels, melFrames}, "transpose(perm = mel_perm, x = logged)");
    p.constant("hop_length", "int32", "int32(160)");
    p.line(
        "tensor<int32, [1]> mel_length = floor_div(x = audio_length, y = hop_length)[name = string(\"mel_length\")];");
    p.write(folder, "MelSpectrogram", type({1, windowSamples}) + " audio, tensor<int32, [1]> audio_length",
            "melspectrogram_features, mel_length");
}

void writeEncoder(Program& p, const std::filesystem::path& folder, int blocks) {
    p.constant("perm", "tensor<int32, [3]>", ints({0, 2, 1}));
    p.op("by_frame", {1, melFrames, mels}, "transpose(perm = perm, x = melspectrogram_features)");
    p.constant("stack_shape", "tensor<int32, [3]>", ints({1, frames, mels * stack}));
    p.op("stacked", {1, frames, mels * stack}, "reshape(shape = stack_shape, x = by_frame)");
    std::string x = p.op("projected", {1, frames, width},
                         "relu(x = " + linear(p, "stacked", "in", mels * stack, width, frames) + ")");
    for (int b = 0; b < blocks; ++b) {
        const std::string name = "block" + std::to_string(b);
        const std::string up = p.op(name + "_act", {1, frames, feedForward},
                                    "relu(x = " + linear(p, x, name + "_up", width, feedForward, frames) + ")");
        const std::string down = linear(p, up, name + "_down", feedForward, width, frames);
        x = p.op(name + "_out", {1, frames, width}, "add(x = " + x + ", y = " + down + ")");
    }
    // The head is renamed through a no-op so that its name is the output's.
    const std::string head = linear(p, x, "head", width, vocabulary, frames);
    p.op("ctc_head_raw_output", {1, frames, vocabulary}, "add(x = " + head + ", y = zero)");
    p.write(folder, "AudioEncoder",
            type({1, mels, melFrames}) + " melspectrogram_features, tensor<int32, [1]> mel_length",
            "ctc_head_raw_output");
}

at::Tensor torchLinear(const Program& p, const at::Tensor& x, const std::string& name) {
    return at::linear(x, p.tensor(name + "_w"), p.tensor(name + "_b"));
}

at::Tensor torchWindow(const Program& mel, const Program& encoder, const at::Tensor& audio, int blocks) {
    at::Tensor framed = audio.reshape({1, melFrames, hop});
    at::Tensor features = at::log(at::abs(torchLinear(mel, framed, "mel")) + 1e-5f).permute({0, 2, 1});
    at::Tensor x = features.permute({0, 2, 1}).reshape({1, frames, mels * stack});
    x = at::relu(torchLinear(encoder, x, "in"));
    for (int b = 0; b < blocks; ++b) {
        const std::string name = "block" + std::to_string(b);
        x = x + torchLinear(encoder, at::relu(torchLinear(encoder, x, name + "_up")), name + "_down");
    }
    return at::log_softmax(torchLinear(encoder, x, "head"), -1);
}

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

} // namespace

int main(int argc, char** argv) {
    int blocks = 4;
    int repeats = 3;
    int termCount = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--blocks") blocks = value;
        if (flag == "--repeats") repeats = value;
        if (flag == "--terms") termCount = value;
    }

    platform::testing::TemporaryDirectory folder;
    Program mel;
    Program encoder;
    encoder.constant("zero", "fp32", "fp32(0x0p+0)");
    writeMel(mel, folder.path());
    writeEncoder(encoder, folder.path(), blocks);
    {
        std::ofstream vocab(folder.path() / "vocab.json");
        vocab << "{";
        for (int id = 0; id < vocabulary; ++id) vocab << (id > 0 ? "," : "") << "\"" << id << "\":\"t" << id << "\"";
        vocab << "}";
    }

    const CtcModels models = CtcModels::loadDirect(folder.path());
    const CtcKeywordSpotter spotter(models, vocabulary - 1);
    Random random(11);
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 16000));
    for (float& sample : audio) sample = random.next() * 0.3f;
    korvane::CustomVocabularyContext terms;
    for (int t = 0; t < termCount; ++t) {
        std::vector<std::int64_t> ids;
        for (int k = 0; k < 2 + t % 4; ++k) ids.push_back(static_cast<std::int64_t>((random.next() + 1.0f) * 500));
        terms.terms.emplace_back("term" + std::to_string(t), std::nullopt, std::nullopt, std::nullopt, ids);
    }

    double spotterBest = 1e30;
    double searchBest = 1e30;
    CtcKeywordSpotter::SpotKeywordsResult result;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        result = spotter.spotKeywordsWithLogProbs(audio, terms, -4.0f);
        spotterBest = std::min(spotterBest, seconds(start));
        const auto searchStart = Clock::now();
        spotter.spotKeywordsFromLogProbs(result.logProbs, result.frameDuration, terms, -4.0f);
        searchBest = std::min(searchBest, seconds(searchStart));
    }

    c10::InferenceMode inference;
    double torchBest = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        for (std::int64_t offset : {0, 208000, 416000, 624000, 832000}) {
            at::Tensor window = at::zeros({1, windowSamples});
            const std::int64_t count =
                std::min<std::int64_t>(windowSamples, static_cast<std::int64_t>(audio.size()) - offset);
            std::memcpy(window.data_ptr<float>(), audio.data() + offset,
                        static_cast<std::size_t>(count) * sizeof(float));
            torchWindow(mel, encoder, window, blocks);
        }
        torchBest = std::min(torchBest, seconds(start));
    }

    std::printf("CTC keyword spotter, %d feed-forward blocks, %d terms, %.0f s of audio, %lld frames\n", blocks,
                termCount, audioSeconds, static_cast<long long>(result.totalFrames));
    std::printf("  spotter          %8.3f s  real-time factor %.4f  (term search %.3f s)\n", spotterBest,
                spotterBest / audioSeconds, searchBest);
    std::printf("  libtorch graphs  %8.3f s  real-time factor %.4f\n", torchBest, torchBest / audioSeconds);
    return 0;
}
