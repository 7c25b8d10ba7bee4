/*
 * Applies batch normalisation in one pass, cutting the values into rows that rowtasks::split hands
 * out as ranges. With the channels first a row is one channel's positions and channelRow repeats
 * that channel's parameters in every lane; with them innermost a row is one position and
 * positionRow loads the parameters alongside the values. Both send their vectors through affine.
 * The public functions choose the 512-bit or the AVX2 row kernel by cpuTier(), and have nothing
 * for a lower tier, so a caller must ask available() first.
 */
#include "platform/coreml/program/BatchNormChannels.h"

#include "platform/coreml/CpuTier.h"
#include "platform/coreml/program/BatchNormChannelsAvx2.h"
#include "platform/coreml/program/RowTasks.h"
#include "platform/coreml/program/VectorLanes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#else
#include "platform/coreml/program/ProgramError.h"
#endif

namespace platform::coreml::program::batchnorm {
namespace {

#if defined(__x86_64__)
// Separate multiplies and adds, never fused, and a true division: the
// rounding of libtorch's sub, div, mul and add one after another. Adding a
// zero beta would turn -0 into +0, so without a gamma or a beta that step is
// left out.
__attribute__((target("avx512f"))) inline __m512 affine(__m512 x, __m512 mean, __m512 deviation, bool scaled,
                                                        __m512 gamma, bool shifted, __m512 beta) {
    // With x = 5, mean 1, deviation 2, gamma 3 and beta 0.5 this gives 4 / 2 = 2, then 6, then
    // 6.5. Multiplying by a reciprocal of the deviation could change the last bit.
    __m512 value = _mm512_div_ps(_mm512_sub_ps(x, mean), deviation);
    if (scaled) value = _mm512_mul_ps(value, gamma);
    if (shifted) value = _mm512_add_ps(value, beta);
    return value;
}

// One channel's `positions` values: its parameters the same in every lane.
__attribute__((target("avx512f"))) void channelRow(const float* x, float* out, std::int64_t positions,
                                                   const Channels& channels, std::int64_t c) {
    using vectorlanes::lanesBefore;
    const __m512 mean = _mm512_set1_ps(channels.mean[c]);
    const __m512 deviation = _mm512_set1_ps(channels.deviation[c]);
    const bool scaled = channels.gamma != nullptr;
    const bool shifted = channels.beta != nullptr;
    const __m512 gamma = _mm512_set1_ps(scaled ? channels.gamma[c] : 1.0f);
    const __m512 beta = _mm512_set1_ps(shifted ? channels.beta[c] : 0.0f);
    for (std::int64_t i = 0; i < positions; i += 16) {
        // The mask takes in the lanes below `positions`: for 188 positions the last turn starts at
        // 176 and uses 12 lanes.
        const __mmask16 lanes = lanesBefore(i, positions);
        // Masked-off lanes are neither read nor written. A full store on the last turn would run
        // into the next row, which another range may own. Each block is loaded before it is stored
        // at the same offset, which is what lets out be x.
        _mm512_mask_storeu_ps(
            out + i, lanes, affine(_mm512_maskz_loadu_ps(lanes, x + i), mean, deviation, scaled, gamma, shifted, beta));
    }
}

// One position's values, one per channel.
__attribute__((target("avx512f"))) void positionRow(const float* x, float* out, const Channels& channels) {
    using vectorlanes::lanesBefore;
    for (std::int64_t c = 0; c < channels.count; c += 16) {
        const __mmask16 lanes = lanesBefore(c, channels.count);
        // The masked-off lanes divide zero by one.
        const __m512 deviation = _mm512_mask_loadu_ps(_mm512_set1_ps(1.0f), lanes, channels.deviation + c);
        const bool scaled = channels.gamma != nullptr;
        const bool shifted = channels.beta != nullptr;
        // The parameters advance with c, so they need the same mask as the values; an unmasked
        // load would read past the end of the arrays when count is not a multiple of 16.
        const __m512 gamma = scaled ? _mm512_maskz_loadu_ps(lanes, channels.gamma + c) : _mm512_setzero_ps();
        const __m512 beta = shifted ? _mm512_maskz_loadu_ps(lanes, channels.beta + c) : _mm512_setzero_ps();
        const __m512 value =
            affine(_mm512_maskz_loadu_ps(lanes, x + c), _mm512_maskz_loadu_ps(lanes, channels.mean + c), deviation,
                   scaled, gamma, shifted, beta);
        _mm512_mask_storeu_ps(out + c, lanes, value);
    }
}
#else
// Not reached: available() is false here, and callers take libtorch's
// batch norm.
[[noreturn]] void noForm() {
    throw ProgramError("the batch norm kernel has no form for this processor");
}
void channelRow(const float*, float*, std::int64_t, const Channels&, std::int64_t) {
    noForm();
}
void positionRow(const float*, float*, const Channels&) {
    noForm();
}
#endif

} // namespace

bool available() {
#if defined(__x86_64__)
    return cpuTier() >= CpuTier::avx2;
#else
    return false;
#endif
}

void normalizeChannelsFirst(const float* x, float* out, std::int64_t items, std::int64_t positions,
                            const Channels& channels) {
#if defined(__x86_64__)
    // Both kernels have the same signature, so the choice is made once per call and not per row.
    // Any tier below avx512 gets the AVX2 form.
    const auto row = cpuTier() >= CpuTier::avx512 ? channelRow : avx2::channelRow;
#else
    const auto row = channelRow;
#endif
    // Rows are numbered through all items, so the remainder recovers the channel: with 3 channels,
    // row 4 is channel 1 of the second item. Rows share no output, so ranges may run in any order.
    rowtasks::split(items * channels.count, positions, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t r = begin; r < end; ++r)
            row(x + r * positions, out + r * positions, positions, channels, r % channels.count);
    });
}

void normalizeChannelsInnermost(const float* x, float* out, std::int64_t rows, const Channels& channels) {
#if defined(__x86_64__)
    const auto row = cpuTier() >= CpuTier::avx512 ? positionRow : avx2::positionRow;
#else
    const auto row = positionRow;
#endif
    // Each row starts again at channel 0, so unlike above the kernel needs no channel index.
    rowtasks::split(rows, channels.count, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t r = begin; r < end; ++r) row(x + r * channels.count, out + r * channels.count, channels);
    });
}

} // namespace platform::coreml::program::batchnorm
