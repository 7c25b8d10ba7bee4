#include "Korvane/Streaming/SlidingWindowAudioBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using korvane::SlidingWindowAsrConfig;
using korvane::SlidingWindowAudioBuffer;

namespace {

struct Window {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool isLast = false;

    bool operator==(const Window&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Window& w) {
    return out << w.start << "..<" << w.end << (w.isLast ? " last" : "");
}

// Streams `totalSamples` in 0.1 s buffers, each sample holding its own
// index, and records every window cut, checking that it holds exactly the
// samples of its range.
class Recorder {
public:
    explicit Recorder(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig()) : buffer(config) {}

    void stream(std::int64_t totalSamples) {
        for (std::int64_t start = next_; start < next_ + totalSamples; start += 1600) {
            std::vector<float> piece;
            for (std::int64_t i = start; i < std::min(start + 1600, next_ + totalSamples); ++i)
                piece.push_back(static_cast<float>(i));
            buffer.appendSamplesAndProcess(piece, processor());
        }
        next_ += totalSamples;
    }

    void flush() { buffer.flushRemaining(processor()); }

    void restartIndices() { next_ = 0; }

    SlidingWindowAudioBuffer buffer;
    std::vector<Window> windows;

private:
    SlidingWindowAudioBuffer::WindowProcessor processor() {
        return [this](std::vector<float> samples, std::int64_t start, bool isLast) {
            const auto end = start + static_cast<std::int64_t>(samples.size());
            windows.push_back({start, end, isLast});
            bool exact = true;
            for (std::size_t i = 0; i < samples.size(); ++i)
                exact = exact && samples[i] == static_cast<float>(start + static_cast<std::int64_t>(i));
            EXPECT_TRUE(exact) << "window " << start << "..<" << end << " holds other samples";
        };
    }

    std::int64_t next_ = 0;
};

TEST(SlidingWindowAudioBufferTest, DefaultConfigurationWindows) {
    struct Case {
        std::int64_t samples;
        std::vector<Window> whileStreaming;
        std::vector<Window> flushed;
        std::int64_t bufferStart;
    };
    for (const Case& c : std::vector<Case>{
             {80000, {}, {{0, 80000, true}}, 0},
             // The final window reaches back for a whole chunk and its left
             // context.
             {207999, {}, {{0, 176000, false}, {0, 207999, true}}, 0},
             // The right context of the first window is complete at exactly
             // 13 s.
             {208000, {{0, 208000, false}}, {{0, 208000, true}}, 0},
             {320000, {{0, 208000, false}}, {{112000, 320000, true}}, 112000},
             {560000,
              {{0, 208000, false}, {144000, 384000, false}, {320000, 560000, false}},
              {{352000, 560000, true}},
              352000},
         }) {
        Recorder recorder;
        recorder.stream(c.samples);
        EXPECT_EQ(recorder.windows, c.whileStreaming) << c.samples;
        recorder.windows.clear();
        recorder.flush();
        EXPECT_EQ(recorder.windows, c.flushed) << c.samples;
        EXPECT_EQ(recorder.buffer.nextWindowCenterStart(), c.samples);
        EXPECT_EQ(recorder.buffer.bufferStartIndex(), c.bufferStart) << c.samples;
        EXPECT_EQ(recorder.buffer.endIndex(), c.samples);
    }
}

TEST(SlidingWindowAudioBufferTest, RetainedAudioStartsAtTheLastWindow) {
    Recorder recorder;
    recorder.stream(560000);
    // Trimmed to the start of the window just decoded, 320000 samples in.
    EXPECT_EQ(recorder.buffer.bufferStartIndex(), 320000);
    EXPECT_EQ(recorder.buffer.sampleBuffer().size(), 240000u);
    EXPECT_EQ(recorder.buffer.sampleBuffer().front(), 320000.0f);
    EXPECT_EQ(recorder.buffer.nextWindowCenterStart(), 528000);
}

TEST(SlidingWindowAudioBufferTest, ResetWindowsTheNextAudioFromSampleZero) {
    Recorder recorder;
    recorder.stream(300000);
    recorder.buffer.reset();
    EXPECT_EQ(recorder.buffer.endIndex(), 0);
    recorder.restartIndices();
    recorder.windows.clear();
    recorder.stream(80000);
    recorder.flush();
    EXPECT_EQ(recorder.windows, (std::vector<Window>{{0, 80000, true}}));
}

TEST(SlidingWindowAudioBufferTest, CancellationStopsTheCutting) {
    SlidingWindowAudioBuffer buffer(SlidingWindowAsrConfig::defaultConfig());
    int windows = 0;
    const auto count = [&](std::vector<float>, std::int64_t, bool) { ++windows; };
    buffer.appendSamplesAndProcess(std::vector<float>(400000, 0.0f), count, [] { return true; });
    buffer.flushRemaining(count, [] { return true; });
    EXPECT_EQ(windows, 0);
    EXPECT_EQ(buffer.endIndex(), 400000);
}

TEST(SlidingWindowAudioBufferTest, WholeFrameGeometryAndAChunkOfNoSamples) {
    // Chunk 4.8 s with 0.96 s of context on each side: whole 80 ms frames.
    Recorder frames(SlidingWindowAsrConfig(4.8, 1.0, 0.96, 0.96, 10.0, 0.85, std::nullopt, std::nullopt));
    frames.stream(200000);
    frames.flush();
    EXPECT_EQ(frames.windows, (std::vector<Window>{{0, 92160, false}, {61440, 168960, false}, {107840, 200000, true}}));

    // A chunk shorter than one sample never moves on; the cutting stops
    // instead of spinning, and the flush hands the rest over at once.
    Recorder empty(SlidingWindowAsrConfig(0.00001, 1.0, 2.0, 2.0, 10.0, 0.85, std::nullopt, std::nullopt));
    empty.stream(64000);
    EXPECT_TRUE(empty.windows.empty());
    empty.flush();
    EXPECT_EQ(empty.windows, (std::vector<Window>{{0, 64000, true}}));
}

} // namespace
