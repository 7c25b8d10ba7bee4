// Conditioning prefill and frame generation through the scripted stateful
// bundle, on the fused and the two-model path.

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestSupport.h"
#include "PocketTtsSmallEngineFixture.h"

namespace korvane {
namespace {

using pockettts::testing::failureText;
using pocketttssmall::testing::AudioSlots;
using Precision = PocketTtsSmallMimiPrecision;
using FrameTest = pocketttssmall::testing::SmallEngineTest;

// `rows` rows of eight values, row r holding r + 1.
std::vector<float> rowsCounting(std::int64_t rows) {
    std::vector<float> values(static_cast<std::size_t>(rows * 8));
    // Integer division groups the values by row: indices 0 to 7 give 1, 8 to 15 give 2, and with
    // five rows the last eight values are 5.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i / 8 + 1);
    return values;
}

TEST_F(FrameTest, PrefillRunsFixedWindowsAndCountsTheRowsWritten) {
    const auto engine = makeEngine();
    engine->resetToZero();
    // A count of zero or less returns before the model runs, even though three rows are supplied.
    engine->prefill(rowsCounting(3), 0);
    engine->prefill(rowsCounting(3), -2);
    EXPECT_EQ(engine->position(), 0.0f);
    EXPECT_EQ(half(engine->captureSnapshot().kBuffers[0][0]), 0.0f);  // nothing ran

    engine->prefill(rowsCounting(5), 5);  // one window more than the four rows a call takes
    EXPECT_EQ(engine->position(), 5.0f);
    const auto snapshot = engine->captureSnapshot();
    EXPECT_EQ(half(snapshot.kBuffers[0][0]), 1.0f);  // the second window's "valid_len"
    EXPECT_EQ(half(snapshot.vBuffers[0][0]), 4.0f);  // the first one's, moved on
    // Eight values of 5 sum to 40. Had rows 2 to 4 of the first window stayed in place, they would
    // add 16 + 24 + 32.
    EXPECT_EQ(half(snapshot.kBuffers[1][0]), 40.0f);  // row 5 alone, the rest zeros
    EXPECT_EQ(half(snapshot.vBuffers[1][0]), 4.0f);   // the position the second window started at
}

TEST_F(FrameTest, PrefillMayFillTheCacheToTheLastSlotButNoFurther) {
    const auto engine = makeEngine();
    engine->reset(zeroSnapshot(*engine, 508));
    // 508 + 5 = 513 is one slot too many, while 508 + 4 = 512 below just fits.
    EXPECT_EQ(failureText([&] { engine->prefill(rowsCounting(5), 5); }),
              "Processing failed: PocketTTS small: conditioning (508 + 5) exceeds the 512-slot KV cache");
    // The whole count is checked before the first window. Otherwise four rows would have been
    // written and the position would stand at 512.
    EXPECT_EQ(engine->position(), 508.0f);
    engine->prefill(rowsCounting(4), 4);
    EXPECT_EQ(engine->position(), 512.0f);
    engine->reset(zeroSnapshot(*engine, 0));
    // Two rows are 16 values, but a count of 3 needs 24; the call throws and the position stays
    // put.
    EXPECT_THROW(engine->prefill(rowsCounting(2), 3), PocketTTSError);  // fewer rows than counted
    EXPECT_EQ(engine->position(), 0.0f);
}

TEST_F(FrameTest, AReportedPositionDecidesWhereTheCacheGoesOn) {
    // The bundle reports three positions more than the rows written, so the engine must take over
    // the reported 2 + 3 = 5 instead of adding up the rows itself.
    bundle.newPositionExtra = 3;
    const auto engine = makeEngine();
    engine->resetToZero();
    engine->prefill(rowsCounting(2), 2);
    EXPECT_EQ(engine->position(), 5.0f);
}

TEST_F(FrameTest, TheLastCacheSlotTakesOneFrameAndThenTheCacheIsExhausted) {
    const auto engine = makeEngine();
    engine->reset(zeroSnapshot(*engine, 511));
    const auto frame = engine->generateDecodeFrame({}, {});
    // The audio carries the position at which the frame was generated; the engine's own position
    // is one further on afterwards.
    EXPECT_EQ(frame.audio[AudioSlots::position], 511.0f);
    EXPECT_EQ(engine->position(), 512.0f);
    EXPECT_EQ(failureText([&] { engine->generateDecodeFrame({}, {}); }),
              "Processing failed: PocketTTS small: KV cache exhausted at position 512");
    // The refused second call did not advance the Mimi frame count.
    EXPECT_EQ(engine->mimiFrame(), 1);
}

TEST_F(FrameTest, SequenceAndNoiseArePaddedOrCutToTheLatentWidth) {
    for (Precision precision : PocketTtsSmallMimiPrecisions::allCases) {
        const auto engine = makeEngine(precision);
        engine->resetToZero();
        const std::vector<float> sequence = {1, 2};
        const std::vector<float> noise = {10, 20, 30, 40, 50};
        const auto frame = engine->generateDecodeFrame(sequence, noise);
        // The sequence becomes {1, 2, 0, 0} and the noise loses its fifth value, so the sums are 1
        // + 10, 2 + 20, 0 + 30 and 0 + 40.
        EXPECT_EQ(frame.latent, (std::vector<float>{11, 22, 30, 40}));
        // The audio repeats the latent its decoder was given, so on the two-model path this also
        // shows that the latent was handed over unchanged.
        EXPECT_EQ(std::vector<float>(frame.audio.begin() + AudioSlots::latent, frame.audio.begin() + AudioSlots::latent + 4),
                  frame.latent);
        EXPECT_EQ(frame.audio.size(), 16u);
        EXPECT_EQ(frame.eosLogit, -10.0f);
    }
}

TEST_F(FrameTest, PhasesRingThroughTheUtteranceAcrossChunksAndRestartWithTheNext) {
    for (Precision precision : PocketTtsSmallMimiPrecisions::allCases) {
        const auto engine = makeEngine(precision);
        const auto voice = zeroSnapshot(*engine, 0);
        engine->beginUtterance();
        std::vector<float> phases, convCounts;
        for (int chunk = 0; chunk < 2; ++chunk) {
            // Puts the cache back to the voice for each chunk but leaves the Mimi state alone;
            // `beginUtterance` is what restarts that.
            engine->reset(voice);
            engine->prefill(rowsCounting(2), 2);
            for (int step = 0; step < 5; ++step) {
                const auto frame = engine->generateDecodeFrame({}, {});
                phases.push_back(frame.audio[AudioSlots::phase]);
                convCounts.push_back(frame.audio[AudioSlots::convFirst]);
            }
        }
        // After phase 7 the ring goes back to 4, not to 0: the ninth frame gets 4 and the tenth 5.
        // The second chunk starts at the sixth frame with phase 5, so the chunk border leaves no
        // trace.
        EXPECT_EQ(phases, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 4, 5}));
        // The convolution state runs on across the chunks.
        EXPECT_EQ(convCounts, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        engine->beginUtterance();
        const auto next = engine->generateDecodeFrame({}, {});
        EXPECT_EQ(next.audio[AudioSlots::phase], 0.0f);
        EXPECT_EQ(next.audio[AudioSlots::convFirst], 0.0f);
        EXPECT_EQ(engine->mimiFrame(), 1);
    }
}

TEST_F(FrameTest, TheFusedMimiBufferCountsFramesUntilTheNextUtterance) {
    bundle.eosByPosition = {-9, -8, 2.5f};
    const auto engine = makeEngine();
    engine->resetToZero();
    engine->beginUtterance();
    std::vector<float> counts, logits;
    for (int step = 0; step < 4; ++step) {
        const auto frame = engine->generateDecodeFrame({}, {});
        counts.push_back(frame.audio[AudioSlots::mimiCount]);
        logits.push_back(frame.eosLogit);
    }
    EXPECT_EQ(counts, (std::vector<float>{0, 1, 2, 3}));
    // The table has entries for positions 0 to 2; the frame at position 3 gets the last entry
    // again.
    EXPECT_EQ(logits, (std::vector<float>{-9, -8, 2.5f, 2.5f}));
    engine->beginUtterance();
    EXPECT_EQ(engine->generateDecodeFrame({}, {}).audio[AudioSlots::mimiCount], 0.0f);
    // The cache was left alone by both utterance starts.
    EXPECT_EQ(engine->position(), 5.0f);
}

TEST_F(FrameTest, UnusableOutputsFailAtTheirPlaceInTheFrame) {
    bundle.latentOutputs = 3;
    auto engine = makeEngine();
    engine->resetToZero();
    try {
        engine->generateDecodeFrame({}, {});
        ADD_FAILURE() << "generated";
    } catch (const PocketTtsSmallEngine::EngineError& error) {
        EXPECT_EQ(error.kind(), PocketTtsSmallEngine::EngineError::Kind::outputShapeMismatch);
        EXPECT_EQ(error.name(), "latent_final");
        EXPECT_EQ(error.expected(), 4);
        EXPECT_EQ(error.actual(), 3);
    }
    // The latent is checked before the new position is taken over, so the failed frame leaves the
    // cache position at 0.
    EXPECT_EQ(engine->position(), 0.0f);

    // Restores the latent width, so the missing output is the one remaining fault.
    bundle.latentOutputs = 4;
    bundle.omittedOutput = "conv_b_out";
    // `makeEngine` writes the bundle settings to disk and loads them, so a changed setting needs a
    // new engine to take effect.
    engine = makeEngine();
    engine->resetToZero();
    EXPECT_EQ(failureText([&] { engine->generateDecodeFrame({}, {}); }),
              "PocketTTS small: model output 'conv_b_out' missing");
    // Position and frame count move after the convolution outputs are read, so both still stand at
    // 0 here, although "conv_a" has already changed.
    EXPECT_EQ(engine->position(), 0.0f);
    EXPECT_EQ(engine->mimiFrame(), 0);
    // The entry before the missing one was replaced already.
    EXPECT_EQ(engine->convState().at("conv_a")->value(0), 1.0);
}

} // namespace
} // namespace korvane
