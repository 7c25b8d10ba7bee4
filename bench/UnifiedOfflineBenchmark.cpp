// Speed of the unified offline recognizer on 60 s of audio in its 15 s
// windows with an offline encoder the size of the 0.6B model: the window's
// 1496 mel frames stacked by 8 into 187 frames of a 1024-wide projection,
// then 24 conformer blocks with macaron feed-forward layers of 4096, 8-head
// self-attention over the whole window and a depthwise convolution, with
// random int8 weights (a per-row scale) for every product. The prediction
// network is a two-layer LSTM of 640 with an embedding of the 1025 tokens;
// the joint decision projects both steps to 640, scores the tokens (the
// blank favoured, as in speech) and answers the best one with its
// probability. The same encoder graph runs directly in libtorch over the
// same windows, its int8 weights expanded when used as the interpreter does.
//
// Prints the recognizer's real-time factor (run time / 60 s; mel, encoder,
// decoding and seam merging), that of the encoder alone through the
// interpreter, and that of the libtorch graph.
//
//   korvane_unified_offline_benchmark [--repeats N] [--seconds S]

#include "Korvane/Streaming/UnifiedAsrManager.h"
#include "Korvane/Streaming/UnifiedMelExtractor.h"
#include "UnifiedModels.h"
#include "RunOptions.h"
#include "platform/foundation/FileContents.h"
#include "platform/testing/TemporaryDirectory.h"

#include <ATen/ATen.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using bench::Program;
using Clock = std::chrono::steady_clock;
using bench::seconds;

using namespace bench::unified;

constexpr std::int64_t windowSamples = 240000;
constexpr std::int64_t melFrames = windowSamples / 160 + 1;
constexpr std::int64_t frames = 187;


} // namespace

int main(int argc, char** argv) {
    int repeats = 1;
    double audioSeconds = 60.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--repeats") repeats = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--seconds") audioSeconds = std::max(1.0, std::atof(argv[i + 1]));
    }

    platform::testing::TemporaryDirectory folder;
    const Program encoder = writeEncoder(folder.path(), "parakeet_unified_encoder_int8", melFrames, frames);
    writeDecoder(folder.path());
    writeJoint(folder.path());
    writeVocabulary(folder.path());

    bench::Random random(11);
    std::vector<float> audio(static_cast<std::size_t>(audioSeconds * 16000));
    for (float& sample : audio) sample = random.next() * 0.3f;

    const korvane::UnifiedConfig config(70, 7, 1, 16000, 1280, mels, decoderLayers, hidden, std::nullopt, 10, true,
                                        korvane::UnifiedModelFamily::parakeetEnglish());
    korvane::UnifiedAsrManager manager(std::nullopt, config, korvane::UnifiedEncoderPrecision::int8);
    manager.loadModels(folder.path());
    double recognizerBest = 1e30;
    std::size_t tokens = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        const auto result = manager.transcribeWithTimings(audio);
        recognizerBest = std::min(recognizerBest, seconds(start));
        tokens = result.tokenTimings.size();
    }

    // The encoder inputs of every window, as the recognizer makes them.
    EncoderInputs inputs;
    {
        const auto extractor = korvane::UnifiedMelExtractor::make(mels, windowSamples);
        const auto total = static_cast<std::int64_t>(audio.size());
        for (const std::int64_t start : manager.layout().chunkStarts(total)) {
            const std::int64_t end = std::min(total, start + manager.layout().windowSamples());
            std::vector<float> window(static_cast<std::size_t>(windowSamples), 0.0f);
            std::copy(audio.begin() + start, audio.begin() + end, window.begin());
            const auto features = extractor.features(window, end - start);
            inputs.emplace_back(at::from_blob(features.mel->dataPointer(), {1, mels, melFrames}, at::kFloat).clone(),
                                static_cast<std::int32_t>(features.length->value(0)));
        }
    }

    const double interpreterBest =
        interpreterEncoderSeconds(folder.path() / "parakeet_unified_encoder_int8.mlmodelc", inputs, melFrames, repeats);
    const double torchBest = torchEncoderSeconds(encoder, inputs, frames, repeats);

    std::printf("Unified offline 15 s windows: %.0f s of audio, %zu windows of %lld encoder frames, %.1fM encoder "
                "parameters (int8), %zu tokens\n",
                audioSeconds, inputs.size(), static_cast<long long>(frames),
                static_cast<double>(encoder.parameters()) / 1e6, tokens);
    std::printf("  recognizer            %8.3f s  real-time factor %.4f\n", recognizerBest,
                recognizerBest / audioSeconds);
    std::printf("  encoder, interpreter  %8.3f s  real-time factor %.4f\n", interpreterBest,
                interpreterBest / audioSeconds);
    std::printf("  encoder, libtorch     %8.3f s  real-time factor %.4f\n", torchBest, torchBest / audioSeconds);
    return 0;
}
