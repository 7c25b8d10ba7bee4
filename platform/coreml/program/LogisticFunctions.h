#pragma once

// The logistic function, x times it (silu), tanh and softmax over
// single-precision values that lie one after another in memory, sixteen at a
// time where the processor has 512-bit vectors, eight with AVX2. An encoder's feed-forward
// modules run silu over millions of values per pass, and libtorch's own
// kernel, built for 256-bit vectors, took about 6 % of a one-thread pass on
// it; a decoder's joint takes the softmax of thousands of token scores at
// every step. On 64-bit ARM they run four values at a time with NEON. Private
// to the runtime.

#include <cstdint>

namespace platform::coreml::program::logistic {

// Whether the functions below can run here; without them the caller takes
// libtorch's kernels.
bool available();

// out[i] = 1 / (1 + e^-x[i]), within four units in the last place (libtorch's
// kernel: three) where it is above 1e-30, and within 1e-30 below, where e^-x
// overflows; out may be x. NaN stays NaN.
void sigmoid(const float* x, float* out, std::int64_t count);

// out[i] = x[i] / (1 + e^-x[i]), as accurate; out may be x. Like libtorch's
// silu, -infinity gives NaN (infinity over infinity).
void silu(const float* x, float* out, std::int64_t count);

// out[i] = tanh x[i], within four units in the last place; out may be x.
// NaN stays NaN, -0 stays -0.
void tanh(const float* x, float* out, std::int64_t count);

// The softmax of each of `rows` rows of `length` values: e^(x - the row's
// largest) over their sum, each within a few units in the last place; out
// may be x. As libtorch has it, a row with a NaN, or whose largest value is
// infinite, is NaN throughout.
void softmax(const float* x, float* out, std::int64_t rows, std::int64_t length);

} // namespace platform::coreml::program::logistic
