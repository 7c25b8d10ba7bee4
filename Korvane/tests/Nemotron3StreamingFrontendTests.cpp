/*
 * Checks how audio samples become mel windows, both streamed through Nemotron3StreamingFrontend
 * and cut from a finished mel clip by Nemotron3FeatureLoader. Audio is appended, then nextChunk is
 * called until it returns nothing; with final set it also pads the end and hands out the
 * remainder. Consecutive windows advance by their core and may repeat frames as context, which
 * leftOffset and rightOffset measure in mel frames. Seeded synthetic audio makes runs repeatable,
 * so streams cut up differently or restarted can be compared bit for bit. The expected counts
 * follow from 160 samples per mel frame and 8 mel frames per encoder frame.
 */
#include "Korvane/Diarizer/Nemotron3/Nemotron3FeatureLoader.h"
#include "Korvane/Diarizer/Nemotron3/Nemotron3StreamingFrontend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

using korvane::Nemotron3Config;
using korvane::Nemotron3FeatureLoader;
using korvane::Nemotron3StreamingFrontend;
using Window = Nemotron3StreamingFrontend::Window;

namespace {

constexpr int bands = Nemotron3Config::melFeatures;

// Two tones and a little deterministic noise, so every mel band differs
// from frame to frame.
std::vector<float> speechLike(std::size_t count, unsigned seed = 1) {
    std::vector<float> samples(count);
    unsigned state = seed;
    for (std::size_t n = 0; n < count; ++n) {
        // Unsigned arithmetic wraps around by definition, so a seed gives the same sequence on
        // each run. The upper 24 bits are then scaled to the range from -0.5 up to, but not
        // including, 0.5.
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(n) / 16000.0;
        const double noise = static_cast<double>(state >> 8) / static_cast<double>(1u << 24) - 0.5;
        samples[n] = static_cast<float>(0.4 * std::sin(2.0 * M_PI * 220.0 * t) +
                                        0.2 * std::sin(2.0 * M_PI * 1830.0 * t) + 0.05 * noise);
    }
    return samples;
}

// A small geometry: core 9 encoder frames, right context 4.
Nemotron3Config fastGeometry() {
    // In mel frames that is a core of 72 and a right context of 32, so a full window without left
    // context is 104 long.
    return Nemotron3Config::fast();
}

// Takes windows until none is ready. With final false that means more audio is needed; with final
// true the stream is used up, so a test passes true once its audio is complete.
std::vector<Window> drain(Nemotron3StreamingFrontend& frontend, bool final) {
    std::vector<Window> windows;
    while (std::optional<Window> window = frontend.nextChunk(final)) {
        windows.push_back(std::move(*window));
    }
    return windows;
}

// Feeds the audio in pieces of `piece` samples (everything at once for 0),
// collecting windows after every piece and at the end.
std::vector<Window> streamInPieces(const Nemotron3Config& config, const std::vector<float>& audio, std::size_t piece) {
    Nemotron3StreamingFrontend frontend(config);
    std::vector<Window> windows;
    // Empty audio would make the step 0, but the loop condition then fails at once, so the loop
    // cannot spin.
    const std::size_t step = piece == 0 ? audio.size() : piece;
    for (std::size_t at = 0; at < audio.size(); at += step) {
        // The last piece may be shorter than step; without the clamp, subspan would reach past the
        // audio.
        const std::size_t count = std::min(step, audio.size() - at);
        frontend.appendAudio(std::span<const float>(audio).subspan(at, count));
        for (Window& window : drain(frontend, false)) {
            windows.push_back(std::move(window));
        }
        // Memory stays bounded: audio back to one sample before the next
        // frame, mel frames back to the next window's left context.
        EXPECT_LT(frontend.audio.size(), 512u + 1u);
        EXPECT_LE(frontend.melCache.size(), static_cast<std::size_t>(config.chunkMelFrames()) * bands);
    }
    for (Window& window : drain(frontend, true)) {
        windows.push_back(std::move(window));
    }
    return windows;
}

bool zeroFrom(const std::vector<float>& values, std::size_t from) {
    return std::all_of(values.begin() + static_cast<std::ptrdiff_t>(from), values.end(),
                       [](float v) { return v == 0.0f; });
}

// Frame t is ready once 256 + 160 · t samples have arrived, so 255 samples give no frame and the
// 256th gives frame 0. That frame is computed and cached even though nextChunk has no window to
// return.
TEST(Nemotron3StreamingFrontendTest, FrameNeedsItsWholeFftSpan) {
    Nemotron3StreamingFrontend frontend(Nemotron3Config::offline());
    frontend.appendAudio(speechLike(255));
    EXPECT_FALSE(frontend.nextChunk(false));
    EXPECT_EQ(frontend.melFramesComputed, 0);
    frontend.appendAudio(speechLike(1));
    EXPECT_FALSE(frontend.nextChunk(false));
    EXPECT_EQ(frontend.melFramesComputed, 1);
    EXPECT_EQ(frontend.melCache.size(), static_cast<std::size_t>(bands));
}

TEST(Nemotron3StreamingFrontendTest, OfflineFirstWindowWaitsForCoreAndRightContext) {
    Nemotron3StreamingFrontend frontend(Nemotron3Config::offline());
    // The first offline window is 3040 mel frames, a core of 2720 and a right context of 320. Its
    // last frame, number 3039, needs 256 + 3039 · 160 samples. Holding back one sample therefore
    // stops at 3039 frames, and that single sample completes the window.
    const std::vector<float> audio = speechLike(256 + 3039 * 160);
    frontend.appendAudio(std::span<const float>(audio).first(audio.size() - 1));
    EXPECT_FALSE(frontend.nextChunk(false));
    EXPECT_EQ(frontend.melFramesComputed, 3039);
    frontend.appendAudio(std::span<const float>(audio).last(1));
    const std::optional<Window> window = frontend.nextChunk(false);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->leftOffset, 0);
    EXPECT_EQ(window->rightOffset, 320);
    EXPECT_EQ(window->length, 3040);
    EXPECT_EQ(window->features.size(), 3040u * bands);
    // The next core would begin at frame 2720 and needs frames that have not arrived.
    EXPECT_FALSE(frontend.nextChunk(false));
}

TEST(Nemotron3StreamingFrontendTest, FinalHandsOutWhatIsLeft) {
    Nemotron3StreamingFrontend frontend(Nemotron3Config::offline());
    // Asking for the end of an empty stream returns nothing and does not close it, as the audio
    // appended next is still accepted.
    EXPECT_FALSE(frontend.nextChunk(true));

    frontend.appendAudio(speechLike(16000));
    EXPECT_FALSE(frontend.nextChunk(false));
    const std::vector<Window> windows = drain(frontend, true);
    ASSERT_EQ(windows.size(), 1u);
    // 16000 samples are 100 steps of 160, and the padded end yields frame 100 as well, so 101
    // frames in total. The buffer keeps the full window size while length counts the real frames.
    EXPECT_EQ(frontend.melFramesComputed, 101);
    EXPECT_EQ(windows[0].length, 101);
    EXPECT_EQ(windows[0].leftOffset, 0);
    EXPECT_EQ(windows[0].rightOffset, 0);
    ASSERT_EQ(windows[0].features.size(), 3040u * bands);
    EXPECT_NE(windows[0].features[100 * bands], 0.0f);
    EXPECT_TRUE(zeroFrom(windows[0].features, 101u * bands));
}

TEST(Nemotron3StreamingFrontendTest, EndPaddingAddsTheLastTwoOrThreeFrames) {
    struct Case {
        std::size_t samples;
        int before;
        int after;
    };
    // before counts the frames computed while streaming, after those once the end is padded. For
    // 32000 samples, (32000 − 256) / 160 rounds down to 198, so frames 0 to 198 are ready. 48
    // samples more complete no further frame while streaming but add one at the end.
    const Case cases[] = {{32000, 199, 201}, {32048, 199, 202}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        Nemotron3StreamingFrontend frontend(fastGeometry());
        frontend.appendAudio(speechLike(c.samples));
        const std::vector<Window> streamed = drain(frontend, false);
        EXPECT_EQ(frontend.melFramesComputed, c.before);
        // With 199 frames two windows fit: their cores end at 72 and 144, and a third would need
        // 248 frames. covered is then 144, leaving 57 or 58 frames for the final call.
        const std::int64_t covered = frontend.nextCoreMel;
        const std::vector<Window> last = drain(frontend, true);
        EXPECT_EQ(frontend.melFramesComputed, c.after);
        ASSERT_FALSE(last.empty());
        // The last window ends on the last frame, with no right context left.
        EXPECT_EQ(frontend.nextCoreMel, c.after);
        EXPECT_EQ(last.back().rightOffset, 0);
        int cores = 0;
        for (const Window& window : last) {
            // Counts the core without its context, so the sum below shows that the cores cover the
            // stream with no gap and no overlap.
            cores += window.length - window.leftOffset - window.rightOffset;
        }
        EXPECT_EQ(covered + cores, c.after);
        for (const Window& window : streamed) {
            EXPECT_EQ(window.rightOffset, 32);
            EXPECT_EQ(window.length, 104);
        }
        // Repeating the final call must not hand out the tail again.
        EXPECT_FALSE(frontend.nextChunk(true));
    }
}

TEST(Nemotron3StreamingFrontendTest, LeftContextReachesBackIntoTheCache) {
    // Core 8 encoder frames (64 mel), left context 8 (64 mel), right context 2 (16 mel).
    const Nemotron3Config config(8, 8, 2, 40, 264, 40, "t.mlmodelc", false);
    Nemotron3StreamingFrontend frontend(config);
    frontend.appendAudio(speechLike(256 + 300 * 160));
    // 301 frames are enough for four windows with full right context, whose cores begin at 0, 64,
    // 128 and 192.
    const std::vector<Window> windows = drain(frontend, false);
    ASSERT_GE(windows.size(), 3u);
    EXPECT_EQ(windows[0].leftOffset, 0);
    EXPECT_EQ(windows[0].length, 80);
    EXPECT_EQ(windows[1].leftOffset, 64);
    EXPECT_EQ(windows[1].rightOffset, 16);
    EXPECT_EQ(windows[1].length, 144);
    // The second window starts 64 frames before its core, at frame 0: it
    // repeats the first window's frames 0 to 79.
    EXPECT_TRUE(
        std::equal(windows[0].features.begin(), windows[0].features.begin() + 80 * bands, windows[1].features.begin()));
    // The third core begins at frame 128, so its window starts at frame 64 and its first 80 frames
    // repeat positions 64 to 143 of the second window.
    EXPECT_EQ(windows[2].leftOffset, 64);
    EXPECT_TRUE(std::equal(windows[1].features.begin() + 64 * bands, windows[1].features.begin() + 144 * bands,
                           windows[2].features.begin()));
}

TEST(Nemotron3StreamingFrontendTest, PieceSizesDoNotChangeTheWindows) {
    const Nemotron3Config config(8, 2, 4, 40, 264, 40, "t.mlmodelc", false);
    const std::vector<float> audio = speechLike(16000 * 3 + 777, 7);
    const std::vector<Window> whole = streamInPieces(config, audio, 0);
    ASSERT_GT(whole.size(), 3u);
    // The sizes are a single sample, exactly one frame step, and a length that is no multiple of
    // the step, so piece borders fall at different places within a frame.
    for (const std::size_t piece : {1u, 160u, 4097u}) {
        SCOPED_TRACE(piece);
        const std::vector<Window> pieces = streamInPieces(config, audio, piece);
        ASSERT_EQ(pieces.size(), whole.size());
        for (std::size_t w = 0; w < whole.size(); ++w) {
            EXPECT_EQ(pieces[w].length, whole[w].length);
            EXPECT_EQ(pieces[w].leftOffset, whole[w].leftOffset);
            EXPECT_EQ(pieces[w].rightOffset, whole[w].rightOffset);
            // Bit for bit: no tolerance.
            EXPECT_TRUE(pieces[w].features == whole[w].features) << "window " << w;
        }
    }
}

TEST(Nemotron3StreamingFrontendTest, ResetStartsANewStreamWithoutAPredecessor) {
    // Both streams end loud, so a predecessor carried over would show.
    std::vector<float> first = speechLike(4000, 3);
    // The generated samples stay below 0.65, so 0.9 makes the last one stand out.
    first.back() = 0.9f;
    const std::vector<float> second = speechLike(5000, 5);

    Nemotron3StreamingFrontend fresh(fastGeometry());
    fresh.appendAudio(second);
    const std::vector<Window> expected = drain(fresh, true);

    Nemotron3StreamingFrontend reused(fastGeometry());
    reused.appendAudio(first);
    // The first stream is drained to its end, so reset must make a finished frontend usable again,
    // not just one stopped halfway.
    drain(reused, true);
    reused.reset();
    EXPECT_EQ(reused.samplesReceived, 0);
    EXPECT_EQ(reused.melFramesComputed, 0);
    EXPECT_EQ(reused.nextCoreMel, 0);
    reused.appendAudio(second);
    const std::vector<Window> again = drain(reused, true);
    ASSERT_EQ(again.size(), expected.size());
    for (std::size_t w = 0; w < expected.size(); ++w) {
        EXPECT_TRUE(again[w].features == expected[w].features) << "window " << w;
    }
}

TEST(Nemotron3FeatureLoaderTest, WholeClipWindows) {
    // A clip of no frames gives no window, rather than one window of padding.
    Nemotron3FeatureLoader empty(Nemotron3Config::offline(), {}, 0, 0);
    EXPECT_FALSE(empty.next());

    std::vector<float> mel(101u * bands);
    for (std::size_t i = 0; i < mel.size(); ++i) {
        // Counting from 1 keeps real values apart from the zeros used as padding.
        mel[i] = static_cast<float>(i + 1);
    }
    // The frame count and the valid frame count are equal here; the next test sets them apart.
    Nemotron3FeatureLoader loader(Nemotron3Config::offline(), mel, 101, 101);
    const std::optional<Window> window = loader.next();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->length, 101);
    EXPECT_EQ(window->leftOffset, 0);
    EXPECT_EQ(window->rightOffset, 0);
    ASSERT_EQ(window->features.size(), 3040u * bands);
    EXPECT_TRUE(std::equal(mel.begin(), mel.end(), window->features.begin()));
    EXPECT_TRUE(zeroFrom(window->features, mel.size()));
    EXPECT_FALSE(loader.next());
}

TEST(Nemotron3FeatureLoaderTest, ContextAndValidLengthAtTheClipEdges) {
    // Core 8, left context 8, right context 2 encoder frames over 150 mel
    // frames, of which only 140 count as valid: lengths stop there.
    const Nemotron3Config config(8, 8, 2, 40, 264, 40, "t.mlmodelc", false);
    std::vector<float> mel(150u * bands);
    for (std::size_t i = 0; i < mel.size(); ++i) {
        mel[i] = static_cast<float>(i);
    }
    Nemotron3FeatureLoader loader(config, mel, 150, 140);
    // length counts valid frames from the window's start, and firstFrame is the mel frame at which
    // the window begins.
    struct Expected {
        int length;
        int leftOffset;
        int rightOffset;
        int firstFrame;
    };
    // The offsets follow the 150 frames, length the 140 valid ones. The second window spans frames
    // 0 to 143, so its length is cut to 140 while its right context stays 16. The third has its
    // core at 128 to 149 and starts at 64, which leaves 140 − 64 = 76 valid frames and no right
    // context.
    const Expected expected[] = {{80, 0, 16, 0}, {140, 64, 16, 0}, {76, 64, 0, 64}};
    for (const Expected& e : expected) {
        const std::optional<Window> window = loader.next();
        ASSERT_TRUE(window);
        EXPECT_EQ(window->length, e.length);
        EXPECT_EQ(window->leftOffset, e.leftOffset);
        EXPECT_EQ(window->rightOffset, e.rightOffset);
        // Values equal their index, so the first value of a window names its starting frame: 64 ·
        // bands for the third.
        EXPECT_EQ(window->features[0], static_cast<float>(e.firstFrame * bands));
    }
    // The third core reached the end of the clip, so no fourth window follows.
    EXPECT_FALSE(loader.next());
}

} // namespace
