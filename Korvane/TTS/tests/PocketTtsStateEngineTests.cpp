// The stateful pipeline's engine over a tiny two-function bundle whose
// functions write what they were given into the named Float16 caches.

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTS/PocketTtsStateEngine.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestSupport.h"
#include "Korvane/TTS/PocketTTS/testing/PocketTtsTestModels.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLModel.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using pockettts::testing::failureText;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
using Engine = PocketTtsStateEngine;
using Snapshot = PocketTtsStateEngine::Fp16Snapshot;

// The configuration's function name picks one function of the bundle, so prefill and generate are
// two model objects loaded from the same folder.
std::shared_ptr<const MLModel> load(const fs::path& bundle, const std::string& function) {
    MLModelConfiguration configuration;
    configuration.functionName = function;
    return std::make_shared<const MLModel>(bundle, configuration);
}

// Float16 values convert to float without rounding, so the tests can compare the result with
// EXPECT_EQ.
float half(std::uint16_t bits) {
    return platform::coreml::halfBitsToFloat(bits);
}

class PocketTtsStateEngineTest : public ::testing::Test {
protected:
    // This must stay above bundle: members are initialised in the order of their declaration, and
    // the initialiser of bundle writes into this folder.
    platform::testing::TemporaryDirectory folder;
    fs::path bundle = [this] {
        pockettts::testing::StateBundle description;
        // The end-of-speech logits by cache position: a frame at position 0 reports -9, one at
        // position 1 reports -8.
        description.eosByPosition = {-9, -8, -7};
        return description.write(folder.path());
    }();

    // The prefill model comes first and the generating one second, followed by the layer count of
    // 2. Passing another function name swaps in a generating function that behaves differently.
    Engine engine(const std::string& generate = "generate") const {
        return Engine({load(bundle, "prefill"), load(bundle, generate)}, 2);
    }
};

TEST_F(PocketTtsStateEngineTest, PrefillRunsBlocksOf256RowsAndCountsThemWithoutAReportedPosition) {
    Engine engine = this->engine();
    engine.resetToZero();
    // Zero rows must not run the model at all: the position stays at 0, and k_cache0, where a
    // prefill call leaves its row count, still holds 0.
    engine.prefill({}, 0);
    EXPECT_EQ(engine.position(), 0.0f);
    auto untouched = engine.captureSnapshot();
    EXPECT_EQ(half(untouched.kBuffers[0][0]), 0.0f);

    // 300 rows, but the list stops 10 rows short: those rows go in as zeros.
    std::vector<float> rows(290 * 1024);
    // Integer division gives all 1024 values of a row the same number, counted from 1. Row 257,
    // the first of the second block, is therefore full of 257s.
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<float>(i / 1024 + 1);
    engine.prefill(rows, 300);
    EXPECT_EQ(engine.position(), 300.0f);
    auto snapshot = engine.captureSnapshot();
    // The second block said 44 rows; the first one's 256 moved on to v_cache0.
    EXPECT_EQ(half(snapshot.kBuffers[0][0]), 44.0f);
    EXPECT_EQ(half(snapshot.vBuffers[0][123]), 256.0f);
    // The second block held rows 257 ... 290, then zeros.
    EXPECT_EQ(half(snapshot.kBuffers[1][0]), 257.0f);
    // A row starts at its index times 1024. Index 33 in the second block is row 257 + 33 = 290,
    // the last one supplied; index 34 is already padding.
    EXPECT_EQ(half(snapshot.kBuffers[1][33 * 1024]), 290.0f);
    EXPECT_EQ(half(snapshot.kBuffers[1][34 * 1024]), 0.0f);
    EXPECT_EQ(snapshot.position, 300.0f);

    // 300 + 213 = 513 is one more than the capacity, so 212 would be the largest request that
    // fits. The request is refused as a whole, leaving the position at 300.
    EXPECT_EQ(failureText([&] { engine.prefill(rows, 213); }),
              "Processing failed: PocketTTS KV cache capacity exceeded: position 300, requested 213 additional "
              "position(s), capacity 512");
    EXPECT_EQ(engine.position(), 300.0f);
}

TEST_F(PocketTtsStateEngineTest, FramesAdvanceOnePositionUpToTheCapacity) {
    Engine engine = this->engine();
    engine.resetToZero();
    std::vector<float> sequence(32, 1.0f);
    std::vector<float> noise(32);
    for (int i = 0; i < 32; ++i) noise[static_cast<std::size_t>(i)] = static_cast<float>(i);
    auto frame = engine.generateFrame(sequence, noise);
    EXPECT_EQ(frame.latent.size(), 32u);
    // 32 is 1 + 31, the last entries of the sequence and the noise, which shows that both inputs
    // reached the model in full.
    EXPECT_EQ(frame.latent[31], 32.0f);
    EXPECT_EQ(frame.eosLogit, -9.0f);
    EXPECT_EQ(engine.generateFrame(sequence, noise).eosLogit, -8.0f);
    EXPECT_EQ(engine.position(), 2.0f);

    // Moving the position of a captured snapshot to 511 reaches the edge without generating
    // hundreds of frames. One frame still fits and brings it to 512; the next one is refused.
    Snapshot late = engine.captureSnapshot();
    late.position = 511;
    engine.reset(late);
    engine.generateFrame(sequence, noise);
    EXPECT_EQ(engine.position(), 512.0f);
    EXPECT_EQ(failureText([&] { engine.generateFrame(sequence, noise); }),
              "Processing failed: PocketTTS KV cache capacity exceeded: position 512, requested 1 additional "
              "position(s), capacity 512");
}

// A frame that lacks an output leaves caches and position out of step. The engine therefore locks
// itself, and both generateFrame and prefill refuse until a reset.
TEST_F(PocketTtsStateEngineTest, AFrameWithoutItsOutputsStopsTheEngineUntilItIsReset) {
    Engine engine = this->engine("generate_no_eos");
    engine.resetToZero();
    std::vector<float> values(32, 0.5f);
    try {
        engine.generateFrame(values, values);
        ADD_FAILURE() << "no error";
    } catch (const Engine::StateError& error) {
        EXPECT_EQ(error.kind(), Engine::StateError::Kind::missingOutput);
        EXPECT_EQ(error.name(), "is_eos");
    }
    EXPECT_EQ(engine.position(), 0.0f);
    // The caches moved on (the frame marked v_cache1), the position did not.
    EXPECT_EQ(half(engine.captureSnapshot().vBuffers[1][0]), 0.0f);
    const std::string refused =
        "Processing failed: PocketTTS state engine refuses to continue after an incomplete frame; reset it first";
    EXPECT_EQ(failureText([&] { engine.generateFrame(values, values); }), refused);
    EXPECT_EQ(failureText([&] { engine.prefill(values, 1); }), refused);
    engine.resetToZero();
    // The call can still fail, as this function gives no is_eos after a reset either. Only the
    // refusal must be gone, so the test looks for the absence of that text.
    EXPECT_EQ(failureText([&] { engine.generateFrame(values, values); }).find(refused), std::string::npos);
}

TEST_F(PocketTtsStateEngineTest, ACapturedSnapshotRestoresCachesAndPosition) {
    Engine engine = this->engine();
    engine.resetToZero();
    std::vector<float> rows(3 * 1024, 2.5f);
    engine.prefill(rows, 3);
    engine.generateFrame(std::vector<float>(32), std::vector<float>(32));
    const Snapshot captured = engine.captureSnapshot();
    // Three prefilled rows and one frame make 4. The frame ran at position 3, and that is the
    // number it wrote into v_cache1.
    EXPECT_EQ(captured.position, 4.0f);
    EXPECT_EQ(half(captured.vBuffers[1][7]), 3.0f);

    // More work moves the engine away from the snapshot first; otherwise the restore below could
    // pass without doing anything.
    engine.prefill(rows, 3);
    engine.generateFrame(std::vector<float>(32), std::vector<float>(32));
    EXPECT_NE(engine.captureSnapshot(), captured);
    engine.reset(captured);
    EXPECT_EQ(engine.captureSnapshot(), captured);
    EXPECT_EQ(engine.position(), 4.0f);

    // Only the v buffers lose a layer while the k buffers keep both, so the reset has to count the
    // v buffers as well.
    Snapshot short_ = captured;
    short_.vBuffers.pop_back();
    EXPECT_EQ(failureText([&] { engine.reset(short_); }),
              "Processing failed: PocketTTS state snapshot holds 1 layers, the model has 2");
}

// The small bundle's caches hold 1 * 4 * 16 * 64 = 4096 values, where the engine wants 512 * 16 *
// 64 = 524288. Building the engine succeeds; the mismatch is reported when resetToZero first
// touches k_cache0.
TEST_F(PocketTtsStateEngineTest, BuffersOfAnotherSizeAreRefused) {
    pockettts::testing::StateBundle small;
    small.layers = 1;
    small.cacheShape = {1, 4, 16, 64};
    const fs::path smallBundle = small.write(folder.path(), "small_state");
    Engine engine({load(smallBundle, "prefill"), load(smallBundle, "generate")}, 1);
    try {
        engine.resetToZero();
        ADD_FAILURE() << "no error";
    } catch (const Engine::StateError& error) {
        EXPECT_EQ(error.kind(), Engine::StateError::Kind::stateBufferMismatch);
        EXPECT_EQ(error.name(), "k_cache0");
        EXPECT_EQ(error.expected(), 524288);
        EXPECT_EQ(error.actual(), 4096);
    }
}

TEST(PocketTtsStateEngineStaticTest, StoredVoicesBecomeHalfPrecisionBuffers) {
    PocketTtsVoiceCacheSnapshot voice;
    voice.cacheSeqLen = 2;
    for (int layer = 0; layer < 2; ++layer) {
        PocketTtsVoiceCacheSnapshot::LayerCache cache;
        // Two positions of 1024 values for keys and as many for values make 4096. The first 2048
        // are the key half, the rest the value half.
        for (int i = 0; i < 4096; ++i) cache.cache.push_back(i < 2048 ? 0.5f : 1.0f / 3.0f);
        // The offsets 7 and 8 differ from the stored length 2 on purpose: the snapshot's position
        // comes out as 7, so it is taken from the offsets and not from cacheSeqLen.
        cache.offset = 7 + layer;
        voice.layers.push_back(cache);
    }
    Snapshot snapshot = Engine::fp16Snapshot(voice, 2);
    ASSERT_EQ(snapshot.kBuffers.size(), 2u);
    EXPECT_EQ(snapshot.kBuffers[1].size(), 524288u);
    EXPECT_EQ(half(snapshot.kBuffers[1][2047]), 0.5f);
    // Index 2047 is the last stored key; from 2048 on, the full-size buffer is filled with zeros.
    EXPECT_EQ(snapshot.kBuffers[1][2048], 0u);
    // Rounded to the nearest half value.
    EXPECT_EQ(snapshot.vBuffers[0][0], platform::coreml::floatToHalfBits(1.0f / 3.0f));
    EXPECT_EQ(snapshot.position, 7.0f);

    // A voice without stored positions is accepted: its buffers are all zero, but the position
    // still follows the offset.
    voice.cacheSeqLen = 0;
    for (auto& layer : voice.layers) layer.cache.clear();
    Snapshot empty = Engine::fp16Snapshot(voice, 2);
    EXPECT_EQ(empty.kBuffers[0], std::vector<std::uint16_t>(524288, 0));
    EXPECT_EQ(empty.position, 7.0f);

    voice.cacheSeqLen = 513;
    EXPECT_EQ(failureText([&] { Engine::fp16Snapshot(voice, 2); }),
              "Processing failed: voice snapshot seqLen 513 exceeds capacity 512");
    // cacheSeqLen is still 513 here, yet the layer count is what gets reported, so that check
    // comes before the one on capacity.
    EXPECT_EQ(failureText([&] { Engine::fp16Snapshot(voice, 6); }),
              "Processing failed: voice snapshot layer count 2 != model layer count 6");
}

// Row-major strides for {1, 512, 16, 64} are 512 * 16 * 64 = 524288, then 16 * 64 = 1024, 64 and
// 1. Doubling the first two describes rows with gaps, which cannot be copied as one block. A
// stride list of another length is refused, and an empty shape counts as contiguous.
TEST(PocketTtsStateEngineStaticTest, ContiguityNeedsRowMajorStridesOfEqualLength) {
    struct Case {
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> strides;
        bool contiguous;
    };
    for (const Case& c : std::vector<Case>{{{2, 3}, {3, 1}, true},
                                           {{2, 3}, {1, 2}, false},
                                           {{2, 3}, {3}, false},
                                           {{}, {}, true},
                                           {{1, 512, 16, 64}, {524288, 1024, 64, 1}, true},
                                           {{1, 512, 16, 64}, {1048576, 2048, 64, 1}, false}})
        EXPECT_EQ(Engine::isContiguous(c.shape, c.strides), c.contiguous);
}

} // namespace
} // namespace korvane
