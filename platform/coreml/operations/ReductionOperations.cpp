// reduce_* and the arg-reductions.

#include "platform/coreml/CpuTier.h"
#include "platform/coreml/program/ExtremeScanAvx2.h"
#include "platform/coreml/program/OperationSupport.h"
#include "platform/coreml/program/OperationTables.h"
#include "platform/coreml/program/VectorLanes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

namespace platform::coreml::program {
namespace {

using Reduction = at::Tensor (*)(const at::Tensor& x, at::IntArrayRef axes, bool keepDims);

// Integer input becomes double, which libtorch's mean needs and which holds each 32-bit integer
// exactly. Floating input of whatever width passes through unchanged, so half precision stays
// half.
at::Tensor asFloating(const at::Tensor& x) {
    return x.is_floating_point() ? x : x.to(at::kDouble);
}

at::Tensor sum(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    return at::sum(x, axes, keep);
}
at::Tensor mean(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    return at::mean(asFloating(x), axes, keep);
}
at::Tensor min(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    return at::amin(x, axes, keep);
}
// With axes {0, 2} on a [2, 3, 4] tensor the shape goes [2, 3, 1], then [1, 3, 1], and with `keep`
// off [1, 3], then [3].
at::Tensor prod(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    // libtorch multiplies along one axis at a time.
    std::vector<std::int64_t> sorted(axes.begin(), axes.end());
    // Sorting the reverse iterators puts the highest axis first. The squeeze loop depends on that:
    // removing a dimension shifts those after it, so going from the back leaves the axes still to
    // come at their numbers.
    std::sort(sorted.rbegin(), sorted.rend());
    at::Tensor result = x;
    // Each pass keeps the reduced axis as a 1, so the remaining axis numbers stay valid until all
    // the products are done.
    for (const std::int64_t axis : sorted) result = at::prod(result, axis, true);
    if (!keep)
        for (const std::int64_t axis : sorted) result = result.squeeze(axis);
    return result;
}
at::Tensor sumSquare(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    return at::sum(at::mul(x, x), axes, keep);
}
at::Tensor l1Norm(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    return at::sum(at::abs(x), axes, keep);
}
// Squares, sums, then takes the root, so {3, 4} gives sqrt(25) = 5. The conversion comes before
// the squaring, so integer input is squared in double.
at::Tensor l2Norm(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    const at::Tensor value = asFloating(x);
    return at::sqrt(at::sum(at::mul(value, value), axes, keep));
}
// The log is taken of the finished sum: {1, 3} gives log(4), about 1.386. A sum of zero gives
// negative infinity and a negative one NaN.
at::Tensor logSum(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    return at::log(at::sum(asFloating(x), axes, keep));
}
// Left to libtorch's combined form, which stays finite where the separate steps would overflow:
// {1000, 1000} gives about 1000.693, although exp(1000) does not fit a double.
at::Tensor logSumExp(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    return at::logsumexp(asFloating(x), axes, keep);
}

// Works on the declared shape, so an unknown dimension that is not reduced is carried over as it
// is. The axes must already be non-negative, because they are compared with plain positions. Shape
// [2, 3, 4] with axis 1 gives [2, 1, 4] when `keep` is set and [2, 4] otherwise.
Shape reducedShape(const Shape& shape, const std::vector<std::int64_t>& axes, bool keep) {
    Shape result;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool reduced = std::find(axes.begin(), axes.end(), static_cast<std::int64_t>(i)) != axes.end();
        if (!reduced) {
            result.push_back(shape[i]);
        } else if (keep) {
            result.push_back(1);
        }
    }
    return result;
}

// Builds the definition shared by all reduce_* operations. The outer lambda checks the arguments
// and works out the output type; the inner one is the kernel, which holds copies of the resolved
// axes and flags and calls `function` on the actual tensor.
OperationDefinition reduction(std::string_view name, Reduction function) {
    return {name, 15, {{"x"}, {"axes"}, {"keep_dims"}}, [function](const OperationContext& context) {
                requireNumeric(context, "x");
                const MilType& x = context.type("x");
                const auto rank = static_cast<std::int64_t>(x.rank());
                const bool keep = context.boolValue("keep_dims", false);
                std::vector<std::int64_t> axes;
                const auto listed = context.intList("axes");
                if (listed) {
                    axes = normalizeAxes(*listed, rank);
                } else {
                    axes.resize(static_cast<std::size_t>(rank));
                    // Without an axes argument every axis is reduced: rank 3 gives {0, 1, 2}.
                    std::iota(axes.begin(), axes.end(), 0);
                }
                const int xi = context.input("x");
                // An explicit empty list reduces nothing; libtorch would read
                // it as every axis.
                const bool identity = listed && listed->empty();
                return singleOutput(tensorType(x.dataType, reducedShape(x.shape, axes, keep)),
                                    [function, xi, axes, keep, identity](const KernelInputs& in) {
                                        if (identity || in[xi].dim() == 0) return std::vector{in[xi]};
                                        return std::vector{function(in[xi], axes, keep)};
                                    });
            }};
}

// The first position of the largest (or smallest) of `length` values, or of
// the first NaN: two passes, the extreme value over independent lanes, then
// where it first occurs.
template <bool maximum>
std::int64_t firstExtremePlain(const float* v, std::int64_t length) {
    // Each lane keeps its own running extreme, so no comparison in a block waits for the result of
    // its neighbour. With 20 values one block covers the first 16 and the tail loop takes the
    // other 4.
    constexpr int lanes = 16;
    float lane[lanes];
    bool unordered = false;
    // Starting from v[0] rather than an infinity keeps the extreme a value that really occurs in
    // `v`, which the search by equality below relies on. It also means `length` must be at least
    // 1.
    for (int j = 0; j < lanes; ++j) lane[j] = v[0];
    std::int64_t i = 0;
    for (; i + lanes <= length; i += lanes)
        for (int j = 0; j < lanes; ++j) {
            const float value = v[i + j];
            // Only a NaN differs from itself. The flag is needed because the comparison on the
            // next line is false for a NaN, which would otherwise drop out of the result without a
            // trace.
            unordered |= value != value;
            lane[j] = (maximum ? value > lane[j] : value < lane[j]) ? value : lane[j];
        }
    float extreme = lane[0];
    for (int j = 1; j < lanes; ++j) extreme = (maximum ? lane[j] > extreme : lane[j] < extreme) ? lane[j] : extreme;
    for (; i < length; ++i) {
        unordered |= v[i] != v[i];
        extreme = (maximum ? v[i] > extreme : v[i] < extreme) ? v[i] : extreme;
    }
    // The second pass runs from the front and stops at the first match, so ties go to the lowest
    // index: for the maximum of {1, 3, 3} the extreme is 3 and the answer 1. If a NaN was seen,
    // `extreme` is ignored and the first NaN's position is returned.
    for (std::int64_t k = 0; k < length; ++k)
        if (unordered ? std::isnan(v[k]) : v[k] == extreme) return k;
    return 0;
}

#if defined(__x86_64__)
// The same in 512-bit vectors, sixteen values a step: GCC does not turn the
// plain loops into vector code at this build's optimisation, and a decoder
// scans thousands of token scores per step.
template <bool maximum>
__attribute__((target("avx512f"))) std::int64_t firstExtremeWide(const float* v, std::int64_t length) {
    __m512 extreme = _mm512_set1_ps(v[0]);
    __mmask16 unordered = 0;
    for (std::int64_t i = 0; i < length; i += 16) {
        const __mmask16 lanes = vectorlanes::lanesBefore(i, length);
        // Lanes outside the mask are not read from memory, so the last step may start fewer than
        // 16 values before the end. They load as 0, which is why the operations below take the
        // mask too: for the maximum of {-3, -1} an unmasked 0 would win.
        const __m512 values = _mm512_maskz_loadu_ps(lanes, v + i);
        unordered |= _mm512_mask_cmp_ps_mask(lanes, values, values, _CMP_UNORD_Q);
        // The second operand where either is a NaN: NaNs are found above.
        extreme = maximum ? _mm512_mask_max_ps(extreme, lanes, values, extreme)
                          : _mm512_mask_min_ps(extreme, lanes, values, extreme);
    }
    alignas(64) float lane[16];
    _mm512_store_ps(lane, extreme);
    float found = lane[0];
    for (int j = 1; j < 16; ++j) found = (maximum ? lane[j] > found : lane[j] < found) ? lane[j] : found;
    // The sixteen lane results are first folded into one value, then spread over a whole vector so
    // that the second pass can compare sixteen positions at once.
    const __m512 target = _mm512_set1_ps(found);
    for (std::int64_t i = 0; i < length; i += 16) {
        const __mmask16 lanes = vectorlanes::lanesBefore(i, length);
        const __m512 values = _mm512_maskz_loadu_ps(lanes, v + i);
        const __mmask16 hits = unordered != 0 ? _mm512_mask_cmp_ps_mask(lanes, values, values, _CMP_UNORD_Q)
                                              : _mm512_mask_cmp_ps_mask(lanes, values, target, _CMP_EQ_OQ);
        // Bit j of the mask stands for position i + j, so the lowest set bit is the earliest match
        // in the block. With i = 32 and hits at bits 1 and 3, the result is 33.
        if (hits != 0) return i + __builtin_ctz(hits);
    }
    return 0;
}
#endif

// Picks the widest scan the processor supports, tested at run time because the vector versions use
// instructions that not every x86-64 processor has. The callers rely on every path giving the same
// position, so a change to the handling of ties or NaNs has to be made in all of them.
template <bool maximum>
std::int64_t firstExtreme(const float* v, std::int64_t length) {
#if defined(__x86_64__)
    if (vectorlanes::available()) return firstExtremeWide<maximum>(v, length);
    if (cpuTier() >= CpuTier::avx2) return extremescan::avx2::firstExtreme(v, length, maximum);
#endif
    return firstExtremePlain<maximum>(v, length);
}

// The first position of the largest (or smallest) value along the last
// axis of contiguous single-precision values, a NaN winning as libtorch has
// it. A decoder asks this of every frame's scores, where libtorch's general
// reduction costs several times the scan.
std::optional<at::Tensor> lastAxisArgReduction(const at::Tensor& x, std::int64_t axis, bool keep, bool maximum) {
    // The scan walks raw memory row by row, which needs float values laid out contiguously with
    // the reduced axis last. An empty axis is turned away because the scan reads the first value
    // and `length` is a divisor below. For std::nullopt the caller falls back on libtorch.
    if (x.scalar_type() != at::kFloat || !x.is_contiguous() || x.dim() == 0 || axis != x.dim() - 1 || x.size(axis) == 0)
        return std::nullopt;
    std::vector<std::int64_t> shape(x.sizes().begin(), x.sizes().end() - 1);
    if (keep) shape.push_back(1);
    const std::int64_t length = x.size(axis);
    // Positions are stored as 32-bit integers, so a longer axis could not be represented.
    if (length > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    // In the 32-bit integers the operation gives out, with no conversion after.
    at::Tensor result = at::empty(shape, at::kInt);
    // The number of rows to scan: a [2, 3, 5] tensor has 30 / 5 = 6. If a leading dimension is 0
    // the count is 0 and the empty result is returned without a scan.
    const std::int64_t count = x.numel() / length;
    const float* values = x.data_ptr<float>();
    std::int32_t* out = result.data_ptr<std::int32_t>();
    for (std::int64_t row = 0; row < count; ++row)
        out[row] = static_cast<std::int32_t>(maximum ? firstExtreme<true>(values + row * length, length)
                                                     : firstExtreme<false>(values + row * length, length));
    return result;
}

// The largest of contiguous single-precision values along the last axis (a
// NaN where there is one, as libtorch has it): the scan of the arg-reduction,
// where libtorch's general reduction costs several times it on a joint's
// token probabilities.
at::Tensor largest(const at::Tensor& x, at::IntArrayRef axes, bool keep) {
    // The same layout conditions as in lastAxisArgReduction, plus a single reduced axis.
    // Everything else goes to amax. No limit on the length is needed here, because the position is
    // only used to fetch a value and is not stored.
    if (x.scalar_type() != at::kFloat || !x.is_contiguous() || x.dim() == 0 || axes.size() != 1 ||
        axes[0] != x.dim() - 1 || x.size(-1) == 0)
        return at::amax(x, axes, keep);
    std::vector<std::int64_t> shape(x.sizes().begin(), x.sizes().end() - 1);
    if (keep) shape.push_back(1);
    at::Tensor result = at::empty(shape, at::kFloat);
    const std::int64_t length = x.size(-1);
    const std::int64_t count = x.numel() / length;
    const float* values = x.data_ptr<float>();
    float* out = result.data_ptr<float>();
    // The value is read back from the position found, so a row with a NaN yields that NaN itself.
    for (std::int64_t row = 0; row < count; ++row)
        out[row] = values[row * length + firstExtreme<true>(values + row * length, length)];
    return result;
}

// Unlike `reduction`, this takes one axis, the last by default, and declares an integer output
// type independent of that of `x`. The kernel tries the direct scan first and uses libtorch's
// argmax or argmin when the scan declines the tensor.
OperationDefinition argReduction(std::string_view name, bool maximum) {
    return {name, 15, {{"x"}, {"axis"}, {"keep_dims"}, {"output_dtype"}}, [maximum](const OperationContext& context) {
                requireNumeric(context, "x");
                const MilType& x = context.type("x");
                const std::int64_t axis =
                    normalizeAxis(context.intValue("axis", -1), static_cast<std::int64_t>(x.rank()));
                const bool keep = context.boolValue("keep_dims", false);
                MilDataType outputType = MilDataType::int32;
                if (context.has("output_dtype")) {
                    // The argument list above is one for all opsets, so an argument that arrived
                    // later has to be refused here for older programs.
                    if (context.opset() < 17) context.fail("unknown argument 'output_dtype'");
                    const std::string dtype = context.stringValue("output_dtype");
                    if (dtype == "uint16") {
                        outputType = MilDataType::uint16;
                    } else if (dtype != "int32") {
                        context.fail("unsupported output_dtype \"" + dtype + "\"");
                    }
                }
                const int xi = context.input("x");
                // The first index wins among equal values.
                return singleOutput(tensorType(outputType, reducedShape(x.shape, {axis}, keep)),
                                    [xi, axis, keep, maximum](const KernelInputs& in) {
                                        if (auto scanned = lastAxisArgReduction(in[xi], axis, keep, maximum))
                                            return std::vector{*scanned};
                                        return std::vector{maximum ? at::argmax(in[xi], axis, keep)
                                                                   : at::argmin(in[xi], axis, keep)};
                                    });
            }};
}

} // namespace

// reduce_max is bound to `largest` and so gains the direct scan, while reduce_min goes straight to
// libtorch's amin. Both arg-reductions share one builder and differ only in the flag.
std::vector<OperationDefinition> reductionOperations() {
    return {
        reduction("reduce_sum", sum),        reduction("reduce_mean", mean),
        reduction("reduce_max", largest),    reduction("reduce_min", min),
        reduction("reduce_prod", prod),      reduction("reduce_sum_square", sumSquare),
        reduction("reduce_l1_norm", l1Norm), reduction("reduce_l2_norm", l2Norm),
        reduction("reduce_log_sum", logSum), reduction("reduce_log_sum_exp", logSumExp),
        argReduction("reduce_argmax", true), argReduction("reduce_argmin", false),
    };
}

} // namespace platform::coreml::program
