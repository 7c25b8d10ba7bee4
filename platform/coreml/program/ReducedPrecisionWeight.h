#pragma once

// A single-precision product weight held in int8, bf16 or fp16 for products of
// one row at a time. Private: exposes libtorch.

#include <ATen/ATen.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::coreml::program {

class WeightFile;

// The weight [outputs, inputs] of a matrix-vector product, held in fewer
// bytes than single precision: a decoding loop multiplies one row by it per
// token or frame, and such a product runs at the speed of memory.
//
// int8: each output row has a scale (its largest magnitude over 127); the
// row of activations is quantised to int8 with a scale of its own, as the
// int8 products of the encoder do, and the products sum int8 × int8 in 32
// bits on the processor's VNNI instructions (avx2: its exact pairs of byte
// products). bf16: each value rounded to
// the nearest bf16; the products run in single precision. fp16: each row
// scaled by a power of two that puts its largest magnitude between 2^14 and
// 2^15, so that no value leaves half precision's range or loses bits below
// it, and each value rounded to the nearest half (eight times finer than
// bf16); the products run in single precision and the scale, exact, comes
// off after them. int8x16: the int8 weights, the row of activations
// quantised to 16 bits (within a range that keeps every 32-bit sum from
// overflowing) and the products summing int8 × int16 pairs in 32 bits
// (avx512 VNNI's word dot products, avx2's pairs of word products). In
// either int8 form a row of activations with a value that is not finite is
// multiplied in single precision, as given, by the int8 weights. It reads as few bytes as int8, and its activations' rounding is a
// few hundred times finer.
class ReducedPrecisionWeight {
public:
    enum class Form { int8, bf16, fp16, int8x16 };

    // Outputs [begin, end) of whose values only the place of the largest
    // counts: a choice, such as a decoder's token.
    struct Choice {
        std::int64_t begin = 0;
        std::int64_t end = 0;
    };

    // `weight` floating point [outputs, inputs]. With `choices`, `weight` is
    // kept as it is (in single or half precision) and each choice `multiply`
    // (not int8x16's, which takes none)
    // makes is checked against it: every output that the rounding could have
    // put first or kept from first is computed again from it, so that the
    // place of the largest value is the one the weight as given would give.
    // The other outputs keep their reduced values (int8: or values closer to
    // the weight's that showed them not to be first). Where `weight` is a
    // view of the mapping of `file`, the rows a check computes again are read
    // from the file, never through the mapping, so that the check keeps no
    // pages of it resident.
    ReducedPrecisionWeight(const at::Tensor& weight, Form form, std::vector<Choice> choices = {},
                           std::shared_ptr<const WeightFile> file = nullptr);
    ReducedPrecisionWeight(const ReducedPrecisionWeight&) = delete;
    ReducedPrecisionWeight& operator=(const ReducedPrecisionWeight&) = delete;

    // Whether the tier in force has this form's kernel, avx2 for each:
    // int8 takes VNNI dot products (512 or 256 bits) or avx2's exact pairs
    // of byte products, bf16 and fp16 512- or 256-bit vectors (elsewhere the
    // products are plain loops: right, but slow).
    static bool available(Form form);

    Form form() const { return form_; }
    std::int64_t outputs() const { return outputs_; }
    std::int64_t inputs() const { return inputs_; }
    // What the weight takes in memory.
    std::int64_t heldBytes() const;

    // One row of activations in the form the products take.
    class Row {
    public:
        Row() = default;

    private:
        friend class ReducedPrecisionWeight;
        std::vector<std::uint8_t> quantized; // int8: shifted by 128 into unsigned bytes
        std::vector<std::int16_t> words;     // int8x16
        std::vector<float> values;           // bf16 and fp16 (int8 and int8x16 where not finite): the row as it is
        float scale = 0;
    };
    // `x` [inputs].
    Row prepare(const float* x) const;
    // out[i] = the product of `row` with output row begin + i, for i < end - begin,
    // then + bias[i] where `bias` is given.
    void multiplyRows(const Row& row, std::int64_t begin, std::int64_t end, float* out,
                      const float* bias = nullptr) const;

    // x [..., inputs] → [..., outputs] plus `bias` [outputs] where defined;
    // the outputs of each row are split over libtorch's threads, and the
    // choices are checked.
    at::Tensor multiply(const at::Tensor& x, const at::Tensor& bias) const;
    // The weight in single precision as its reduced form gives it, for a
    // product that cannot take that form.
    at::Tensor expand() const;

private:
    bool sixteenBitWeights() const { return form_ == Form::bf16 || form_ == Form::fp16; }

    Form form_;
    std::int64_t outputs_ = 0;
    std::int64_t inputs_ = 0;
    // Rows padded to whole vectors with zero weights, so that the products
    // need no remainder loops.
    std::int64_t stride_ = 0;
    std::vector<std::int8_t> int8_; // [outputs, stride]
    // int8x16: the largest magnitude of a quantised activation.
    float wordRange_ = 0;
    // [outputs]: int8, the row's scale; fp16, the power of two the row was
    // divided by.
    std::vector<float> scales_;
    std::vector<std::int32_t> shiftedSums_; // [outputs]: 128 × the row's sum
    std::vector<std::uint16_t> sixteenBit_; // bf16 or fp16 [outputs, stride]

    // Checking choices: the weight as given and, per output row, what bounds
    // the rounding's effect on it.
    void checkChoices(const Row& row, const float* x, const float* bias, float* out) const;
    // Rows [first, first + count) of the weight as given, in its own type:
    // read from the file into `buffer` where it holds them, else where they
    // lie in memory.
    const std::byte* exactRows(std::int64_t first, std::int64_t count, std::vector<std::byte>& buffer) const;
    std::vector<Choice> choices_;
    at::Tensor exact_;                            // [outputs, inputs]
    std::shared_ptr<const WeightFile> exactFile_; // holding exact_, or null
    // Per output row, what the rounding of a row of activations is
    // multiplied by in the bound: int8, the row's scale times the sum of its
    // int8 magnitudes; bf16 and fp16, the row's Euclidean length. Rounded
    // up.
    std::vector<float> roundingWeights_;
};

} // namespace platform::coreml::program
