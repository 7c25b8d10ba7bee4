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
    // Per model: int8 weights that only feed matrix products stay int8 and
    // are multiplied in int8 when that saves much memory and the processor
    // has int8 dot products (see int8Products); other weights are expanded
    // where used when that keeps memory low at little cost in time,
    // otherwise at load time. The model says what it chose and why
    // (MLModel::compressedWeightsReport()).
    automatic,
    expandAtLoad,
    // Weights that only feed matrix products (linear, matmul, conv) are
    // expanded right before each use; every other compressed constant is
    // still expanded at load time.
    expandWhereUsed,
    // Int8 weights with a scale (and offset) per output channel or per
    // block of inputs that only feed matrix products (linear, pointwise
    // conv, matmul with the weight transposed as the second operand) stay
    // int8: the activations are quantised per row at run time and the
    // product sums int8 × int8 in 32 bits. The result is not bit-exact with
    // the expanded weight; expandAtLoad keeps the exact expansion. Without
    // int8 dot products on the processor this is expandWhereUsed.
    int8Products,
};

constexpr std::string_view compressedWeightHandlingName(CompressedWeightHandling handling) {
    switch (handling) {
    case CompressedWeightHandling::automatic:
        return "automatic";
    case CompressedWeightHandling::expandAtLoad:
        return "expandAtLoad";
    case CompressedWeightHandling::expandWhereUsed:
        return "expandWhereUsed";
    case CompressedWeightHandling::int8Products:
        return "int8Products";
    }
    return "unknown";
}

} // namespace platform::coreml
