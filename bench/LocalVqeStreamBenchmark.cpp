// Speed of the speech enhancement stream on 60 s of audio at 16 ms (256
// samples) per call, with an enhancer of realistic size (about 4.8 M
// weights): microphone, reference and a 512-value recurrent state through
// feed-forward layers of 2048 and 1024 into a new state and a 256-value gain
// applied to the microphone delayed by one hop (the delayed hop is the
// second state). The bundle is written with the test-bundle writer with
// random weights; the same graph runs directly in libtorch in this process,
// call after call with its states carried, for comparison.
//
// Prints the stream's real-time factor (run time / 60 s), that of the
// libtorch graph and their ratio (the stream aims at no more than 1.1x).
//
//   korvane_local_vqe_stream_benchmark [--repeats N]
//
// Start it as model-running processes start (GOMP_SPINCOUNT=30000, and
// VELMORA_INTRA_OP_THREADS=1 on a busy machine): with spinning pools the
// many small calls mostly measure thread contention.

#include "BenchmarkProgram.h"
#include "RunOptions.h"
#include "Korvane/Enhancement/LocalVqeStream.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>
#include <c10/core/InferenceMode.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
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
constexpr std::int64_t hop = 256;
constexpr std::int64_t hidden = 512;


std::string linear(Program& p, const std::string& x, const std::string& name, std::int64_t in, std::int64_t out) {
    const std::string w = p.weight(name + "_w", {out, in}, 1.0f / std::sqrt(static_cast<float>(in)));
    const std::string b = p.weight(name + "_b", {out}, 0.02f);
    return p.op(name, {1, out}, "linear(bias = " + b + ", weight = " + w + ", x = " + x + ")");
}

void writeEnhancer(Program& p, const std::filesystem::path& folder) {
    p.op("features", {1, 2 * hop + hidden}, "concat(axis = int32(1), values = (mic, ref, in_hidden))");
    const std::string a = p.op("a", {1, 2048}, "relu(x = " + linear(p, "features", "l1", 2 * hop + hidden, 2048) + ")");
    const std::string b = p.op("b", {1, 1024}, "relu(x = " + linear(p, a, "l2", 2048, 1024) + ")");
    p.op("out_hidden", {1, hidden}, "tanh(x = " + linear(p, b, "l3", 1024, hidden) + ")");
    const std::string gain = p.op("gain", {1, hop}, "sigmoid(x = " + linear(p, "out_hidden", "l4", hidden, hop) + ")");
    p.op("joined", {1, 2 * hop}, "concat(axis = int32(1), values = (in_tail, mic))");
    p.op("late", {1, hop}, "slice_by_index(begin = " + ints({0, 0}) + ", end = " + ints({1, hop}) + ", x = joined)");
    p.op("out_tail", {1, hop},
         "slice_by_index(begin = " + ints({0, hop}) + ", end = " + ints({1, 2 * hop}) + ", x = joined)");
    p.op("enhanced", {1, hop}, "mul(x = late, y = " + gain + ")");
    p.write(folder, "Enhancer",
            type({1, hop}) + " mic, " + type({1, hop}) + " ref, " + type({1, hidden}) + " in_hidden, " +
                type({1, hop}) + " in_tail",
            "enhanced, out_hidden, out_tail");
}

} // namespace

int main(int argc, char** argv) {
    int repeats = 3;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--repeats") repeats = std::atoi(argv[i + 1]);

    platform::testing::TemporaryDirectory folder;
    Program p;
    writeEnhancer(p, folder.path());
    const auto model = std::make_shared<const platform::coreml::MLModel>(folder.path() / "Enhancer.mlmodelc");

    Random random(5);
    const auto total = static_cast<std::size_t>(audioSeconds * 16000);
    std::vector<float> mic(total);
    std::vector<float> ref(total);
    for (std::size_t i = 0; i < total; ++i) {
        mic[i] = random.next() * 0.3f;
        ref[i] = random.next() * 0.3f;
    }

    double streamBest = 1e30;
    std::size_t produced = 0;
    for (int r = 0; r < repeats; ++r) {
        korvane::LocalVqeStream stream(model, static_cast<int>(hop));
        const auto start = Clock::now();
        produced = 0;
        for (std::size_t at = 0; at < total; at += hop)
            produced += stream.enhance(std::span(mic.data() + at, hop), std::span(ref.data() + at, hop)).size();
        produced += stream.flush().size();
        streamBest = std::min(streamBest, seconds(start));
    }

    c10::InferenceMode inference;
    const auto lin = [&](const at::Tensor& x, const std::string& name) {
        return at::linear(x, p.tensor(name + "_w"), p.tensor(name + "_b"));
    };
    double torchBest = 1e30;
    for (int r = 0; r < repeats; ++r) {
        at::Tensor state = at::zeros({1, hidden});
        at::Tensor tail = at::zeros({1, hop});
        const auto start = Clock::now();
        // The stream's calls: every hop of the minute plus the flush's two.
        for (std::size_t at = 0; at < total + 2 * hop; at += hop) {
            at::Tensor m = at::zeros({1, hop});
            at::Tensor f = at::zeros({1, hop});
            if (at < total) {
                std::memcpy(m.data_ptr<float>(), mic.data() + at, hop * sizeof(float));
                std::memcpy(f.data_ptr<float>(), ref.data() + at, hop * sizeof(float));
            }
            const at::Tensor features = at::cat({m, f, state}, 1);
            const at::Tensor b = at::relu(lin(at::relu(lin(features, "l1")), "l2"));
            state = at::tanh(lin(b, "l3"));
            const at::Tensor enhanced = tail * at::sigmoid(lin(state, "l4"));
            tail = m;
            (void)enhanced.data_ptr<float>();
        }
        torchBest = std::min(torchBest, seconds(start));
    }

    std::printf("Speech enhancement stream, 16 ms per call, %.0f s of audio, %zu samples out\n", audioSeconds,
                produced);
    std::printf("  stream           %8.3f s  real-time factor %.4f\n", streamBest, streamBest / audioSeconds);
    std::printf("  libtorch graph   %8.3f s  real-time factor %.4f\n", torchBest, torchBest / audioSeconds);
    std::printf("  stream / libtorch %.2fx (goal <= 1.1x)\n", streamBest / torchBest);
    return 0;
}
