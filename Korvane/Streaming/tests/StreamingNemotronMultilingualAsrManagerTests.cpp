/*
 * Drives the streaming manager through whole streams on small model bundles written to disk. A
 * token script maps a stream frame and a running step number to the token the step model answers,
 * so a test can say what is emitted where and then check text, timings and counters. Audio goes in
 * through process() or appendAudio(), is cut into chunks of 14 encoder frames unless a test
 * changes that, and finish() decodes the remainder and returns the text. Platform checks and gate
 * settings are static state, so tests override them before loading or decoding.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/Shared/PlatformSupport.h"
#include "Korvane/Streaming/StreamingNemotronMultilingualAsrManager.h"
#include "MultilingualManagerTesting.h"
#include "StreamingTestModels.h"
#include "platform/audio/PcmBuffer.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using korvane::ASRError;
using korvane::PlatformSupport;
using korvane::SharedNemotronMultilingualModels;
using korvane::testing::MultilingualModelFolder;
using korvane::testing::writePassThroughBundle;
using platform::testing::ScopedEnvironment;
namespace korvane::testing::multilingual {
namespace {

TEST_F(MultilingualManagerTest, WithoutModelsNothingDecodes) {
    Manager never;
    // Two full chunks are waiting here, so the failure comes from the absent models and not from a
    // lack of audio.
    EXPECT_EQ(failure([&] { never.process(tone(2 * chunk)); }), notInitialized);
    EXPECT_EQ(failure([&] { never.finish(); }), notInitialized);
    EXPECT_EQ(never.lastDecodeStats(), (Manager::DecodeStats{0, std::nullopt, 0}));
    EXPECT_EQ(never.getPartialTranscript(), "");
    // reset() starts a new stream but does not make a manager without models usable.
    never.reset();
    EXPECT_EQ(failure([&] { never.finish(); }), notInitialized);

    auto manager = loaded({{{0, 1}, 5}});
    manager->process(tone(chunk));
    manager->cleanup();
    // After cleanup() audio is still accepted; it is the next attempt to decode that fails, even
    // with an empty buffer passed in.
    manager->appendAudio(*buffer(tone(chunk)));
    EXPECT_EQ(failure([&] { manager->process(std::vector<float>{}); }), notInitialized);
    EXPECT_EQ(failure([&] { manager->finish(); }), notInitialized);
    // The chunk decoded before cleanup() must not appear in the statistics.
    EXPECT_EQ(manager->lastDecodeStats(), (Manager::DecodeStats{0, std::nullopt, 0}));
}

TEST_F(MultilingualManagerTest, AHostThatCannotRunTheModelsIsRefusedBeforeAnyRead) {
    PlatformSupport::setCanRunModelsOnThisHost([] { return false; });
    Manager manager;
    // The folder does not exist: any read would fail differently.
    EXPECT_EQ(failure([&] { manager.loadModels(tmp / "missing"); }),
              "Nemotron multilingual int8 streaming models require Apple Silicon (ANE). Intel Macs are not supported.");
    // The shared preload makes the same check, but its message lacks the sentence about Intel
    // Macs.
    EXPECT_EQ(failure([&] { Manager::preloadShared(tmp / "missing"); }),
              "Nemotron multilingual int8 streaming models require Apple Silicon (ANE).");
    // A refused load leaves the manager as uninitialised as one that was never given a folder.
    EXPECT_EQ(failure([&] { manager.process(tone(chunk)); }), notInitialized);
}

TEST_F(MultilingualManagerTest, TheBatchedJointWindowAndOutputBackingsFollowTheModels) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::int64_t> shape;
        std::int64_t k;
    };
    // The window is axis 1 of a rank 3 "encoder_proj" input, so {1, 4, 640} gives 4. With another
    // rank or input name there is nothing to read it from and the default of 8 stays.
    for (const Case& c : std::vector<Case>{{"window of 4", "encoder_proj", {1, 4, 640}, 4},
                                           {"rank 1", "encoder_proj", {640}, 8},
                                           {"no encoder_proj input", "frames", {1, 4, 640}, 8}}) {
        const fs::path folder = writeFolder();
        writePassThroughBundle(folder, "joint_noencproj_batched", c.input, c.shape, {"logits"});
        Manager manager;
        manager.loadModels(folder);
        EXPECT_EQ(manager.jointNoEncProjBatchedK(), c.k) << c.name;
        EXPECT_TRUE(manager.hasPredictionOptions("joint_noencproj_batched")) << c.name;
    }

    // A model with only loop-back outputs gets no options; the step that
    // answers "token_id" does.
    const fs::path folder = writeFolder();
    writePassThroughBundle(folder, "decoder", "h_in", {2, 1, 8}, {"h_out", "c_out"});
    Manager manager;
    manager.loadModels(folder);
    // Here the decoder answers just "h_out" and "c_out", the recurrent state that is fed back into
    // the next step.
    EXPECT_FALSE(manager.hasPredictionOptions("decoder"));
    EXPECT_TRUE(manager.hasPredictionOptions("decoder_joint_argmax"));
    // This folder has no batched joint, so it has no options and the window keeps its default.
    EXPECT_FALSE(manager.hasPredictionOptions("joint_noencproj_batched"));
    EXPECT_EQ(manager.jointNoEncProjBatchedK(), 8);
}

TEST_F(MultilingualManagerTest, TwoManagersShareOneSetAndKeepTheirOwnStreams) {
    const SharedNemotronMultilingualModels set = Manager::preloadShared(writeFolder({{{0, 1}, 5}, {{14, 2}, 6}}));
    Manager first, second;
    first.loadFromShared(set);
    second.loadFromShared(set);
    // The first stream gets two chunks and the second one. The token at frame 14 lies in the
    // second chunk, so "hello" against "hel" shows that buffers, decoder state and text are not
    // shared along with the models.
    first.process(tone(2 * chunk));
    second.process(tone(chunk));
    EXPECT_EQ(first.finish(), "hello");
    EXPECT_EQ(second.finish(), "hel");
    EXPECT_EQ(first.config().blankIdx, blank);
}

TEST_F(MultilingualManagerTest, AudioIsCutIntoWholeChunksAndFinishDecodesTheRest) {
    auto manager = loaded();
    // One sample short of a chunk: it stays buffered and nothing is decoded.
    manager->process(tone(chunk - 1));
    EXPECT_EQ(manager->chunkCount(), 0);
    // (chunk - 1) + (chunk + 1) samples make exactly two chunks, and the frame base moves by 14
    // for each, to 28.
    manager->process(tone(chunk + 1));
    EXPECT_EQ(manager->processedChunks(), 2);
    EXPECT_EQ(manager->absoluteFrameBase(), 28);

    // Buffered without decoding, then driven by an empty call.
    manager = loaded();
    manager->appendAudio(*buffer(tone(2 * chunk)));
    EXPECT_EQ(manager->chunkCount(), 0);
    manager->process(std::vector<float>{});
    EXPECT_EQ(manager->processedChunks(), 2);

    struct Case {
        std::size_t samples;
        std::int64_t chunks;
    };
    // finish() rounds up to whole chunks: one sample still costs a chunk, two and a half chunks
    // become three, and an empty buffer decodes nothing.
    for (const Case& c : std::vector<Case>{{1, 1}, {chunk * 5 / 2, 3}, {0, 0}}) {
        manager = loaded();
        manager->appendAudio(*buffer(tone(c.samples)));
        manager->finish();
        EXPECT_EQ(manager->lastDecodeStats().processedChunks, c.chunks) << c.samples;
        // A partly filled last chunk advances the frame base by the full 14 frames too.
        EXPECT_EQ(manager->absoluteFrameBase(), 14 * c.chunks) << c.samples;
    }
}

TEST_F(MultilingualManagerTest, GreedyDecodingTakesAtMostTenTokensAFrame) {
    TokenScript script;
    // The script would answer 13 tokens in a row at frame 0. Decoding must leave the frame after
    // ten, and the remaining entries then never match because they are tied to that frame.
    for (std::int64_t step = 1; step <= 13; ++step) script[{0, step}] = 5;
    auto manager = loaded(script);
    manager->process(tone(chunk));
    const auto timings = manager->getTokenTimings();
    ASSERT_EQ(timings.size(), 10u);
    // The tenth token still starts at 0, so all ten were emitted before the decoder moved to the
    // next frame.
    EXPECT_DOUBLE_EQ(timings.back().startTime, 0.0);

    // A chunk without encoder frames runs no step, so no missing path is
    // noticed either.
    const fs::path frameless = writeFolder({}, [](MultilingualModelFolder& f) {
        f.framesPerChunk = 0;
        f.withArgmax = false;
    });
    // The same bundle in a folder that does produce frames fails with "No decode path" in the next
    // test.
    writePassThroughBundle(frameless, "decoder_joint_noencproj", "h_in", {2, 1, 8}, {"logits"});
    manager = std::make_unique<Manager>();
    manager->loadModels(frameless);
    manager->process(tone(chunk));
    EXPECT_EQ(manager->processedChunks(), 1);
    EXPECT_EQ(manager->absoluteFrameBase(), 0);

    // The model's number loses its fraction.
    manager = loaded({{{1, 1}, 2.7}});
    manager->process(tone(chunk));
    ASSERT_EQ(manager->getTokenTimings().size(), 1u);
    // Truncation gives 2, where rounding would give 3.
    EXPECT_EQ(manager->getTokenTimings()[0].tokenId, 2);
}

TEST_F(MultilingualManagerTest, MissingPathsAndOutputsFailTheChunk) {
    // A projection step without a projection, and nothing else.
    const fs::path projectionOnly = writeFolder({}, [](MultilingualModelFolder& f) { f.withArgmax = false; });
    writePassThroughBundle(projectionOnly, "decoder_joint_noencproj", "h_in", {2, 1, 8}, {"logits"});
    Manager manager;
    // Loading succeeds; the lack of a usable decode path shows only when the first chunk with
    // frames is decoded.
    manager.loadModels(projectionOnly);
    EXPECT_EQ(failure([&] { manager.process(tone(chunk)); }),
              "ASR processing failed: No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");

    const fs::path decoderOnly = writeFolder({}, [](MultilingualModelFolder& f) { f.withArgmax = false; });
    writePassThroughBundle(decoderOnly, "decoder", "h_in", {2, 1, 8}, {"h_out"});
    Manager bare;
    bare.loadModels(decoderOnly);
    // With a decoder but no joint the bare path is chosen and then finds a model absent, so the
    // error is the not-initialised one and not "No decode path".
    EXPECT_EQ(failure([&] { bare.process(tone(chunk)); }), notInitialized);

    // Here and in the next case the models load and run, but an output that the manager needs is
    // absent from the answer. The message names the stage that failed.
    EXPECT_EQ(failure([&] {
                  loaded({}, [](MultilingualModelFolder& f) { f.omitEncodedOutput = true; })->process(tone(chunk));
              }),
              "ASR processing failed: Encoder failed to produce output");
    EXPECT_EQ(failure([&] {
                  loaded({}, [](MultilingualModelFolder& f) { f.omitArgmaxCellOutput = true; })->process(tone(chunk));
              }),
              "ASR processing failed: Triple-fused decoder_joint_argmax failed");
}

TEST_F(MultilingualManagerTest, AFailedChunkLeavesTheStreamAsBeforeIt) {
    // The second chunk emits at its first frame, then reaches a frame the
    // step's table lacks.
    auto manager = loaded({{{0, 1}, 5}, {{14, 2}, 6}}, [](MultilingualModelFolder& f) { f.streamFrames = 15; });
    manager->process(tone(chunk));
    // The second round shows that the first failure left nothing behind: had the token or the
    // decoder state of the broken chunk been kept, the text, the timings or the frame base would
    // differ.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_ANY_THROW(manager->process(tone(chunk)));
        EXPECT_EQ(manager->getPartialTranscript(), "hel");
        EXPECT_EQ(manager->getTokenTimings().size(), 1u);
        EXPECT_EQ(manager->absoluteFrameBase(), 14);
        EXPECT_EQ(manager->processedChunks(), 1);
    }
    // The failed chunk is still buffered with the new audio behind it.
    EXPECT_EQ(failure([&] { manager->finish(); }), failure([&] { manager->finish(); }));
    // finish() fails the same way twice, and the partial text still ends before the failed chunk.
    EXPECT_EQ(manager->getPartialTranscript(), "hel");
}

TEST_F(MultilingualManagerTest, AStatefulEncoderCarriesItsCachesInTheModelState) {
    // Core ML model state came with iOS 18, so the runtime check is overridden to let the stateful
    // encoder be used on whatever system runs the test.
    PlatformSupport::setHasIOS18Runtime([] { return true; });
    // The encoder numbers its frames from the state, not from the cache
    // length: frame 14 is reached only when the state carried chunk 1.
    auto manager = loaded({{{0, 1}, 5}, {{14, 2}, 6}}, [](MultilingualModelFolder& f) { f.statefulEncoder = true; });
    manager->process(tone(2 * chunk));
    EXPECT_EQ(manager->getPartialTranscript(), "hello");
    // The second token starts at 14 * 0.08 = 1.12 seconds.
    EXPECT_DOUBLE_EQ(manager->getTokenTimings().at(1).startTime, 14 * 0.08);

    // A new stream starts from a fresh state.
    manager->reset();
    // If the old state were kept, the encoder would number these frames from 28 on, the script
    // would have no entry for them and the text would be empty.
    manager->process(tone(2 * chunk));
    EXPECT_EQ(manager->finish(), "hello");
}

TEST_F(MultilingualManagerTest, TheSilentGateSkipsTheSecondQuietChunk) {
    ScopedEnvironment environment;
    environment.set("KORVANE_VAD_RMS_THRESHOLD", "0.01");
    // With the variable unset the hangover is the default of 2 chunks: the first quiet chunk is
    // still decoded and the second one is skipped.
    environment.unset("KORVANE_VAD_HANGOVER_CHUNKS");
    Manager::rereadVadSettings();
    auto manager = loaded();
    manager->process(std::vector<float>(2 * chunk, 0.0f));
    // The settings are static, so they are read again without the threshold; otherwise the gate
    // would stay on for tests that run later in this process.
    environment.unset("KORVANE_VAD_RMS_THRESHOLD");
    Manager::rereadVadSettings();
    EXPECT_EQ(manager->vadSkipCount(), 1);
    EXPECT_EQ(manager->processedChunks(), 1);
    // chunkCount() includes skipped chunks while processedChunks() does not: 2 = 1 decoded + 1
    // skipped.
    EXPECT_EQ(manager->chunkCount(), 2);
    // The skipped chunk still moves the frame base by 14, which keeps the start times of later
    // tokens aligned with the audio.
    EXPECT_EQ(manager->absoluteFrameBase(), 28);
}

TEST_F(MultilingualManagerTest, TimingsCoverOneFrameAndLanguageTagsNameTheLanguage) {
    // "<de>" then "hel" at frame 0; "<fr>" and an id without a piece at
    // stream frame 103 (frame 3 of the third chunk of 50 frames).
    auto manager = loaded({{{0, 1}, 9}, {{0, 2}, 5}, {{103, 3}, 10}, {{103, 4}, 11}}, [](MultilingualModelFolder& f) {
        f.framesPerChunk = 50;
        f.streamFrames = 150;
        // Ids 9 and 10 are language tags. They use up a step like other tokens, which is why the
        // script numbers run from 1 to 4, but they get no timing.
        f.langTagTokenIds = {9, 10};
    });
    manager->process(tone(3 * chunk));
    // The first tag decides: "<fr>" arrives later and does not replace "de".
    EXPECT_EQ(manager->detectedLanguage(), "de");
    const auto timings = manager->getTokenTimings();
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_EQ(timings[0].token, "\u2581hel");
    EXPECT_EQ(timings[0].tokenId, 5);
    EXPECT_DOUBLE_EQ(timings[0].endTime, 0.08);
    // An id without a piece is kept as a timing with empty text, not dropped.
    EXPECT_EQ(timings[1].token, "");
    EXPECT_EQ(timings[1].tokenId, 11);
    EXPECT_DOUBLE_EQ(timings[1].startTime, 103 * 0.08);
    // A token spans one frame of 0.08 seconds, here from 8.24 to 8.32.
    EXPECT_DOUBLE_EQ(timings[1].endTime, 103 * 0.08 + 0.08);
    EXPECT_FLOAT_EQ(timings[1].confidence, 1.0f);

    // The comma operator guarantees that finish() has run before the statistics are read.
    const auto stats = (manager->finish(), manager->lastDecodeStats());
    // Four tokens are counted, the two tags included, although only two timings exist.
    EXPECT_EQ(stats, (Manager::DecodeStats{4, "de", 3}));
    EXPECT_EQ(manager->detectedLanguage(), "de");
    manager->reset();
    // The language outlives finish() and is cleared by reset().
    EXPECT_EQ(manager->detectedLanguage(), std::nullopt);
}

TEST_F(MultilingualManagerTest, AStreamDecodesEndToEnd) {
    // Frames 1 and 2 lie in the first chunk and frame 20 in the second, where it is local frame 6.
    auto manager = loaded({{{1, 1}, 5}, {{2, 2}, 6}, {{20, 3}, 7}});
    std::vector<std::string> partials;
    manager->setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    manager->setAppendTerminalPunctuation(true);
    const std::vector<float> audio = tone(2 * chunk + 500);
    // The pieces do not line up with chunk borders by design of the caller's loop, and the last
    // one is cut to what is left, so chunking has to work on the buffer and not on the size of a
    // call.
    for (std::size_t at = 0; at < audio.size(); at += 6000)
        manager->process(std::span<const float>(audio).subspan(at, std::min<std::size_t>(6000, audio.size() - at)));
    // Two tokens in the first chunk give one callback, so partial text arrives per chunk and not
    // per token.
    EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello world"}));

    const auto result = manager->finishWithTokenTimings();
    // The capital letter and the full stop belong to the final text; the partials above have
    // neither.
    EXPECT_EQ(result.text, "Hello world.");
    ASSERT_EQ(result.timings.size(), 3u);
    EXPECT_DOUBLE_EQ(result.timings[2].startTime, 20 * 0.08);
    // The 500 samples left over are the third chunk, decoded by the finish even though they emit
    // no token.
    EXPECT_EQ(manager->lastDecodeStats(), (Manager::DecodeStats{3, std::nullopt, 3}));
    EXPECT_TRUE(manager->getTokenTimings().empty());
    // Finishing empties the stream, so a second finish has neither text nor audio left.
    EXPECT_EQ(manager->finish(), "");
}

TEST_F(MultilingualManagerTest, AHalfPrecisionProjectionDecodesAsItsFullPrecisionForm) {
    // The step on the projection answers by the frame its projection row
    // carries, so a row read wrongly shows as a wrong or missing token.
    struct Decoded {
        std::string text;
        std::vector<std::pair<std::string, double>> tokens;
        // Start times are compared exactly; both runs derive them from the same frame numbers, so
        // no tolerance is needed.
        bool operator==(const Decoded&) const = default;
    };
    std::vector<Decoded> results;
    for (const bool half : {false, true}) {
        auto manager = loaded({}, [half](MultilingualModelFolder& f) {
            f.withProjectionStep = true;
            f.encoderProjection = true;
            f.projectionFloat16 = half;
            f.logits = [](std::string_view model, std::int64_t frame,
                          std::int64_t step) -> std::optional<korvane::testing::NemotronLogits> {
                // The answers are limited to the step that reads the projection, so the expected
                // text cannot come from another model's logits.
                if (model != "decoder_joint_noencproj") return std::nullopt;
                if (frame == 3 && step == 1) return korvane::testing::chooseToken(5);
                if (frame == 3 && step == 2) return korvane::testing::chooseToken(6);
                // Frame 17 is local frame 3 of the second chunk (14 + 3), so a row other than the
                // first is read in both chunks.
                if (frame == 17 && step == 3) return korvane::testing::chooseToken(7);
                return std::nullopt;
            };
        });
        manager->process(tone(2 * chunk));
        const auto result = manager->finishWithTokenTimings();
        Decoded decoded{result.text, {}};
        for (const auto& timing : result.timings) decoded.tokens.emplace_back(timing.token, timing.startTime);
        results.push_back(std::move(decoded));
    }
    // The full precision run is checked against fixed values first. Comparing just the two runs
    // would also pass if both were wrong in the same way.
    EXPECT_EQ(results[0].text, "hello world");
    ASSERT_EQ(results[0].tokens.size(), 3u);
    EXPECT_DOUBLE_EQ(results[0].tokens[2].second, 17 * 0.08);
    EXPECT_EQ(results[1], results[0]);
}

} // namespace
} // namespace korvane::testing::multilingual
