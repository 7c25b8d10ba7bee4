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

#include "CtcEncoderGraphs.h"
#include "RunOptions.h"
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

using bench::Program;
using bench::Random;
using bench::vocabulary;
using bench::windowSamples;
using korvane::CtcKeywordSpotter;
using korvane::CtcModels;
using Clock = std::chrono::steady_clock;
using bench::seconds;

constexpr double audioSeconds = 60.0;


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
    bench::writeMel(mel, folder.path());
    bench::writeEncoder(encoder, folder.path(), blocks);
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
            bench::torchWindow(mel, encoder, window, blocks);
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
