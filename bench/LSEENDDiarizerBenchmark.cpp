// Speed of the streaming LS-EEND diarizer on ten minutes of 8 kHz audio fed
// in 100 ms pieces, with a network shaped like the 100 ms builds (chunks of
// 10 frames read from windows of 105 mel frames of 23 bands; retention
// states of 4 encoder and 2 decoder layers with 4 heads of 64): an input
// projection to 256, residual feed-forward blocks over the window, a
// sigmoid head over 4 speakers, and every state tensor rewritten per call,
// written with the test-bundle writer with random weights. The same graph
// runs directly in libtorch in this process for comparison, once per chunk
// the diarizer ran.
//
// Prints the diarizer's real-time factor (run time / audio length), that of
// the libtorch graph over the same chunks, and their ratio (goal: at most
// 1.1).
//
//   korvane_lseend_diarizer_benchmark [--blocks N] [--hidden N] [--repeats N] [--seconds N]

#include "BenchmarkProgram.h"
#include "RunOptions.h"
#include "Korvane/Diarizer/LSEEND/LSEENDDiarizer.h"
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

constexpr std::size_t pieceSamples = 800;
constexpr std::int64_t melFrames = 105, nMels = 23, units = 256, chunk = 10;
const std::vector<std::int64_t> encKv{4, 1, 4, 64, 64}, encScale{4, 1}, encConv{4, 1, 15, 256}, cnnWindow{1, 256, 18},
    decKv{2, 6, 4, 64, 64}, decScale{2, 1};

const char* config = R"({"chunk_size": 10, "frame_duration_seconds": 0.1, "max_speakers": 4, "sample_rate": 8000,
 "max_nspks": 6, "hop_length": 80, "win_length": 200, "n_mels": 23, "context_size": 7, "subsampling": 10,
 "conv_delay": 9, "n_units": 256, "n_heads": 4, "enc_n_layers": 4, "dec_n_layers": 2, "conv_kernel_size": 15})";


std::filesystem::path writeNetwork(Program& program, const std::filesystem::path& folder, int blocks,
                                   std::int64_t hidden) {
    program.weight("w_in", {nMels, units}, 0.1f);
    std::string x = program.op("x_in", {1, melFrames, units}, "matmul(x = features, y = w_in)");
    for (int b = 0; b < blocks; ++b) {
        const std::string n = std::to_string(b);
        program.weight("w1_" + n, {units, hidden}, 0.04f);
        program.weight("w2_" + n, {hidden, units}, 0.02f);
        const std::string h = program.op("h_" + n, {1, melFrames, hidden}, "matmul(x = " + x + ", y = w1_" + n + ")");
        const std::string r = program.op("r_" + n, {1, melFrames, hidden}, "relu(x = " + h + ")");
        const std::string o = program.op("o_" + n, {1, melFrames, units}, "matmul(x = " + r + ", y = w2_" + n + ")");
        x = program.op("x_" + n, {1, melFrames, units}, "add(x = " + x + ", y = " + o + ")");
    }
    const std::string rows = program.op("rows", {1, chunk, units},
                                        "slice_by_index(begin = " + ints({0, 7, 0}) +
                                            ", end = " + ints({1, 7 + chunk, units}) + ", x = " + x + ")");
    program.weight("w_head", {units, 4}, 0.05f);
    const std::string logits = program.op("logits", {1, chunk, 4}, "matmul(x = " + rows + ", y = w_head)");
    program.op("probs", {1, chunk, 4}, "sigmoid(x = " + logits + ")");
    const std::pair<std::string, std::vector<std::int64_t>> states[] = {
        {"enc_kv", encKv},         {"enc_scale", encScale}, {"enc_conv_cache", encConv},
        {"cnn_window", cnnWindow}, {"dec_kv", decKv},       {"dec_scale", decScale}};
    std::string inputs = type({1, melFrames, nMels}) + " features, " + type({1, chunk}) + " valid_mask";
    std::string outputs = "probs";
    for (const auto& [name, shape] : states) {
        program.op(name + "_new", shape, "mul(x = " + name + ", y = fp32(0x1p-1))");
        inputs += ", " + type(shape) + " " + name;
        outputs += ", " + name + "_new";
    }
    program.write(folder, "LSEEND", inputs, outputs);
    const auto bundle = folder / "LSEEND.mlmodelc";
    std::ofstream(bundle / "metadata.json", std::ios::trunc) << R"([{"userDefinedMetadata": {"config": ")" << [] {
        std::string escaped;
        for (const char c : std::string(config)) {
            if (c == '"') escaped += '\\';
            if (c == '\n') continue;
            escaped += c;
        }
        return escaped;
    }() << "\"}}]";
    return bundle;
}

// The same graph in libtorch for one chunk, state updates included.
void torchChunk(const Program& program, int blocks, std::vector<at::Tensor>& state) {
    at::Tensor x = at::matmul(at::zeros({1, melFrames, nMels}), program.tensor("w_in"));
    for (int b = 0; b < blocks; ++b) {
        const std::string n = std::to_string(b);
        x = x + at::matmul(at::relu(at::matmul(x, program.tensor("w1_" + n))), program.tensor("w2_" + n));
    }
    const at::Tensor probs = at::sigmoid(at::matmul(x.slice(1, 7, 7 + chunk), program.tensor("w_head")));
    for (at::Tensor& tensor : state) tensor = tensor * 0.5f;
    (void)probs.sum().item<float>();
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

    platform::testing::TemporaryDirectory folder;
    Program program;
    const auto bundle = writeNetwork(program, folder.path(), blocks, hidden);
    korvane::LSEENDDiarizer diarizer(
        std::make_shared<korvane::LSEENDModel>(bundle, platform::coreml::MLComputeUnits::cpuOnly), std::nullopt);

    Random random(5);
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 8000));
    for (float& sample : audio) sample = random.next() * 0.3f;

    double diarizerBest = 1e30;
    std::int64_t chunks = 0;
    for (int r = 0; r < repeats; ++r) {
        diarizer.reset();
        const auto start = Clock::now();
        for (std::size_t at = 0; at < audio.size(); at += pieceSamples)
            diarizer.process(std::span<const float>(audio).subspan(at, std::min(pieceSamples, audio.size() - at)),
                             std::nullopt);
        diarizer.finalizeSession();
        diarizerBest = std::min(diarizerBest, seconds(start));
        chunks = diarizer.framesFedToModel() / chunk;
    }

    c10::InferenceMode inference;
    double torchBest = 1e30;
    for (int r = 0; r < repeats; ++r) {
        std::vector<at::Tensor> state{at::zeros(encKv),     at::zeros(encScale), at::zeros(encConv),
                                      at::zeros(cnnWindow), at::zeros(decKv),    at::zeros(decScale)};
        const auto start = Clock::now();
        for (std::int64_t c = 0; c < chunks; ++c) torchChunk(program, blocks, state);
        torchBest = std::min(torchBest, seconds(start));
    }

    std::printf("LS-EEND streaming diarizer (100 ms geometry), %d feed-forward blocks of %d, %.0f s of audio in "
                "100 ms pieces, %lld chunks, %d frames\n",
                blocks, hidden, audioSeconds, static_cast<long long>(chunks), diarizer.numFramesProcessed());
    std::printf("  streaming        %8.3f s  real-time factor %.4f\n", diarizerBest, diarizerBest / audioSeconds);
    std::printf("  libtorch graph   %8.3f s  real-time factor %.4f\n", torchBest, torchBest / audioSeconds);
    std::printf("  ratio            %8.2fx (goal <= 1.10x)\n", diarizerBest / torchBest);
    return 0;
}
