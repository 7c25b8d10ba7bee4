#pragma once

// The 256-bit forms of ReducedPrecisionWeight's kernels: the int8 rows'
// sums (avx2's exact pairs of byte products, avxvnni's dot product in
// either encoding), the 16-bit rows' products, and the scans that check a
// choice. Private to the runtime; x86-64 only.

#include <cstdint>
#include <vector>

namespace platform::coreml::program::reducedprecision {

// What turns the 32-bit sums of int8 rows into values as they leave the
// registers: value[i] = (sum[i] - shifted[i]) · (rowScale · scales[i]),
// then + bias[i], in that order, one rounding per step. `shifted` (128
// times each row's sum, for a kernel whose sums keep the activations' shift
// in) and `bias` may be null; the arrays start at the first row's entry.
struct Int8Scaling {
    float rowScale;
    const float* scales;
    const std::int32_t* shifted;
    const float* bias;
};

} // namespace platform::coreml::program::reducedprecision

namespace platform::coreml::program::reducedprecision::avx2 {

// The values of `count` int8 rows (`stride` apart, a whole number of 64
// bytes) times activations shifted by 128 into unsigned bytes, within +-127
// before the shift, into `out`. The pairs' sums leave the shift out, so
// their `shifted` goes unread; the dot products' keep it in (128 times the
// row's sum), as the 512-bit form's do.
void int8ValuesWithoutShift(const std::uint8_t* x, const std::int8_t* w, std::int64_t stride, std::int64_t count,
                            const Int8Scaling& scaling, float* out);
void int8ValuesVex(const std::uint8_t* x, const std::int8_t* w, std::int64_t stride, std::int64_t count,
                   const Int8Scaling& scaling, float* out);
void int8ValuesEvex(const std::uint8_t* x, const std::int8_t* w, std::int64_t stride, std::int64_t count,
                    const Int8Scaling& scaling, float* out);

// The values of `count` int8 rows (`stride` apart, a whole number of 64
// bytes) times activations quantised to 16 bits, on avx2's pairs of word
// products; `shifted` goes unread.
void int8x16Values(const std::int16_t* x, const std::int8_t* w, std::int64_t stride, std::int64_t count,
                   const Int8Scaling& scaling, float* out);
// Products of `count` such rows with single-precision activations (`stride`
// of them, zero past the row's inputs), eight rows at a time.
void int8FloatProducts(const float* x, const std::int8_t* w, std::int64_t stride, std::int64_t count, float* out);

// One row of int8 weights (zero past `inputs` up to a whole 64 bytes) times
// single-precision activations, summed in single precision.
float int8TimesFloat(const std::int8_t* w, const float* x, std::int64_t inputs);

// Products of `count` rows of bf16 or fp16 weights (`stride` apart, padded
// to whole vectors) with single-precision activations, eight rows at a time.
void bf16Products(const float* x, const std::uint16_t* w, std::int64_t stride, std::int64_t count, float* out);
void fp16Products(const float* x, const std::uint16_t* w, std::int64_t stride, std::int64_t count, float* out);

// How far each output of a reduced product may lie from the same output of
// the weight as given: perRow[o] · first + scales[o] · second (where there
// are scales) + a millionth of the output.
struct Bound {
    const float* perRow;
    const float* scales;
    float first;
    float second;
};
// The largest of out[o] - bound(o) over [begin, end); a NaN never wins.
float largestLowerBound(const float* out, const Bound& bound, std::int64_t begin, std::int64_t end);
// Appends to `reaching` every o of [begin, end) whose out[o] + bound(o) is
// not below `lowest` (a NaN included), in order.
void collectReaching(const float* out, const Bound& bound, std::int64_t begin, std::int64_t end, float lowest,
                     std::vector<std::int64_t>& reaching);

} // namespace platform::coreml::program::reducedprecision::avx2
