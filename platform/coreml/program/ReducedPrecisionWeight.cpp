#include "platform/coreml/program/ReducedPrecisionWeight.h"

#include "platform/coreml/CpuTier.h"
#include "platform/coreml/program/ActivationRows.h"
#include "platform/coreml/program/ProgramError.h"
#include "platform/coreml/program/ReducedPrecisionWeightAvx2.h"
#include "platform/coreml/program/VectorLanes.h"
#include "platform/coreml/program/WeightFile.h"

#include <ATen/Parallel.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace platform::coreml::program {
namespace {

// Bytes of a 512-bit vector: the rows are padded to whole ones.
constexpr std::int64_t vectorBytes = 64;

// Below this many weight bytes a product is not worth splitting over threads.
constexpr std::int64_t smallestSplitBytes = std::int64_t{1} << 16;

// The kernels' widths: 512 bits from avx512, 256 from avx2; other
// processors have the plain loops alone.
bool wideVectors() {
#if defined(__x86_64__)
    return cpuTier() >= CpuTier::avx512;
#else
    return false;
#endif
}

bool narrowVectors() {
#if defined(__x86_64__)
    return cpuTier() >= CpuTier::avx2 && !wideVectors();
#else
    return false;
#endif
}

// The int8 rows' values at the tier in force (a kernel whose sums carry the
// activations' shift takes it away).
using reducedprecision::Int8Scaling;
using Int8Values = void (*)(const std::uint8_t*, const std::int8_t*, std::int64_t, std::int64_t, const Int8Scaling&,
                            float*);
Int8Values int8ValuesOfTier();

std::uint16_t toBf16(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    if ((bits & 0x7f800000u) == 0x7f800000u && (bits & 0x007fffffu) != 0)
        return static_cast<std::uint16_t>((bits >> 16) | 0x40u); // a quiet NaN stays one
    bits += 0x7fffu + ((bits >> 16) & 1u);                       // to nearest, ties to even
    return static_cast<std::uint16_t>(bits >> 16);
}

float fromBf16(std::uint16_t value) {
    const std::uint32_t bits = static_cast<std::uint32_t>(value) << 16;
    float result = 0;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

// To the nearest half, ties to even, as the processor's conversions round.
std::uint16_t toFp16(float value) {
    return c10::Half(value).x;
}

float fromFp16(std::uint16_t value) {
    return static_cast<float>(c10::Half(value, c10::Half::from_bits()));
}

// The power of two a row of single-precision weights is divided by before
// it is rounded to half precision: its largest finite magnitude then lies in
// [2^14, 2^15), below the largest half (65504) and far above the smallest
// normal one (2^-14), so that every value keeps a half's eleven bits unless
// it is 2^28 times smaller than the largest. One for a row of zeros.
float fp16ScaleOf(const float* row, std::int64_t count) {
    float largest = 0;
    for (std::int64_t k = 0; k < count; ++k)
        if (std::isfinite(row[k])) largest = std::max(largest, std::fabs(row[k]));
    if (largest == 0) return 1.0f;
    int exponent = 0;
    (void)std::frexp(largest, &exponent); // largest in [2^(exponent-1), 2^exponent)
    // A normal single-precision scale, so that taking it off again is exact.
    return std::ldexp(1.0f, std::clamp(exponent - 15, -126, 127));
}

#if defined(__x86_64__)
// Sums of `count` rows of int8 weights (`stride` apart, a whole number of
// vectors long) with unsigned activations. Eight rows at a time share each
// load of the activations, the last group repeating its last row where rows
// run out, and each line of the next group's rows is asked for once: read
// four rows at a time without it, a joint's 5 MB came from the shared cache
// at two thirds of the rate of the 16-bit weights' products, which ask.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni"))) void
int8ValuesVnni(const std::uint8_t* x, const std::int8_t* w, std::int64_t stride, std::int64_t count,
               const Int8Scaling& scaling, float* out) {
    constexpr int group = 8;
    for (std::int64_t i = 0; i < count; i += group) {
        const std::int8_t* rows[group];
#pragma GCC unroll 8
        for (int j = 0; j < group; ++j) rows[j] = w + std::min<std::int64_t>(i + j, count - 1) * stride;
        __m512i a[group];
#pragma GCC unroll 8
        for (int j = 0; j < group; ++j) a[j] = _mm512_setzero_si512();
        for (std::int64_t k = 0; k < stride; k += vectorBytes) {
#pragma GCC unroll 8
            for (int j = 0; j < group; ++j) vectorlanes::prefetchNextGroup(rows[j] + k, stride, group);
            const __m512i v = _mm512_loadu_si512(x + k);
#pragma GCC unroll 8
            for (int j = 0; j < group; ++j) a[j] = _mm512_dpbusd_epi32(a[j], v, _mm512_loadu_si512(rows[j] + k));
        }
        // The group's eight sums become values in one vector, as they
        // leave the registers; a last, partial group lane by lane.
        const __m256i sums = _mm256_setr_m128i(vectorlanes::sumsOfFour(a[0], a[1], a[2], a[3]),
                                               vectorlanes::sumsOfFour(a[4], a[5], a[6], a[7]));
        const auto lanes = static_cast<__mmask8>(count - i >= group ? 0xFF : (1u << (count - i)) - 1);
        const __m256i shift =
            scaling.shifted != nullptr ? _mm256_maskz_loadu_epi32(lanes, scaling.shifted + i) : _mm256_setzero_si256();
        const __m256 factor =
            _mm256_mul_ps(_mm256_set1_ps(scaling.rowScale), _mm256_maskz_loadu_ps(lanes, scaling.scales + i));
        __m256 value = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(sums, shift)), factor);
        if (scaling.bias != nullptr) value = _mm256_add_ps(value, _mm256_maskz_loadu_ps(lanes, scaling.bias + i));
        _mm256_mask_storeu_ps(out + i, lanes, value);
    }
}
#endif

#if defined(__x86_64__)
// The same over 16-bit activations: 32 weights at a time widened to words,
// their pairs of products with the activations summed on the word dot
// products.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni"))) void
int8x16ValuesVnni(const std::int16_t* x, const std::int8_t* w, std::int64_t stride, std::int64_t count,
                  const Int8Scaling& scaling, float* out) {
    constexpr int group = 8;
    constexpr std::int64_t weightsPerStep = 32;
    for (std::int64_t i = 0; i < count; i += group) {
        const std::int8_t* rows[group];
#pragma GCC unroll 8
        for (int j = 0; j < group; ++j) rows[j] = w + std::min<std::int64_t>(i + j, count - 1) * stride;
        __m512i a[group];
#pragma GCC unroll 8
        for (int j = 0; j < group; ++j) a[j] = _mm512_setzero_si512();
        for (std::int64_t k = 0; k < stride; k += weightsPerStep) {
            if (k % vectorBytes == 0) {
#pragma GCC unroll 8
                for (int j = 0; j < group; ++j) vectorlanes::prefetchNextGroup(rows[j] + k, stride, group);
            }
            const __m512i v = _mm512_loadu_si512(x + k);
#pragma GCC unroll 8
            for (int j = 0; j < group; ++j)
                a[j] = _mm512_dpwssd_epi32(
                    a[j], v,
                    _mm512_maskz_cvtepi8_epi16(~__mmask32{0},
                                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j] + k))));
        }
        const __m256i sums = _mm256_setr_m128i(vectorlanes::sumsOfFour(a[0], a[1], a[2], a[3]),
                                               vectorlanes::sumsOfFour(a[4], a[5], a[6], a[7]));
        const auto lanes = static_cast<__mmask8>(count - i >= group ? 0xFF : (1u << (count - i)) - 1);
        const __m256 factor =
            _mm256_mul_ps(_mm256_set1_ps(scaling.rowScale), _mm256_maskz_loadu_ps(lanes, scaling.scales + i));
        __m256 value = _mm256_mul_ps(_mm256_cvtepi32_ps(sums), factor);
        if (scaling.bias != nullptr) value = _mm256_add_ps(value, _mm256_maskz_loadu_ps(lanes, scaling.bias + i));
        _mm256_mask_storeu_ps(out + i, lanes, value);
    }
}
#endif

void int8x16ValuesPlain(const std::int16_t* x, const std::int8_t* w, std::int64_t stride, std::int64_t count,
                        const Int8Scaling& scaling, float* out) {
    for (std::int64_t i = 0; i < count; ++i) {
        std::int32_t sum = 0;
        for (std::int64_t k = 0; k < stride; ++k)
            sum += static_cast<std::int32_t>(x[k]) * static_cast<std::int32_t>(w[i * stride + k]);
        float value = static_cast<float>(sum) * (scaling.rowScale * scaling.scales[i]);
        if (scaling.bias != nullptr) value = value + scaling.bias[i];
        out[i] = value;
    }
}

void int8ValuesPlain(const std::uint8_t* x, const std::int8_t* w, std::int64_t stride, std::int64_t count,
                     const Int8Scaling& scaling, float* out) {
    for (std::int64_t i = 0; i < count; ++i) {
        std::int32_t sum = 0;
        for (std::int64_t k = 0; k < stride; ++k)
            sum += static_cast<std::int32_t>(x[k]) * static_cast<std::int32_t>(w[i * stride + k]);
        const std::int32_t shift = scaling.shifted != nullptr ? scaling.shifted[i] : 0;
        float value = static_cast<float>(sum - shift) * (scaling.rowScale * scaling.scales[i]);
        if (scaling.bias != nullptr) value = value + scaling.bias[i];
        out[i] = value;
    }
}

#if defined(__x86_64__)
// Sixteen int8 weights widened to single precision.
__attribute__((target("avx512f"))) inline __m512 widenInt8(const std::int8_t* w) {
    return _mm512_maskz_cvtepi32_ps(
        vectorlanes::all,
        _mm512_maskz_cvtepi8_epi32(vectorlanes::all, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w))));
}

// The product of one row of int8 weights (zero past `inputs`, up to a whole
// vector) with single-precision activations, summed in single precision.
__attribute__((target("avx512f"))) float int8TimesFloatWide(const std::int8_t* w, const float* x, std::int64_t inputs) {
    __m512 a = _mm512_setzero_ps(), b = _mm512_setzero_ps();
    std::int64_t k = 0;
    for (; k + 32 <= inputs; k += 32) {
        a = _mm512_fmadd_ps(widenInt8(w + k), _mm512_loadu_ps(x + k), a);
        b = _mm512_fmadd_ps(widenInt8(w + k + 16), _mm512_loadu_ps(x + k + 16), b);
    }
    for (; k < inputs; k += 16)
        a = _mm512_fmadd_ps(widenInt8(w + k), _mm512_maskz_loadu_ps(vectorlanes::lanesBefore(k, inputs), x + k), a);
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, _mm512_add_ps(a, b));
    float sum = 0;
    for (const float lane : lanes) sum += lane;
    return sum;
}
#endif

float int8TimesFloatPlain(const std::int8_t* w, const float* x, std::int64_t inputs) {
    float sum = 0;
    for (std::int64_t k = 0; k < inputs; ++k) sum += static_cast<float>(w[k]) * x[k];
    return sum;
}

void int8FloatProductsPlain(const float* x, const std::int8_t* w, std::int64_t stride, std::int64_t count, float* out) {
    for (std::int64_t i = 0; i < count; ++i) out[i] = int8TimesFloatPlain(w + i * stride, x, stride);
}

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void int8FloatProductsWide(const float* x, const std::int8_t* w, std::int64_t stride,
                                                              std::int64_t count, float* out) {
    vectorlanes::rowGroupProducts<std::int8_t, widenInt8, 8>(x, w, stride, stride, count, out);
}
#endif

#if defined(__x86_64__)
// Sixteen bf16 values widened to single precision.
__attribute__((target("avx512f"))) inline __m512 widenBf16(const std::uint16_t* values) {
    const __m256i half = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
    // The masked forms: the plain ones start from an undefined register,
    // which GCC 12 warns about.
    const __m512i wide = _mm512_maskz_cvtepu16_epi32(0xFFFF, half);
    return _mm512_castsi512_ps(_mm512_maskz_slli_epi32(0xFFFF, wide, 16));
}

// Masked, as above.
__attribute__((target("avx512f"))) inline __m512 widenFp16(const std::uint16_t* values) {
    return _mm512_maskz_cvtph_ps(0xFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values)));
}

// Products of `count` rows of 16-bit weights (padded to whole vectors) with
// single-precision activations; each weight is widened in a register by `widen`.
template <__m512 (*widen)(const std::uint16_t*)>
__attribute__((target("avx512f"))) void sixteenBitProductsWide(const float* x, const std::uint16_t* w,
                                                               std::int64_t stride, std::int64_t count, float* out) {
    vectorlanes::rowGroupProducts<std::uint16_t, widen, 8>(x, w, stride, stride, count, out);
}
#endif

template <float (*widen)(std::uint16_t)>
void sixteenBitProductsPlain(const float* x, const std::uint16_t* w, std::int64_t stride, std::int64_t count,
                             float* out) {
    for (std::int64_t i = 0; i < count; ++i) {
        float sum = 0;
        for (std::int64_t k = 0; k < stride; ++k) sum += widen(w[i * stride + k]) * x[k];
        out[i] = sum;
    }
}

// How far each output of a reduced product may lie from the same output
// of the weight as given: perRow[o] · first + scales[o] · second (where
// there are scales) + a millionth of the output.
struct RoundingBound {
    const float* perRow;
    const float* scales;
    float first;
    float second;

    float at(const float* out, std::int64_t o) const {
        return perRow[o] * first + (scales != nullptr ? scales[o] * second : 0.0f) + 1e-6f * std::fabs(out[o]);
    }
};

// The largest of out[o] - bound(o) over [begin, end): the largest output
// is at least that. A NaN never wins.
float largestLowerBoundPlain(const float* out, const RoundingBound& bound, std::int64_t begin, std::int64_t end) {
    float lowest = -std::numeric_limits<float>::infinity();
    for (std::int64_t o = begin; o < end; ++o) lowest = std::max(lowest, out[o] - bound.at(out, o));
    return lowest;
}

#if defined(__x86_64__)
// The same, sixteen outputs at a time: a decoder's joint checks thousands
// of token scores per step, and a plain loop over them costs more than the
// product's own share on the calling thread.
__attribute__((target("avx512f"))) inline __m512 boundsAt(const RoundingBound& bound, std::int64_t o, __mmask16 lanes,
                                                          __m512 values) {
    __m512 result = _mm512_mul_ps(_mm512_maskz_loadu_ps(lanes, bound.perRow + o), _mm512_set1_ps(bound.first));
    if (bound.scales != nullptr)
        result = _mm512_add_ps(
            result, _mm512_mul_ps(_mm512_maskz_loadu_ps(lanes, bound.scales + o), _mm512_set1_ps(bound.second)));
    return _mm512_add_ps(result, _mm512_mul_ps(_mm512_set1_ps(1e-6f), _mm512_abs_ps(values)));
}

__attribute__((target("avx512f"))) float largestLowerBoundWide(const float* out, const RoundingBound& bound,
                                                               std::int64_t begin, std::int64_t end) {
    __m512 lowest = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
    for (std::int64_t o = begin; o < end; o += 16) {
        const __mmask16 lanes = vectorlanes::lanesBefore(o, end);
        const __m512 values = _mm512_maskz_loadu_ps(lanes, out + o);
        // The second operand where either is a NaN: a NaN output is passed over.
        lowest = _mm512_mask_max_ps(lowest, lanes, _mm512_sub_ps(values, boundsAt(bound, o, lanes, values)), lowest);
    }
    // Through memory: GCC 12 warns about the undefined register of the
    // reducing intrinsic.
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, lowest);
    return *std::max_element(lanes, lanes + 16);
}
#endif

// Calls `visit(o)` for every o in [begin, end) whose upper bound
// out[o] + bound(o) is not below `lowest` (a NaN included). `visit` may
// change out[o], but no other output.
template <typename Visit>
void visitReachingPlain(float* out, const RoundingBound& bound, std::int64_t begin, std::int64_t end, float lowest,
                        Visit visit) {
    for (std::int64_t o = begin; o < end; ++o)
        if (!(out[o] + bound.at(out, o) < lowest)) visit(o);
}

#if defined(__x86_64__)
template <typename Visit>
__attribute__((target("avx512f"))) void visitReachingWide(float* out, const RoundingBound& bound, std::int64_t begin,
                                                          std::int64_t end, float lowest, Visit visit) {
    const __m512 threshold = _mm512_set1_ps(lowest);
    for (std::int64_t o = begin; o < end; o += 16) {
        const __mmask16 lanes = vectorlanes::lanesBefore(o, end);
        const __m512 values = _mm512_maskz_loadu_ps(lanes, out + o);
        const __m512 upper = _mm512_add_ps(values, boundsAt(bound, o, lanes, values));
        for (unsigned reaching = _mm512_mask_cmp_ps_mask(lanes, upper, threshold, _CMP_NLT_UQ); reaching != 0;
             reaching &= reaching - 1)
            visit(o + __builtin_ctz(reaching));
    }
}

namespace narrowforms = reducedprecision::avx2;
#else
// Other processors have the plain forms alone, which the wide and narrow
// names stand for here: wideVectors() and narrowVectors() are false there,
// so the choices below always take the plain side.
constexpr auto int8ValuesVnni = int8ValuesPlain;
constexpr auto int8x16ValuesVnni = int8x16ValuesPlain;
constexpr auto int8FloatProductsWide = int8FloatProductsPlain;
constexpr auto int8TimesFloatWide = int8TimesFloatPlain;
constexpr auto largestLowerBoundWide = largestLowerBoundPlain;
constexpr auto widenBf16 = fromBf16;
constexpr auto widenFp16 = fromFp16;
template <float (*widen)(std::uint16_t)>
constexpr auto sixteenBitProductsWide = sixteenBitProductsPlain<widen>;
template <typename Visit>
void visitReachingWide(float* out, const RoundingBound& bound, std::int64_t begin, std::int64_t end, float lowest,
                       Visit visit) {
    visitReachingPlain(out, bound, begin, end, lowest, visit);
}

namespace narrowforms {
constexpr auto bf16Products = sixteenBitProductsPlain<fromBf16>;
constexpr auto fp16Products = sixteenBitProductsPlain<fromFp16>;
constexpr auto int8TimesFloat = int8TimesFloatPlain;
constexpr auto int8x16Values = int8x16ValuesPlain;
constexpr auto int8FloatProducts = int8FloatProductsPlain;
using Bound = RoundingBound;
constexpr auto largestLowerBound = largestLowerBoundPlain;
void collectReaching(const float* out, const Bound& bound, std::int64_t begin, std::int64_t end, float lowest,
                     std::vector<std::int64_t>& reaching) {
    for (std::int64_t o = begin; o < end; ++o)
        if (!(out[o] + bound.at(out, o) < lowest)) reaching.push_back(o);
}
} // namespace narrowforms
#endif

Int8Values int8ValuesOfTier() {
#if defined(__x86_64__)
    const CpuTier tier = cpuTier();
    if (tier >= CpuTier::avx512) return int8ValuesVnni;
    if (tier >= CpuTier::avxvnni)
        return cpuHasAvxVnniEncoding() ? reducedprecision::avx2::int8ValuesVex : reducedprecision::avx2::int8ValuesEvex;
    if (tier >= CpuTier::avx2) return reducedprecision::avx2::int8ValuesWithoutShift;
#endif
    return int8ValuesPlain;
}

} // namespace

ReducedPrecisionWeight::ReducedPrecisionWeight(const at::Tensor& weight, Form form, std::vector<Choice> choices,
                                               std::shared_ptr<const WeightFile> file)
    : form_(form), choices_(std::move(choices)) {
    if (weight.dim() != 2 || weight.numel() == 0) throw ProgramError("a reduced-precision weight must be a matrix");
    const at::Tensor values = weight.to(at::kFloat).contiguous();
    outputs_ = values.size(0);
    inputs_ = values.size(1);
    stride_ = (inputs_ + vectorBytes - 1) / vectorBytes * vectorBytes;
    const float* source = values.data_ptr<float>();
    for (const Choice& choice : choices_)
        if (choice.begin < 0 || choice.begin >= choice.end || choice.end > outputs_)
            throw ProgramError("a checked choice lies outside the weight's outputs");
    if (form_ == Form::int8x16 && !choices_.empty())
        throw ProgramError("int8 weights with 16-bit activations check no choices");
    // Every sum of int8 × int16 products stays within 32 bits: at most
    // 127 · range per input.
    wordRange_ = static_cast<float>(std::clamp<std::int64_t>(
        std::numeric_limits<std::int32_t>::max() / (127 * std::max<std::int64_t>(inputs_, 1)), 1, 32767));
    if (!choices_.empty()) {
        exact_ = weight.scalar_type() == at::kHalf ? weight.contiguous() : values;
        if (file != nullptr && file->contains(exact_.data_ptr(), exact_.nbytes())) exactFile_ = std::move(file);
        if (sixteenBitWeights()) {
            roundingWeights_.resize(static_cast<std::size_t>(outputs_));
            for (std::int64_t o = 0; o < outputs_; ++o) {
                double squares = 0;
                for (std::int64_t k = 0; k < inputs_; ++k)
                    squares += static_cast<double>(source[o * inputs_ + k]) * source[o * inputs_ + k];
                // Rounded up, so that the bound it gives stays a bound.
                roundingWeights_[static_cast<std::size_t>(o)] = static_cast<float>(std::sqrt(squares) * (1 + 1e-6));
            }
        }
    }
    if (sixteenBitWeights()) {
        const bool half = form_ == Form::fp16;
        sixteenBit_.assign(static_cast<std::size_t>(outputs_ * stride_), 0);
        if (half) scales_.resize(static_cast<std::size_t>(outputs_));
        at::parallel_for(0, outputs_, 64, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t o = begin; o < end; ++o) {
                const float* row = source + o * inputs_;
                std::uint16_t* held = sixteenBit_.data() + o * stride_;
                if (!half) {
                    for (std::int64_t k = 0; k < inputs_; ++k) held[k] = toBf16(row[k]);
                    continue;
                }
                const float scale = fp16ScaleOf(row, inputs_);
                scales_[static_cast<std::size_t>(o)] = scale;
                for (std::int64_t k = 0; k < inputs_; ++k) held[k] = toFp16(row[k] / scale);
            }
        });
        return;
    }
    if (!choices_.empty()) roundingWeights_.resize(static_cast<std::size_t>(outputs_));
    int8_.assign(static_cast<std::size_t>(outputs_ * stride_), 0);
    scales_.resize(static_cast<std::size_t>(outputs_));
    shiftedSums_.resize(static_cast<std::size_t>(outputs_));
    at::parallel_for(0, outputs_, 64, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t o = begin; o < end; ++o) {
            const float* row = source + o * inputs_;
            const float largest = activationrows::largestMagnitude(row, inputs_);
            const float inverse = activationrows::inverseOf(largest);
            scales_[static_cast<std::size_t>(o)] = activationrows::scaleOf(largest);
            std::int32_t sum = 0, magnitudes = 0;
            for (std::int64_t k = 0; k < inputs_; ++k) {
                const float rounded = std::clamp(activationrows::roundToNearest(row[k] * inverse), -127.0f, 127.0f);
                const auto value = static_cast<std::int8_t>(rounded);
                int8_[static_cast<std::size_t>(o * stride_ + k)] = value;
                sum += value;
                magnitudes += std::abs(value);
            }
            shiftedSums_[static_cast<std::size_t>(o)] = activationrows::shift * sum;
            if (!roundingWeights_.empty())
                roundingWeights_[static_cast<std::size_t>(o)] = static_cast<float>(
                    static_cast<double>(scales_[static_cast<std::size_t>(o)]) * magnitudes * (1 + 1e-6));
        }
    });
}

bool ReducedPrecisionWeight::available(Form) {
    return wideVectors() || narrowVectors();
}

std::int64_t ReducedPrecisionWeight::heldBytes() const {
    return static_cast<std::int64_t>(int8_.size() + sixteenBit_.size() * sizeof(std::uint16_t) +
                                     scales_.size() * sizeof(float) + shiftedSums_.size() * sizeof(std::int32_t) +
                                     roundingWeights_.size() * sizeof(float));
}

ReducedPrecisionWeight::Row ReducedPrecisionWeight::prepare(const float* x) const {
    Row row;
    const auto asGiven = [&] {
        row.values.assign(static_cast<std::size_t>(stride_), 0.0f);
        std::copy(x, x + inputs_, row.values.begin());
        return row;
    };
    if (sixteenBitWeights()) return asGiven();
    if (form_ == Form::int8x16) {
        // A value that is not finite would have no place among the words;
        // in single precision it reaches the outputs as it would unreduced.
        bool finite = true;
        for (std::int64_t k = 0; k < inputs_; ++k) finite = finite && std::isfinite(x[k]);
        const float largest = finite ? activationrows::largestMagnitude(x, inputs_) : 0.0f;
        const float inverse = largest > 0 ? wordRange_ / largest : 0.0f;
        if (!finite || !std::isfinite(inverse)) return asGiven();
        row.scale = largest > 0 ? largest / wordRange_ : 0.0f;
        row.words.assign(static_cast<std::size_t>(stride_), 0);
        for (std::int64_t k = 0; k < inputs_; ++k)
            row.words[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(
                std::clamp(activationrows::roundToNearest(x[k] * inverse), -wordRange_, wordRange_));
        return row;
    }
    // A NaN or an infinity has no place among the bytes either (the largest
    // magnitude shows one): as for int8x16, the row stays as given.
    const float largest = activationrows::largestMagnitude(x, inputs_);
    if (!std::isfinite(largest)) return asGiven();
    // The padding is the shifted zero; its weights are zero anyway.
    row.quantized.assign(static_cast<std::size_t>(stride_), static_cast<std::uint8_t>(activationrows::shift));
    const float inverse = activationrows::inverseOf(largest);
    row.scale = activationrows::scaleOf(largest);
    for (std::int64_t k = 0; k < inputs_; ++k)
        row.quantized[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(
            static_cast<std::int32_t>(activationrows::roundToNearest(x[k] * inverse)) + activationrows::shift);
    return row;
}

void ReducedPrecisionWeight::multiplyRows(const Row& row, std::int64_t begin, std::int64_t end, float* out,
                                          const float* bias) const {
    const std::int64_t count = end - begin;
    if (count <= 0) return;
    // Either int8 form takes a row that is not finite as given, in single
    // precision.
    if (form_ == Form::int8x16 || (form_ == Form::int8 && !row.values.empty())) {
        const std::int8_t* w = int8_.data() + begin * stride_;
        const bool wide = wideVectors(), narrow = narrowVectors();
        if (row.values.empty()) {
            const Int8Scaling scaling{row.scale, scales_.data() + begin, nullptr, bias};
            (wide     ? int8x16ValuesVnni
             : narrow ? narrowforms::int8x16Values
                      : int8x16ValuesPlain)(row.words.data(), w, stride_, count, scaling, out);
            return;
        }
        (wide     ? int8FloatProductsWide
         : narrow ? narrowforms::int8FloatProducts
                  : int8FloatProductsPlain)(row.values.data(), w, stride_, count, out);
        for (std::int64_t i = 0; i < count; ++i) out[i] *= scales_[static_cast<std::size_t>(begin + i)];
        if (bias != nullptr)
            for (std::int64_t i = 0; i < count; ++i) out[i] += bias[i];
        return;
    }
    if (sixteenBitWeights()) {
        const std::uint16_t* w = sixteenBit_.data() + begin * stride_;
        const bool wide = wideVectors(), narrow = narrowVectors();
        if (form_ == Form::bf16) {
            (wide     ? sixteenBitProductsWide<widenBf16>
             : narrow ? narrowforms::bf16Products
                      : sixteenBitProductsPlain<fromBf16>)(row.values.data(), w, stride_, count, out);
        } else {
            (wide     ? sixteenBitProductsWide<widenFp16>
             : narrow ? narrowforms::fp16Products
                      : sixteenBitProductsPlain<fromFp16>)(row.values.data(), w, stride_, count, out);
            for (std::int64_t i = 0; i < count; ++i) out[i] *= scales_[static_cast<std::size_t>(begin + i)];
        }
        if (bias != nullptr)
            for (std::int64_t i = 0; i < count; ++i) out[i] += bias[i];
        return;
    }
    const Int8Scaling scaling{row.scale, scales_.data() + begin, shiftedSums_.data() + begin, bias};
    int8ValuesOfTier()(row.quantized.data(), int8_.data() + begin * stride_, stride_, count, scaling, out);
}

at::Tensor ReducedPrecisionWeight::multiply(const at::Tensor& x, const at::Tensor& bias) const {
    if (x.dim() < 1 || x.size(-1) != inputs_) throw ProgramError("the activations do not fit the weight");
    if (bias.defined() && bias.numel() != outputs_) throw ProgramError("the bias does not fit the weight");
    const at::Tensor source = x.to(at::kFloat).contiguous();
    const at::Tensor addend = bias.defined() ? bias.to(at::kFloat).contiguous() : at::Tensor();
    std::vector<std::int64_t> shape(x.sizes().begin(), x.sizes().end());
    shape.back() = outputs_;
    at::Tensor result = at::empty(shape, at::kFloat);
    const std::int64_t rows = inputs_ > 0 ? source.numel() / inputs_ : 0;
    const std::int64_t weightBytes = sixteenBitWeights() ? 2 * outputs_ * stride_ : outputs_ * stride_;
    const std::int64_t threads = weightBytes < smallestSplitBytes ? 1 : at::get_num_threads();
    const std::int64_t grain = std::max<std::int64_t>(16, (outputs_ + threads - 1) / threads);
    const float* in = source.data_ptr<float>();
    const float* b = addend.defined() ? addend.data_ptr<float>() : nullptr;
    for (std::int64_t r = 0; r < rows; ++r) {
        const Row row = prepare(in + r * inputs_);
        float* out = result.data_ptr<float>() + r * outputs_;
        at::parallel_for(0, outputs_, grain, [&](std::int64_t begin, std::int64_t end) {
            multiplyRows(row, begin, end, out + begin, b != nullptr ? b + begin : nullptr);
        });
        checkChoices(row, in + r * inputs_, b, out);
    }
    return result;
}

void ReducedPrecisionWeight::checkChoices(const Row& row, const float* x, const float* bias, float* out) const {
    if (choices_.empty()) return;
    double sum = 0, squares = 0;
    for (std::int64_t k = 0; k < inputs_; ++k) {
        sum += std::fabs(static_cast<double>(x[k]));
        squares += static_cast<double>(x[k]) * x[k];
    }
    const bool finite = std::isfinite(sum) && std::isfinite(squares);
    // Both this runtime's single-precision sums and those of the product it
    // stands in for round at most this much per unit of the sum of the
    // terms' magnitudes.
    const double summing = 2.0 * static_cast<double>(inputs_) * std::ldexp(1.0, -24);
    // A bound on how far an output as reduced lies from the same output with
    // the weight as given, perRow[o] · first + scales[o] · second + a
    // millionth of the output for the bias added to both and the rounding
    // of this bound. int8: w = s·q + e with |e| <= s/2 and x = a·r + d with
    // |d| <= a/2, so w·x - s·a·(q·r) = s·(q·d) + e·x, whose size is at most
    // s·Σ|q|·a/2 + s·Σ|x|/2; Σ|w||x| <= 127.5·s·Σ|x| bounds the sums'
    // rounding. bf16: |w - bf16(w)| <= |w|/256 and Σ|w||x| <= |w|·|x|.
    // fp16: a row divided by s rounds to within |w|/2048 + s·2^-25 (half
    // the spacing of the subnormal halves), the same for the sums.
    constexpr double margin = 1 + 1e-5;
    float first = 0, second = 0;
    if (form_ == Form::int8) {
        // The row's scale, as `prepare` quantised it.
        first = static_cast<float>(0.502 * row.scale * margin);
        second = static_cast<float>((0.502 + 127.5 * summing) * sum * margin);
    } else {
        const double relative = form_ == Form::bf16 ? 1.0 / 256 : 1.0 / 2048;
        first = static_cast<float>(std::sqrt(squares) * (relative + (1 + relative) * summing) * margin);
        if (form_ == Form::fp16) second = static_cast<float>(std::ldexp(1.0, -25) * (1 + summing) * sum * margin);
    }
    const RoundingBound bound{roundingWeights_.data(), form_ == Form::bf16 ? nullptr : scales_.data(), first, second};
    // int8: how far the product of a row as held with the activations as
    // given lies from the same row as given: the weight's rounding alone,
    // with the rounding of both sums (this one's, in single precision, sums
    // terms of at most 127 · |x|). Without the activations' rounding the
    // bound is a third of the first one's, and few of the outputs it let
    // through need the weight as given.
    const float screening = static_cast<float>((0.502 + (127.5 + 127.0) * summing) * sum * margin);
    const bool wide = wideVectors(), narrow = narrowVectors();
    std::vector<std::byte> buffer;
    // In double precision, over independent partial sums so that the
    // additions need not wait for each other.
    const auto exactlyFrom = [&](std::int64_t o, const std::byte* data) {
        constexpr int partials = 8;
        double partial[partials] = {};
        const auto add = [&](const auto* row) {
            std::int64_t k = 0;
            for (; k + partials <= inputs_; k += partials)
                for (int j = 0; j < partials; ++j)
                    partial[j] += static_cast<double>(static_cast<float>(row[k + j])) * x[k + j];
            for (; k < inputs_; ++k) partial[0] += static_cast<double>(static_cast<float>(row[k])) * x[k];
        };
        if (exact_.scalar_type() == at::kHalf)
            add(reinterpret_cast<const at::Half*>(data));
        else
            add(reinterpret_cast<const float*>(data));
        double value = 0;
        for (const double p : partial) value += p;
        out[o] = static_cast<float>(value) + (bias != nullptr ? bias[o] : 0.0f);
    };
    const auto exactly = [&](std::int64_t o) { exactlyFrom(o, exactRows(o, 1, buffer)); };
    std::vector<std::int64_t> reaching;
    std::vector<float> screened;
    for (const Choice& choice : choices_) {
        if (!finite) {
            // Every output, a block of rows read at a time.
            constexpr std::int64_t block = 64;
            const auto rowBytes = static_cast<std::size_t>(inputs_ * exact_.element_size());
            for (std::int64_t o = choice.begin; o < choice.end; o += block) {
                const std::int64_t count = std::min(block, choice.end - o);
                const std::byte* rows = exactRows(o, count, buffer);
                for (std::int64_t i = 0; i < count; ++i)
                    exactlyFrom(o + i, rows + static_cast<std::size_t>(i) * rowBytes);
            }
            continue;
        }
        // The largest output is at least the largest of the lower bounds, so
        // it lies among those whose upper bound reaches that; computed again,
        // they all end above every output left as it was.
        reaching.clear();
        const auto collect = [&](std::int64_t o) { reaching.push_back(o); };
        if (wide) {
            const float lowest = largestLowerBoundWide(out, bound, choice.begin, choice.end);
            visitReachingWide(out, bound, choice.begin, choice.end, lowest, collect);
        } else if (narrow) {
            const narrowforms::Bound narrowBound{bound.perRow, bound.scales, bound.first, bound.second};
            const float lowest = narrowforms::largestLowerBound(out, narrowBound, choice.begin, choice.end);
            narrowforms::collectReaching(out, narrowBound, choice.begin, choice.end, lowest, reaching);
        } else {
            const float lowest = largestLowerBoundPlain(out, bound, choice.begin, choice.end);
            visitReachingPlain(out, bound, choice.begin, choice.end, lowest, collect);
        }
        if (form_ != Form::int8 || reaching.size() < 2) {
            for (const std::int64_t o : reaching) exactly(o);
            continue;
        }
        // int8: the same reasoning once more among those, with the rows as
        // held times the activations as given; those it shows below the
        // largest keep that closer value, the others are computed again.
        screened.resize(reaching.size());
        const auto screeningBound = [&](std::size_t i) {
            return scales_[static_cast<std::size_t>(reaching[i])] * screening + 1e-6f * std::fabs(screened[i]);
        };
        float lowest = -std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < reaching.size(); ++i) {
            const std::int64_t o = reaching[i];
            const std::int8_t* w = int8_.data() + o * stride_;
            const float product = wide     ? int8TimesFloatWide(w, x, inputs_)
                                  : narrow ? narrowforms::int8TimesFloat(w, x, inputs_)
                                           : int8TimesFloatPlain(w, x, inputs_);
            screened[i] = scales_[static_cast<std::size_t>(o)] * product + (bias != nullptr ? bias[o] : 0.0f);
            // A NaN never wins here; it is computed again below.
            lowest = std::max(lowest, screened[i] - screeningBound(i));
        }
        for (std::size_t i = 0; i < reaching.size(); ++i) {
            if (screened[i] + screeningBound(i) < lowest)
                out[reaching[i]] = screened[i];
            else
                exactly(reaching[i]);
        }
    }
}

const std::byte* ReducedPrecisionWeight::exactRows(std::int64_t first, std::int64_t count,
                                                   std::vector<std::byte>& buffer) const {
    const auto rowBytes = static_cast<std::size_t>(inputs_ * exact_.element_size());
    const std::byte* held =
        static_cast<const std::byte*>(exact_.data_ptr()) + static_cast<std::size_t>(first) * rowBytes;
    if (exactFile_ == nullptr) return held;
    const std::size_t bytes = static_cast<std::size_t>(count) * rowBytes;
    if (buffer.size() < bytes) buffer.resize(bytes);
    // Reading through the mapping instead would fault on the missing pages.
    if (!exactFile_->read(held, bytes, buffer.data()))
        throw ProgramError("the weight file " + exactFile_->path().string() + " changed since the model was loaded");
    return buffer.data();
}

at::Tensor ReducedPrecisionWeight::expand() const {
    at::Tensor result = at::empty({outputs_, inputs_}, at::kFloat);
    float* out = result.data_ptr<float>();
    for (std::int64_t o = 0; o < outputs_; ++o)
        for (std::int64_t k = 0; k < inputs_; ++k) {
            const auto i = static_cast<std::size_t>(o * stride_ + k);
            const float scale = form_ == Form::bf16 ? 1.0f : scales_[static_cast<std::size_t>(o)];
            out[o * inputs_ + k] = form_ == Form::bf16   ? fromBf16(sixteenBit_[i])
                                   : form_ == Form::fp16 ? fromFp16(sixteenBit_[i]) * scale
                                                         : static_cast<float>(int8_[i]) * scale;
        }
    return result;
}

} // namespace platform::coreml::program
