#pragma once

#include <optional>
#include <string_view>

namespace platform::coreml {

// How the runtime holds single- and half-precision weights whose products
// take one row at a time: the lstm steps and linear layers of a decoding
// loop, which run once per token or frame. Such a product reads every
// weight once per call and runs at the speed of memory, so a weight held in
// fewer bytes is read that much faster; the result differs from the
// single-precision product by the rounding of the weight (and, in int8, of
// the row).
enum class VectorProductWeights {
    // The weights of linear layers whose results are read for nothing but
    // choices (the place of the largest value, as a decoder's greedy token
    // and duration, and that value's probability) are held in int8 (bf16
    // without VNNI), and every choice is checked in single precision: the
    // outputs the rounding could have put first or kept from first are
    // computed again from the weight as stored, so that the choice is the
    // single-precision one (the probability keeps the reduced values). The
    // other one-row products, whose rounding carries into every later step,
    // are held in fp16, the finest of the reduced forms, when together they
    // read 16 MB or more per call (less stays in the caches between calls,
    // and single precision is exact) and the processor has the reduced
    // forms' kernels (avx2 and above). The environment variable VELMORA_VECTOR_PRODUCT_WEIGHTS
    // ("single", "int8", "int8x16", "bf16", "fp16") overrides this choice, and
    // only this one.
    automatic,
    // As stored, in single precision.
    singlePrecision,
    // All of them in int8 with a scale per output row; each row of
    // activations is quantised to int8 with a scale of its own and the
    // products sum int8 × int8 in 32 bits. Without VNNI on the processor,
    // bf16. Choices are checked as in the automatic setting, but the
    // rounding of the other products still reaches them.
    int8,
    // All of them in int8 with a scale per output row, as above, but each
    // row of activations quantised to 16 bits instead of 8 (its rounding a
    // few hundred times finer than the weights'), the products summing
    // int8 × int16 pairs in 32 bits; a row with a value that is not finite
    // is multiplied in single precision. As fast as int8 where memory
    // bounds the product, and its result nearly that of the int8 weights
    // times the activations as given. Without the kernels (below avx2),
    // bf16. Choices are checked as above.
    int8x16,
    // All of them in bf16 (the upper half of each single-precision value,
    // rounded to nearest); the products are computed in single precision.
    // Choices are checked as above.
    bf16,
    // All of them in fp16, each row scaled by a power of two into half
    // precision's range (three more bits than bf16); the products are
    // computed in single precision. Choices are checked as above.
    fp16,
};

constexpr std::string_view vectorProductWeightsName(VectorProductWeights weights) {
    switch (weights) {
    case VectorProductWeights::automatic:
        return "automatic";
    case VectorProductWeights::singlePrecision:
        return "single";
    case VectorProductWeights::int8:
        return "int8";
    case VectorProductWeights::int8x16:
        return "int8x16";
    case VectorProductWeights::bf16:
        return "bf16";
    case VectorProductWeights::fp16:
        return "fp16";
    }
    return "unknown";
}

// The setting a name of vectorProductWeightsName stands for.
constexpr std::optional<VectorProductWeights> vectorProductWeightsNamed(std::string_view name) {
    for (const auto weights :
         {VectorProductWeights::automatic, VectorProductWeights::singlePrecision, VectorProductWeights::int8,
          VectorProductWeights::int8x16, VectorProductWeights::bf16, VectorProductWeights::fp16})
        if (vectorProductWeightsName(weights) == name) return weights;
    return std::nullopt;
}

} // namespace platform::coreml
