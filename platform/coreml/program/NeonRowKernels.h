#pragma once

// The NEON forms of the runtime's row kernels on 64-bit ARM, four values to
// a register, which LayerNormRows.cpp and LogisticFunctions.cpp run from the
// neon tier. Each takes the steps and the order of its 512-bit twin, so that
// its results keep the same bounds. Private to the runtime.

#include <cstdint>

namespace platform::coreml::program {

namespace layernorm::neon {

// One row of layernorm::normalizeRows.
void normalizeRow(const float* x, float* out, std::int64_t length, const float* gamma, const float* beta,
                  float epsilon);

} // namespace layernorm::neon

namespace logistic::neon {

// logistic::sigmoid, silu and tanh over the values [begin, end).
void sigmoidRange(const float* x, float* out, std::int64_t begin, std::int64_t end);
void siluRange(const float* x, float* out, std::int64_t begin, std::int64_t end);
void tanhRange(const float* x, float* out, std::int64_t begin, std::int64_t end);

// One row of logistic::softmax.
void softmaxRow(const float* x, float* out, std::int64_t length);

} // namespace logistic::neon

} // namespace platform::coreml::program
