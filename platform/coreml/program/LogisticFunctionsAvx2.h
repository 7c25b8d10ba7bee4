#pragma once

// The avx2 forms (AVX2, FMA, F16C) of LogisticFunctions.h's kernels, eight
// values at a time: values [begin, end) of one call's, or one row of a
// softmax. Private to the runtime; x86-64 only.

#include <cstdint>

namespace platform::coreml::program::logistic::avx2 {

void sigmoid(const float* x, float* out, std::int64_t begin, std::int64_t end);
void silu(const float* x, float* out, std::int64_t begin, std::int64_t end);
void tanh(const float* x, float* out, std::int64_t begin, std::int64_t end);
void softmaxRow(const float* x, float* out, std::int64_t length);

} // namespace platform::coreml::program::logistic::avx2
