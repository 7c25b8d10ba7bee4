/*
 * Turns raw class scores into log-probabilities and on/off speaker weights, and gathers figures
 * about them for the log. The powerset table links each class to a set of local speakers; decoding
 * picks the best class of a frame, looks up its speakers and adds to a statistics object owned by
 * the caller. That object is meant to be passed through the decoding of many windows before the
 * summary is built from it.
 */
#include "Korvane/Diarizer/Offline/Segmentation/SegmentationStatistics.h"

#include "Korvane/Diarizer/VDSPOperations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace korvane {

namespace {

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace

const std::vector<std::vector<int>>& segmentationPowerset() {
    // The position in the table is the class number: class 0 is nobody, 1 to 3 a single speaker, 4
    // to 6 a pair and 7 all three. Class 5, for example, means speakers 0 and 2 together.
    // Reordering the entries would change the meaning of the model's scores.
    static const std::vector<std::vector<int>> table = {{}, {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};
    return table;
}

DecodedSegmentationWindow decodeSegmentationWindow(std::span<const float> scores, std::size_t frames,
                                                   std::size_t classes, const std::vector<std::vector<int>>& powerset,
                                                   float speechOnsetThreshold, SegmentationStatistics& statistics,
                                                   std::vector<float>& scratch) {
    DecodedSegmentationWindow window;
    window.logProbs.reserve(frames);
    window.speakerWeights.reserve(frames);
    // Must come before the table size is used, since subtracting 1 from an empty table's size
    // would wrap around. The window returned then has no frames at all.
    if (classes == 0 || powerset.empty()) return window;
    // The caller's buffer is reused for every frame, so the probabilities in it are valid only
    // until the next frame overwrites them.
    scratch.resize(classes);
    const std::size_t tableSize = powerset.size();
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const std::span<const float> row = scores.subspan(frame * classes, classes);

        // Strictly greater wins, so ties go to the lower class and NaN never wins.
        std::size_t best = 0;
        float bestScore = std::numeric_limits<float>::lowest();
        for (std::size_t c = 0; c < classes; ++c) {
            if (row[c] > bestScore) {
                bestScore = row[c];
                best = c;
            }
        }

        const float lse = VDSPOperations::logSumExp(row);
        std::vector<float> logp(classes);
        // Subtracting the log of the summed exponentials makes the probabilities add up to 1. Two
        // classes scoring 2 each give a sum of about 2.693, log-probabilities of about -0.693 and
        // probabilities of 0.5.
        for (std::size_t c = 0; c < classes; ++c) logp[c] = row[c] + (-lse);
        for (std::size_t c = 0; c < classes; ++c) scratch[c] = std::exp(logp[c]);
        const std::vector<float>& p = scratch;

        for (std::size_t c = 0; c < std::min(classes, tableSize); ++c) statistics.classProbSums[c] += p[c];
        if (best < tableSize) statistics.classCounts[best] += 1;

        // Classes beyond the table take its last entry (every speaker).
        const std::size_t entry = std::min(best, tableSize - 1);
        std::vector<float> weights(segmentationLocalSpeakers, 0.0f);
        std::vector<int> active;
        for (const int speaker : powerset[entry])
            if (speaker >= 0 && static_cast<std::size_t>(speaker) < segmentationLocalSpeakers)
                active.push_back(speaker);
        if (!active.empty()) {
            statistics.speechFrames += 1;
            // The probability belongs to the table entry used, not always to the best class. With
            // 10 classes, a table of 8 and class 9 winning, the entry is 7 and p[7] is taken.
            const float q = entry < classes ? p[entry] : 0.0f;
            if (q < statistics.winningMin) statistics.winningMin = q;
            if (q > statistics.winningMax) statistics.winningMax = q;
            // The histogram is cumulative: a frame counts at every threshold it reaches, not just
            // at the highest.
            for (std::size_t k = 0; k < segmentationWinningThresholds.size(); ++k)
                if (q >= segmentationWinningThresholds[k]) statistics.winningHistogram[k] += 1;
            statistics.winningSum += static_cast<double>(q);
            statistics.emptyOnSpeechSum += static_cast<double>(p[0]);
            for (const int speaker : active) weights[static_cast<std::size_t>(speaker)] = 1.0f;
        }

        // This measure is independent of the winning class. With probabilities 0.4, 0.3 and 0.3
        // the empty class wins and no speaker is set, yet speech is 0.6 and the frame counts at a
        // threshold of 0.5.
        const float speech = std::clamp(1.0f - p[0], 0.0f, 1.0f);
        if (speech >= speechOnsetThreshold) statistics.maskSpeechFrames += 1;

        window.logProbs.push_back(std::move(logp));
        window.speakerWeights.push_back(std::move(weights));
    }
    return window;
}

// Each group of lines is guarded by the count it divides by, so figures without data are left out
// and the number of lines varies.
std::vector<std::string> segmentationSummaryLines(const SegmentationStatistics& statistics, std::int64_t numChunks,
                                                  std::int64_t framesPerChunk, double frameDuration) {
    std::vector<std::string> lines;
    std::int64_t total = 0;
    for (const std::int64_t count : statistics.classCounts) total += count;
    if (total > 0) {
        // Speech here means that a class other than 0 won the frame, while the mask line below
        // goes by the onset threshold, so the two counts can differ.
        const std::int64_t speech = total - statistics.classCounts[0];
        const float avgNonSpeech = statistics.classProbSums[0] / static_cast<float>(total);
        lines.push_back("Segmentation histogram: speechFrames=" + std::to_string(speech) +
                        " totalFrames=" + std::to_string(total) +
                        " speechRatio=" + format("%.3f", static_cast<double>(speech) / static_cast<double>(total)) +
                        " avgNonSpeechProb=" + format("%.3f", avgNonSpeech));
    }
    const std::int64_t frames = numChunks * framesPerChunk;
    if (frames > 0) {
        // Frames are counted per window, so audio covered by overlapping windows is counted
        // repeatedly and the seconds can exceed the length of the recording.
        const std::int64_t mask = statistics.maskSpeechFrames;
        lines.push_back("Segmentation mask speech frames = " + std::to_string(mask) + " / " + std::to_string(frames) +
                        " (ratio=" + format("%.3f", static_cast<double>(mask) / static_cast<double>(frames)) +
                        ", speechSeconds≈" + format("%.1f", static_cast<double>(mask) * frameDuration) + "s)");
    }
    const std::int64_t speechFrames = statistics.speechFrames;
    // The minimum and maximum are printed only once at least one speech frame has been compared
    // with them.
    if (speechFrames > 0) {
        const double count = static_cast<double>(speechFrames);
        lines.push_back("Winning speaker probability stats: count=" + std::to_string(speechFrames) +
                        ", avg=" + format("%.3f", statistics.winningSum / count) + ", min=" +
                        format("%.3f", statistics.winningMin) + ", max=" + format("%.3f", statistics.winningMax));
        std::string distribution = "Winning probability distribution ";
        for (std::size_t k = 0; k < segmentationWinningThresholds.size(); ++k) {
            if (k > 0) distribution += ", ";
            distribution += "≥" + format("%.3f", segmentationWinningThresholds[k]) + ":" +
                            std::to_string(statistics.winningHistogram[k]);
        }
        lines.push_back(distribution);
        lines.push_back("Empty-class probability on speech frames: avg=" +
                        format("%.3f", statistics.emptyOnSpeechSum / count));
    }
    return lines;
}

} // namespace korvane
