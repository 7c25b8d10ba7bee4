#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvane {

// Local speakers per segmentation window.
inline constexpr std::size_t segmentationLocalSpeakers = 3;

// The powerset table: entry c lists the local speakers active in class c.
const std::vector<std::vector<int>>& segmentationPowerset();

// Winning-probability thresholds of the histogram, ascending.
inline constexpr std::array<float, 9> segmentationWinningThresholds = {0.5f,  0.7f,  0.8f,   0.9f,  0.95f,
                                                                       0.98f, 0.99f, 0.995f, 0.999f};

// What a segmentation run saw, for its closing log lines only; no result
// depends on it.
struct SegmentationStatistics {
    std::vector<std::int64_t> classCounts = std::vector<std::int64_t>(8, 0);
    std::vector<float> classProbSums = std::vector<float>(8, 0.0f);
    std::int64_t speechFrames = 0;
    double winningSum = 0.0;
    float winningMin = 1.0f;
    float winningMax = 0.0f;
    double emptyOnSpeechSum = 0.0;
    std::array<std::int64_t, 9> winningHistogram{};
    std::int64_t maskSpeechFrames = 0;
};

// One window decoded: per frame the log-probabilities of the classes and the
// 0/1 weights of the three local speakers.
struct DecodedSegmentationWindow {
    std::vector<std::vector<float>> logProbs;
    std::vector<std::vector<float>> speakerWeights;
};

// Decodes `frames` rows of `classes` raw scores (frame-major) with the
// powerset table, updating `statistics`. `scratch` is a row reused across
// calls so that a run allocates only its output rows.
DecodedSegmentationWindow decodeSegmentationWindow(std::span<const float> scores, std::size_t frames,
                                                   std::size_t classes, const std::vector<std::vector<int>>& powerset,
                                                   float speechOnsetThreshold, SegmentationStatistics& statistics,
                                                   std::vector<float>& scratch);

// The debug lines that close a run, in order; a line whose count is zero is
// left out.
std::vector<std::string> segmentationSummaryLines(const SegmentationStatistics& statistics, std::int64_t numChunks,
                                                  std::int64_t framesPerChunk, double frameDuration);

} // namespace korvane
