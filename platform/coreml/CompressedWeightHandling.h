#pragma once

#include <string_view>

namespace platform::coreml {

// What the runtime does with compressed constants (quantised, palettised
// or sparse weights). Expanding them once at load time costs memory: an
// int8 weight takes four times its stored size as single-precision values.
// Expanding one right where a matrix product consumes it keeps only the
// compressed form in memory and costs one pass over the weight per call,
// which is small next to the product when the product covers many rows.
enum class CompressedWeightHandling {
    // Per model: expand where used when that keeps memory low at little
    // cost in time, otherwise at load time. The model says what it chose
    // and why (MLModel::compressedWeightsReport()).
    automatic,
    expandAtLoad,
    // Weights that only feed matrix products (linear, matmul, conv) are
    // expanded right before each use; every other compressed constant is
    // still expanded at load time.
    expandWhereUsed,
};

constexpr std::string_view compressedWeightHandlingName(CompressedWeightHandling handling) {
    switch (handling) {
    case CompressedWeightHandling::automatic:
        return "automatic";
    case CompressedWeightHandling::expandAtLoad:
        return "expandAtLoad";
    case CompressedWeightHandling::expandWhereUsed:
        return "expandWhereUsed";
    }
    return "unknown";
}

} // namespace platform::coreml
