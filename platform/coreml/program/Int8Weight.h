#pragma once

// A product weight kept as int8 and multiplied in int8. Private: exposes
// libtorch.

#include <ATen/ATen.h>

#include <functional>
#include <memory>

namespace platform::coreml::program {

class LaidOutInt8Weight;
class TileInt8Weight;
class VectorInt8Weight;

// The weight of a matrix product, [outputs, inputs], stored as int8 with one
// scale and offset per output row and block of inputs: the value of element
// (n, k) is scale[n, b] * (data[n, k] - offset[n, b]) with b = k / blockSize.
// A product with it quantises each row of the activations to int8 with a
// scale of its own, multiplies int8 by int8 with 32-bit sums (on the
// processor's tile instructions where it has them, else on its 512-bit
// int8 dot product, 256-bit VNNI or avx2's exact pairs of byte products,
// with the weight laid out for them at load) and scales the sums back. The weight
// stays int8 in memory: a quarter of its single-precision size.
//
// Channels first (pointwise convolutions) the weight is the left operand of
// the integer product and the activations the right one, which oneDNN
// repacks on every call: the result comes out channels first, and the
// smaller operand is the one repacked.
//
// The result differs from the product with the expanded weight by the
// rounding of the activations to 255 levels per row; `expand` still gives
// the exact expansion for a product that cannot take the int8 form. A row
// of activations that holds a NaN or an infinity has no such rounding: it
// is multiplied by the expanded weight, so that the value reaches the
// outputs single precision gives it to, as the same kind.
class Int8Weight {
public:
    // `data` int8 or uint8 of any rank, read as [outputs, inputs] with the
    // first dimension as outputs; `scale` and `offset` (offset may be
    // undefined: none) float [outputs, blocks] with `blocks` dividing the
    // inputs. `expansion` computes the exact single-precision value.
    // `releaseSource`, where given, is told of each part of `data` no
    // longer read once the weight holds a form of its own (the loader gives
    // the weight file's pages back).
    Int8Weight(const at::Tensor& data, const at::Tensor& scale, const at::Tensor& offset,
               std::function<at::Tensor()> expansion,
               const std::function<void(const void*, std::size_t)>& releaseSource = {});
    ~Int8Weight();
    Int8Weight(const Int8Weight&) = delete;
    Int8Weight& operator=(const Int8Weight&) = delete;

    // Whether the tier in force multiplies int8 by int8 with exact sums
    // (avx2 and above: avx2's pairs of byte products that cannot saturate,
    // VNNI or AMX; neondot on ARM); without it the products stay in single
    // precision.
    static bool available();

    std::int64_t outputs() const { return outputs_; }
    std::int64_t inputs() const { return inputs_; }
    const std::vector<std::int64_t>& shape() const { return shape_; }

    // x [rows, inputs] float → [rows, outputs] float, plus `bias` [outputs]
    // where defined.
    at::Tensor multiply(const at::Tensor& x, const at::Tensor& bias = at::Tensor()) const;
    // x [inputs, positions] float, channels first as a pointwise
    // convolution holds them, → [outputs, positions] float, plus `bias`
    // [outputs] where defined. Each position is quantised as a row.
    at::Tensor multiplyChannelsFirst(const at::Tensor& x, const at::Tensor& bias) const;
    // The int8 data the products read, where the weight keeps it as given
    // (undefined where it is laid out in a form of its own).
    const at::Tensor& heldData() const { return data_; }
    // The weight in single precision, exactly as the program's dequantisation
    // gives it, in its declared shape.
    at::Tensor expand() const { return expansion_(); }

private:
    struct Primitive;
    // Whether the products at the tier in force take the activations as
    // signed bytes (tiles, avx2) rather than shifted by 128 into unsigned
    // ones (the VNNI dot products, oneDNN's).
    bool signedActivations() const;
    // The weight's own layout, for tiles or vectors; null where oneDNN
    // multiplies it.
    const LaidOutInt8Weight* laidOut() const;
    std::shared_ptr<const Primitive> primitiveFor(std::int64_t rows, int threads, bool channelsFirst) const;
    // The product of the weight and x, quantised to `quantized` with
    // `rowScales` (and `blockSums` with offsets), written to `out` in either
    // layout.
    void multiplyQuantized(const at::Tensor& quantized, const at::Tensor& rowScales, const at::Tensor& blockSums,
                           std::int64_t rows, bool channelsFirst, const float* bias, float* out) const;
    // The rows (channels first, the positions) of x [rows, inputs] (or
    // [inputs, positions]) that quantising marked as holding a NaN or an
    // infinity, multiplied again with the expanded weight into `result`.
    void multiplyUnquantizable(const at::Tensor& x, const at::Tensor& rowScales, const at::Tensor& bias,
                               bool channelsFirst, at::Tensor& result) const;

    std::vector<std::int64_t> shape_;
    std::int64_t outputs_ = 0;
    std::int64_t inputs_ = 0;
    std::int64_t blocks_ = 1;
    std::int64_t blockSize_ = 0;
    at::Tensor data_; // int8 [outputs, inputs]; undefined when laid out for tiles or vectors
    std::unique_ptr<const TileInt8Weight> tiles_;
    std::unique_ptr<const VectorInt8Weight> vectors_;
    at::Tensor scale_;       // float [outputs, blocks]
    at::Tensor offset_;      // float [outputs, blocks]; undefined: all zero
    at::Tensor shiftedSums_; // float [outputs, blocks]: 128 × the sum of the block's data, for unsigned
                             // activations; undefined when held in tiles (signed activations)
    std::function<at::Tensor()> expansion_;
};

} // namespace platform::coreml::program
