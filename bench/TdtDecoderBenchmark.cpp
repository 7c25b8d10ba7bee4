// Cost of the greedy decoder's own loop per encoder frame: one 15-second
// window (188 frames, hidden size 1024) decoded with trivial scripted
// decoder and joint bundles. After every decode the same predictions run
// again bare and their time is taken off, so the "loop_us_per_frame"
// counter is what the decoder adds around the models: frame copies, decoder-output
// normalisation, backings, bookkeeping and, with a language, the top-K
// reading and filters.

#include "Korvane/ASR/ReusableJointInputProvider.h"
#include "Korvane/ASR/TdtDecoderV3.h"
#include "Korvane/ASR/testing/ScriptedTdtModels.h"
#include "Korvane/ML/ANEMemoryUtils.h"
#include "platform/coreml/IntraOpThreads.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/testing/TemporaryDirectory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using korvane::TdtDecoderState;
using korvane::TdtDecoderV3;
using korvane::testing::CountingDecoder;
using korvane::testing::frameIndexEncoderOutput;
using korvane::testing::ScriptedJoint;
using korvane::testing::ScriptedJointAnswer;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t frames = 188;
constexpr std::int64_t hiddenSize = 1024;
constexpr std::int64_t blank = 8192;
constexpr int topKCount = 8;

enum class Pattern : int {
    // A blank at every frame: the joint runs, the prediction network does not.
    blanks = 0,
    // A token at every frame: one joint and one network step per frame.
    tokens = 1,
    // Tokens with a requested language: top-K read and the filters applied.
    tokensWithLanguage = 2,
};

struct Bundles {
    platform::testing::TemporaryDirectory folder;
    MLModel decoder;
    MLModel joint;

    explicit Bundles(Pattern pattern) : decoder(CountingDecoder{}.write(folder.path())), joint(writeJoint(pattern)) {}

    std::filesystem::path writeJoint(Pattern pattern) const {
        ScriptedJoint joint;
        joint.encoderHiddenSize = hiddenSize;
        joint.frames = frames;
        if (pattern == Pattern::tokensWithLanguage) {
            joint.topK = ScriptedJoint::TopK::pair;
            joint.topKIdCount = joint.topKLogitCount = topKCount;
        }
        joint.answer = [pattern](std::int64_t frame, std::int64_t) {
            ScriptedJointAnswer answer{pattern == Pattern::blanks ? blank : 100 + frame % 50, 0.9f, 1, {}, {}};
            if (pattern == Pattern::tokensWithLanguage) {
                for (int i = 0; i < topKCount; ++i) {
                    answer.topKIds.push_back(100 + i);
                    answer.topKLogits.push_back(static_cast<float>(topKCount - i));
                }
            }
            return answer;
        };
        return joint.write(folder.path());
    }
};

// The same model predictions a decode makes, without the decoder around
// them: inputs and backings are made the way the decoder makes them.
class BarePredictions {
public:
    BarePredictions(const Bundles& bundles, bool readTopK) : bundles_(bundles), readTopK_(readTopK) {
        jointOptions_.outputBackings.emplace("token_id", aligned({1, 1, 1}, MLMultiArrayDataType::int32));
        jointOptions_.outputBackings.emplace("token_prob", aligned({1, 1, 1}, MLMultiArrayDataType::float32));
        jointOptions_.outputBackings.emplace("duration", aligned({1, 1, 1}, MLMultiArrayDataType::int32));
        decoderOptions_.outputBackings.emplace("h_out", state_.hiddenState);
        decoderOptions_.outputBackings.emplace("c_out", state_.cellState);
    }

    void run(std::int64_t jointCalls, std::int64_t decoderCalls) {
        for (std::int64_t i = 0; i < jointCalls; ++i) {
            auto output = bundles_.joint.prediction(jointInputs_, jointOptions_);
            benchmark::DoNotOptimize(output.get());
            if (readTopK_) benchmark::DoNotOptimize(output->featureValue("top_k_ids"));
        }
        for (std::int64_t i = 0; i < decoderCalls; ++i) {
            auto output = bundles_.decoder.prediction(decoderInputs_, decoderOptions_);
            benchmark::DoNotOptimize(output.get());
        }
    }

private:
    static std::shared_ptr<MLMultiArray> aligned(std::vector<std::int64_t> shape, MLMultiArrayDataType type) {
        return korvane::ANEMemoryUtils::createAlignedArray(shape, type, true);
    }

    const Bundles& bundles_;
    bool readTopK_;
    korvane::ReusableJointInputProvider jointInputs_{aligned({1, hiddenSize, 1}, MLMultiArrayDataType::float32),
                                                     aligned({1, 640, 1}, MLMultiArrayDataType::float32)};
    platform::coreml::MLPredictionOptions jointOptions_;
    TdtDecoderState state_{1};
    platform::coreml::MLDictionaryFeatureProvider decoderInputs_{std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"targets", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, MLMultiArrayDataType::int32)},
        {"target_length", std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::int32)},
        {"h_in", state_.hiddenState},
        {"c_in", state_.cellState}}};
    platform::coreml::MLPredictionOptions decoderOptions_;
};

void decodeWindow(benchmark::State& state) {
    const auto pattern = static_cast<Pattern>(state.range(0));
    const Bundles bundles(pattern);
    const bool withLanguage = pattern == Pattern::tokensWithLanguage;
    BarePredictions bare(bundles, withLanguage);

    korvane::ASRConfig config;
    config.encoderHiddenSize = hiddenSize;
    // Every frame may emit; the per-window token limit is not what is measured.
    config.tdtConfig.maxTokensPerChunk = frames * 2;
    const TdtDecoderV3 decoder(config);
    const auto encoderOutput = frameIndexEncoderOutput(hiddenSize, frames);
    korvane::TokenVocabulary vocabulary;
    for (int id = 100; id < 150; ++id) vocabulary.emplace(id, "\xE2\x96\x81word" + std::to_string(id));
    TdtDecoderState decoderState(1);

    const std::int64_t jointCalls = frames;
    // Priming (or the first step on the carried token) and one step per
    // emitted token; the last frame's token runs past the window and is not
    // fed.
    const std::int64_t decoderCalls = pattern == Pattern::blanks ? 1 : frames;
    double decodeSeconds = 0;
    double modelSeconds = 0;
    std::int64_t tokens = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto hypothesis =
            decoder.decodeWithTimings(encoderOutput, frames, frames, bundles.decoder, bundles.joint, decoderState, 0,
                                      false, 0, withLanguage ? std::optional(korvane::Language::english) : std::nullopt,
                                      withLanguage ? &vocabulary : nullptr, std::nullopt, std::nullopt, 0);
        const auto decoded = Clock::now();
        // Replayed right after, under the same load, so the difference is
        // the decoder's own work.
        bare.run(jointCalls, decoderCalls);
        const double window = std::chrono::duration<double>(decoded - start).count();
        decodeSeconds += window;
        modelSeconds += std::chrono::duration<double>(Clock::now() - decoded).count();
        state.SetIterationTime(window);
        tokens = static_cast<std::int64_t>(hypothesis.ySequence.size());
        benchmark::DoNotOptimize(hypothesis.score);
    }
    const double windows = static_cast<double>(state.iterations());
    state.counters["us_per_frame"] = decodeSeconds / windows / frames * 1e6;
    state.counters["models_us_per_frame"] = modelSeconds / windows / frames * 1e6;
    state.counters["loop_us_per_frame"] = (decodeSeconds - modelSeconds) / windows / frames * 1e6;
    state.counters["tokens"] = static_cast<double>(tokens);
}

BENCHMARK(decodeWindow)
    ->ArgName("pattern")
    ->Arg(static_cast<int>(Pattern::blanks))
    ->Arg(static_cast<int>(Pattern::tokens))
    ->Arg(static_cast<int>(Pattern::tokensWithLanguage))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // One kernel thread, so the figures do not depend on the machine's cores.
    platform::coreml::setIntraOpThreadCount(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
