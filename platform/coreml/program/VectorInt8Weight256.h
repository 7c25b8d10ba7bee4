#pragma once

// The 256-bit products of a VectorInt8Weight: the same panels, read a
// quarter (16 outputs, two vectors) at a time, for the tiers below avx512.
// Private to the runtime.

#include <cstdint>

namespace platform::coreml::program::int8panels256 {

// Which dot product a product runs on (see Int8Dot256.h): avx2's exact pairs
// of vpmaddubsw over signed activations, or avxvnni's vpdpbusd over
// activations shifted into unsigned bytes, in either encoding.
enum class Form { signedPairs, vexDot, evexDot };

// The form of the tier in force (avx2 or avxvnni; the caller checks that
// the tier has one).
Form formOfTier();
// Whether that form takes activations shifted by 128 into unsigned bytes.
bool takesUnsignedActivations(Form form);

// 32-bit sums written to `sums` (the panel's first output of the first row),
// rows `stride` apart.
struct Sums {
    std::int32_t* sums;
    std::int64_t stride;
};

// The sums turned into values as they leave the registers, in the order of
// VectorInt8Weight::ScaledValues: (sum - shifted) · (rowScale · scale) +
// bias, `shifted` left out where null (signed activations add nothing to
// take away).
struct Values {
    const float* rowScales; // the first row's
    const float* scales;    // the panel's first output's, and so on
    const float* shifted;   // or null
    const float* bias;      // or null
    float* values;          // the first row, the panel's first output
    std::int64_t stride;
    std::int64_t outputs; // of the panel's outputs, those that exist
};

// Rows [0, rows) of `activations` (rows `activationStride` bytes apart) by
// the panel at `panel`, over its steps [firstStep, endStep).
void multiply(Form form, const std::int8_t* panel, const std::uint8_t* activations, std::int64_t activationStride,
              std::int64_t rows, std::int64_t firstStep, std::int64_t endStep, const Sums& out);
void multiply(Form form, const std::int8_t* panel, const std::uint8_t* activations, std::int64_t activationStride,
              std::int64_t rows, std::int64_t firstStep, std::int64_t endStep, const Values& out);

} // namespace platform::coreml::program::int8panels256
