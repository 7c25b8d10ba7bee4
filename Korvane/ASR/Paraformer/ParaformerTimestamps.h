#pragma once

#include "Korvane/ASR/Paraformer/TimestampedSegment.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Token times of a Paraformer transcript: the CIF firing weights, upsampled
// three times and integrated again, place each token on a 0.02 s grid, and
// runs of loud 10 ms frames of the recording are snapped to the tokens.
// Pure functions.
namespace korvane::ParaformerTimestamps {

// Indices at which the running integral of the weights reaches the
// threshold; each subtracts exactly 1 from it.
std::vector<std::int64_t> cifWoHiddenFireIndices(const std::vector<float>& alphas, float threshold);

// The weights three times each plus the tail weight 0.45, integrated with
// threshold 0.9999; when that does not fire once more than there are
// pieces, the weights are rescaled once to sum to pieces + 1 and integrated
// again.
std::vector<std::int64_t> firePositions(std::size_t pieceCount, const std::vector<float>& alphas);

// The RMS of each whole hop (the whole part of sampleRate × hopSec, at least
// 1); empty when the audio is no longer than one hop.
std::vector<float> energyEnvelope(std::span<const float> audio, int sampleRate, double hopSec);
// Each value the mean of its neighbours within window / 2, cut to the
// bounds; unchanged unless 1 < window < count.
std::vector<float> smooth(const std::vector<float>& values, int window);
// The sorted value at q × (count − 1), truncated; 0 for no values.
float percentile(std::vector<float> values, double q);

// One segment per token that got a time, "@@" pieces joined to the next
// one; `pieces` are the decoded token texts, `alphas` the CIF weights of the
// recognized frames and `audio` all samples (16 kHz).
std::vector<TimestampedSegment> alignTokens(const std::vector<std::string>& pieces, const std::vector<float>& alphas,
                                            std::span<const float> audio);

} // namespace korvane::ParaformerTimestamps
