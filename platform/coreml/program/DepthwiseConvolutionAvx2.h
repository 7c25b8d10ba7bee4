#pragma once

// The avx2 form (AVX2, FMA, F16C) of DepthwiseConvolution.h's kernel: output
// positions [begin, end), eight channels at a time. Private to the runtime;
// x86-64 only.

#include "platform/coreml/program/DepthwiseConvolution.h"

#include <cstdint>

namespace platform::coreml::program::depthwise::avx2 {

void positions(const float* x, const float* taps, const float* bias, float* out, const Geometry& geometry,
               std::int64_t begin, std::int64_t end);

} // namespace platform::coreml::program::depthwise::avx2
