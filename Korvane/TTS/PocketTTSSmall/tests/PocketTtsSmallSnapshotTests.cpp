// The engine's half-precision state: voice snapshots, restoring and
// capturing the cache, and clearing the Mimi state per utterance.

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestSupport.h"
#include "PocketTtsSmallEngineFixture.h"

namespace korvane {
namespace {

using pockettts::testing::failureText;
using Precision = PocketTtsSmallMimiPrecision;
using SnapshotTest = pocketttssmall::testing::SmallEngineTest;

// The `% 1000` keeps all magnitudes below 1000, where half precision still has steps of 0.5. So
// 999.5 and its neighbours convert without rounding, and the tests can compare with `==`. Keys are
// positive and values negative or zero, which exposes a mix-up of the two.
PocketTtsSmallVoice voiceOf(std::size_t floats, std::int64_t promptLength, std::size_t layers = 2) {
    PocketTtsSmallVoice voice;
    voice.name = "probe";
    for (std::size_t l = 0; l < layers; ++l) {
        std::vector<float> keys(floats), values(floats);
        for (std::size_t i = 0; i < floats; ++i) {
            keys[i] = static_cast<float>(i % 1000) + 0.5f;
            values[i] = -static_cast<float>(i % 1000);
        }
        voice.kLayers.push_back(keys);
        voice.vLayers.push_back(values);
    }
    voice.promptLength = promptLength;
    return voice;
}

TEST_F(SnapshotTest, VoiceLayersArePaddedOrCutToOneCacheBuffer) {
    const auto engine = makeEngine();
    const auto count = static_cast<std::size_t>(engine->kvBufferElementCount());
    // 24 floats fill indices 0 to 23, so index 23 must hold 23.5 and index 24 is the first padded
    // element. That one is compared as raw bits, where 0 is positive zero.
    const auto shortVoice = engine->fp16Snapshot(voiceOf(24, 3));
    ASSERT_EQ(shortVoice.kBuffers.size(), 2u);
    EXPECT_EQ(shortVoice.kBuffers[1].size(), count);
    EXPECT_EQ(half(shortVoice.kBuffers[1][23]), 23.5f);
    EXPECT_EQ(shortVoice.kBuffers[1][24], 0);
    EXPECT_EQ(half(shortVoice.vBuffers[0][7]), -7.0f);
    EXPECT_EQ(shortVoice.position, 3.0f);

    // The 100 surplus floats must be dropped from the end, so the last kept element is still the
    // source's element `count - 1`. The prompt length 512 is the largest one accepted; the next
    // test refuses 513.
    const auto longVoice = engine->fp16Snapshot(voiceOf(count + 100, 512));
    EXPECT_EQ(longVoice.vBuffers[0].size(), count);
    EXPECT_EQ(half(longVoice.kBuffers[0][count - 1]), static_cast<float>((count - 1) % 1000) + 0.5f);
    EXPECT_EQ(longVoice.position, 512.0f);
    // Nothing of the state was touched.
    EXPECT_EQ(engine->position(), 0.0f);
}

TEST_F(SnapshotTest, AVoiceMustFitTheModelsLayersAndCache) {
    const auto engine = makeEngine();
    EXPECT_EQ(failureText([&] { engine->fp16Snapshot(voiceOf(8, 513)); }),
              "Processing failed: voice probe prompt length 513 exceeds the KV cache");
    // The prompt length is back in range here, so only the third layer can cause the failure.
    EXPECT_EQ(failureText([&] { engine->fp16Snapshot(voiceOf(8, 3, 3)); }),
              "Processing failed: voice probe has 3 layers, model has 2");
}

TEST_F(SnapshotTest, ACaptureRightAfterARestoreGivesTheSnapshotBack) {
    const auto engine = makeEngine();
    const auto snapshot = engine->fp16Snapshot(voiceOf(100, 12));
    engine->reset(snapshot);
    EXPECT_EQ(engine->position(), 12.0f);
    EXPECT_EQ(engine->captureSnapshot(), snapshot);

    engine->resetToZero();
    const auto zero = engine->captureSnapshot();
    EXPECT_EQ(zero, zeroSnapshot(*engine, 0));
    // The one-layer snapshot carries position 4. A position still at 0 afterwards shows that the
    // refusal came before the counter was written.
    EXPECT_EQ(failureText([&] { engine->reset({{snapshot.kBuffers[0]}, {snapshot.vBuffers[0]}, 4}); }),
              "Processing failed: PocketTTS small: snapshot holds 1 layers, model has 2");
    EXPECT_EQ(engine->position(), 0.0f);
}

TEST_F(SnapshotTest, ABufferOfAnotherSizeIsRefusedByName) {
    // 1 * 256 * 2 * 4 gives 2048 elements, half of the 4096 the engine expects. The shape has to
    // be changed before the engine is made.
    bundle.cacheShape = {1, 256, 2, 4};
    const auto engine = makeEngine();
    try {
        engine->resetToZero();
        ADD_FAILURE() << "written";
    } catch (const PocketTtsSmallEngine::EngineError& error) {
        EXPECT_EQ(error.kind(), PocketTtsSmallEngine::EngineError::Kind::stateBufferMismatch);
        EXPECT_EQ(error.name(), "k_cache0");
        EXPECT_EQ(error.expected(), 4096);
        EXPECT_EQ(error.actual(), 2048);
        EXPECT_STREQ(error.what(), "PocketTTS small: state buffer 'k_cache0' has 2048 elements, expected 4096");
    }
}

TEST_F(SnapshotTest, OnlyTheFusedPrecisionClearsMimiBuffersAtAnUtterance) {
    // The two-model state has no Mimi buffer although the pack lists one:
    // writing it would fail.
    const auto separate = makeEngine(Precision::fp32);
    // With an empty list there would be nothing to clear, and the missing exception below would
    // prove nothing.
    ASSERT_FALSE(constants->state.mimiState.empty());
    EXPECT_NO_THROW(separate->beginUtterance());

    bundle.mimiState = {{"other_buf", {1, 2}}};
    const auto fused = makeEngine(Precision::fp16Fused);
    EXPECT_THROW(fused->beginUtterance(), std::exception);
    // A failing Mimi buffer leaves the counter where it was.
    fused->resetToZero();
    // One decoded frame moves the counter to 1, so a `beginUtterance` that reset it before
    // clearing the buffers would show up as 0.
    fused->generateDecodeFrame({}, {});
    EXPECT_THROW(fused->beginUtterance(), std::exception);
    EXPECT_EQ(fused->mimiFrame(), 1);
}

} // namespace
} // namespace korvane
