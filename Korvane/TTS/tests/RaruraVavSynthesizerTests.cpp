/*
 * Drives the synthesizer through its stages with models that return scripted tensors, and checks
 * the frame limits, the order of validation, cancellation and pause handling. A test on the
 * fixture first calls writeStages to fill the temporary folder, then loadedStore to load those
 * files, then run or synthesize; the order matters because loading reads what was written. The
 * duration test and the style test need no model files, since they look at a pure function and at
 * checks made ahead of the first model.
 */
#include "Korvane/Shared/CancellationError.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavModelStore.h"
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavSynthesizer.h"
#include "Korvane/TTS/RaruraVav/RaruraVavError.h"
#include "Korvane/TTS/tests/RaruraVavStageModelWriter.h"
#include "Korvane/tests/FailureDescription.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::describe;
using testing::filledWith;
using testing::idsAndMask;
using testing::writeModel;

// The seven legacy stage bundles, each returning fixed tensors: the duration
// output sets the frame counts, and the postAlbert outputs can leave one out.
class RaruraVavSynthesizerChain : public ::testing::Test {
protected:
    // The number of durations decides the token count, so a test has to synthesize with as many
    // ids as it gave durations. The other tensors have fixed shapes and do not follow the frame
    // count.
    void writeStages(const std::vector<double>& durations, bool withTEn = true) {
        const auto tokens = static_cast<std::int64_t>(durations.size());
        const fs::path dir = root.path();
        writeModel(dir, "KokoroAlbert", idsAndMask, {{"bert_dur", {1, tokens, 768}, filledWith(tokens * 768, 0.5)}});
        // Kept as a list so that t_en can be left out of the program altogether, giving a model
        // that loads but lacks one output.
        std::vector<testing::Output> post = {{"duration", {1, tokens}, durations},
                                             {"d", {1, 4, 4}, filledWith(16, 0.1)}};
        if (withTEn) post.push_back({"t_en", {1, 4, 4}, filledWith(16, 0.1)});
        writeModel(dir, "KokoroPostAlbert",
                   "tensor<fp16, [1, ?, ?]> bert_dur, " + idsAndMask +
                       ", tensor<fp16, [1, 128]> style_s, tensor<fp16, [1]> speed",
                   post);
        writeModel(dir, "KokoroAlignment",
                   "tensor<int32, [1, ?]> pred_dur, tensor<fp16, [1, ?, ?]> d, tensor<fp16, [1, ?, ?]> t_en",
                   {{"asr", {1, 4, 8}, filledWith(32, 0.2)}, {"en", {1, 4, 8}, filledWith(32, 0.3)}});
        writeModel(dir, "KokoroProsody_v2", "tensor<fp16, [1, ?, ?]> en, tensor<fp16, [1, 128]> style_s",
                   {{"F0", {1, 16}, filledWith(16, 150.0)}, {"N", {1, 16}, filledWith(16, -1.0)}});
        writeModel(dir, "KokoroNoise_v2", "tensor<fp32, [1, ?]> F0_curve, tensor<fp32, [1, 128]> style_timbre",
                   {{"x_source_0", {1, 2, 2}, filledWith(4, 0.1)}, {"x_source_1", {1, 2, 2}, filledWith(4, 0.1)}});
        writeModel(dir, "KokoroVocoder",
                   "tensor<fp16, [1, ?, ?]> asr, tensor<fp16, [1, ?]> F0_curve, tensor<fp16, [1, ?]> N_pred, "
                   "tensor<fp16, [1, 128]> style_timbre, tensor<fp16, [1, ?, ?]> x_source_0, "
                   "tensor<fp16, [1, ?, ?]> x_source_1",
                   {{"x_pre", {1, 2, 2}, filledWith(4, 0.1)}});
        writeModel(dir, "KokoroTail_v2", "tensor<fp32, [1, ?, ?]> x_pre", {{"audio", {1, 6}, filledWith(6, 0.25)}});
        std::ofstream(dir / "vocab.json") << R"({"a": 1})";
        std::ofstream(dir / "af_heart.bin", std::ios::binary)
            << RaruraVavVoicePack(std::vector<float>(510 * 256, 0.25f)).binaryData();
    }

    // Needs writeStages to have run, because the models are loaded before it returns. Both
    // download hooks are replaced by ones that answer with local paths, so nothing is fetched. The
    // first hook captures the fixture, so the store must not outlive it.
    std::unique_ptr<RaruraVavModelStore> loadedStore() {
        RaruraVavModelStore::Downloads downloads;
        downloads.ensureModels = [this](RaruraVavVariant, const std::optional<fs::path>&) { return root.path(); };
        downloads.ensureVoicePack = [](const std::string& voice, const fs::path& repo, RaruraVavVariant) {
            // Voice "af_heart" resolves to af_heart.bin, the file writeStages puts in the folder.
            return repo / (voice + ".bin");
        };
        auto store = std::make_unique<RaruraVavModelStore>(root.path(), RaruraVavComputeUnits::cpuOnly(),
                                                           RaruraVavVariant::english, RaruraVavVersion::legacy,
                                                           std::move(downloads));
        store->loadIfNeeded();
        return store;
    }

    // Each id is 1 and there are no pauses, so the tests that use it differ only in their stage
    // files, id count and stop token. A default stop token can never report a stop.
    RaruraVavSynthesisResult run(const RaruraVavModelStore& store, std::size_t ids, std::stop_token stop = {}) {
        return RaruraVavSynthesizer::synthesize(std::vector<std::int32_t>(ids, 1), std::vector<float>(128, 0.1f),
                                                std::vector<float>(128, 0.2f), 1.0f, {}, store, stop);
    }

    // Each test gets its own fixture object and so its own folder; stage files from one test
    // cannot reach another.
    platform::testing::TemporaryDirectory root;
};

TEST(RaruraVavSynthesizerDurations, RoundsHalvesAwayFromZeroAndClampsToOneAndTheFrameCap) {
    // 0.2 rounds to 0 and is raised to 1, 1.5 becomes 2, and -3 is raised to 1. 2.5 tells the
    // rounding modes apart: away from zero gives 3, while half-to-even would give 2.
    EXPECT_EQ(RaruraVavSynthesizer::predictedDurations({0.2f, 1.5f, 2.5f, -3.0f}),
              (std::vector<std::int32_t>{1, 2, 3, 1}));
    // The cap applies to each token by itself: 3000.7 is cut to 2000 and the neighbour still gets
    // its 1 frame.
    EXPECT_EQ(RaruraVavSynthesizer::predictedDurations({3000.7f, 0.5f}), (std::vector<std::int32_t>{2000, 1}));
    EXPECT_TRUE(RaruraVavSynthesizer::predictedDurations({}).empty());
    // Non-finite values must be rejected before the clamp, which would otherwise turn infinity
    // into a plausible 2000 frames. The bad value sits second, so checking only the first entry
    // would not be enough.
    for (float bad : {std::nanf(""), INFINITY, -INFINITY})
        EXPECT_EQ(describe([&] {
                      RaruraVavSynthesizer::predictedDurations({2.0f, bad});
                  }),
                  RaruraVavError::nonFiniteModelOutput("postAlbert", "duration").what());
}

TEST_F(RaruraVavSynthesizerChain, StyleHalvesAreCheckedBeforeAnyModel) {
    // This store is never loaded, so reaching a model shows up as modelNotLoaded. Getting a style
    // error instead proves that the lengths were checked earlier.
    RaruraVavModelStore empty(root.path(), RaruraVavComputeUnits::cpuOnly(), RaruraVavVariant::english,
                              RaruraVavVersion::legacy);
    auto synthesize = [&](std::size_t s, std::size_t timbre) {
        return describe([&] {
            RaruraVavSynthesizer::synthesize({0, 1, 0}, std::vector<float>(s), std::vector<float>(timbre), 1.0f, {},
                                             empty);
        });
    };
    const std::string styleS = RaruraVavError::invalidVoicePack("style_s must be length 128, got 127").what();
    EXPECT_EQ(synthesize(127, 128), styleS);
    // Both halves are wrong here and style_s is the one reported, which fixes the order of the two
    // checks.
    EXPECT_EQ(synthesize(127, 3), styleS);
    EXPECT_EQ(synthesize(128, 129),
              std::string(RaruraVavError::invalidVoicePack("style_timbre must be length 128, got 129").what()));
    // With both lengths right the call gets as far as the first stage, whose model is missing.
    EXPECT_EQ(synthesize(128, 128), std::string(RaruraVavError::modelNotLoaded("KokoroAlbert.mlmodelc").what()));
}

TEST_F(RaruraVavSynthesizerChain, RunsTheSevenStagesUpToExactlyTheFrameCap) {
    // The durations are stored in half precision, where the nearest value to 999.6 is 999.5. That
    // still rounds up to 1000, so the total is 2000, a length that has to be accepted.
    writeStages({1000.0, 999.6});
    auto store = loadedStore();
    const auto result = run(*store, 2);
    EXPECT_EQ(result.samples, std::vector<float>(6, 0.25f));
    EXPECT_EQ(result.sampleRate, 24000);
    EXPECT_EQ(result.encoderTokens, 2);
    EXPECT_EQ(result.predictedDurations, (std::vector<std::int32_t>{1000, 1000}));
    EXPECT_EQ(result.acousticFrames, 2000);
    EXPECT_EQ(result.inputIds, (std::vector<std::int32_t>{1, 1}));
    EXPECT_FALSE(result.usedFastVocoder);
    EXPECT_FALSE(result.normalizedText.has_value());
    // The legacy chain has no separate stages for these three fields, so they stay at zero while
    // the tail, which did run, shows a time.
    EXPECT_EQ(result.timings.nativeSource + result.timings.decoder + result.timings.generator, 0.0);
    EXPECT_GT(result.timings.tail, 0.0);
}

TEST_F(RaruraVavSynthesizerChain, OneFrameOverTheCapAsksForChunking) {
    // Each duration is below the per-token cap, so no clamping hides the excess; it is the sum,
    // 1000 + 1001 = 2001, that goes over.
    writeStages({1000.0, 1001.0});
    auto store = loadedStore();
    EXPECT_EQ(describe([&] { run(*store, 2); }),
              "RaruraVav PostAlbert produced T_a=2001 frames > MAX_FRAMES=2000. Chunk the input.");
}

TEST_F(RaruraVavSynthesizerChain, MissingPostAlbertOutputIsAnUnexpectedShape) {
    writeStages({3.0, 4.0}, /*withTEn=*/false);
    // Loading succeeds without t_en. The gap shows only when the synthesizer asks the postAlbert
    // result for that output, which is why the load stays outside describe.
    auto store = loadedStore();
    EXPECT_EQ(describe([&] { run(*store, 2); }),
              RaruraVavError::unexpectedOutputShape("postAlbert", "MLMultiArray for 't_en'", "nil").what());
}

TEST_F(RaruraVavSynthesizerChain, ARequestedStopEndsAsCancellation) {
    writeStages({3.0, 4.0});
    auto store = loadedStore();
    std::stop_source stop;
    // Stopping before the run starts makes the outcome independent of timing. The stage files are
    // complete, so no other error can take the place of the cancellation.
    stop.request_stop();
    EXPECT_THROW(run(*store, 2, stop.get_token()), CancellationError);
}

TEST_F(RaruraVavSynthesizerChain, PitchAndNoiseCurvesAreTouchedOnlyWhenThereArePauses) {
    // 16 curve values do not divide into 3 + 8 + 1 frames: only the
    // silencing step, which runs for pauses alone, notices.
    writeStages({3.0, 4.0, 1.0});
    auto store = loadedStore();
    const std::vector<std::int32_t> ids{0, 5, 0};
    const std::vector<float> half(128, 0.1f);
    // Without pauses the frames are 3 + 4 + 1 = 8, and the unchanged curves pass straight through.
    EXPECT_EQ(RaruraVavSynthesizer::synthesize(ids, half, half, 1.0f, {}, *store).acousticFrames, 8);

    RaruraVavPauses::Span pause;
    // The range is half-open: {1, 2} covers only token 1, whose 4 frames become 8. The total rises
    // to 12 frames, which would need 24 curve values at two a frame.
    pause.tokens = {1, 2};
    pause.frames = 8;
    // Caught by hand because both the kind and the message are examined; EXPECT_THROW would check
    // the type alone.
    try {
        RaruraVavSynthesizer::synthesize(ids, half, half, 1.0f, {pause}, *store);
        FAIL() << "the curves were not checked against the paused durations";
    } catch (const RaruraVavError& error) {
        EXPECT_EQ(error.kind(), RaruraVavError::Kind::unexpectedOutputShape);
        // Only the stage name is looked for, so the rest of the message can be reworded without
        // breaking the test.
        EXPECT_NE(std::string(error.what()).find("prosody"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace korvane
