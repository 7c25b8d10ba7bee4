// Speed of the streaming Sortformer diarizer on ten minutes of audio fed in
// 100 ms pieces, with a network shaped like the default build (chunks of 14
// encoder frames of 112 mel frames, a speaker cache of 188 and a FIFO of 40
// rows of 512): a 1024 x 512 pre-encode projection, residual feed-forward
// blocks over the 242 packed rows and a sigmoid head over 4 speakers,
// written with the test-bundle writer with random weights. The same graph
// runs directly in libtorch in this process for comparison, once per chunk
// the diarizer ran.
//
// Prints the diarizer's real-time factor (run time / 600 s), that of the
// libtorch graph over the same chunks, and their ratio (goal: at most 1.1).
//
//   korvane_sortformer_diarizer_benchmark [--blocks N] [--hidden N] [--repeats N] [--seconds N]

#include "BenchmarkProgram.h"
#include "RunOptions.h"
#include "Korvane/Diarizer/Sortformer/SortformerDiarizer.h"
#include "platform/coreml/MLModel.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using benchmarkprogram::ints;
using benchmarkprogram::Program;
using benchmarkprogram::Random;
using benchmarkprogram::type;
using Clock = std::chrono::steady_clock;
using bench::seconds;

constexpr std::size_t pieceSamples = 1600;


std::filesystem::path writeNetwork(Program& program, const korvane::SortformerConfig& config,
                                   const std::filesystem::path& folder, int blocks, std::int64_t hidden) {
    const std::int64_t m = config.chunkMelFrames(), e = m / 8;
    const std::int64_t s = config.spkcacheLen, f = config.fifoLen, p = s + f + e;
    program.weight("w_pre", {1024, 512}, 0.03f);
    const std::string rows = program.op("rows", {1, e, 1024}, "reshape(shape = " + ints({1, e, 1024}) + ", x = chunk)");
    program.op("chunk_pre_encoder_embs_out", {1, e, 512}, "matmul(x = " + rows + ", y = w_pre)");
    program.line("tensor<int32, [1]> rounded = add(x = chunk_lengths, y = int32(7))[name = string(\"rounded\")];");
    program.line("tensor<int32, [1]> chunk_pre_encoder_lengths_out = floor_div(x = rounded, y = int32(8))[name = "
                 "string(\"chunk_pre_encoder_lengths_out\")];");
    std::string x = program.op("packed", {1, p, 512},
                               "concat(axis = int32(1), values = (spkcache, fifo, chunk_pre_encoder_embs_out))");
    for (int b = 0; b < blocks; ++b) {
        const std::string n = std::to_string(b);
        program.weight("w1_" + n, {512, hidden}, 0.04f);
        program.weight("w2_" + n, {hidden, 512}, 0.02f);
        const std::string h = program.op("h_" + n, {1, p, hidden}, "matmul(x = " + x + ", y = w1_" + n + ")");
        const std::string r = program.op("r_" + n, {1, p, hidden}, "relu(x = " + h + ")");
        const std::string o = program.op("o_" + n, {1, p, 512}, "matmul(x = " + r + ", y = w2_" + n + ")");
        x = program.op("x_" + n, {1, p, 512}, "add(x = " + x + ", y = " + o + ")");
    }
    program.weight("w_head", {512, 4}, 0.05f);
    const std::string logits = program.op("logits", {1, p, 4}, "matmul(x = " + x + ", y = w_head)");
    program.op("speaker_preds_out", {1, p, 4}, "sigmoid(x = " + logits + ")");
    program.write(folder, "Sortformer_v2.1",
                  type({1, m, 128}) + " chunk, tensor<int32, [1]> chunk_lengths, " + type({1, s, 512}) +
                      " spkcache, tensor<int32, [1]> spkcache_lengths, " + type({1, f, 512}) +
                      " fifo, tensor<int32, [1]> fifo_lengths",
                  "speaker_preds_out, chunk_pre_encoder_lengths_out, chunk_pre_encoder_embs_out");
    return folder / "Sortformer_v2.1.mlmodelc";
}

// The same graph in libtorch for one chunk.
void torchChunk(const Program& program, const korvane::SortformerConfig& config, int blocks) {
    const std::int64_t e = config.chunkMelFrames() / 8;
    const at::Tensor chunk = at::zeros({1, config.chunkMelFrames(), 128});
    const at::Tensor embs = at::matmul(chunk.reshape({1, e, 1024}), program.tensor("w_pre"));
    at::Tensor x = at::cat({at::zeros({1, config.spkcacheLen, 512}), at::zeros({1, config.fifoLen, 512}), embs}, 1);
    for (int b = 0; b < blocks; ++b) {
        const std::string n = std::to_string(b);
        x = x + at::matmul(at::relu(at::matmul(x, program.tensor("w1_" + n))), program.tensor("w2_" + n));
    }
    (void)at::sigmoid(at::matmul(x, program.tensor("w_head"))).sum().item<float>();
    (void)embs.sum().item<float>();
}

} // namespace

int main(int argc, char** argv) {
    int blocks = 4;
    int hidden = 1024;
    int repeats = 1;
    double audioSeconds = 600.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--blocks") blocks = value;
        if (flag == "--hidden") hidden = value;
        if (flag == "--repeats") repeats = value;
        if (flag == "--seconds") audioSeconds = value;
    }

    const korvane::SortformerConfig& config = korvane::SortformerConfig::defaultPreset();
    platform::testing::TemporaryDirectory folder;
    Program program;
    const auto bundle = writeNetwork(program, config, folder.path(), blocks, hidden);
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    korvane::SortformerDiarizer diarizer(config);
    diarizer.initialize(
        korvane::SortformerModels(config, std::make_shared<const platform::coreml::MLModel>(bundle, configuration), 0));

    Random random(5);
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 16000));
    for (float& sample : audio) sample = random.next() * 0.3f;

    double diarizerBest = 1e30;
    int chunks = 0;
    int frames = 0;
    for (int r = 0; r < repeats; ++r) {
        diarizer.reset();
        const auto start = Clock::now();
        for (std::size_t at = 0; at < audio.size(); at += pieceSamples)
            diarizer.process(std::span<const float>(audio).subspan(at, std::min(pieceSamples, audio.size() - at)),
                             std::nullopt);
        diarizer.finalizeSession();
        diarizerBest = std::min(diarizerBest, seconds(start));
        frames = diarizer.numFramesProcessed();
    }
    // One chunk per chunkLen model frames, the last one possibly short.
    chunks = (frames + config.chunkLen - 1) / config.chunkLen;

    c10::InferenceMode inference;
    double torchBest = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        for (int c = 0; c < chunks; ++c) torchChunk(program, config, blocks);
        torchBest = std::min(torchBest, seconds(start));
    }

    std::printf("Sortformer streaming diarizer (default geometry), %d feed-forward blocks of %d, %.0f s of audio in "
                "100 ms pieces, %d chunks, %d frames\n",
                blocks, hidden, audioSeconds, chunks, frames);
    std::printf("  streaming        %8.3f s  real-time factor %.4f\n", diarizerBest, diarizerBest / audioSeconds);
    std::printf("  libtorch graph   %8.3f s  real-time factor %.4f\n", torchBest, torchBest / audioSeconds);
    std::printf("  ratio            %8.2fx (goal <= 1.10x)\n", diarizerBest / torchBest);
    return 0;
}
