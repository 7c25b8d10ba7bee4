// Cost of one 15-second window through the recognizer's single-window road
// with trivial scripted bundles: sample copy into the cached array,
// preprocessor and encoder predictions, greedy decoding and the token
// post-processing. "words" decodes three tokens in one pass; "emptySpeech"
// is audible audio that decodes to nothing, so the first pass is followed by
// all five recovery passes, the worst case a window can cost.

#include "Korvane/ASR/AsrManager.h"
#include "Korvane/ASR/testing/ScriptedFrontEnd.h"
#include "Korvane/ASR/testing/ScriptedTdtModels.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/coreml/MLModel.h"
#include "platform/testing/TemporaryDirectory.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using korvane::AsrManager;
using korvane::AsrModels;
using korvane::AsrModelVersion;
using korvane::TdtDecoderState;
using korvane::testing::frontEndFrame;
using korvane::testing::ScriptedJointAnswer;

constexpr std::int64_t blank = 8192;

enum class Pattern : int { words = 0, emptySpeech = 1 };

AsrModels::Model load(const std::filesystem::path& bundle) {
    return std::make_shared<const platform::coreml::MLModel>(bundle);
}

struct Recognizer {
    platform::testing::TemporaryDirectory folder;
    std::unique_ptr<AsrManager> manager;

    explicit Recognizer(Pattern pattern) {
        korvane::testing::ScriptedJoint joint;
        joint.encoderHiddenSize = 1024;
        joint.frames = korvane::testing::frontEndFrameValues;
        joint.answer = [pattern](std::int64_t frame, std::int64_t) {
            const std::int64_t t = frontEndFrame(frame).t;
            if (pattern == Pattern::words && (t == 20 || t == 60 || t == 100)) return ScriptedJointAnswer{1, 0.9f, 1};
            return ScriptedJointAnswer{blank, 1.0f, 1};
        };
        korvane::testing::CountingDecoder decoder;
        decoder.layers = 2;
        AsrModels models(load(korvane::testing::ScriptedEncoder{}.write(folder.path())),
                         load(korvane::testing::ScriptedPreprocessor{}.write(folder.path())),
                         load(decoder.write(folder.path())), load(joint.write(folder.path())), nullptr, {}, {},
                         {{1, "\xE2\x96\x81word"}}, AsrModelVersion::v3);
        manager = std::make_unique<AsrManager>(korvane::ASRConfig{}, std::move(models));
    }
};

void singleWindow(benchmark::State& state) {
    platform::coreml::applyIntraOpThreadSetting();
    const auto pattern = static_cast<Pattern>(state.range(0));
    Recognizer recognizer(pattern);
    std::vector<float> samples(240000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 == 0 ? 0.1f : -0.1f;
    for (auto _ : state) {
        TdtDecoderState decoderState(2);
        benchmark::DoNotOptimize(recognizer.manager->transcribe(samples, decoderState));
    }
    state.SetLabel(pattern == Pattern::words ? "words" : "emptySpeech");
    state.counters["intra_op_threads"] = platform::coreml::intraOpThreadCount();
}

BENCHMARK(singleWindow)
    ->Arg(static_cast<int>(Pattern::words))
    ->Arg(static_cast<int>(Pattern::emptySpeech))
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
