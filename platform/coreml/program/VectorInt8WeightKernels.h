#pragma once

// What VectorInt8Weight's products hand the dot-product kernels of this
// architecture (512-bit VNNI in VectorInt8Weight.cpp, NEON's UDOT in
// VectorInt8WeightNeon.cpp): a group of rows by one panel. Private to the
// runtime.

#include <cstdint>

namespace platform::coreml::program::vectorint8 {

// Where a kernel's sums go: 32-bit sums, or values scaled back.
struct SumsOut {
    std::int32_t* sums; // the group's first row, the panel's first output
    std::int64_t stride;
};
struct ValuesOut {
    const float* rowScales; // the group's first row's
    const float* scales;    // the panel's first output's, and so on
    const float* shifted;
    const float* bias; // or null
    float* values;     // the group's first row, the panel's first output
    std::int64_t stride;
    std::int64_t outputs; // of the panel's outputs, those that exist
};

// Rows of activations (`activationStride` apart) by one laid-out panel,
// over steps [firstStep, endStep).
template <typename Out>
using RowsKernel = void (*)(const std::int8_t* panel, const std::uint8_t* activations, std::int64_t activationStride,
                            std::int64_t firstStep, std::int64_t endStep, const Out& out);

// The kernel for `rows` rows, 1 to VectorInt8Weight::rowGroup.
RowsKernel<SumsOut> sumsKernel(int rows);
RowsKernel<ValuesOut> valuesKernel(int rows);

} // namespace platform::coreml::program::vectorint8
