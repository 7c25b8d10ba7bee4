// "pocket_state.json": the consistency check and the Mimi phase ring.

#include "Korvane/TTS/PocketTTS/PocketTTSError.h"
#include "Korvane/TTS/PocketTTSSmall/PocketTtsSmallStateInfo.h"
#include "Korvane/TTS/PocketTTSSmall/testing/PocketTtsSmallTestPack.h"
#include "platform/foundation/JsonCodingError.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using namespace pocketttssmall::testing;
using platform::foundation::JsonValue;

// Each test edits `state` in memory and then calls `load()` or `failure()`, which write it to the
// temporary folder and read it back through the real loader.
class PocketTtsSmallStateInfoTest : public ::testing::Test {
protected:
    platform::testing::TemporaryDirectory folder;
    Object state = stateObject();

    // The file is rewritten on each call, so one test can load several layouts in turn.
    PocketTtsSmallStateInfo load() {
        writeJson(folder.path() / "pocket_state.json", state);
        return PocketTtsSmallStateInfo::load(folder.path());
    }
    // The defaults for `cache` and `window` are valid, so a test that passes only the first three
    // numbers can fail only on the Mimi ring.
    void ring(std::int64_t capacity, std::int64_t tokens, std::int64_t phases, std::int64_t cache = 512,
              std::int64_t window = 128) {
        state["mimi_capacity"] = capacity;
        state["mimi_tokens_per_frame"] = tokens;
        state["mimi_phases"] = phases;
        state["kv_cache_len"] = cache;
        state["cond_prefill_t_max"] = window;
    }
    // Returns the message, or "loaded" when nothing was thrown. Only `PocketTTSError` is caught; a
    // JSON decoding error would escape and fail the test.
    std::string failure() {
        try {
            load();
        } catch (const PocketTTSError& error) {
            EXPECT_EQ(error.kind(), PocketTTSError::Kind::processingFailed);
            return error.what();
        }
        return "loaded";
    }
};

TEST_F(PocketTtsSmallStateInfoTest, FramesTakeEachFirstPhaseOnceAndThenCycleThroughTheUpperHalf) {
    // 250 slots at 2 tokens per frame make 125 frames per turn of the ring, and 250 phases are two
    // turns. Frame 249 is the last with a phase of its own; frame 250 goes back to 125, the start
    // of the second turn.
    ring(250, 2, 250);
    const PocketTtsSmallStateInfo info = load();
    EXPECT_EQ(info.kvCacheLen, 512);
    EXPECT_EQ(info.condPrefillTMax, 128);
    EXPECT_EQ(info.mimiPhase(125), 125);
    EXPECT_EQ(info.mimiPhase(250), 125);
    EXPECT_EQ(info.mimiPhase(249), 249);

    // The same rule in small: a turn is 8 / 2 = 4 frames, so frames 0 to 7 keep their number and
    // frames 8 and 9 take phases 4 and 5 again.
    ring(8, 2, 8);
    const PocketTtsSmallStateInfo small = load();
    std::vector<std::int64_t> phases;
    for (std::int64_t frame = 0; frame < 10; ++frame) phases.push_back(small.mimiPhase(frame));
    EXPECT_EQ(phases, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 4, 5}));
}

TEST_F(PocketTtsSmallStateInfoTest, InconsistentLayoutsFailWithTheirNumbers) {
    ring(250, 4, 250);
    EXPECT_EQ(failure(), "Processing failed: pocket_state.json is inconsistent: capacity 250, tokens/frame 4, "
                         "phases 250, L 512");
    ring(250, 0, 250);  // no division by zero
    EXPECT_EQ(failure(), "Processing failed: pocket_state.json is inconsistent: capacity 250, tokens/frame 0, "
                         "phases 250, L 512");
    ring(250, 2, 250, 512, 0);  // the window is not in the text, but fails all the same
    EXPECT_EQ(failure(), "Processing failed: pocket_state.json is inconsistent: capacity 250, tokens/frame 2, "
                         "phases 250, L 512");
    ring(250, 2, 250, 0);
    EXPECT_NE(failure(), "loaded");
    // Two turns of 125 frames need 250 phases, so 248 does not match.
    ring(250, 2, 248);
    EXPECT_NE(failure(), "loaded");
    // No slot at all leaves no phase for any frame.
    ring(0, 2, 0);
    // Zero phases do agree with zero slots, so comparing the two numbers alone would let this
    // layout through.
    EXPECT_NE(failure(), "loaded");
}

TEST_F(PocketTtsSmallStateInfoTest, FunctionsTellWhetherDecodingIsFusedAndEmptyTablesLoad) {
    state["functions"] = JsonValue::Array{"prefill", "generate"};
    state["mimi_conv_io"] = Object{};
    state["mimi_state"] = Object{};
    PocketTtsSmallStateInfo info = load();
    EXPECT_FALSE(info.hasFusedGenerateDecode());
    EXPECT_TRUE(info.mimiConvIO.empty());
    EXPECT_TRUE(info.mimiState.empty());

    state = stateObject();
    info = load();
    EXPECT_TRUE(info.hasFusedGenerateDecode());
    EXPECT_EQ(info.mimiConvIO.at("conv_b"), (std::vector<std::int64_t>{1, 3}));
}

TEST_F(PocketTtsSmallStateInfoTest, MissingOrMistypedFilesFail) {
    // Nothing has been written yet, so this is the missing file. It gives the engine's own error,
    // while the wrong contents below give a decoding error.
    EXPECT_THROW(PocketTtsSmallStateInfo::load(folder.path()), PocketTTSError);
    state["mimi_state"] = JsonValue::Array{};
    EXPECT_THROW(load(), platform::foundation::JsonDecodingError);
    // Starts from a valid object again; otherwise the mistyped table from above would throw the
    // same error type and hide whether the missing key is noticed.
    state = stateObject();
    state.erase("kv_cache_len");
    EXPECT_THROW(load(), platform::foundation::JsonDecodingError);
}

} // namespace
} // namespace korvane
