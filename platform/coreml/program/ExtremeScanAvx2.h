#pragma once

// The avx2 form (AVX2, FMA, F16C) of the reductions' scan for the first
// place of the largest or smallest value, eight values a step. Private to
// the runtime; x86-64 only.

#include <cstdint>

namespace platform::coreml::program::extremescan::avx2 {

// The first position of the largest (`maximum`) or smallest of `length`
// (> 0) values, or of the first NaN where there is one.
std::int64_t firstExtreme(const float* v, std::int64_t length, bool maximum);

} // namespace platform::coreml::program::extremescan::avx2
