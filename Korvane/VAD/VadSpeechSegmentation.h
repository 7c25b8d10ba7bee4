#pragma once

#include "Korvane/VAD/VadSegment.h"
#include "Korvane/VAD/VadSegmentationConfig.h"
#include "Korvane/VAD/VadStreamResult.h"

#include <cstdint>
#include <span>
#include <vector>

// Speech regions from per-chunk speech probabilities of the recurrent
// detector, and the hysteresis of its streaming interface. Pure functions:
// the detector passes its own threshold in.
namespace korvane::VadSpeechSegmentation {

inline constexpr std::int64_t sampleRate = 16000;
inline constexpr std::int64_t chunkSize = 4096;

// Samples from `start` up to, not including, `end`.
struct SampleRange {
    std::int64_t start = 0;
    std::int64_t end = 0;

    bool operator==(const SampleRange&) const = default;
};

// Chunk k covers samples 4096·k … 4096·k + 4095. Ranges come out ascending,
// padded, never overlapping (neighbours may touch) and inside the audio.
std::vector<SampleRange> detectSpeechSampleRanges(std::span<const float> probabilities, std::int64_t audioLengthSamples,
                                                  float threshold, const VadSegmentationConfig& config);

// The ranges above in seconds; nothing for no probabilities or no samples.
std::vector<VadSegment> segmentSpeech(std::span<const float> probabilities, std::int64_t totalSamples, float threshold,
                                      const VadSegmentationConfig& config);

// The samples each segment covers, its ends truncated to samples and kept
// inside the audio.
std::vector<std::vector<float>> sliceSamples(const std::vector<float>& samples,
                                             const std::vector<VadSegment>& segments);

// One step of the streaming hysteresis: `state` before the chunk, the
// chunk's scored model state and probability, the chunk's length as handed
// in and the detector's own threshold.
VadStreamResult advanceStream(const VadStreamState& state, const VadState& chunkOutputState, float probability,
                              std::int64_t chunkSamples, float detectorThreshold, const VadSegmentationConfig& config,
                              bool returnSeconds, int timeResolution);

} // namespace korvane::VadSpeechSegmentation
