#pragma once

// Layer normalisation of rows of single-precision values that lie one after
// another in memory, sixteen values at a time where the processor has 512-bit
// vectors. A conformer normalises every frame five times per block, and
// libtorch's kernel took about ten times the three passes over each row that
// the normalisation needs (0.16 ms for 188 rows of 1024 values on one core).
// On 64-bit ARM it runs four values at a time with NEON. Private to the
// runtime.

#include <cstdint>

namespace platform::coreml::program::layernorm {

// Whether `normalizeRows` can run here; without it the caller takes
// libtorch's layer norm.
bool available();

// out[r, i] = (x[r, i] - mean_r) / sqrt(variance_r + epsilon) · gamma[i] +
// beta[i] for each of `rows` rows of `length` values, the mean and the
// population variance being the row's; `gamma` and `beta` hold `length`
// values or are null (1 and 0). out may be x. A row with a NaN or an infinite
// value is NaN throughout, as in libtorch.
void normalizeRows(const float* x, float* out, std::int64_t rows, std::int64_t length, const float* gamma,
                   const float* beta, float epsilon);

} // namespace platform::coreml::program::layernorm
