// The streaming recognizers against model outputs that a damaged or
// mismatched model folder can hold: NaN, infinities, ids beyond 32 bits,
// empty or missing outputs. Each either fails with the family's error naming
// the stage, or decodes as the selection rules say (a NaN never wins).

#include "Korvane/ASR/testing/ScriptedTdtModels.h"
#include "Korvane/Streaming/UnifiedConfig.h"
#include "Korvane/Streaming/UnifiedRnntDecoder.h"
#include "MultilingualManagerTesting.h"
#include "StreamingTestModels.h"
#include "platform/coreml/MLModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace korvane::testing::multilingual {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr float nanLogit = std::numeric_limits<float>::quiet_NaN();

// What a case ends with: the text decoded, or the error's message.
struct Outcome {
    std::string text;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << (outcome.error.empty() ? "text \"" + outcome.text + "\"" : "error \"" + outcome.error + "\"");
}

Outcome text(std::string decoded) {
    return {std::move(decoded), {}};
}

Outcome error(std::string message) {
    return {{}, "ASR processing failed: " + std::move(message)};
}

class StreamingHostileOutputsTest : public MultilingualManagerTest {
protected:
    // One chunk through a multilingual variant of the script, then the end
    // of the stream.
    Outcome multilingual(TokenScript script, std::function<void(MultilingualModelFolder&)> adjust = {}) {
        try {
            auto manager = loaded(std::move(script), std::move(adjust));
            manager->process(tone(chunk));
            return text(manager->finish());
        } catch (const std::exception& failure) {
            return {{}, failure.what()};
        }
    }

    // Twelve frames through the unified RNNT decoder, its joint answering
    // token 10 + frame once per frame unless `joint` says otherwise.
    Outcome unified(ScriptedJoint joint) {
        try {
            joint.frames = 12;
            joint.steps = 60;
            joint.answer = [](std::int64_t frame, std::int64_t step) {
                return ScriptedJointAnswer{step <= frame + 1 ? 10 + frame : nemotron::blank, 0.5f};
            };
            const std::string name = "Joint" + std::to_string(folders++);
            auto decoderModel = std::make_shared<const platform::coreml::MLModel>(
                CountingDecoder{2}.write(tmp.path(), name + "Decoder"));
            auto jointModel = std::make_shared<const platform::coreml::MLModel>(joint.write(tmp.path(), name));
            UnifiedRnntDecoder decoder(decoderModel, jointModel,
                                       UnifiedConfig(70, 13, 13, 16000, 1280, 128, 2, 640, std::nullopt, 10, true,
                                                     UnifiedModelFamily::parakeetEnglish()));
            std::string ids;
            for (const auto& emission : decoder.decode(*frameIndexEncoderOutput(4, 12), {0, 3}, 0))
                ids += (ids.empty() ? "" : " ") + std::to_string(emission.token);
            return text(ids);
        } catch (const std::exception& failure) {
            return {{}, failure.what()};
        }
    }
};

// Logits of the multilingual logits step: `values` at frame 0, step 1,
// blank elsewhere.
std::function<void(MultilingualModelFolder&)> logitsStep(std::map<std::int64_t, float> values) {
    return [values](MultilingualModelFolder& f) {
        f.withArgmax = false;
        f.withLogitsStep = true;
        f.logits = [values](std::string_view, std::int64_t frame, std::int64_t step) -> std::optional<NemotronLogits> {
            if (frame != 0 || step != 1) return std::nullopt;
            NemotronLogits logits = row({});
            for (const auto& [id, value] : values) logits.at(static_cast<std::size_t>(id)) = value;
            return logits;
        };
    };
}

TEST_F(StreamingHostileOutputsTest, EachDamagedOutputFailsItsStageOrDecodesByTheRules) {
    const std::string argmaxStep = "Triple-fused decoder_joint_argmax failed: token_id is no 32-bit id";
    const std::string unifiedJoint = "Unified joint decision gave no 32-bit token_id";
    struct Case {
        const char* name;
        std::function<Outcome()> run;
        Outcome expected;
    };
    const std::vector<Case> cases = {
        // The fused argmax step's id goes back into the decoder in 32 bits.
        {"argmax step: token_id NaN",
         [&] {
             return multilingual({{{0, 1}, nan}});
         },
         error(argmaxStep)},
        {"argmax step: token_id +inf",
         [&] {
             return multilingual({{{0, 1}, infinity}});
         },
         error(argmaxStep)},
        {"argmax step: token_id -inf",
         [&] {
             return multilingual({{{0, 1}, -infinity}});
         },
         error(argmaxStep)},
        {"argmax step: token_id beyond 32 bits",
         [&] {
             return multilingual({{{0, 1}, 3e9}});
         },
         error(argmaxStep)},
        {"argmax step: a fraction is dropped",
         [&] {
             return multilingual({{{0, 1}, 5.9}});
         },
         text("hel")},
        // A logits row: NaN never wins, so a row without a real score is
        // blank; an infinity is a score like any other.
        {"logits step: NaN at id 0 beside the scripted id",
         [&] {
             return multilingual({}, logitsStep({{0, nanLogit}, {6, 1}}));
         },
         text("lo")},
        {"logits step: every logit NaN", [&] { return multilingual({}, logitsStep({})); }, text("")},
        {"logits step: +inf wins",
         [&] {
             return multilingual({}, logitsStep({{7, std::numeric_limits<float>::infinity()}, {6, 1}}));
         },
         text("world")},
        // Language tags are fed back as tokens too.
        {"metadata: a language tag beyond 32 bits",
         [&] { return multilingual({}, [](MultilingualModelFolder& f) {
                   f.langTagTokenIds = {9, 4294967305};
               }); },
         error("Multilingual metadata.json lang_tag_token_ids is outside the 32-bit range")},
        {"missing step output",
         [&] { return multilingual({}, [](MultilingualModelFolder& f) { f.omitArgmaxCellOutput = true; }); },
         error("Triple-fused decoder_joint_argmax failed")},
        // The unified decoder's joint decision.
        {"unified joint: token_id NaN", [&] { return unified({.tokenIdValue = nan}); }, error(unifiedJoint)},
        {"unified joint: token_id +inf", [&] { return unified({.tokenIdValue = infinity}); }, error(unifiedJoint)},
        {"unified joint: token_id beyond 32 bits", [&] { return unified({.tokenIdValue = -3e9}); },
         error(unifiedJoint)},
        {"unified joint: token_id missing", [&] { return unified({.omitTokenId = true}); },
         error("Unified joint decision missing token_id")},
        {"unified joint: well-formed", [&] { return unified({}); }, text("10 11 12")},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

} // namespace
} // namespace korvane::testing::multilingual
