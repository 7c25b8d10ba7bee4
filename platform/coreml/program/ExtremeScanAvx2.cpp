#include "platform/coreml/program/ExtremeScanAvx2.h"

#if defined(__x86_64__)

#include "platform/coreml/program/VectorLanesAvx2.h"

#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")

namespace platform::coreml::program::extremescan::avx2 {
namespace {

using vectorlanes::avx2::lanes;
using vectorlanes::avx2::lanesBefore;

// As the 512-bit form: the extreme over lanes that keep their own, a NaN
// noted on the way, then the first place that holds it.
template <bool maximum>
std::int64_t scan(const float* v, std::int64_t length) {
    __m256 extreme = _mm256_set1_ps(v[0]);
    int unordered = 0;
    for (std::int64_t i = 0; i < length; i += lanes) {
        const __m256i mask = lanesBefore(i, length);
        const __m256 kept = _mm256_castsi256_ps(mask);
        const __m256 values = _mm256_maskload_ps(v + i, mask);
        unordered |= _mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(values, values, _CMP_UNORD_Q), kept));
        // The second operand where either is a NaN: NaNs are found above.
        const __m256 next = maximum ? _mm256_max_ps(values, extreme) : _mm256_min_ps(values, extreme);
        extreme = _mm256_blendv_ps(extreme, next, kept);
    }
    alignas(32) float lane[lanes];
    _mm256_store_ps(lane, extreme);
    float found = lane[0];
    for (int j = 1; j < lanes; ++j) found = (maximum ? lane[j] > found : lane[j] < found) ? lane[j] : found;
    const __m256 target = _mm256_set1_ps(found);
    for (std::int64_t i = 0; i < length; i += lanes) {
        const __m256i mask = lanesBefore(i, length);
        const __m256 values = _mm256_maskload_ps(v + i, mask);
        const __m256 hits =
            unordered != 0 ? _mm256_cmp_ps(values, values, _CMP_UNORD_Q) : _mm256_cmp_ps(values, target, _CMP_EQ_OQ);
        const int bits = _mm256_movemask_ps(_mm256_and_ps(hits, _mm256_castsi256_ps(mask)));
        if (bits != 0) return i + __builtin_ctz(static_cast<unsigned>(bits));
    }
    return 0;
}

} // namespace

std::int64_t firstExtreme(const float* v, std::int64_t length, bool maximum) {
    return maximum ? scan<true>(v, length) : scan<false>(v, length);
}

} // namespace platform::coreml::program::extremescan::avx2

#pragma GCC pop_options

#endif
