#pragma once

// The avx2 form (AVX2, FMA, F16C) of LayerNormRows.h's kernel: one row,
// eight values at a time. Private to the runtime; x86-64 only.

#include <cstdint>

namespace platform::coreml::program::layernorm::avx2 {

void normalizeRow(const float* x, float* out, std::int64_t length, const float* gamma, const float* beta,
                  float epsilon);

} // namespace platform::coreml::program::layernorm::avx2
