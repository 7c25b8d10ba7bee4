/*
 * Feeds hand-made class scores through decodeSegmentationWindow and checks the decoded window
 * together with the statistics gathered on the way. The decode helper flattens the rows and starts
 * from empty statistics each time, so the expected counts belong to that one call. scoresWinning
 * builds rows with a known winning probability, which lets the histogram and the summary text be
 * worked out by hand.
 */
#include "Korvane/Diarizer/Offline/Segmentation/SegmentationStatistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace korvane {
namespace {

struct Decoded {
    DecodedSegmentationWindow window;
    SegmentationStatistics statistics;
};

// Takes at least one row, and all rows must be equally long: the class count is read from the
// first, and the scores are laid end to end, frame after frame.
Decoded decode(const std::vector<std::vector<float>>& rows, float onset = 0.5f) {
    std::vector<float> scores;
    for (const auto& row : rows) scores.insert(scores.end(), row.begin(), row.end());
    Decoded decoded;
    std::vector<float> scratch;
    decoded.window = decodeSegmentationWindow(scores, rows.size(), rows.front().size(), segmentationPowerset(), onset,
                                              decoded.statistics, scratch);
    return decoded;
}

// Scores whose softmax is `winning` for `best` and shares the rest equally.
std::vector<float> scoresWinning(std::size_t classes, std::size_t best, float winning) {
    // The probabilities already add up to 1, so a softmax gives them back. With 7 classes and 0.6
    // for the winner, the others get 0.4 / 6 ≈ 0.067 each. The winner's share must lie strictly
    // between 0 and 1, or a logarithm is not finite.
    std::vector<float> row(classes, std::log((1.0f - winning) / static_cast<float>(classes - 1)));
    row[best] = std::log(winning);
    return row;
}

// Each class gets 1/7 ≈ 0.143 and the tie falls to the empty class, so no speaker is active. The
// other six classes still hold 6/7 ≈ 0.857 together, above the onset of 0.5, and the mask count is
// kept apart from the speech count.
TEST(PowersetDecodingTest, SevenZeroScoresAreUniformSilenceThatStillCountsAsMaskSpeech) {
    const Decoded decoded = decode({std::vector<float>(7, 0.0f)});
    ASSERT_EQ(decoded.window.logProbs.size(), 1u);
    for (const float value : decoded.window.logProbs[0]) EXPECT_NEAR(value, -std::log(7.0f), 1e-6f);
    EXPECT_EQ(decoded.window.speakerWeights[0], (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(decoded.statistics.classCounts[0], 1);
    EXPECT_EQ(decoded.statistics.speechFrames, 0);
    EXPECT_EQ(decoded.statistics.maskSpeechFrames, 1);
    EXPECT_NEAR(decoded.statistics.classProbSums[0], 1.0f / 7.0f, 1e-6f);
}

TEST(PowersetDecodingTest, TheWinningClassChoosesTheActiveSpeakers) {
    struct Case {
        std::vector<float> scores;
        std::vector<float> weights;
        std::size_t countedClass;
    };
    std::vector<float> tie(7, 0.0f);
    // Of equal best scores the lower class wins: class 2, which stands for the second speaker
    // alone.
    tie[2] = tie[4] = 3.0f;
    std::vector<float> nine(9, 0.0f);
    nine[8] = 5.0f;
    const std::vector<Case> cases = {
        {tie, {0, 1, 0}, 2},
        {scoresWinning(8, 7, 0.9f), {1, 1, 1}, 7},
        {scoresWinning(8, 5, 0.9f), {1, 0, 1}, 5},
        {{0, 0, 0, 0, 0, 0, std::nanf(""), 0}, {0, 0, 0}, 0},
        {nine, {1, 1, 1}, 8},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Decoded decoded = decode({cases[i].scores});
        EXPECT_EQ(decoded.window.speakerWeights[0], cases[i].weights);
        // The sum over all classes shows that nothing was counted under a second class.
        std::int64_t counted = 0;
        for (const auto count : decoded.statistics.classCounts) counted += count;
        // A class beyond the table is decoded but not counted.
        EXPECT_EQ(counted, cases[i].countedClass < 8 ? 1 : 0);
        if (cases[i].countedClass < 8) {
            EXPECT_EQ(decoded.statistics.classCounts[cases[i].countedClass], 1);
        }
    }
    // The nine-class frame's winning probability is that of entry 7.
    const Decoded decoded = decode({nine});
    // A softmax over the nine scores gives entry 7 about 0.0064 and entry 8 about 0.949, so the
    // two cannot be confused.
    EXPECT_FLOAT_EQ(decoded.statistics.winningMax, std::exp(decoded.window.logProbs[0][7]));
}

// A log-softmax subtracts the logarithm of the summed probabilities, which is 0 for a row that is
// already normalised.
TEST(PowersetDecodingTest, LogProbabilityScoresComeBackUnchanged) {
    const std::vector<float> row = scoresWinning(7, 3, 0.6f);
    const Decoded decoded = decode({row});
    for (std::size_t c = 0; c < row.size(); ++c) EXPECT_NEAR(decoded.window.logProbs[0][c], row[c], 1e-5f);
}

TEST(PowersetDecodingTest, AWinningProbabilityFillsTheHistogramCumulatively) {
    const Decoded decoded = decode({scoresWinning(7, 1, 0.96f)});
    // Each bin counts the winners at or above its threshold, so 0.96 is counted at 0.5, 0.7, 0.8,
    // 0.9 and 0.95 but not from 0.98 up.
    EXPECT_EQ(decoded.statistics.winningHistogram, (std::array<std::int64_t, 9>{1, 1, 1, 1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(decoded.statistics.speechFrames, 1);
}

TEST(PowersetDecodingTest, SummaryLeavesOutTheSpeechLinesWhenNoFrameHadASpeaker) {
    const Decoded silent = decode({scoresWinning(7, 0, 0.9f), scoresWinning(7, 0, 0.9f)});
    const std::vector<std::string> lines = segmentationSummaryLines(silent.statistics, 1, 2, 0.5);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "Segmentation histogram: speechFrames=0 totalFrames=2 speechRatio=0.000 avgNonSpeechProb=0.900");
    EXPECT_EQ(lines[1], "Segmentation mask speech frames = 0 / 2 (ratio=0.000, speechSeconds≈0.0s)");

    // One silent and one speaking frame. The winner statistics cover the speaking frame alone, so
    // the silent frame's 0.9 does not pull the average of 0.960 down.
    const Decoded speech = decode({scoresWinning(7, 0, 0.9f), scoresWinning(7, 4, 0.96f)});
    const std::vector<std::string> all = segmentationSummaryLines(speech.statistics, 1, 2, 0.5);
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[1], "Segmentation mask speech frames = 1 / 2 (ratio=0.500, speechSeconds≈0.5s)");
    EXPECT_EQ(all[2], "Winning speaker probability stats: count=1, avg=0.960, min=0.960, max=0.960");
    EXPECT_EQ(all[3], "Winning probability distribution ≥0.500:1, ≥0.700:1, ≥0.800:1, ≥0.900:1, ≥0.950:1, "
                      "≥0.980:0, ≥0.990:0, ≥0.995:0, ≥0.999:0");
    // The six losing classes share 0.04, so the empty class has 0.04 / 6 ≈ 0.0067, printed as
    // 0.007.
    EXPECT_EQ(all[4], "Empty-class probability on speech frames: avg=0.007");
}

} // namespace
} // namespace korvane
