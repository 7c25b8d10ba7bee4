// Speed of the Nemotron-3 diarizer's whole-clip path on 60 s of audio with a
// network shaped like the `offline` build (chunks of 380 encoder frames of
// 3040 mel frames, a speaker cache of 264 and a FIFO of 40 rows of 512): a
// 1024 x 512 pre-encode projection, residual feed-forward blocks of 2048
// over the 684 packed rows and a sigmoid head over 8 speakers, written with
// the test-bundle writer with random weights. The same graph runs directly
// in libtorch in this process for comparison, once per window.
//
// Prints the diarizer's real-time factor (run time / 60 s), that of the
// libtorch graph over the same windows, and their ratio (goal: at most 1.1).
//
//   korvane_nemotron3_diarizer_benchmark [--blocks N] [--repeats N]

#include "BenchmarkProgram.h"
#include "RunOptions.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3Diarizer.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

constexpr double audioSeconds = 60.0;
// Inner width of each residual block. The weights w1_ and w2_ must both use it, since one expands
// 512 to 2048 and the other brings it back so the sum with the input fits.
constexpr std::int64_t hidden = 2048;


// Builds the graph as text: each op call returns the name of its result, which the next expression
// quotes as its input. The weights stay in the Program under names that torchWindow looks up
// again, so renaming one here means renaming it there.
void writeNetwork(Program& program, const korvane::Nemotron3Config& config, const std::filesystem::path& folder,
                  int blocks) {
    const std::int64_t e = config.chunkEncFrames(), m = config.chunkMelFrames(), p = config.packedFrames();
    const std::int64_t s = config.spkcacheLen, f = config.fifoLen;
    program.weight("w_pre", {1024, 512}, 0.03f);
    // Joins 8 mel frames of 128 bands into one row of 1024. This needs exactly 8 mel frames per
    // encoder frame: 3040 x 128 and 380 x 1024 are both 389120 values.
    const std::string rows = program.op("rows", {1, e, 1024}, "reshape(shape = " + ints({1, e, 1024}) + ", x = chunk)");
    program.op("chunk_pre_encode_embs", {1, e, 512}, "matmul(x = " + rows + ", y = w_pre)");
    std::string x =
        program.op("packed", {1, p, 512}, "concat(axis = int32(1), values = (spkcache, fifo, chunk_pre_encode_embs))");
    // x carries the name of the latest result from block to block. With zero blocks it still names
    // the packed rows and the head reads them directly.
    for (int b = 0; b < blocks; ++b) {
        const std::string n = std::to_string(b);
        program.weight("w1_" + n, {512, hidden}, 0.04f);
        program.weight("w2_" + n, {hidden, 512}, 0.02f);
        const std::string h = program.op("h_" + n, {1, p, hidden}, "matmul(x = " + x + ", y = w1_" + n + ")");
        const std::string r = program.op("r_" + n, {1, p, hidden}, "relu(x = " + h + ")");
        const std::string o = program.op("o_" + n, {1, p, 512}, "matmul(x = " + r + ", y = w2_" + n + ")");
        x = program.op("x_" + n, {1, p, 512}, "add(x = " + x + ", y = " + o + ")");
    }
    program.weight("w_head", {512, 8}, 0.05f);
    const std::string logits = program.op("logits", {1, p, 8}, "matmul(x = " + x + ", y = w_head)");
    program.op("speaker_preds", {1, p, 8}, "sigmoid(x = " + logits + ")");
    // Repeats each row 8 times in place: a unit axis is put after the row axis, tiled to 8 and
    // folded back, giving 684 x 8 = 5472 rows where row k copies row k / 8. Tiling the row axis
    // itself would repeat the whole sequence instead and break the time order.
    program.op("one", {1, p, 1, 8}, "reshape(shape = " + ints({1, p, 1, 8}) + ", x = speaker_preds)");
    program.op("eight", {1, p, 8, 8}, "tile(reps = " + ints({1, 1, 8, 1}) + ", x = one)");
    program.op("speaker_preds_10ms", {1, p * 8, 8}, "reshape(shape = " + ints({1, p * 8, 8}) + ", x = eight)");
    std::string name = config.modelFileName;
    // Cuts the 9 characters of the extension by length alone, so modelFileName has to end in it.
    name = name.substr(0, name.size() - std::string(".mlmodelc").size());
    program.write(folder, name,
                  type({1, m, 128}) + " chunk, tensor<int32, [1]> chunk_lengths, " + type({1, s, 512}) +
                      " spkcache, tensor<int32, [1]> spkcache_lengths, " + type({1, f, 512}) +
                      " fifo, tensor<int32, [1]> fifo_lengths",
                  "speaker_preds, speaker_preds_10ms, chunk_pre_encode_embs");
}

// The same graph in libtorch for one window.
void torchWindow(const Program& program, const korvane::Nemotron3Config& config, int blocks) {
    // Zero inputs are enough here because the shapes set the amount of work in the dense products.
    // With no bias terms, every prediction comes out as sigmoid(0) = 0.5.
    const at::Tensor chunk = at::zeros({1, config.chunkMelFrames(), 128});
    const at::Tensor embs = at::matmul(chunk.reshape({1, config.chunkEncFrames(), 1024}), program.tensor("w_pre"));
    at::Tensor x = at::cat({at::zeros({1, config.spkcacheLen, 512}), at::zeros({1, config.fifoLen, 512}), embs}, 1);
    for (int b = 0; b < blocks; ++b) {
        const std::string n = std::to_string(b);
        // One expression for the h_, r_, o_ and x_ steps of a block. blocks must not exceed the
        // count given to writeNetwork, or the weight names do not exist.
        x = x + at::matmul(at::relu(at::matmul(x, program.tensor("w1_" + n))), program.tensor("w2_" + n));
    }
    const at::Tensor preds = at::sigmoid(at::matmul(x, program.tensor("w_head")));
    const at::Tensor hires = preds.reshape({1, config.packedFrames(), 1, 8}).repeat({1, 1, 8, 1});
    (void)hires.reshape({1, config.packedFrames() * 8, 8}).sum().item<float>();
}

} // namespace

int main(int argc, char** argv) {
    int blocks = 8;
    int repeats = 3;
    // Flags are read in pairs with their values. A last flag without a value is ignored, and an
    // unknown flag is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--blocks") blocks = value;
        if (flag == "--repeats") repeats = value;
    }

    const korvane::Nemotron3Config& config = korvane::Nemotron3Config::offline();
    platform::testing::TemporaryDirectory folder;
    Program program;
    writeNetwork(program, config, folder.path(), blocks);
    {
        // Raw floats with no header: 512 x 4 = 2048 bytes, one value per embedding column. The
        // enclosing braces close the stream, so the file is fully written before load is given the
        // folder.
        std::ofstream silence(folder.path() / "learnable_sil_emb.bin", std::ios::binary);
        const std::vector<float> values(512, 0.01f);
        silence.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    }
    korvane::Nemotron3Diarizer diarizer(
        config, korvane::Nemotron3Models::load(config, folder.path(), platform::coreml::MLComputeUnits::cpuOnly));

    Random random(5);
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 16000));
    for (float& sample : audio) sample = random.next() * 0.3f;

    // Larger than any real run time, so the first repeat replaces it. Keeping the minimum drops
    // repeats slowed by other work on the machine.
    double diarizerBest = 1e30;
    int frameCount = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        frameCount = diarizer.processComplete(audio).second;
        diarizerBest = std::min(diarizerBest, seconds(start));
    }
    // Read once after the loop, not per repeat, so the stage times printed below need not belong
    // to the fastest run and may not add up to its total.
    const korvane::Nemotron3Diarizer::PipelineProfile profile = diarizer.lastProfile();

    // Turns off autograd tracking for the libtorch windows until main ends. It is declared after
    // the diarizer loop, so those runs are not under it.
    c10::InferenceMode inference;
    double torchBest = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        // Runs as many windows as the diarizer reported, so chunkCount must be read first. Only
        // the network is timed here, without mel extraction or speaker state.
        for (int w = 0; w < profile.chunkCount; ++w) torchWindow(program, config, blocks);
        torchBest = std::min(torchBest, seconds(start));
    }

    std::printf("Nemotron-3 diarizer (offline geometry), %d feed-forward blocks, %.0f s of audio, %d windows, "
                "%d frames\n",
                blocks, audioSeconds, profile.chunkCount, frameCount);
    std::printf("  processComplete  %8.3f s  real-time factor %.4f  (mel %.3f s, predict %.3f s, state %.3f s)\n",
                diarizerBest, diarizerBest / audioSeconds, profile.melSeconds, profile.predictSeconds,
                profile.stateUpdateSeconds);
    std::printf("  libtorch graph   %8.3f s  real-time factor %.4f\n", torchBest, torchBest / audioSeconds);
    // The diarizer's time includes mel and state updates while the libtorch time does not, so both
    // have to fit in the 10 percent margin. For example, 2.2 s against 2.0 s prints 1.10x.
    std::printf("  ratio            %8.2fx (goal <= 1.10x)\n", diarizerBest / torchBest);
    return 0;
}
