#pragma once

// Matrix products whose threads come from libtorch's OpenMP pool. libtorch
// hands these shapes to BLAS, which threads each call on its own: a loop of
// small products then pays a thread start per call, and several threads
// predicting at once (windows decoded side by side) queue for BLAS's one
// set of buffers. Here the work is split first, and each piece runs on one
// thread. Private: exposes libtorch.

#include <ATen/ATen.h>

namespace platform::coreml::program {

// Whether products made here are split over libtorch's threads, one BLAS
// call per piece: several threads, not already inside a parallel region,
// and a BLAS that keeps each call on its calling thread.
bool productsSplitOverThreads();

// out[i] = row i of `w` times `x`, for `count` rows of `inputs` contiguous
// single-precision values, on the calling thread: a 512- or 256-bit kernel
// where the tier has one (avx512, avx2), BLAS elsewhere.
void rowProducts(const float* w, const float* x, std::int64_t inputs, std::int64_t count, float* out);

// weight [rows, k] times vector [k], plus bias [rows] when defined: split
// over the threads where that pays, in the runtime's 512- or 256-bit
// vectors where the tier has them.
at::Tensor matrixVectorProduct(const at::Tensor& weight, const at::Tensor& vector, const at::Tensor& bias = {});

// at::matmul, with the products of a batch (both operands of rank 3 or
// more, batch dimensions broadcast) spread over the threads.
at::Tensor batchedMatrixProduct(const at::Tensor& x, const at::Tensor& y);

} // namespace platform::coreml::program
