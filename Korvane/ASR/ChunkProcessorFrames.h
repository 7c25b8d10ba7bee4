#pragma once

// The encoder frame in samples and in seconds: the unit in which every
// source of the chunk processor places windows, seams and tokens.

#include "Korvane/Shared/ASRConstants.h"

#include <cstdint>

namespace korvane::chunkframes {

inline constexpr std::int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;
inline constexpr double frameSeconds = ASRConstants::secondsPerEncoderFrame;

} // namespace korvane::chunkframes
