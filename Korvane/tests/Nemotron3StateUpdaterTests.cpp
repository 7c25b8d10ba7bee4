#include "Korvane/Diarizer/Nemotron3/Nemotron3StateUpdater.h"
#include "Korvane/Diarizer/Sortformer/SpeakerCacheScoring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

using korvane::Nemotron3ChunkResult;
using korvane::Nemotron3Config;
using korvane::Nemotron3StateUpdater;
using korvane::Nemotron3StreamingState;

namespace {
// Apart from the Sortformer updater's tests, which mirror these helpers for
// that configuration.
namespace nemotron3 {

constexpr int ns = Nemotron3Config::numSpeakers;
constexpr int dims = Nemotron3Config::preEncoderDims;
constexpr int u = Nemotron3Config::upsampleFactor;

// Embedding row of stream frame t: value j is t + j/1024, so the first value
// names the frame.
std::vector<float> rowOf(int t) {
    std::vector<float> row(dims);
    for (int j = 0; j < dims; ++j) {
        row[j] = static_cast<float>(t) + static_cast<float>(j) / 1024.0f;
    }
    return row;
}

std::vector<float> silenceEmbedding() {
    std::vector<float> row(dims);
    for (int j = 0; j < dims; ++j) {
        row[j] = -1.0f - static_cast<float>(j) / 1024.0f;
    }
    return row;
}

// Speakers 0 to 6 take turns in runs of five frames; speaker 7 never rises
// above 0.5 and sits exactly on it every fourth frame.
std::vector<float> predOf(int t) {
    std::vector<float> row(ns, 0.01f);
    row[static_cast<std::size_t>((t / 5) % 7)] = 0.99f - 0.001f * static_cast<float>(t % 5);
    row[7] = t % 4 == 0 ? 0.5f : 0.02f;
    return row;
}

void append(std::vector<float>& to, const std::vector<float>& row) {
    to.insert(to.end(), row.begin(), row.end());
}

int frameOf(const std::vector<float>& values, int row) {
    return static_cast<int>(values[static_cast<std::size_t>(row) * dims]);
}

bool isSilenceRow(const std::vector<float>& values, int row) {
    const std::vector<float> silence = silenceEmbedding();
    return std::equal(silence.begin(), silence.end(), values.begin() + static_cast<std::ptrdiff_t>(row) * dims);
}

bool zeroFrom(const std::vector<float>& values, std::size_t from) {
    return std::all_of(values.begin() + static_cast<std::ptrdiff_t>(from), values.end(),
                       [](float v) { return v == 0.0f; });
}

// Drives the updater the way the diarizer does: the network's inputs are
// the cache, the FIFO and a window of stream frames, and its outputs are
// derived from the frames they stand for.
struct Stream {
    Nemotron3Config config;
    Nemotron3StateUpdater updater;
    Nemotron3StreamingState state;
    int nextFrame = 0;

    explicit Stream(const Nemotron3Config& config)
        : config(config), updater(config, silenceEmbedding()), state(config) {}

    Nemotron3ChunkResult step(int chunkEncLength, int lc) {
        std::vector<float> predictions;
        for (int r = 0; r < state.spkcacheLength; ++r) {
            append(predictions,
                   isSilenceRow(state.spkcache, r) ? std::vector<float>(ns, 0.0f) : predOf(frameOf(state.spkcache, r)));
        }
        for (int r = 0; r < state.fifoLength; ++r) {
            append(predictions, predOf(frameOf(state.fifo, r)));
        }
        std::vector<float> embeddings;
        for (int r = 0; r < config.chunkEncFrames(); ++r) {
            const int frame = nextFrame - lc + r;
            append(embeddings, rowOf(frame));
            append(predictions, predOf(frame));
        }
        const std::size_t sequence = static_cast<std::size_t>(state.spkcacheLength + state.fifoLength) +
                                     static_cast<std::size_t>(config.chunkEncFrames());
        highRes.resize(sequence * u * ns);
        for (std::size_t i = 0; i < highRes.size(); ++i) {
            highRes[i] = static_cast<float>(i);
        }
        entryRows = state.spkcacheLength + state.fifoLength;
        const Nemotron3ChunkResult result =
            updater.update(state, embeddings, chunkEncLength, predictions, highRes, lc, config.chunkRightContext);
        nextFrame += result.frameCount / u;
        return result;
    }

    void expectInvariants() const {
        ASSERT_EQ(state.spkcache.size(), static_cast<std::size_t>(config.spkcacheLen) * dims);
        ASSERT_EQ(state.spkcachePreds.size(), static_cast<std::size_t>(config.spkcacheLen) * ns);
        ASSERT_EQ(state.fifo.size(), static_cast<std::size_t>(config.fifoLen) * dims);
        ASSERT_EQ(state.fifoPreds.size(), static_cast<std::size_t>(config.fifoLen) * ns);
        EXPECT_TRUE(zeroFrom(state.spkcache, static_cast<std::size_t>(state.spkcacheLength) * dims));
        EXPECT_TRUE(zeroFrom(state.spkcachePreds, static_cast<std::size_t>(state.spkcacheLength) * ns));
        EXPECT_TRUE(zeroFrom(state.fifo, static_cast<std::size_t>(state.fifoLength) * dims));
        EXPECT_TRUE(zeroFrom(state.fifoPreds, static_cast<std::size_t>(state.fifoLength) * ns));
    }

    std::vector<float> highRes;
    int entryRows = 0;
};

TEST(Nemotron3StateUpdaterTest, OfflineFirstChunkFillsFifoAndCompressesTheCache) {
    Stream stream(Nemotron3Config::offline());
    const Nemotron3ChunkResult result = stream.step(380, 0);
    EXPECT_EQ(result.frameCount, 2720);
    EXPECT_EQ(result.numSpeakers, 8);
    ASSERT_EQ(result.probabilities.size(), 2720u * ns);
    EXPECT_TRUE(std::equal(result.probabilities.begin(), result.probabilities.end(), stream.highRes.begin()));

    const Nemotron3StreamingState& state = stream.state;
    EXPECT_EQ(state.fifoLength, 40);
    EXPECT_EQ(state.spkcacheLength, 264);
    EXPECT_TRUE(state.spkcacheCompressed);
    for (int r = 0; r < 40; ++r) {
        EXPECT_EQ(frameOf(state.fifo, r), 300 + r);
        const std::vector<float> expected = predOf(300 + r);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), state.fifoPreds.begin() + r * ns));
    }
    // Compressed rows come only from the popped frames, in frame order per speaker.
    for (int r = 0; r < 264; ++r) {
        if (!isSilenceRow(state.spkcache, r)) {
            EXPECT_LT(frameOf(state.spkcache, r), 300);
        }
    }
    stream.expectInvariants();
}

TEST(Nemotron3StateUpdaterTest, LowPresetOverflowsAtTheThirtiethStepAndCompressesAtTheNextPop) {
    Stream stream(Nemotron3Config::low());
    for (int step = 1; step <= 29; ++step) {
        EXPECT_EQ(stream.step(13, 0).frameCount, 72);
        EXPECT_EQ(stream.state.fifoLength, 9 * step);
        EXPECT_EQ(stream.state.spkcacheLength, 0);
        stream.expectInvariants();
    }
    stream.step(13, 0);
    EXPECT_EQ(stream.state.fifoLength, 48);
    EXPECT_EQ(stream.state.spkcacheLength, 222);
    EXPECT_FALSE(stream.state.spkcacheCompressed);
    EXPECT_EQ(frameOf(stream.state.spkcache, 221), 221);
    EXPECT_EQ(frameOf(stream.state.fifo, 0), 222);
    stream.expectInvariants();

    for (int step = 31; step <= 54; ++step) {
        stream.step(13, 0);
        EXPECT_EQ(stream.state.spkcacheLength, 222);
        EXPECT_FALSE(stream.state.spkcacheCompressed);
        stream.expectInvariants();
    }
    stream.step(13, 0);
    EXPECT_EQ(stream.state.fifoLength, 51);
    EXPECT_EQ(stream.state.spkcacheLength, 264);
    EXPECT_TRUE(stream.state.spkcacheCompressed);
    stream.expectInvariants();

    // Speaker 7 never rises above 0.5: the last block of the speaker-major
    // selection is its reserved row alone, right after speaker 6's.
    const Nemotron3StreamingState& state = stream.state;
    int silenceRows = 0;
    for (int r = 0; r < 264; ++r) {
        if (isSilenceRow(state.spkcache, r)) {
            ++silenceRows;
            EXPECT_TRUE(std::all_of(state.spkcachePreds.begin() + r * ns, state.spkcachePreds.begin() + (r + 1) * ns,
                                    [](float v) { return v == 0.0f; }));
        } else {
            EXPECT_LE(state.spkcachePreds[static_cast<std::size_t>(r) * ns + 7], 0.5f);
        }
    }
    EXPECT_EQ(silenceRows, 8);
    EXPECT_TRUE(isSilenceRow(state.spkcache, 263));
    EXPECT_TRUE(isSilenceRow(state.spkcache, 262));
    ASSERT_FALSE(isSilenceRow(state.spkcache, 261));
    EXPECT_GT(state.spkcachePreds[261 * ns + 6], 0.5f);

    // Later steps keep the buffers' shape and zero tails.
    for (int step = 0; step < 30; ++step) {
        stream.step(13, 0);
        stream.expectInvariants();
        EXPECT_EQ(stream.state.spkcacheLength, 264);
    }
}

TEST(Nemotron3StateUpdaterTest, ChunkWithoutValidFramesFlushesTheFifo) {
    // Chunk 4 with 2 frames of context each side; FIFO 8, cache 16.
    const Nemotron3Config config(4, 2, 2, 8, 16, 4, "t.mlmodelc", false);
    for (const int emptyLength : {2, 1, 0, -5}) {
        SCOPED_TRACE(emptyLength);
        Stream stream(config);
        stream.nextFrame = 2;
        stream.step(8, 2);
        stream.step(8, 2);
        ASSERT_EQ(stream.state.fifoLength, 8);
        ASSERT_EQ(stream.state.spkcacheLength, 0);

        const Nemotron3ChunkResult result = stream.step(emptyLength, 2);
        EXPECT_EQ(result.frameCount, 0);
        EXPECT_TRUE(result.probabilities.empty());
        EXPECT_EQ(stream.state.fifoLength, 0);
        EXPECT_EQ(stream.state.spkcacheLength, 8);
        EXPECT_FALSE(stream.state.spkcacheCompressed);
        for (int r = 0; r < 8; ++r) {
            EXPECT_EQ(frameOf(stream.state.spkcache, r), 2 + r);
        }
        stream.expectInvariants();

        // Nothing left to move: the state stays as it is.
        const Nemotron3StreamingState before = stream.state;
        stream.step(emptyLength, 2);
        EXPECT_EQ(stream.state, before);
    }

    // A flush that overflows the cache compresses it.
    Stream stream(config);
    stream.nextFrame = 2;
    for (int step = 0; step < 6; ++step) {
        stream.step(8, 2);
    }
    ASSERT_EQ(stream.state.spkcacheLength, 16);
    ASSERT_EQ(stream.state.fifoLength, 8);
    stream.step(2, 2);
    EXPECT_EQ(stream.state.fifoLength, 0);
    EXPECT_EQ(stream.state.spkcacheLength, 16);
    EXPECT_TRUE(stream.state.spkcacheCompressed);
    stream.expectInvariants();
}

TEST(Nemotron3StateUpdaterTest, ValidLengthIsClampedToTheCore) {
    struct Case {
        int chunkEncLength;
        int lc;
        int frames;
    };
    // chunk 4, left context 2, right context 2: the window holds 8 frames, so
    // without left context up to 6 of them count as core.
    const Case cases[] = {{1000, 2, 4}, {8, 2, 4}, {7, 2, 4}, {5, 2, 3}, {3, 2, 1}, {1000, 0, 6}, {3, 0, 3}};
    const Nemotron3Config config(4, 2, 2, 40, 264, 4, "t.mlmodelc", false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunkEncLength);
        Stream stream(config);
        stream.nextFrame = c.lc;
        const Nemotron3ChunkResult result = stream.step(c.chunkEncLength, c.lc);
        EXPECT_EQ(result.frameCount, u * c.frames);
        ASSERT_EQ(result.probabilities.size(), static_cast<std::size_t>(u * c.frames * ns));
        // The result starts at the window's first core row.
        EXPECT_EQ(result.probabilities.front(), static_cast<float>(c.lc * u * ns));
        EXPECT_EQ(stream.state.fifoLength, c.frames);
        for (int r = 0; r < c.frames; ++r) {
            EXPECT_EQ(frameOf(stream.state.fifo, r), c.lc + r);
        }
        stream.expectInvariants();
    }
}

// Chunks of 4 frames without context and no FIFO: every step moves its
// frames straight into a 16-row cache, so the fifth step compresses.
Nemotron3Config directCacheConfig() {
    return Nemotron3Config(4, 0, 0, 0, 16, 4, "t.mlmodelc", false);
}

// Runs one step of frames first … first + 3 with the given prediction rows;
// `cacheView` holds the network's rows for the cached frames.
void pushChunk(const Nemotron3StateUpdater& updater, Nemotron3StreamingState& state, int first,
               const std::vector<std::vector<float>>& chunkPreds, const std::vector<float>& cacheView) {
    std::vector<float> embeddings;
    std::vector<float> predictions = cacheView;
    for (int r = 0; r < 4; ++r) {
        append(embeddings, rowOf(first + r));
        append(predictions, chunkPreds[static_cast<std::size_t>(r)]);
    }
    const std::vector<float> highRes(static_cast<std::size_t>(state.spkcacheLength + 4) * u * ns, 0.0f);
    updater.update(state, embeddings, 4, predictions, highRes, 0, 0);
}

std::vector<int> cachedFrames(const Nemotron3StreamingState& state) {
    std::vector<int> frames;
    for (int r = 0; r < state.spkcacheLength; ++r) {
        if (!isSilenceRow(state.spkcache, r)) {
            frames.push_back(frameOf(state.spkcache, r));
        }
    }
    return frames;
}

TEST(Nemotron3StateUpdaterTest, CompressionRanksByTheNetworksViewUntilTheFirstCompression) {
    const Nemotron3Config config = directCacheConfig();
    const Nemotron3StateUpdater updater(config, silenceEmbedding());
    Nemotron3StreamingState state(config);
    const std::vector<std::vector<float>> silent(4, std::vector<float>(ns, 0.01f));
    for (int step = 0; step < 4; ++step) {
        pushChunk(
            updater, state, 4 * step, silent,
            std::vector<float>(state.spkcachePreds.begin(), state.spkcachePreds.begin() + state.spkcacheLength * ns));
    }
    ASSERT_EQ(state.spkcacheLength, 16);
    ASSERT_FALSE(state.spkcacheCompressed);

    // Stored: frame 2 was silent when it left the FIFO. The network now
    // hears speaker 0 in it, and that view decides the first compression.
    std::vector<float> view(16u * ns, 0.01f);
    view[2 * ns + 0] = 0.99f;
    pushChunk(updater, state, 16, silent, view);
    ASSERT_TRUE(state.spkcacheCompressed);
    EXPECT_EQ(cachedFrames(state), std::vector<int>{2});
    const int row = static_cast<int>(std::find_if(state.spkcachePreds.begin(), state.spkcachePreds.end(),
                                                  [](float v) { return v == 0.99f; }) -
                                     state.spkcachePreds.begin()) /
                    ns;
    EXPECT_EQ(frameOf(state.spkcache, row), 2);

    // Once compressed, the stored rows count, whatever the network says now.
    pushChunk(updater, state, 20, silent, std::vector<float>(16u * ns, 0.01f));
    EXPECT_EQ(cachedFrames(state), std::vector<int>{2});
}

TEST(Nemotron3StateUpdaterTest, NegativeProbabilitiesRaiseTheOtherSpeakersLogScores) {
    // Speaker 0 speaks in all 20 frames with the same probability; 8 rows
    // are left after the reserved ones. In frame 15 the other speakers sit
    // below 0: ln(1 − p) grows past 0 there, so frame 15 outranks the rest,
    // where clipping p to 0 first would leave it tied and lose to earlier
    // frames and the latest ones.
    const Nemotron3Config config = directCacheConfig();
    const Nemotron3StateUpdater updater(config, silenceEmbedding());
    Nemotron3StreamingState state(config);
    auto predsOf = [](int frame) {
        std::vector<float> row(ns, frame == 15 ? -0.5f : 0.0f);
        row[0] = 0.9f;
        return row;
    };
    std::vector<float> stored;
    for (int step = 0; step < 5; ++step) {
        std::vector<std::vector<float>> chunk;
        for (int r = 0; r < 4; ++r) {
            chunk.push_back(predsOf(4 * step + r));
        }
        pushChunk(updater, state, 4 * step, chunk, stored);
        stored.assign(state.spkcachePreds.begin(), state.spkcachePreds.begin() + state.spkcacheLength * ns);
    }
    ASSERT_TRUE(state.spkcacheCompressed);
    const std::vector<int> frames = cachedFrames(state);
    EXPECT_EQ(frames.size(), 8u);
    EXPECT_NE(std::find(frames.begin(), frames.end(), 15), frames.end());
}

TEST(Nemotron3StateUpdaterTest, EveryBuildSharesOneCompressionBudget) {
    for (const char* name : {"offline", "low", "ultra", "fast128", "c256-split", "fast32-split-w8a8-int8"}) {
        SCOPED_TRACE(name);
        const Nemotron3Config config = *Nemotron3Config::preset(name);
        const auto budget = korvane::SpeakerCacheScoring::compressionBudget(
            config.spkcacheLen, ns, config.spkcacheSilFramesPerSpk, config.strongBoostRate, config.weakBoostRate,
            config.minPosScoresRate);
        EXPECT_EQ(budget.perSpeaker, 32);
        EXPECT_EQ(budget.strong, 24);
        EXPECT_EQ(budget.weak, 48);
        EXPECT_EQ(budget.minPos, 16);
    }
}

} // namespace nemotron3
} // namespace
