// The diarizers against model outputs that a damaged or mismatched model
// folder can hold: missing outputs, outputs of the wrong element type, NaN
// probabilities, and evaluation times beyond any grid. Each either fails
// with the family's error naming the stage, or goes on as its rules say.

#include "Korvane/Diarizer/Evaluation/DiarizationDER.h"
#include "Korvane/Diarizer/LSEEND/LSEENDDiarizer.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3Diarizer.h"
#include "Korvane/Diarizer/Sortformer/SortformerDiarizer.h"
#include "Korvane/Diarizer/Sortformer/SortformerModels.h"
#include "Korvane/tests/FailureDescription.h"
#include "Korvane/tests/LSEENDTestNetwork.h"
#include "Korvane/tests/Nemotron3TestNetworks.h"
#include "Korvane/tests/SortformerTestNetworks.h"
#include "platform/coreml/MLModel.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stop_token>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace korvane::testing;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

std::vector<float> tone(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    return samples;
}

// Every occurrence of `from` in the program text renamed to `to`: an output
// the code looks for under another name, as a mismatched export gives.
std::string renamed(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string framesText(const std::vector<float>& probabilities, int frames) {
    const bool finite =
        std::all_of(probabilities.begin(), probabilities.end(), [](float p) { return std::isfinite(p); });
    return std::to_string(frames) + " frames" + (finite ? "" : " with non-finite values");
}

class DiarizerHostileOutputsTest : public ::testing::Test {
protected:
    fs::path folder() { return tmp.path() / std::to_string(folders++); }

    // A whole second through the small monolithic Nemotron-3 network, its
    // program text changed by `edit`.
    std::string nemotron3(const std::function<std::string(std::string)>& edit, std::stop_token stopToken = {}) {
        const Nemotron3Config config = smallConfig(false);
        const fs::path path = folder();
        writeModelFolder(config, path);
        std::string name = config.modelFileName;
        name = name.substr(0, name.size() - std::string(".mlmodelc").size());
        fs::remove_all(path / config.modelFileName);
        platform::coreml::testing::TestBundleWriter(edit(monolithicProgram(config))).write(path, name);
        return resultOrFailure([&] {
            Nemotron3Diarizer diarizer(config,
                                       Nemotron3Models::load(config, path, platform::coreml::MLComputeUnits::cpuOnly));
            const auto [probabilities, frames] = diarizer.processComplete(tone(16000), std::nullopt, stopToken);
            return framesText(probabilities, frames);
        });
    }

    // Two seconds through the streaming Sortformer stand-in, its program
    // text changed by `edit`, the output `retyped` described as 32-bit floats.
    std::string sortformer(const std::function<std::string(std::string)>& edit, const std::string& retyped = "") {
        const SortformerConfig& config = SortformerConfig::defaultPreset();
        platform::coreml::testing::TestBundleWriter writer(edit(sortformerStreamingProgram(config)));
        if (!retyped.empty()) writer.setFeatureDataType(retyped, platform::coreml::MLMultiArrayDataType::float32);
        const fs::path path = writer.write(folder(), "Stream");
        return resultOrFailure([&] {
            SortformerDiarizer diarizer;
            diarizer.initialize(SortformerModels(config, std::make_shared<const platform::coreml::MLModel>(path), 0));
            const auto timeline = diarizer.processComplete(tone(32000), std::nullopt, std::nullopt, true, {});
            return framesText(timeline->finalizedPredictions(), timeline->numFinalizedFrames());
        });
    }

    // Audio through the LS-EEND stand-in, whose probabilities are mel values.
    static std::string lseend(const std::vector<float>& audio) {
        LSEENDTestNetwork network;
        return resultOrFailure([&] {
            LSEENDDiarizer diarizer(network.model, std::nullopt);
            const auto timeline = diarizer.processComplete(audio, std::nullopt, std::nullopt, true, {});
            return framesText(timeline->finalizedPredictions(), timeline->numFinalizedFrames()) + ", " +
                   (timeline->hasSegments() ? "segments" : "no segments");
        });
    }

    platform::testing::TemporaryDirectory tmp;
    int folders = 0;
};

TEST_F(DiarizerHostileOutputsTest, EachDamagedOutputFailsItsStageOrGoesOnByTheRules) {
    const auto same = [](std::string text) { return text; };
    std::stop_source stopped;
    stopped.request_stop();
    std::vector<float> silentWithNaN(8000, 0.0f);
    for (std::size_t i = 0; i < silentWithNaN.size(); i += 7) silentWithNaN[i] = nan;
    struct Case {
        const char* name;
        std::function<std::string()> run;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Nemotron-3: well-formed", [&] { return nemotron3(same); }, "101 frames"},
        // Once the buffers are refused, a missing output must not be read
        // from a buffer no prediction wrote.
        {"Nemotron-3: no speaker_preds",
         [&] {
             return nemotron3([](std::string text) {
                 for (const auto& [from, to] : {std::pair{"speaker_preds =", "speaker_probs ="},
                                                {"x = speaker_preds)", "x = speaker_probs)"},
                                                {"(speaker_preds,", "(speaker_probs,"}})
                     text = renamed(text, from, to);
                 return text;
             });
         },
         "error: Nemotron 3 diarization inference failed: Missing speaker_preds output"},
        {"Nemotron-3: no speaker_preds_10ms",
         [&] {
             return nemotron3(
                 [](std::string text) { return renamed(text, "speaker_preds_10ms", "speaker_probs_10ms"); });
         },
         "error: Nemotron 3 diarization inference failed: Missing speaker_preds_10ms output"},
        {"Nemotron-3: no chunk_pre_encode_embs",
         [&] {
             return nemotron3([](std::string text) { return renamed(text, "chunk_pre_encode_embs", "embeddings"); });
         },
         "error: Nemotron 3 diarization inference failed: Missing chunk_pre_encode_embs output"},
        {"Nemotron-3: stopped before the first chunk", [&] { return nemotron3(same, stopped.get_token()); },
         "error: The operation was cancelled."},
        // Sortformer takes its outputs under either name, of a float or
        // 32-bit integer type as each needs.
        {"Sortformer: well-formed", [&] { return sortformer(same); }, "26 frames"},
        {"Sortformer: no speaker predictions",
         [&] { return sortformer([](std::string text) { return renamed(text, "speaker_preds", "speaker_probs"); }); },
         "error: Inference failed: Missing speaker_preds or speaker_preds_out"},
        {"Sortformer: lengths as floats", [&] { return sortformer(same, "chunk_pre_encoder_lengths_out"); },
         "error: Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
        // LS-EEND: a NaN probability is below every threshold.
        {"LS-EEND: NaN probabilities", [&] { return lseend(silentWithNaN); },
         "47 frames with non-finite values, no segments"},
        // Evaluation over segment times a damaged diarizer could give.
        {"DER: an end of infinity",
         [&] {
             return resultOrFailure([] {
                 DiarizationDER::compute({{"A", 0, 1}}, {{"S", 0, std::numeric_limits<double>::infinity()}}, 0.01, 0);
                 return std::string("computed");
             });
         },
         "error: DER segment times must be finite"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

} // namespace
} // namespace korvane
