// Speed of the offline Sortformer diarizer on ten minutes of audio, with a
// window network of realistic size: each window of 3072 mel frames of 128
// bands is stacked into 384 rows of 1024 values (8 mel frames per output
// frame), projected to 512, run through residual feed-forward blocks and a
// sigmoid head over 4 speakers, written with the test-bundle writer with
// random weights. The same graph runs directly in libtorch in this process
// for comparison, once per window the diarizer ran.
//
// Prints the diarizer's real-time factor (run time / audio length: mel
// features, windows, speaker stitching, merging and the timeline), that of
// the libtorch graph over the same windows, and their ratio (goal: at most
// 1.1). Beside it, the mel features alone and the model set's window runs
// alone, to tell where a gap comes from. Both sides use the process's
// intra-op thread setting (VELMORA_INTRA_OP_THREADS); start it with
// GOMP_SPINCOUNT=30000.
//
//   korvane_offline_sortformer_diarizer_benchmark [--blocks N] [--hidden N] [--repeats N] [--seconds N]
//                                                 [--overlap N]

#include "BenchmarkProgram.h"
#include "RunOptions.h"
#include "Korvane/Audio/AudioMelSpectrogram.h"
#include "Korvane/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.h"
#include "Korvane/Diarizer/Sortformer/Offline/OfflineSortformerModels.h"
#include "Korvane/Diarizer/Timeline/DiarizerTimeline.h"
#include "platform/coreml/MLModel.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using benchmarkprogram::ints;
using benchmarkprogram::Program;
using benchmarkprogram::Random;
using benchmarkprogram::type;
using Clock = std::chrono::steady_clock;
using bench::seconds;


std::filesystem::path writeNetwork(Program& program, const std::filesystem::path& folder, int blocks,
                                   std::int64_t hidden) {
    program.weight("w_pre", {1024, 512}, 0.03f);
    program.op("tm", {1, 3072, 128}, "transpose(perm = " + ints({0, 2, 1}) + ", x = mel)");
    const std::string rows =
        program.op("rows", {1, 384, 1024}, "reshape(shape = " + ints({1, 384, 1024}) + ", x = tm)");
    std::string x = program.op("embs", {1, 384, 512}, "matmul(x = " + rows + ", y = w_pre)");
    for (int b = 0; b < blocks; ++b) {
        const std::string n = std::to_string(b);
        program.weight("w1_" + n, {512, hidden}, 0.04f);
        program.weight("w2_" + n, {hidden, 512}, 0.02f);
        const std::string h = program.op("h_" + n, {1, 384, hidden}, "matmul(x = " + x + ", y = w1_" + n + ")");
        const std::string r = program.op("r_" + n, {1, 384, hidden}, "relu(x = " + h + ")");
        const std::string o = program.op("o_" + n, {1, 384, 512}, "matmul(x = " + r + ", y = w2_" + n + ")");
        x = program.op("x_" + n, {1, 384, 512}, "add(x = " + x + ", y = " + o + ")");
    }
    program.weight("w_head", {512, 4}, 0.05f);
    const std::string logits = program.op("logits", {1, 384, 4}, "matmul(x = " + x + ", y = w_head)");
    program.op("speaker_preds", {1, 384, 4}, "sigmoid(x = " + logits + ")");
    program.write(folder, "SortformerOffline_v2.1", type({1, 128, 3072}) + " mel, tensor<int32, [1]> mel_length",
                  "speaker_preds");
    return folder / "SortformerOffline_v2.1.mlmodelc";
}

// The same graph in libtorch for one window.
void torchWindow(const Program& program, const at::Tensor& mel, int blocks) {
    at::Tensor x = at::matmul(mel.transpose(1, 2).reshape({1, 384, 1024}), program.tensor("w_pre"));
    for (int b = 0; b < blocks; ++b) {
        const std::string n = std::to_string(b);
        x = x + at::matmul(at::relu(at::matmul(x, program.tensor("w1_" + n))), program.tensor("w2_" + n));
    }
    (void)at::sigmoid(at::matmul(x, program.tensor("w_head"))).sum().item<float>();
}

// Windows the diarizer runs over `melFrames` frames.
int windowCount(const korvane::OfflineSortformerConfig& config, int melFrames) {
    const int w = config.windowOutputFrames, wm = config.windowMelFrames();
    const int overlap = std::max(std::min(config.overlapOutputFrames, w - 1), 0);
    int windows = 0;
    for (int begin = 0; begin < melFrames; begin += (w - overlap) * config.subsamplingFactor) {
        ++windows;
        if (melFrames - begin < wm) break;
    }
    return windows;
}

} // namespace

int main(int argc, char** argv) {
    int blocks = 8;
    int hidden = 2048;
    int repeats = 1;
    int overlap = 100;
    double audioSeconds = 600.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--blocks") blocks = value;
        if (flag == "--hidden") hidden = value;
        if (flag == "--repeats") repeats = value;
        if (flag == "--seconds") audioSeconds = value;
        if (flag == "--overlap") overlap = value;
    }

    const korvane::OfflineSortformerConfig config(korvane::OfflineSortformerConfig::ModelPrecision::fp16, overlap);
    platform::testing::TemporaryDirectory folder;
    Program program;
    const auto bundle = writeNetwork(program, folder.path(), blocks, hidden);
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    const korvane::OfflineSortformerModels models(
        config, std::make_shared<const platform::coreml::MLModel>(bundle, configuration), 0);
    korvane::OfflineSortformerDiarizer diarizer(config);
    diarizer.initialize(models);

    Random random(5);
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 16000));
    for (float& sample : audio) sample = random.next() * 0.3f;

    // Centred frames: one per hop and one more.
    const int melFrames = audio.empty() ? 0 : static_cast<int>(audio.size() / 160) + 1;
    const int windows = windowCount(config, melFrames);
    // The front end alone, as the diarizer builds it, to tell its share.
    korvane::AudioMelSpectrogram front(16000, 128, 512, 160, 400, 0.97f, 1, std::ldexp(1.0f, -24),
                                       korvane::AudioMelSpectrogram::LogFloorMode::additive, false, std::nullopt,
                                       std::nullopt);
    const at::Tensor mel = program.randomTensor({1, 128, 3072}, 4.0f);
    const std::vector<float> melTimeMajor(mel.data_ptr<float>(), mel.data_ptr<float>() + mel.numel());
    const auto torchRun = [&](int count) {
        c10::InferenceMode inference;
        for (int k = 0; k < count; ++k) torchWindow(program, mel, blocks);
    };

    // Both sides once before timing: thread pools, first-run preparation.
    (void)diarizer.processComplete(std::span<const float>(audio).first(std::min<std::size_t>(audio.size(), 16000)));
    torchRun(1);

    // The sides take turns, so a busy machine slows both alike.
    double diarizerBest = 1e30, melBest = 1e30, windowsBest = 1e30, torchBest = 1e30;
    int frames = 0;
    for (int r = 0; r < repeats; ++r) {
        auto start = Clock::now();
        frames = diarizer.processComplete(audio)->numFrames();
        diarizerBest = std::min(diarizerBest, seconds(start));

        start = Clock::now();
        (void)front.computeFlatTransposed(audio, 0.0f, korvane::AudioMelSpectrogram::PaddingMode::center, std::nullopt);
        melBest = std::min(melBest, seconds(start));

        start = Clock::now();
        for (int k = 0; k < windows; ++k) (void)models.runOffline(melTimeMajor, 3072);
        windowsBest = std::min(windowsBest, seconds(start));

        start = Clock::now();
        torchRun(windows);
        torchBest = std::min(torchBest, seconds(start));
    }

    std::printf("Offline Sortformer diarizer, %d feed-forward blocks of %d, overlap %d, %.0f s of audio, %d mel "
                "frames, %d windows, %d frames\n",
                blocks, hidden, overlap, audioSeconds, melFrames, windows, frames);
    std::printf("  offline diarizer %8.3f s  real-time factor %.4f\n", diarizerBest, diarizerBest / audioSeconds);
    std::printf("    mel features   %8.3f s\n", melBest);
    std::printf("    window runs    %8.3f s  (the model set alone, %d windows)\n", windowsBest, windows);
    std::printf("  libtorch graph   %8.3f s  real-time factor %.4f\n", torchBest, torchBest / audioSeconds);
    std::printf("  ratio            %8.2fx (goal <= 1.10x)\n", diarizerBest / torchBest);
    return 0;
}
