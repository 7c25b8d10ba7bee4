#include "Korvane/Diarizer/Sortformer/SortformerError.h"
#include "Korvane/Diarizer/Sortformer/SortformerStateUpdater.h"
#include "Korvane/Diarizer/Sortformer/SpeakerCacheScoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

using korvane::SortformerConfig;
using korvane::SortformerError;
using korvane::SortformerStateUpdater;
using korvane::SortformerStreamingState;
using korvane::StreamingUpdateResult;
namespace Scoring = korvane::SpeakerCacheScoring;

namespace {

constexpr int ns = SortformerConfig::numSpeakers;
constexpr int dims = SortformerConfig::preEncoderDims;
const float inf = std::numeric_limits<float>::infinity();

// Embedding row of stream frame t: value j is t + j/1024, so every row names
// its frame and no two frames share a row.
std::vector<float> rowOf(int t) {
    std::vector<float> row(dims);
    for (int j = 0; j < dims; ++j) {
        row[j] = static_cast<float>(t) + static_cast<float>(j) / 1024.0f;
    }
    return row;
}

// Speakers 0 and 1 take turns in runs of ten frames; the last frame of a run
// belongs to speakers 2 and 3 together, who have too few confident frames to
// lose their weaker ones; every seventh frame is silence.
std::vector<float> predOf(int t) {
    if (t % 7 == 3) {
        return {0.01f, 0.01f, 0.01f, 0.01f};
    }
    if (t % 10 == 9) {
        return {0.05f, 0.05f, 0.9f, 0.9f};
    }
    std::vector<float> p = {0.05f, 0.05f, 0.05f, 0.1f};
    p[(t / 10) % 2] = 0.9f - static_cast<float>(t % 10) * 0.01f;
    return p;
}

int frameOfRow(const std::vector<float>& values, int row) {
    return static_cast<int>(values[row * dims]);
}

// Drives the updater the way the diarizer does: the model's predictions for
// the cache and FIFO rows come from the rows' own frames (or the cache's kept
// predictions), then the chunk window.
class Stream {
public:
    explicit Stream(const SortformerConfig& config) : updater(config), state(config) {}

    StreamingUpdateResult step(int core, int lc, int rc) {
        std::vector<float> preds;
        if (state.spkcachePreds) {
            preds = *state.spkcachePreds;
        } else {
            for (int r = 0; r < state.spkcacheLength; ++r) {
                append(preds, predOf(frameOfRow(state.spkcache, r)));
            }
        }
        for (int r = 0; r < state.fifoLength; ++r) {
            append(preds, predOf(frameOfRow(state.fifo, r)));
        }
        std::vector<float> chunk;
        for (int t = next - lc; t < next + core + rc; ++t) {
            append(chunk, rowOf(t));
            append(preds, predOf(t));
        }
        next += core;
        return updater.streamingUpdate(state, chunk, preds, lc, rc);
    }

    SortformerStateUpdater updater;
    SortformerStreamingState state;
    int next = 0;

private:
    static void append(std::vector<float>& to, const std::vector<float>& values) {
        to.insert(to.end(), values.begin(), values.end());
    }
};

std::vector<float> slice(const std::vector<float>& v, int row, int width) {
    return {v.begin() + row * width, v.begin() + (row + 1) * width};
}

// Checks the layout of a compressed cache: per speaker, frames in time order
// that speak for it, then its reserved silence rows; then silence only.
// Returns how often each frame occurs. A frame kept for two speakers is two
// rows, and a later compression may keep both for one speaker, so only the
// first compression is in strict time order.
std::map<int, int> checkCompressedLayout(const SortformerStreamingState& state, int silenceRowsPerSpeaker,
                                         bool strictTimeOrder) {
    const std::vector<float>& preds = *state.spkcachePreds;
    const std::vector<float> zeros(ns, 0.0f);
    auto isSilence = [&](int row) {
        return slice(state.spkcache, row, dims) == state.meanSilenceEmbedding && slice(preds, row, ns) == zeros;
    };
    std::map<int, int> occurrences;
    int row = 0;
    for (int speaker = 0; speaker < ns; ++speaker) {
        int last = -1;
        while (row < state.spkcacheLength && !isSilence(row)) {
            const int t = frameOfRow(state.spkcache, row);
            EXPECT_EQ(slice(state.spkcache, row, dims), rowOf(t)) << "row " << row;
            EXPECT_EQ(slice(preds, row, ns), predOf(t)) << "row " << row;
            EXPECT_GT(predOf(t)[speaker], 0.5f) << "row " << row << " in speaker " << speaker << "'s group";
            if (strictTimeOrder) {
                EXPECT_GT(t, last) << "row " << row;
            }
            last = t;
            ++occurrences[t];
            ++row;
        }
        for (int k = 0; k < silenceRowsPerSpeaker; ++k, ++row) {
            EXPECT_TRUE(isSilence(row)) << "reserved row " << row << " of speaker " << speaker;
        }
    }
    for (; row < state.spkcacheLength; ++row) {
        EXPECT_TRUE(isSilence(row)) << "trailing row " << row;
    }
    return occurrences;
}

TEST(SortformerStateUpdaterTest, DefaultPresetFillsFifoThenCacheThenCompresses) {
    Stream stream(SortformerConfig::defaultPreset());
    for (int step = 1; step <= 6; ++step) {
        const StreamingUpdateResult result = stream.step(6, step == 1 ? 0 : 1, 7);
        EXPECT_EQ(result.confirmedFrameCount(), 6);
        EXPECT_EQ(result.tentativeFrameCount(), 7);
        EXPECT_EQ(stream.state.fifoLength, 6 * step);
        EXPECT_EQ(stream.state.spkcacheLength, 0);
    }
    stream.step(6, 1, 7);
    EXPECT_EQ(stream.state.fifoLength, 11);
    EXPECT_EQ(stream.state.spkcacheLength, 31);
    EXPECT_FALSE(stream.state.spkcachePreds.has_value());
    for (int r = 0; r < 31; ++r) {
        EXPECT_EQ(frameOfRow(stream.state.spkcache, r), r);
    }
    for (int r = 0; r < 11; ++r) {
        EXPECT_EQ(frameOfRow(stream.state.fifo, r), 31 + r);
    }

    int before = 0;
    while (!stream.state.spkcachePreds) {
        before = stream.state.spkcacheLength;
        stream.step(6, 1, 7);
    }
    EXPECT_EQ(before + 31, 217);
    EXPECT_EQ(stream.state.spkcacheLength, 188);
    ASSERT_EQ(stream.state.spkcache.size(), 188u * dims);
    ASSERT_EQ(stream.state.spkcachePreds->size(), 188u * ns);

    // The silence profile is the mean of the silent frames that left the FIFO.
    ASSERT_GT(stream.state.silenceFrameCount, 0);
    std::map<int, int> occurrences = checkCompressedLayout(stream.state, 3, true);
    bool keptTwice = false;
    for (const auto& [t, count] : occurrences) {
        EXPECT_LE(count, 2);
        keptTwice = keptTwice || count == 2;
    }
    EXPECT_TRUE(keptTwice) << "an overlapped frame should occupy a row for each of its speakers";

    // Later compressions keep the same shape and capacity.
    for (int step = 0; step < 40; ++step) {
        stream.step(6, 1, 7);
        EXPECT_LE(stream.state.fifoLength, 40);
        EXPECT_EQ(stream.state.fifo.size(), static_cast<std::size_t>(stream.state.fifoLength) * dims);
        EXPECT_EQ(stream.state.fifoPreds->size(), static_cast<std::size_t>(stream.state.fifoLength) * ns);
        EXPECT_EQ(stream.state.spkcacheLength, 188);
    }
    checkCompressedLayout(stream.state, 3, false);
}

SortformerConfig singleFrameConfig() {
    // Every step pops its one frame, so each frame reaches the silence profile.
    SortformerConfig config = SortformerConfig::defaultPreset();
    config.chunkLen = 1;
    config.fifoLen = 0;
    config.spkcacheUpdatePeriod = 1;
    config.spkcacheLen = 1000;
    return config;
}

TEST(SortformerStateUpdaterTest, SilenceProfileAveragesFramesBelowTheThreshold) {
    const SortformerConfig config = singleFrameConfig();
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    auto push = [&](float value, std::vector<float> framePreds) {
        std::vector<float> preds(static_cast<std::size_t>(state.spkcacheLength) * ns, 0.5f);
        preds.insert(preds.end(), framePreds.begin(), framePreds.end());
        updater.streamingUpdate(state, std::vector<float>(dims, value), preds, 0, 0);
    };

    push(4.0f, {0.1f, 0.05f, 0.0f, 0.0f});
    EXPECT_EQ(state.silenceFrameCount, 1);
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(dims, 4.0f));
    push(9.0f, {0.2f, 0.0f, 0.0f, 0.0f});
    EXPECT_EQ(state.silenceFrameCount, 1) << "a sum equal to the threshold is speech";
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(dims, 4.0f));
    push(10.0f, {std::nextafter(0.2f, 0.0f), 0.0f, 0.0f, 0.0f});
    EXPECT_EQ(state.silenceFrameCount, 2);
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(dims, 7.0f)) << "moves by 1/(n + 1) of the difference";
    EXPECT_EQ(state.spkcacheLength, 3);
    EXPECT_EQ(state.fifoLength, 0);
}

TEST(SortformerStateUpdaterTest, SilentSpeakerKeepsOnlyReservedRowsAndOthersTakeItsSlots) {
    SortformerConfig config = singleFrameConfig();
    config.spkcacheLen = 40; // 10 per speaker: 7 frames and 3 reserved rows
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    // Speaker 0 speaks in frames 0..9, nobody else ever does.
    std::vector<std::vector<float>> framePreds;
    for (int t = 0; t < 41; ++t) {
        framePreds.push_back(t < 10 ? std::vector<float>{0.9f, 0.1f, 0.1f, 0.1f}
                                    : std::vector<float>{0.05f, 0.05f, 0.0f, 0.0f});
        std::vector<float> preds;
        for (int r = 0; r < state.spkcacheLength; ++r) {
            const std::vector<float>& p =
                state.spkcachePreds ? slice(*state.spkcachePreds, r, ns) : framePreds[frameOfRow(state.spkcache, r)];
            preds.insert(preds.end(), p.begin(), p.end());
        }
        preds.insert(preds.end(), framePreds[t].begin(), framePreds[t].end());
        updater.streamingUpdate(state, rowOf(t), preds, 0, 0);
    }
    ASSERT_TRUE(state.spkcachePreds.has_value());
    ASSERT_EQ(state.spkcacheLength, 40);
    EXPECT_EQ(state.silenceFrameCount, 31);
    // All ten speech frames of speaker 0, more than its budget of 7, then its
    // reserved rows, the others' reserved rows and the unused slots.
    for (int r = 0; r < 10; ++r) {
        EXPECT_EQ(frameOfRow(state.spkcache, r), r);
    }
    for (int r = 10; r < 40; ++r) {
        EXPECT_EQ(slice(state.spkcache, r, dims), state.meanSilenceEmbedding) << "row " << r;
        EXPECT_EQ(slice(*state.spkcachePreds, r, ns), std::vector<float>(ns, 0.0f)) << "row " << r;
    }
}

TEST(SpeakerCacheScoringTest, BudgetOfThePresets) {
    const SortformerConfig& c = SortformerConfig::defaultPreset();
    const Scoring::CompressionBudget budget = Scoring::compressionBudget(
        c.spkcacheLen, ns, c.spkcacheSilFramesPerSpk, c.strongBoostRate, c.weakBoostRate, c.minPosScoresRate);
    EXPECT_EQ(budget.perSpeaker, 44);
    EXPECT_EQ(budget.strong, 33);
    EXPECT_EQ(budget.weak, 66);
    EXPECT_EQ(budget.minPos, 22);
}

TEST(SpeakerCacheScoringTest, LogScoresClipAndShareTheFrameSum) {
    // Values at or below the threshold score alike, and a speaker's score
    // rises with its probability.
    const std::vector<float> preds = {0.0f, 0.25f, 0.9f, 0.6f, 0.1f, 0.1f, 0.1f, 0.1f};
    const std::vector<float> scores = Scoring::getLogPredScores(preds, 2, ns, 0.25f);
    ASSERT_EQ(scores.size(), 8u);
    const float lq1 = std::log1p(-0.25f);
    const float lq2 = std::log1p(-0.75f);
    const float lq3 = std::log1p(-0.6f);
    const float sum = ((0.0f + lq1) + lq2) + lq3;
    EXPECT_EQ(scores[0], ((std::log(0.25f) - 0.0f) + Scoring::ln2) + sum);
    EXPECT_EQ(scores[1], ((std::log(0.25f) - lq1) + Scoring::ln2) + sum);
    EXPECT_EQ(scores[2], ((std::log(0.9f) - lq2) + Scoring::ln2) + sum);
    EXPECT_EQ(scores[4], scores[5]);
}

TEST(SpeakerCacheScoringTest, DisablingNeedsEnoughPositiveFrames) {
    // Speaker 0: two positive speech frames and one non-positive; speaker 1:
    // one positive, one non-positive, one non-speech.
    const std::vector<float> preds = {0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.4f};
    std::vector<float> scores = {1.0f, 1.0f, 2.0f, -1.0f, -1.0f, 3.0f};
    Scoring::disableLowScores(preds, scores, 3, 2, 2);
    EXPECT_EQ(scores, (std::vector<float>{1.0f, 1.0f, 2.0f, -1.0f, -inf, -inf}));
}

TEST(SpeakerCacheScoringTest, TiesFavourEarlierFramesAndLowerFlatIndices) {
    std::vector<float> one = {1.0f, 1.0f, 1.0f, -inf};
    Scoring::boostTopKScores(one, 4, 1, 2, 2.0f);
    EXPECT_EQ(one, (std::vector<float>{1.0f + 2.0f * Scoring::ln2, 1.0f + 2.0f * Scoring::ln2, 1.0f, -inf}));
    std::vector<float> few = {-inf, 0.5f};
    Scoring::boostTopKScores(few, 2, 1, 5, 1.0f);
    EXPECT_EQ(few, (std::vector<float>{-inf, 0.5f + Scoring::ln2}));

    // Frame-major scores of 3 frames × 2 speakers, all equal: the lowest flat
    // indices are speaker 0's frames.
    const std::vector<float> equal(6, 1.0f);
    Scoring::TopKSelection selection = Scoring::getTopKIndices(equal, 3, 2, 2, 0, 99999);
    EXPECT_EQ(selection.indices, (std::vector<int>{0, 1}));
    EXPECT_EQ(selection.isDisabled, (std::vector<bool>{false, false}));

    // Speaker 1's frame 2 ranks above everything; −∞ candidates stay out and
    // the last frame of each block is a reserved one.
    const std::vector<float> scores = {2.0f, -inf, -inf, 1.0f, -inf, 5.0f, inf, inf};
    selection = Scoring::getTopKIndices(scores, 4, 2, 6, 1, 99999);
    EXPECT_EQ(selection.indices, (std::vector<int>{0, 0, 1, 2, 0, 0}));
    EXPECT_EQ(selection.isDisabled, (std::vector<bool>{false, true, false, false, true, true}));
    EXPECT_TRUE(Scoring::getTopKIndices(scores, 4, 2, 0, 1, 99999).indices.empty());
}

TEST(SortformerStateUpdaterTest, ShortInputsFailWithTheirCounts) {
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    SortformerStateUpdater updater(config);
    SortformerStreamingState fresh(config);
    const std::vector<float> chunk(23u * dims, 0.0f);
    struct Case {
        std::vector<float> chunk;
        std::size_t predCount;
        int lc;
        int rc;
        std::string description;
    };
    const Case cases[] = {
        {chunk, 88, 1, 0, "Insufficient preds length: Not enough predictions for chunk in streaming update: 92 > 88"},
        {chunk, 91, 1, 1,
         "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: 92 > 91"},
    };
    for (const Case& c : cases) {
        SortformerStreamingState state = fresh;
        try {
            updater.streamingUpdate(state, c.chunk, std::vector<float>(c.predCount, 0.5f), c.lc, c.rc);
            ADD_FAILURE() << c.description;
        } catch (const SortformerError& error) {
            EXPECT_EQ(error.errorDescription(), c.description);
        }
        EXPECT_EQ(state, fresh);
    }
}

TEST(SortformerStateUpdaterTest, WindowShorterThanItsContextsIsRejected) {
    // Three rows cannot hold one left and seven right context rows; the step
    // must not read before the window.
    const SortformerConfig& config = SortformerConfig::defaultPreset();
    SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    try {
        updater.streamingUpdate(state, std::vector<float>(3u * dims, 0.0f), std::vector<float>(100, 0.5f), 1, 7);
        ADD_FAILURE() << "expected a chunk length error";
    } catch (const SortformerError& error) {
        EXPECT_EQ(error.kind(), SortformerError::Kind::insufficientChunkLength);
        EXPECT_EQ(error.errorDescription(),
                  "Insufficient chunk length: Not enough chunk embeddings for streaming update: 4096 > 1536");
    }
    EXPECT_EQ(state, SortformerStreamingState(config));
}

TEST(SortformerStateUpdaterTest, FailedStepKeepsAllButTheRefreshedFifoPredictions) {
    Stream stream(SortformerConfig::defaultPreset());
    const StreamingUpdateResult first = stream.step(6, 0, 7);
    // The first step needs no FIFO refresh: its predictions are the chunk's.
    EXPECT_EQ(first.confirmed.size(), 24u);
    EXPECT_EQ(first.confirmedFrameCount(), 6);
    EXPECT_EQ(*stream.state.fifoPreds, first.confirmed);
    EXPECT_EQ(first.tentative.size(), 28u);

    SortformerStreamingState before = stream.state;
    std::vector<float> preds(6u * ns + 10, 0.75f);
    EXPECT_THROW(stream.updater.streamingUpdate(stream.state, std::vector<float>(14u * dims, 0.0f), preds, 1, 7),
                 SortformerError);
    EXPECT_EQ(*stream.state.fifoPreds, std::vector<float>(24, 0.75f));
    before.fifoPreds = stream.state.fifoPreds;
    EXPECT_EQ(stream.state, before);

    EXPECT_EQ((StreamingUpdateResult{std::vector<float>(24), {}, 4}).confirmedFrameCount(), 6);
    EXPECT_EQ(SortformerStateUpdater::applySigmoid({0.0f}), std::vector<float>{0.5f});
}

} // namespace
