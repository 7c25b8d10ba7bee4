// The voice activity detectors against model outputs that a damaged or
// mismatched model folder can hold: NaN, infinities, frames of the wrong
// width or element type, missing outputs. Each either fails with the
// family's error naming the stage, or decides as the frame rules say (a NaN
// is no speech).

#include "Korvane/ASR/ASRError.h"
#include "Korvane/VAD/FsmnVadManager.h"
#include "Korvane/VAD/FsmnVadModels.h"
#include "Korvane/VAD/VadError.h"
#include "Korvane/VAD/VadManager.h"
#include "Korvane/tests/FailureDescription.h"
#include "VadModelStandIns.h"
#include "platform/coreml/MLModel.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLMultiArrayDataType;
using testing::resultOrFailure;
using testing::SileroStandIn;
using testing::writeFsmnPreprocessor;
using testing::writeFsmnScorer;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// 300 frames of silence probability 0.9 with `speechFrames` frames of
// `probability` after the first 100, through the FSMN stand-ins (sample 160·f
// carries frame f's probability, scaled back by the detector's 32768).
std::vector<float> fsmnAudio(float probability, int speechFrames = 100) {
    std::vector<float> samples(static_cast<std::size_t>(300 + speechFrames) * 160, 0.0f);
    for (int f = 0; f < 300 + speechFrames; ++f) {
        const bool speech = f >= 100 && f < 100 + speechFrames;
        samples[static_cast<std::size_t>(f) * 160] = (speech ? probability : 0.9f) / 32768.0f;
    }
    return samples;
}

std::string segmentsText(const std::vector<FsmnVadSegment>& segments) {
    std::string text;
    for (const auto& segment : segments)
        text += (text.empty() ? "" : " ") + std::to_string(segment.startMs) + "-" + std::to_string(segment.endMs);
    return text;
}

std::string recurrentText(const std::vector<VadResult>& results) {
    std::string text;
    for (const auto& result : results) text += result.isVoiceActive ? "S" : ".";
    return text;
}

TEST(VadHostileOutputsTest, EachDamagedOutputFailsItsStageOrDecidesByTheFrameRules) {
    platform::testing::TemporaryDirectory tmp;
    int folders = 0;
    // An FSMN model folder as `write` lays it out, run over the audio.
    auto fsmn = [&](const std::function<void(const fs::path&)>& write, const std::vector<float>& audio) {
        const fs::path folder = tmp.path() / ("fsmn-" + std::to_string(folders++));
        write(folder);
        return resultOrFailure([&] { return segmentsText(FsmnVadManager(FsmnVadModels::load(folder)).detect(audio)); });
    };
    auto plain = [](const fs::path& folder) {
        writeFsmnPreprocessor(folder);
        writeFsmnScorer(folder);
    };
    auto preprocessor = [](std::int64_t width, std::optional<MLMultiArrayDataType> type = {}) {
        return [=](const fs::path& folder) {
            writeFsmnPreprocessor(folder, "features", width, type);
            writeFsmnScorer(folder);
        };
    };
    // The recurrent detector over chunks whose first sample is the
    // probability its stand-in reports.
    auto recurrent = [&](const SileroStandIn& model, const std::vector<float>& probabilities) {
        std::vector<float> samples(probabilities.size() * 4096, 0.0f);
        for (std::size_t k = 0; k < probabilities.size(); ++k) samples[k * 4096] = probabilities[k];
        const fs::path folder = tmp.path() / ("silero-" + std::to_string(folders++));
        return resultOrFailure([&] {
            VadManager manager(VadConfig{}, std::make_shared<const platform::coreml::MLModel>(model.write(folder)));
            return recurrentText(manager.process(samples));
        });
    };
    const std::string shape = "error: ASR processing failed: FSMN-VAD preprocessor `features` has an unexpected shape ";

    struct Case {
        const char* name;
        std::function<std::string()> run;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"FSMN: well-formed speech", [&] { return fsmn(plain, fsmnAudio(0.05f)); }, "790-2130"},
        // Frames of another width would be copied across the scorer's rows.
        {"FSMN: features 399 wide", [&] { return fsmn(preprocessor(399), fsmnAudio(0.05f)); },
         shape + "[1, 400, 399], expected [1, frames, 400]"},
        {"FSMN: features 401 wide", [&] { return fsmn(preprocessor(401), fsmnAudio(0.05f)); },
         shape + "[1, 400, 401], expected [1, frames, 400]"},
        {"FSMN: features in half precision",
         [&] { return fsmn(preprocessor(400, MLMultiArrayDataType::float16), fsmnAudio(0.05f)); }, "790-2130"},
        // A NaN or +inf silence probability is no speech frame; -inf is.
        {"FSMN: NaN silence", [&] { return fsmn(plain, fsmnAudio(nan)); }, ""},
        {"FSMN: +inf silence", [&] { return fsmn(plain, fsmnAudio(infinity)); }, ""},
        {"FSMN: -inf silence", [&] { return fsmn(plain, fsmnAudio(-infinity)); }, "790-2130"},
        {"FSMN: no features",
         [&] {
             return fsmn(
                 [](const fs::path& folder) {
                     writeFsmnPreprocessor(folder, "frames");
                     writeFsmnScorer(folder);
                 },
                 fsmnAudio(0.05f));
         },
         "error: ASR processing failed: FSMN-VAD preprocessor produced no `features`"},
        {"FSMN: no scores",
         [&] {
             return fsmn(
                 [](const fs::path& folder) {
                     writeFsmnPreprocessor(folder);
                     writeFsmnScorer(folder, "logits");
                 },
                 fsmnAudio(0.05f));
         },
         "error: ASR processing failed: FSMN-VAD scorer produced no `scores`"},
        // The recurrent detector: a NaN probability is below every threshold.
        {"recurrent: well-formed",
         [&] {
             return recurrent({}, {0.9f, 0.1f, 0.9f});
         },
         "S.S"},
        {"recurrent: NaN and infinite probabilities",
         [&] {
             return recurrent({}, {nan, infinity, -infinity, 0.9f});
         },
         ".S.S"},
        // The step's own failure, caught once more by the step.
        {"recurrent: no probability", [&] { return recurrent({.probabilityName = ""}, {0.9f}); },
         "error: Model processing failed: Model processing failed: No VAD output"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

} // namespace
} // namespace korvane
