#include "platform/coreml/program/DepthwiseConvolution.h"

#include "platform/coreml/CpuTier.h"
#include "platform/coreml/program/DepthwiseConvolutionAvx2.h"
#include "platform/coreml/program/RowTasks.h"
#include "platform/coreml/program/VectorLanes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#else
#include "platform/coreml/program/ProgramError.h"
#endif

#include <algorithm>

namespace platform::coreml::program::depthwise {
namespace {

// Multiply-adds per task.
constexpr std::int64_t multiplyAddsPerTask = 65536;

#if defined(__x86_64__)
// Channels per block: each block goes over all the positions before the
// next, so that its taps and the rows of values it reads stay in the
// first-level cache: a conformer's 1024 channels read 36 KB of taps and 36 KB
// of values at every position, more than it holds, and took twice as long.
// Within a block each
// position's channels are innermost, which keeps a store and the loads
// after it on different offsets within a page: with the positions innermost
// instead, every store and the loads after it lie a whole number of pages
// apart (rows of 1024 channels), and the processor stalls each load as
// though it read the store.
constexpr std::int64_t blockChannels = 256;

// Output positions [begin, end), sixteen channels at a time. The taps that
// fall outside the input are skipped, the zeros they would read adding
// nothing.
__attribute__((target("avx512f"))) void positions(const float* x, const float* taps, const float* bias, float* out,
                                                  const Geometry& geometry, std::int64_t begin, std::int64_t end) {
    using vectorlanes::lanesBefore;
    const Geometry g = geometry;
    const bool single = g.inputChannels == 1;
    const std::int64_t rowValues = g.width * g.inputChannels;
    for (std::int64_t block = 0; block < g.outputChannels; block += blockChannels) {
        const std::int64_t blockEnd = std::min(g.outputChannels, block + blockChannels);
        std::int64_t ow = begin % g.outputWidth;
        std::int64_t oh = begin / g.outputWidth % g.outputHeight;
        std::int64_t item = begin / (g.outputWidth * g.outputHeight);
        for (std::int64_t p = begin; p < end; ++p) {
            // The taps' rows and columns that fall inside the input.
            const auto [top, left, firstRow, endRow, firstColumn, endColumn] = tapsInside(g, oh, ow);
            const float* image = x + item * g.height * rowValues;
            float* target = out + p * g.outputChannels;
            std::int64_t c = block;
            // Four vectors of channels at once: four independent sums keep the
            // multiply-adds in flight, where one sum waits on each before it.
            for (; c + 64 <= blockEnd; c += 64) {
                __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
                if (bias != nullptr) {
                    s0 = _mm512_loadu_ps(bias + c);
                    s1 = _mm512_loadu_ps(bias + c + 16);
                    s2 = _mm512_loadu_ps(bias + c + 32);
                    s3 = _mm512_loadu_ps(bias + c + 48);
                }
                for (std::int64_t i = firstRow; i < endRow; ++i) {
                    const float* row = image + (top + i * g.dilationHeight) * rowValues + (single ? 0 : c);
                    const float* tapRow = taps + i * g.kernelWidth * g.outputChannels + c;
                    for (std::int64_t j = firstColumn; j < endColumn; ++j) {
                        const std::int64_t iw = left + j * g.dilationWidth;
                        const float* tap = tapRow + j * g.outputChannels;
                        if (single) {
                            const __m512 value = _mm512_set1_ps(row[iw]);
                            s0 = _mm512_fmadd_ps(_mm512_loadu_ps(tap), value, s0);
                            s1 = _mm512_fmadd_ps(_mm512_loadu_ps(tap + 16), value, s1);
                            s2 = _mm512_fmadd_ps(_mm512_loadu_ps(tap + 32), value, s2);
                            s3 = _mm512_fmadd_ps(_mm512_loadu_ps(tap + 48), value, s3);
                        } else {
                            const float* value = row + iw * g.inputChannels;
                            s0 = _mm512_fmadd_ps(_mm512_loadu_ps(tap), _mm512_loadu_ps(value), s0);
                            s1 = _mm512_fmadd_ps(_mm512_loadu_ps(tap + 16), _mm512_loadu_ps(value + 16), s1);
                            s2 = _mm512_fmadd_ps(_mm512_loadu_ps(tap + 32), _mm512_loadu_ps(value + 32), s2);
                            s3 = _mm512_fmadd_ps(_mm512_loadu_ps(tap + 48), _mm512_loadu_ps(value + 48), s3);
                        }
                    }
                }
                _mm512_storeu_ps(target + c, s0);
                _mm512_storeu_ps(target + c + 16, s1);
                _mm512_storeu_ps(target + c + 32, s2);
                _mm512_storeu_ps(target + c + 48, s3);
            }
            for (; c < blockEnd; c += 16) {
                const __mmask16 lanes = lanesBefore(c, g.outputChannels);
                __m512 sum = bias != nullptr ? _mm512_maskz_loadu_ps(lanes, bias + c) : _mm512_setzero_ps();
                for (std::int64_t i = firstRow; i < endRow; ++i) {
                    const float* row = image + (top + i * g.dilationHeight) * rowValues + (single ? 0 : c);
                    const float* tapRow = taps + i * g.kernelWidth * g.outputChannels + c;
                    for (std::int64_t j = firstColumn; j < endColumn; ++j) {
                        const std::int64_t iw = left + j * g.dilationWidth;
                        const __m512 value =
                            single ? _mm512_set1_ps(row[iw]) : _mm512_maskz_loadu_ps(lanes, row + iw * g.inputChannels);
                        sum = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(lanes, tapRow + j * g.outputChannels), value, sum);
                    }
                }
                _mm512_mask_storeu_ps(target + c, lanes, sum);
            }
            // The next position, without a division per position.
            if (++ow == g.outputWidth) {
                ow = 0;
                if (++oh == g.outputHeight) {
                    oh = 0;
                    ++item;
                }
            }
        }
    }
}
#else
// Not reached: available() is false here, and callers take libtorch's
// convolution.
void positions(const float*, const float*, const float*, float*, const Geometry&, std::int64_t, std::int64_t) {
    throw ProgramError("the depthwise convolution kernel has no form for this processor");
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

void convolve(const float* x, const float* taps, const float* bias, float* out, const Geometry& g) {
    const std::int64_t count = g.items * g.outputHeight * g.outputWidth;
    const std::int64_t perPosition = g.kernelHeight * g.kernelWidth * g.outputChannels;
#if defined(__x86_64__)
    const auto run = cpuTier() >= CpuTier::avx512 ? positions : avx2::positions;
#else
    const auto run = positions;
#endif
    rowtasks::split(
        count, perPosition, [&](std::int64_t begin, std::int64_t end) { run(x, taps, bias, out, g, begin, end); },
        multiplyAddsPerTask);
}

} // namespace platform::coreml::program::depthwise
