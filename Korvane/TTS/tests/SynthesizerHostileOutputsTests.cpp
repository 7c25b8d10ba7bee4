// What the synthesizers do with the outputs a damaged or mismatched model
// folder can give: values that are not numbers, infinities, empty or
// misshapen tensors, another element type. One stage of a working set of
// tiny bundles answers such constants at a time; each must end the
// synthesis with the family's own error naming the stage (and nothing the
// sanitizers object to), never with garbage audio or a read past an output.

#include "Korvane/Shared/DecimalText.h"
#include "Korvane/TTS/Morrant/MorrantConstants.h"
#include "Korvane/TTS/Morrant/MorrantError.h"
#include "Korvane/TTS/Morrant/MorrantModelStore.h"
#include "Korvane/TTS/Morrant/MorrantSynthesizer.h"
#include "Korvane/TTS/Morrant/testing/MorrantTestModels.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Error.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2ModelStore.h"
#include "Korvane/TTS/StyleTTS2/StyleTTS2Synthesizer.h"
#include "Korvane/TTS/StyleTTS2/testing/StyleTTS2TestModels.h"
#include "Korvane/tests/HubRepositoryFixtures.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/testing/TestBundleWriter.h"
#include "platform/testing/LoopbackHub.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using Canned = platform::coreml::testing::TestBundleWriter::CannedOutput;
using Type = platform::coreml::testing::WeightDataType;

const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Any dimension of 0 makes the product 0, which is how the empty tensors below get no values.
std::int64_t count(const std::vector<std::int64_t>& shape) {
    std::int64_t product = 1;
    for (auto size : shape) product *= size;
    return product;
}

// Repeats one value over the whole shape. The count must be taken before the return statement,
// which moves the shape away. The values are held as double whatever the element type, and type
// names the one the model declares.
Canned filled(std::string name, std::vector<std::int64_t> shape, double value, Type type = Type::fp32) {
    const auto values = static_cast<std::size_t>(count(shape));
    return {std::move(name), type, std::move(shape), std::vector<double>(values, value)};
}

// A synthesis whose one stage is canned, and the error it must end with.
struct Case {
    // The first three members only label a failed comparison; the run itself is fixed by the
    // closure.
    const char* family;
    const char* stage;
    const char* what;
    // Builds the bundles below the given folder, runs one synthesis and returns the message of the
    // error it ended with.
    std::function<std::string(const fs::path&)> synthesize;
    std::string expected;
};

// Three tokens at the default length of 57, a reference of three frames;
// every token lasts one frame.
std::function<std::string(const fs::path&)> styleTTS2(std::string stem, std::vector<Canned> outputs) {
    // The closure owns its stem and outputs because it runs long after this function has returned.
    // The outputs are copied into the stages, so it could be run more than once.
    return [stem = std::move(stem), outputs = std::move(outputs)](const fs::path& root) {
        testing::StyleTTS2TestStages stages;
        // Only the stage named by the stem gets the constants. The others keep their working
        // bundles, so the run reaches the stage under test.
        stages.cannedStage = {{stem, outputs}};
        testing::writeStyleTTS2Stages(root / "styletts2", stages);
        auto store = std::make_shared<StyleTTS2ModelStore>(root, MLComputeUnits::all);
        // Loading stays outside the try block: an error raised while loading escapes and fails the
        // test instead of being compared as if the synthesis had raised it.
        store->loadIfNeeded();
        try {
            // The reference holds 80 values for each of its 3 frames, 240 in all. The seed and the
            // other settings are fixed, so each run is repeatable.
            StyleTTS2Synthesizer(store).synthesize({1, 2, 3}, std::vector<float>(80 * 3, 1.0f), 3, 0.3f, 0.7f, 1);
        } catch (const StyleTTS2Error& error) {
            return std::string(error.what());
        }
        // Reached when the synthesis ends normally. The text matches no expected message, so a run
        // without an error shows up as a plain mismatch.
        return std::string("no StyleTTS2Error");
    };
}

std::string styleError(const StyleTTS2Error& error) {
    return error.what();
}

constexpr auto micro = MorrantVariant::micro;
// Must agree with the channel count written into the input declarations of the synthesizer bundle
// below.
constexpr std::int64_t microChannels = 192;
// A canned bundle ignores its inputs' values, but the names and shapes declared here still have to
// fit what the synthesizer feeds to this stage.
const std::string encoderInputs = "tensor<int32, [1, 512]> tokens, tensor<fp32, [1, 1, 512]> x_mask";
// The ids 0, 50, 0 last 1 + 51 + 1 frames: the 256-frame bucket.
const std::string bucketInputs = "tensor<fp32, [1, 192, 256]> z_p, tensor<fp32, [1, 1, 256]> y_mask";

// The encoder's three outputs, sane unless replaced.
std::vector<Canned> encoderOutputs(std::vector<Canned> replaced) {
    // All values here are finite and of the expected shape, so a case differs from a usable
    // encoder only in the output it replaces.
    std::vector<Canned> outputs = {filled("logs_p", {1, microChannels, 512}, 0.0),
                                   filled("logw", {1, 1, 512}, std::log(2.0)),
                                   filled("m_p", {1, microChannels, 512}, 0.01)};
    // Replacement goes by name and keeps the list's order. A name that matches none of the three
    // outputs changes nothing, so a case must spell it exactly.
    for (auto& replacement : replaced)
        for (auto& output : outputs)
            if (output.name == replacement.name) output = replacement;
    return outputs;
}

// The counterpart of styleTTS2() for the other family. It needs the input declaration as well,
// since the canned bundle is written here directly.
std::function<std::string(const fs::path&)> morrant(std::string stem, std::string inputs, std::vector<Canned> outputs) {
    return [stem = std::move(stem), inputs = std::move(inputs), outputs = std::move(outputs)](const fs::path& root) {
        const fs::path repo = root / "morrant-v2-coreml" / std::string(MorrantVariants::subdirectory(micro));
        // Writes the full set of working bundles first; the next two statements then swap a single
        // one.
        testing::writeMorrantRepository(repo, micro);
        // The working bundle is removed as a whole, so none of its files can remain beside those
        // of the canned one.
        fs::remove_all(repo / (stem + ".mlmodelc"));
        platform::coreml::testing::TestBundleWriter::canned(inputs, outputs).write(repo, stem);
        auto store = std::make_shared<MorrantModelStore>(micro, root, MLComputeUnits::cpuOnly);
        // Outside the try block here too, so a load error cannot pass for a synthesis error.
        store->loadIfNeeded();
        try {
            // The ids are chosen for their length: 53 frames select the 256-frame bundle, the one
            // the synthesizer cases replace. Other ids could select another bucket and never run
            // the canned stage.
            MorrantSynthesizer(store, micro).synthesize({0, 50, 0}, 0.667f, 1.0f, 7);
        } catch (const MorrantError& error) {
            // Just this family's error is caught. An exception of another type leaves the closure
            // and fails the test.
            return std::string(error.what());
        }
        return std::string("no MorrantError");
    };
}

// Expected texts are built through the same factory the error comes from, so the cases spell out
// only the detail and not the wording around it.
std::string morrantFailure(const std::string& text) {
    return MorrantError::predictionFailed(text).what();
}

TEST(SynthesizerHostileOutputs, EveryStageFailsWithItsFamilysErrorNamingIt) {
    const std::string notFinite = "output values that are not finite numbers";
    // Holds notFinite by reference, which is fine as the lambda is used only while the cases are
    // built inside this test.
    auto styleFailed = [&](const char* stage) { return styleError(StyleTTS2Error::inferenceFailed(stage, notFinite)); };
    // The logits have a message of their own, since they are checked before they are turned into
    // durations.
    const std::string logitsFailed = styleError(
        StyleTTS2Error::inferenceFailed("duration_predictor", "duration logits that are not finite numbers"));
    // The duration predictor's other output. It stays finite in all four logits cases, so only the
    // logits can cause the error.
    const std::vector<Canned> sharpDurations = {filled("d", {1, 3, 2}, 0.5)};
    // Works on a copy, so each case starts from the same single output.
    auto withLogits = [&](Canned logits) {
        auto outputs = sharpDurations;
        outputs.push_back(std::move(logits));
        return outputs;
    };

    // Shape errors quote the expected shape with the real sizes: 3 for the tokens, 57 for the
    // default length. Logits of [1, 12] hold as many values as [1, 3, 4], so the rank is checked
    // and not just the count. Fixed-size outputs are checked by count instead: 512 values against
    // 512 × 6 = 3072. A logw that is not a number is reported as the duration of token 0, and its
    // text is formed with floatDecimalText to match. The audio has 256 samples for each of 256
    // frames.
    const std::vector<Case> cases = {
        {"StyleTTS2", "text_encoder", "not a number",
         styleTTS2("text_encoder_fp16", {filled("t_en", {1, 2, 3}, notANumber)}), styleFailed("text_encoder")},
        {"StyleTTS2", "text_encoder", "empty", styleTTS2("text_encoder_fp16", {filled("t_en", {1, 2, 0}, 0)}),
         styleError(StyleTTS2Error::invalidTensorShape("text_encoder", "[1, C, 3]", "[1, 2, 0]"))},
        {"StyleTTS2", "bert", "d_en without a batch entry",
         styleTTS2("bert_fp16", {filled("bert_dur", {1, 57, 1}, 1), filled("d_en", {0, 2, 57}, 0)}),
         styleError(StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, 57]", "[0, 2, 57]"))},
        {"StyleTTS2", "bert", "d_en without channels",
         styleTTS2("bert_fp16", {filled("bert_dur", {1, 57, 1}, 1), filled("d_en", {1, 0, 57}, 0)}),
         styleError(StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, 57]", "[1, 0, 57]"))},
        {"StyleTTS2", "bert", "infinite",
         styleTTS2("bert_fp16", {filled("bert_dur", {1, 57, 1}, infinity), filled("d_en", {1, 2, 57}, 1)}),
         styleFailed("bert")},
        {"StyleTTS2", "bert", "empty",
         styleTTS2("bert_fp16", {filled("bert_dur", {1, 0, 1}, 0), filled("d_en", {1, 2, 57}, 1)}),
         styleError(StyleTTS2Error::invalidTensorShape("bert", "[1, 57, C]", "[1, 0, 1]"))},
        {"StyleTTS2", "ref_encoder", "minus infinity",
         styleTTS2("ref_encoder_fp16", {filled("ref_s", {1, 256}, -infinity)}), styleFailed("ref_encoder")},
        {"StyleTTS2", "ref_encoder", "of the wrong shape",
         styleTTS2("ref_encoder_fp16", {filled("ref_s", {1, 255}, 1)}),
         styleError(StyleTTS2Error::invalidTensorShape("ref_encoder", "[1, 256]", "255 values"))},
        {"StyleTTS2", "fused_diffusion_sampler", "not a number",
         styleTTS2("fused_diffusion_sampler_fp16", {filled("s_pred", {1, 256}, notANumber)}),
         styleFailed("fused_diffusion_sampler")},
        {"StyleTTS2", "duration_predictor", "logits not a number",
         styleTTS2("duration_predictor_fp16", withLogits(filled("duration_logits", {1, 3, 4}, notANumber))),
         logitsFailed},
        {"StyleTTS2", "duration_predictor", "logits infinite",
         styleTTS2("duration_predictor_fp16", withLogits(filled("duration_logits", {1, 3, 4}, infinity))),
         logitsFailed},
        {"StyleTTS2", "duration_predictor", "logits of the wrong shape",
         styleTTS2("duration_predictor_fp16", withLogits(filled("duration_logits", {1, 12}, 0))),
         styleError(StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", "[1, 12]"))},
        {"StyleTTS2", "duration_predictor", "logits without a batch entry",
         styleTTS2("duration_predictor_fp16", withLogits(filled("duration_logits", {0, 3, 4}, 0))),
         styleError(StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", "[0, 3, 4]"))},
        {"StyleTTS2", "fused_f0n_har_source", "minus infinity",
         styleTTS2("fused_f0n_har_source", {filled("f0_pred", {1, 3}, 1), filled("n_pred", {1, 3}, -infinity),
                                            filled("source_har", {1, 1, 3}, 1)}),
         styleFailed("fused_f0n_har_source")},
        {"StyleTTS2", "decoder_pre", "of the wrong shape",
         styleTTS2("decoder_pre_fp16", {filled("x_pre", {1, 512, 1}, 1)}),
         styleError(StyleTTS2Error::invalidTensorShape("decoder_pre", "[1, 512, 6]", "512 values"))},
        {"StyleTTS2", "decoder_upsample", "not a number",
         styleTTS2("decoder_upsample_fp16", {filled("waveform", {1, 600}, notANumber)}),
         styleFailed("decoder_upsample")},
        {"StyleTTS2", "decoder_upsample", "infinite",
         styleTTS2("decoder_upsample_fp16", {filled("waveform", {1, 600}, infinity)}), styleFailed("decoder_upsample")},

        {"Morrant", "encoder", "m_p not a number",
         morrant("encoder", encoderInputs, encoderOutputs({filled("m_p", {1, microChannels, 512}, notANumber)})),
         morrantFailure("output 'm_p' holds values that are not finite numbers")},
        {"Morrant", "encoder", "logs_p infinite",
         morrant("encoder", encoderInputs, encoderOutputs({filled("logs_p", {1, microChannels, 512}, infinity)})),
         morrantFailure("output 'logs_p' holds values that are not finite numbers")},
        {"Morrant", "encoder", "logw not a number",
         morrant("encoder", encoderInputs, encoderOutputs({filled("logw", {1, 1, 512}, notANumber)})),
         MorrantError::inputProcessingFailed("predicted duration of token 0 (" +
                                             floatDecimalText(std::numeric_limits<float>::quiet_NaN()) +
                                             " frames) is not a frame count")
             .what()},
        {"Morrant", "encoder", "logw empty",
         morrant("encoder", encoderInputs, encoderOutputs({filled("logw", {1, 1, 0}, 0)})),
         morrantFailure("output 'logw' holds 0 values, expected at least 3")},
        {"Morrant", "encoder", "m_p of another element type",
         morrant("encoder", encoderInputs, encoderOutputs({filled("m_p", {1, microChannels, 512}, 1, Type::int32)})),
         morrantFailure("unsupported dtype for 'm_p'")},
        {"Morrant", "synthesizer", "audio not a number",
         morrant("synthesizer_f256", bucketInputs, {filled("audio", {1, 256 * 256}, notANumber)}),
         morrantFailure("output 'audio' holds values that are not finite numbers")},
        {"Morrant", "synthesizer", "audio minus infinity",
         morrant("synthesizer_f256", bucketInputs, {filled("audio", {1, 256 * 256}, -infinity)}),
         morrantFailure("output 'audio' holds values that are not finite numbers")},
        {"Morrant", "synthesizer", "audio of another element type",
         morrant("synthesizer_f256", bucketInputs, {filled("audio", {1, 256 * 256}, 0, Type::int32)}),
         morrantFailure("unsupported dtype for 'audio'")},
    };

    platform::testing::LoopbackHub hub;
    // Set up before the loop so that the loopback hub is in force for every load in it.
    testing::HubSettings settings{hub};
    for (const auto& c : cases) {
        // A new folder for each case, so no bundle from an earlier case can be picked up by the
        // next one.
        platform::testing::TemporaryDirectory root;
        // The whole message is compared, which checks the family, the stage and the reason in one
        // step.
        EXPECT_EQ(c.synthesize(root.path()), c.expected) << c.family << " " << c.stage << ": " << c.what;
    }
    // No case may have asked the hub for anything: a request would mean that a store did not
    // accept the files written for it and tried to fetch others.
    EXPECT_TRUE(hub.requests().empty());
}

} // namespace
} // namespace korvane
