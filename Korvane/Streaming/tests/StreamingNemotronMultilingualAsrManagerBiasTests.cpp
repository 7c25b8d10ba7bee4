/*
 * Runs the streaming manager over small scripted model folders and checks which decoding step
 * produces the tokens when a custom vocabulary is set, cleared or cannot be served. Scripts map
 * {frame, step} to a token id, and rival steps mostly get different ids for the same key, so the
 * decoded text names the step that ran. The step number grows by one with each emitted token and a
 * chunk here is 14 frames, so {14, 2} is the second token, at the start of the second chunk.
 * Captured journal and standard error output cover the messages.
 */
#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "MultilingualManagerTesting.h"
#include "StreamingTestModels.h"
#include "platform/log/testing/JournalCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using korvane::CustomVocabularyTerm;
using korvane::PlatformSupport;
using korvane::testing::MultilingualModelFolder;
using korvane::testing::NemotronLogits;
using platform::log::testing::captureJournal;
namespace korvane::testing::multilingual {
namespace {

constexpr std::int64_t york = 12;
const std::string tokenizerWithYork =
    R"({"5": "\u2581hel", "6": "lo", "7": "\u2581world", "9": "<de>", "10": "<fr>", "12": "\u2581york"})";

// Blank by a wide margin everywhere but at stream frame 14's first step,
// where blank (3.0) still beats "▁york" (0.0) unless "▁york" is boosted.
std::optional<NemotronLogits> yorkWithinReach(std::string_view, std::int64_t frame, std::int64_t step) {
    // With the default bonus of 4.5, "▁york" scores 0.0 + 4.5 = 4.5 and beats 3.0. Once it is
    // emitted the step is 2, so the frame falls through to the blank row and the token comes out
    // once.
    if (frame == 14 && step == 1) return row({{blank, 3.0f}, {york, 0.0f}});
    return row({{blank, 10.0f}});
}

// The term is capitalised while the token is lower case; the tests expect the bonus to reach the
// token all the same.
const std::vector<CustomVocabularyTerm> yorkTerm{CustomVocabularyTerm("York")};

// Keeps the journal order, so a comparison with the result checks sequence and count as well as
// wording.
std::vector<std::string> vocabularyMessages(const platform::log::testing::JournalCapture& capture) {
    std::vector<std::string> messages;
    for (auto entry : capture.entries)
        if (entry["LOG_CATEGORY"] == "NemotronMultilingualStreaming" &&
            entry["MESSAGE"].find("initialized from shared models") == std::string::npos)
            messages.push_back(entry["MESSAGE"]);
    return messages;
}

const std::string compiling = "Compiling decoder_joint.mlpackage to .mlmodelc (first run only)...";
const std::string loadedForVocabulary = "Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path "
                                        "exposes no logits, so biased decoding uses B1";
const std::string active = "Custom vocabulary active: preferring the logits-producing step decoder over the "
                           "fused-argmax (decoder_joint_argmax) asset so emissions can be biased";
const std::string disabled =
    "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax (decoder_joint_argmax) "
    "asset is loaded. Vocabulary biasing is DISABLED. Ship the decoder_joint_noencproj or decoder_joint asset to "
    "enable it.";

using MultilingualBiasTest = MultilingualManagerTest;

TEST_F(MultilingualBiasTest, AnArgmaxOnlySetFetchesTheLogitsStepOnceOrDisablesTheBias) {
    // The argmax step says "hel" at frame 0, the logits step "lo".
    auto withPackage = [](MultilingualModelFolder& f) {
        f.logits = scripted({{"decoder_joint", {{{0, 1}, 6}}}});
        f.withLogitsStep = true;
        f.logitsStepAsPackage = true;
    };
    const fs::path packaged = writeFolder({{{0, 1}, 5}}, withPackage);
    const fs::path bare = writeFolder({{{0, 1}, 5}});

    const auto capture = captureJournal([&] {
        // The second finds the bundle the first kept and loads it with the
        // set.
        Manager first, second, plain, early;
        first.loadModels(packaged);
        first.setCustomVocabulary({CustomVocabularyTerm("York", 10.0f)});
        second.loadModels(packaged);
        second.setCustomVocabulary(yorkTerm);
        plain.loadModels(bare);
        plain.setCustomVocabulary(yorkTerm);
        early.setCustomVocabulary(yorkTerm);
        early.loadModels(packaged);
        first.setCustomVocabulary({});
    });
    if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
    // Traced by manager: `first` accounts for the first four messages, its weight of 10.0 being
    // above the 6.0 limit; `second` adds one `active` and `plain` the `disabled` line. `early` and
    // the final clearing of `first` add nothing.
    EXPECT_EQ(vocabularyMessages(*capture),
              (std::vector<std::string>{compiling, loadedForVocabulary,
                                        "Custom vocabulary: 1 term(s) with weight > 6.0 use the 4.5 default instead "
                                        "(a weight that large is a CTC rescoring value, not a per-token logit bonus)",
                                        active, active, disabled}));
    // The compiled bundle is kept beside the package, which is why `compiling` appears once
    // although three managers load this folder.
    EXPECT_TRUE(fs::is_directory(packaged / "decoder_joint.mlmodelc"));

    // The kept bundle serves here too, and the logits step decodes.
    Manager biased;
    biased.loadModels(packaged);
    // `noPieces` switches the bias on but leaves the scripted tokens as they are, so a change in
    // the text comes from the step and not from a bonus.
    biased.setCustomVocabulary(noPieces);
    EXPECT_TRUE(biased.vocabularyBiasPrefersLogits());
    biased.process(tone(chunk));
    EXPECT_EQ(biased.finish(), "lo");

    Manager plain;
    plain.loadModels(bare);
    plain.setCustomVocabulary(noPieces);
    EXPECT_FALSE(plain.vocabularyBiasPrefersLogits());
    plain.process(tone(chunk));
    EXPECT_EQ(plain.finish(), "hel");

    Manager early;
    // Order matters: a vocabulary set before the models are loaded does not turn the preference
    // for logits on, even though this folder has a logits step.
    early.setCustomVocabulary(noPieces);
    early.loadModels(packaged);
    EXPECT_FALSE(early.vocabularyBiasPrefersLogits());
}

TEST_F(MultilingualBiasTest, ABundleIsFoundCompiledOrNamedMissing) {
    const fs::path folder = tmp / "empty";
    fs::create_directories(folder);
    EXPECT_EQ(failure([&] { Manager::locateModelBundle(folder, "decoder_joint.mlmodelc", "decoder_joint.mlpackage"); }),
              "ASR processing failed: Could not find decoder_joint.mlmodelc or decoder_joint.mlpackage in " +
                  folder.string());
    // An empty directory of the right name is enough, since the lookup returns a path and loads
    // nothing.
    fs::create_directories(folder / "decoder_joint.mlmodelc");
    EXPECT_EQ(Manager::locateModelBundle(folder, "decoder_joint.mlmodelc", "decoder_joint.mlpackage"),
              folder / "decoder_joint.mlmodelc");
}

TEST_F(MultilingualBiasTest, TheStepPathFollowsTheModelsAndTheBias) {
    // Argmax and logits step: B2 without a bias, B1 with one, B2 again
    // once it is removed. Each chunk's first step names the path that ran.
    auto manager = loaded({{{0, 1}, 5}, {{14, 2}, 7}, {{28, 3}, 7}}, [](MultilingualModelFolder& f) {
        // Traced: chunk one takes 5 from argmax ("hel"), chunk two 6 from the logits step ("lo"),
        // chunk three 7 from argmax ("world"). Staying on argmax throughout would give "hel world
        // world". The rising step numbers also show that the decoder state carries over each
        // change of path.
        f.logits = scripted({{"decoder_joint", {{{0, 1}, 6}, {{14, 2}, 6}, {{28, 3}, 6}}}});
        f.withLogitsStep = true;
    });
    manager->process(tone(chunk));
    manager->setCustomVocabulary(noPieces);
    manager->process(tone(chunk));
    manager->setCustomVocabulary({});
    manager->process(tone(chunk));
    EXPECT_EQ(manager->finish(), "hello world");

    struct Case {
        const char* name;
        std::function<void(MultilingualModelFolder&)> adjust;
        std::string plain, biased;
    };
    const std::vector<Case> cases{
        {"argmax with decoder and joint (two-frame decoder output)",
         [](MultilingualModelFolder& f) {
             f.logits = scripted({{"joint", {{{0, 1}, 6}}}});
             f.withSeparateSteps = true;
             f.decoderOutFrames = 2;
         },
         "hel", "lo"},
        {"projection step with a projection",
         [](MultilingualModelFolder& f) {
             // The three candidates disagree (argmax 5, projection step 6, logits step 7), so "lo"
             // in both columns shows the projection step going first with or without a bias.
             f.logits = scripted({{"decoder_joint_noencproj", {{{0, 1}, 6}}}, {"decoder_joint", {{{0, 1}, 7}}}});
             f.withProjectionStep = true;
             f.withLogitsStep = true;
             f.encoderProjection = true;
         },
         "lo", "lo"},
        {"projection step without a projection",
         [](MultilingualModelFolder& f) {
             // Same models, but the encoder gives no projection to feed the projection step: the
             // plain run falls back to argmax (5) and the biased one to the logits step (7).
             f.logits = scripted({{"decoder_joint_noencproj", {{{0, 1}, 6}}}, {"decoder_joint", {{{0, 1}, 7}}}});
             f.withProjectionStep = true;
             f.withLogitsStep = true;
         },
         "hel", "world"},
        {"logits step alone",
         [](MultilingualModelFolder& f) {
             f.logits = scripted({{"decoder_joint", {{{0, 1}, 6}}}});
             f.withArgmax = false;
             f.withLogitsStep = true;
         },
         "lo", "lo"},
        {"decoder and joint alone",
         [](MultilingualModelFolder& f) {
             f.logits = scripted({{"joint", {{{0, 1}, 7}}}});
             f.withArgmax = false;
             f.withSeparateSteps = true;
         },
         "world", "world"},
    };
    for (const Case& c : cases) {
        const fs::path folder = writeFolder({{{0, 1}, 5}}, c.adjust);
        for (const bool bias : {false, true}) {
            Manager m;
            m.loadModels(folder);
            if (bias) m.setCustomVocabulary(noPieces);
            m.process(tone(chunk));
            EXPECT_EQ(m.finish(), bias ? c.biased : c.plain) << c.name << (bias ? " with a bias" : "");
        }
    }
}

TEST_F(MultilingualBiasTest, AStepWithoutItsOutputsFailsTheChunk) {
    struct Case {
        std::function<void(MultilingualModelFolder&)> adjust;
        std::string message;
    };
    const std::vector<Case> cases{
        {[](MultilingualModelFolder& f) {
             f.withLogitsStep = true;
             f.omitLogitsStepHidden = true;
         },
         "Fused decoder_joint failed"},
        {[](MultilingualModelFolder& f) {
             f.withProjectionStep = true;
             f.encoderProjection = true;
             f.omitProjectionStepLogits = true;
         },
         "B3+B1 fused decoder_joint_noencproj failed"},
        {[](MultilingualModelFolder& f) {
             f.withSeparateSteps = true;
             f.omitDecoderOutput = true;
         },
         "Decoder failed"},
        {[](MultilingualModelFolder& f) {
             f.withSeparateSteps = true;
             f.omitJointLogits = true;
         },
         "Joint failed"},
    };
    for (const Case& c : cases) {
        auto manager = loaded({}, [&](MultilingualModelFolder& f) {
            // Argmax is removed so that the case's incomplete step is the one left to run. The
            // script can stay empty because a missing output fails the chunk even where the answer
            // would be blank.
            f.withArgmax = false;
            c.adjust(f);
        });
        EXPECT_EQ(failure([&] { manager->process(tone(chunk)); }), "ASR processing failed: " + c.message);
    }
}

TEST_F(MultilingualBiasTest, ARetriedChunkAfterAFailedStepDecodesOnceFromTheSameEncoderState) {
    // Core ML model state needs iOS 18, so the runtime check is answered with true before the
    // models are loaded.
    PlatformSupport::setHasIOS18Runtime([] { return true; });
    // The logits step is broken: the second chunk fails under a bias and
    // decodes through the argmax step once the bias is gone.
    auto manager = loaded({{{0, 1}, 5}, {{14, 2}, 6}}, [](MultilingualModelFolder& f) {
        f.statefulEncoder = true;
        f.withLogitsStep = true;
        f.omitLogitsStepHidden = true;
    });
    manager->process(tone(chunk));
    manager->setCustomVocabulary(noPieces);
    EXPECT_EQ(failure([&] { manager->process(tone(chunk)); }), "ASR processing failed: Fused decoder_joint failed");
    manager->setCustomVocabulary({});
    // No samples are added: the call decodes the chunk still held since the failure. The script
    // has "lo" at {14, 2}, so a frame or step count moved on by the failed attempt would miss it.
    manager->process(std::vector<float>{});
    const auto result = manager->finishWithTokenTimings();
    EXPECT_EQ(result.text, "hello");
    ASSERT_EQ(result.timings.size(), 2u);
    EXPECT_DOUBLE_EQ(result.timings[1].startTime, 14 * 0.08);
}

TEST_F(MultilingualBiasTest, ATermThePlainChoiceMissesAppearsWhileItIsSet) {
    const fs::path folder = writeFolder({}, [](MultilingualModelFolder& f) {
        f.tokenizerJson = tokenizerWithYork;
        f.logits = yorkWithinReach;
        f.withArgmax = false;
        f.withLogitsStep = true;
    });
    Manager manager;
    manager.loadModels(folder);
    manager.process(tone(2 * chunk));
    EXPECT_EQ(manager.finish(), "");

    // Frame and step counts start again here; without this the next audio would continue at frame
    // 28 and not meet the scripted frame 14.
    manager.reset();
    manager.setCustomVocabulary(yorkTerm);
    manager.process(tone(2 * chunk));
    const auto result = manager.finishWithTokenTimings();
    EXPECT_EQ(result.text, "york");
    ASSERT_EQ(result.timings.size(), 1u);
    EXPECT_EQ(result.timings[0].tokenId, york);

    manager.reset();
    manager.setCustomVocabulary({});
    manager.process(tone(2 * chunk));
    EXPECT_EQ(manager.finish(), "");
}

// A suite run a process per case: the switch is read once per process, and
// a child inherits what its parent read.
using MultilingualBiasTraceTest = MultilingualManagerTest;

TEST_F(MultilingualBiasTraceTest, FlipsAreTracedOnStandardErrorWhenTheSwitchIsOn) {
    const fs::path folder = writeFolder({}, [](MultilingualModelFolder& f) {
        f.tokenizerJson = tokenizerWithYork;
        f.logits = yorkWithinReach;
        f.withArgmax = false;
        f.withLogitsStep = true;
    });
    for (const char* value : {"FALSE", "1"}) {
        const auto capture = captureJournal([&] {
            // Set inside the callback, before the child's first manager, because the switch is
            // read once per process. Making a manager outside the callback would let the child
            // inherit a value already read.
            setenv("KORVANE_BIAS_LOG", value, 1);
            Manager manager;
            manager.loadModels(folder);
            manager.setCustomVocabulary(yorkTerm);
            manager.process(tone(2 * chunk));
        });
        if (!capture) GTEST_SKIP() << "no private mount namespace for a journal socket";
        const std::string& written = capture->standardError;
        // The numbers are the scripted logits without the 4.5 bonus, which is why the winner shows
        // the lower one.
        const std::string line = "bias-flip: '<blank>'(3.0) -> '\u2581york'(0.0)\n";
        if (std::string(value) == "1") {
            EXPECT_NE(written.find(line), std::string::npos) << written;
            // First and last match at the same place means exactly one flip was traced.
            EXPECT_EQ(written.find("bias-flip"), written.rfind("bias-flip")) << written;
        } else {
            EXPECT_EQ(written.find("bias-flip"), std::string::npos) << written;
        }
    }
}

} // namespace
} // namespace korvane::testing::multilingual
