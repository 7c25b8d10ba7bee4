#pragma once

#include "Korvane/ASR/TranscribeLite/NemotronTranscribeLiteWord.h"

#include <cstdint>
#include <span>
#include <vector>

// Brings diarizer speaker probabilities (frame-major: frame f, speaker s at
// [f × speakers + s]) onto the recognizer's 80 ms encoder frames and picks a
// speaker for each word. Callers keep factor and speakers at least 1, hand
// over at least frames × speakers values, and give finite, non-negative
// word starts.
namespace korvane::NemotronTranscribeLiteSpeakers {

// A speaker counts as active in a frame above this probability.
inline constexpr float speakerActivityThreshold = 0.5f;
// Speakers active in fewer encoder frames than this are noise.
inline constexpr std::int64_t minSpeakerFrames = 25;
// How far, in encoder frames, a word looks for an active speaker.
inline constexpr std::int64_t speakerSearchFrames = 12;
// Diarizer frames (10 ms) per encoder frame (80 ms).
inline constexpr std::int64_t diarizerFramesPerEncoderFrame = 8;

// Means of consecutive groups of `factor` frames; the last group may be
// shorter.
std::vector<float> downsample(std::span<const float> probabilities, std::int64_t frames, std::int64_t speakers,
                              std::int64_t factor);
// Exactly `target` frames: cut, or extended with copies of the last frame;
// zeros when there is no frame.
std::vector<float> align(std::span<const float> probabilities, std::int64_t speakers, std::int64_t target);
// Speakers above `threshold` in fewer than `minFrames` frames become 0
// everywhere.
std::vector<float> dropShortSpeakers(std::span<const float> probabilities, std::int64_t speakers, float threshold,
                                     std::int64_t minFrames);
// One speaker label per word: the most probable active speaker at the
// word's start, else the nearest frame (earlier first) within the search
// distance that has one, else the previous word's label (0 for the first).
std::vector<std::int64_t> speakers(const std::vector<NemotronTranscribeLiteWord>& words,
                                   std::span<const float> probabilities, std::int64_t diarizerFrames,
                                   std::int64_t encoderFrames, std::int64_t speakers);

} // namespace korvane::NemotronTranscribeLiteSpeakers
