// The offline recognizers against model outputs that a damaged or
// mismatched model folder can hold: NaN and infinite scores, rows without a
// real score, a missing output. (A decoder with an unbounded cache fails at
// load; see the Cohere loading tests.) Each either
// fails with the family's error naming the stage, or decodes as its
// selection rule says (a NaN never wins).

#include "Korvane/ASR/Cohere/CohereAsrError.h"
#include "Korvane/ASR/Cohere/CoherePipeline.h"
#include "Korvane/ASR/Cohere/testing/ScriptedCohereModels.h"
#include "Korvane/ASR/Cohere/tests/CohereMelConfig.h"
#include "Korvane/ASR/Paraformer/ParaformerManager.h"
#include "Korvane/ASR/Paraformer/ParaformerModels.h"
#include "Korvane/ASR/Paraformer/tests/ParaformerModelStandIns.h"
#include "Korvane/ASR/SenseVoice/SenseVoiceConfig.h"
#include "Korvane/ASR/SenseVoice/SenseVoiceManager.h"
#include "Korvane/ASR/SenseVoice/SenseVoiceModels.h"
#include "Korvane/ASR/SenseVoice/tests/SenseVoiceModelStandIns.h"
#include "Korvane/tests/FailureDescription.h"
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
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using testing::resultOrFailure;
using testing::ScriptedCohereDecoder;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

std::string idsText(const std::vector<std::int64_t>& ids) {
    std::string text;
    for (const std::int64_t id : ids) text += (text.empty() ? "" : " ") + std::to_string(id);
    return text;
}

class RecognizerHostileOutputsTest : public ::testing::Test {
protected:
    fs::path folder() { return tmp.path() / std::to_string(folders++); }

    // One Cohere window over a scripted decoder whose positions from 11 on
    // choose token 5, then the end token.
    std::string cohere(ScriptedCohereDecoder scripted) {
        scripted.vocabularySize = 8;
        scripted.script = std::vector<std::int64_t>(11, 0);
        scripted.script.insert(scripted.script.end(), {5, 5, 3});
        const fs::path path = scripted.write(folder());
        return resultOrFailure([&] {
            const platform::coreml::MLModel decoder(path);
            const CoherePipeline pipeline{CohereMelSpectrogram(testing::melConfig())};
            const auto output = pipeline.decodeCacheExternal(
                std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 438, 4}, MLMultiArrayDataType::float32),
                438, CohereAsrConfig::Language::english, 8, 1.0f, 0, decoder, scripted.cacheLength,
                MLMultiArrayDataType::float16, true);
            return idsText(output.tokens);
        });
    }

    // A Paraformer transcription of two tokens whose rows are `rows`, over
    // the pieces "<blank>", "<s>", "</s>", "a", "b".
    std::string paraformer(const std::vector<std::vector<float>>& rows) {
        const fs::path path = folder();
        testing::writeParaformerModels(path, rows, R"(["<blank>", "<s>", "</s>", "a", "b"])");
        return resultOrFailure([&] {
            return ParaformerManager(ParaformerModels::load(path)).transcribe(testing::paraformerAudio({1.0f, 1.0f}));
        });
    }

    // A SenseVoice transcription of speech frames whose CTC rows hold 1 at
    // the id given and `first` at id 0, over blank, four tags and "▁a", "b".
    std::string senseVoice(const std::vector<std::int64_t>& ids, float first) {
        const fs::path path = folder();
        testing::writeSenseVoicePreprocessor(path);
        testing::writeSenseVoiceEncoder(path, std::vector<std::vector<float>>(4, std::vector<float>(7, 0.0f)));
        testing::writeSenseVoiceVocabulary(
            path, R"(["<blank>", "<|en|>", "<|zh|>", "<|NEUTRAL|>", "<|Speech|>", "▁a", "b"])");
        std::vector<float> audio = testing::senseVoiceAudio(ids);
        for (std::size_t f = 0; f < ids.size(); ++f) audio[f * 560] = first / 32768.0f;
        return resultOrFailure([&] {
            return SenseVoiceManager(SenseVoiceModels::load(path), SenseVoiceConfig::defaultLanguage,
                                     SenseVoiceConfig::defaultTextNorm)
                .transcribe(audio);
        });
    }

    platform::testing::TemporaryDirectory tmp;
    int folders = 0;
};

TEST_F(RecognizerHostileOutputsTest, EachDamagedOutputFailsItsStageOrDecodesByTheRules) {
    const std::vector<float> pickA = {0, 0, 0, 1, 0};
    const std::vector<float> pickB = {0, 0, 0, 0, 1};
    struct Case {
        const char* name;
        std::function<std::string()> run;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // Cohere's greedy step: the scripted token beside a NaN, a row
        // without any real score is a broken decoder.
        {"Cohere: well-formed", [&] { return cohere({}); }, "5 5"},
        {"Cohere: NaN score of id 0", [&] { return cohere({.firstScore = nan}); }, "5 5"},
        {"Cohere: +inf score of id 0 wins", [&] { return cohere({.firstScore = infinity}); }, "0 0 0 0 0 0 0 0"},
        {"Cohere: every score NaN", [&] { return cohere({.everyScore = nan}); },
         "error: Decoding failed: Decoder 'logits' hold no usable score"},
        {"Cohere: every score -inf", [&] { return cohere({.everyScore = -infinity}); },
         "error: Decoding failed: Decoder 'logits' hold no usable score"},
        {"Cohere: no logits", [&] { return cohere({.omitLogits = true}); },
         "error: Decoding failed: Decoder output missing 'logits'"},
        // Paraformer's per-token arg-max.
        {"Paraformer: well-formed",
         [&] {
             return paraformer({pickA, pickB});
         },
         "ab"},
        {"Paraformer: NaN score of id 0",
         [&] {
             return paraformer({{nan, 0, 0, 1, 0}, {nan, 0, 0, 0, 1}});
         },
         "ab"},
        {"Paraformer: a row of NaN is blank",
         [&] {
             return paraformer({{nan, nan, nan, nan, nan}, pickB});
         },
         "b"},
        // SenseVoice's CTC arg-max per frame.
        {"SenseVoice: well-formed",
         [&] {
             return senseVoice({5, 6}, 0);
         },
         "ab"},
        {"SenseVoice: NaN score of id 0",
         [&] {
             return senseVoice({5, 6}, nan);
         },
         "ab"},
        {"SenseVoice: +inf score of id 0 is blank",
         [&] {
             return senseVoice({5, 6}, infinity);
         },
         ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

} // namespace
} // namespace korvane
