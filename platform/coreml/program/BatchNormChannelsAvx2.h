#pragma once

// The avx2 forms (AVX2, FMA, F16C) of BatchNormChannels.h's kernels: one row
// of a channel's positions, or of a position's channels, eight values at a
// time. Private to the runtime; x86-64 only.

#include "platform/coreml/program/BatchNormChannels.h"

#include <cstdint>

namespace platform::coreml::program::batchnorm::avx2 {

void channelRow(const float* x, float* out, std::int64_t positions, const Channels& channels, std::int64_t c);
void positionRow(const float* x, float* out, const Channels& channels);

} // namespace platform::coreml::program::batchnorm::avx2
