#include "platform/coreml/program/DepthwiseConvolutionAvx2.h"

#if defined(__x86_64__)

#include "platform/coreml/program/VectorLanesAvx2.h"

#include <immintrin.h>

#include <algorithm>

#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")

namespace platform::coreml::program::depthwise::avx2 {

using vectorlanes::avx2::lanes;
using vectorlanes::avx2::lanesBefore;

// Channels per block, as the 512-bit form takes them (see there): four
// groups of four vectors.
constexpr std::int64_t blockChannels = 4 * 4 * lanes;

// As the 512-bit form: blocks of channels over all the positions, within a
// block each position's channels innermost, four vectors of them at once,
// the taps outside the input skipped.
void positions(const float* x, const float* taps, const float* bias, float* out, const Geometry& geometry,
               std::int64_t begin, std::int64_t end) {
    const Geometry g = geometry;
    // A single input channel is spread over all output channels; otherwise channel c of the output
    // reads channel c of the input, which therefore needs as many channels as the output.
    const bool single = g.inputChannels == 1;
    const std::int64_t rowValues = g.width * g.inputChannels;
    for (std::int64_t block = 0; block < g.outputChannels; block += blockChannels) {
        const std::int64_t blockEnd = std::min(g.outputChannels, block + blockChannels);
        // Splits the flat position into its coordinates, again for every block because the
        // previous block's walk left them at `end`. With 10 columns and 4 rows, position 57 is
        // column 7, row 1 of item 1.
        std::int64_t ow = begin % g.outputWidth;
        std::int64_t oh = begin / g.outputWidth % g.outputHeight;
        std::int64_t item = begin / (g.outputWidth * g.outputHeight);
        for (std::int64_t p = begin; p < end; ++p) {
            // With a padding of 1, a stride of 1 and three taps in a row, column 0 has left = -1
            // and starts at tap 1, which reads input column 0. Where no tap lands inside, the
            // loops below do not run and the output is the bias, or zero.
            const auto [top, left, firstRow, endRow, firstColumn, endColumn] = tapsInside(g, oh, ow);
            const float* image = x + item * g.height * rowValues;
            float* target = out + p * g.outputChannels;
            std::int64_t c = block;
            for (; c + 4 * lanes <= blockEnd; c += 4 * lanes) {
                __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
                if (bias != nullptr) {
                    s0 = _mm256_loadu_ps(bias + c);
                    s1 = _mm256_loadu_ps(bias + c + lanes);
                    s2 = _mm256_loadu_ps(bias + c + 2 * lanes);
                    s3 = _mm256_loadu_ps(bias + c + 3 * lanes);
                }
                for (std::int64_t i = firstRow; i < endRow; ++i) {
                    const float* row = image + (top + i * g.dilationHeight) * rowValues + (single ? 0 : c);
                    // Tap (i, j) of channel c lies at (i * kernelWidth + j) * outputChannels + c.
                    const float* tapRow = taps + i * g.kernelWidth * g.outputChannels + c;
                    for (std::int64_t j = firstColumn; j < endColumn; ++j) {
                        const std::int64_t iw = left + j * g.dilationWidth;
                        const float* tap = tapRow + j * g.outputChannels;
                        if (single) {
                            const __m256 value = _mm256_set1_ps(row[iw]);
                            s0 = _mm256_fmadd_ps(_mm256_loadu_ps(tap), value, s0);
                            s1 = _mm256_fmadd_ps(_mm256_loadu_ps(tap + lanes), value, s1);
                            s2 = _mm256_fmadd_ps(_mm256_loadu_ps(tap + 2 * lanes), value, s2);
                            s3 = _mm256_fmadd_ps(_mm256_loadu_ps(tap + 3 * lanes), value, s3);
                        } else {
                            const float* value = row + iw * g.inputChannels;
                            s0 = _mm256_fmadd_ps(_mm256_loadu_ps(tap), _mm256_loadu_ps(value), s0);
                            s1 = _mm256_fmadd_ps(_mm256_loadu_ps(tap + lanes), _mm256_loadu_ps(value + lanes), s1);
                            s2 = _mm256_fmadd_ps(_mm256_loadu_ps(tap + 2 * lanes), _mm256_loadu_ps(value + 2 * lanes),
                                                 s2);
                            s3 = _mm256_fmadd_ps(_mm256_loadu_ps(tap + 3 * lanes), _mm256_loadu_ps(value + 3 * lanes),
                                                 s3);
                        }
                    }
                }
                _mm256_storeu_ps(target + c, s0);
                _mm256_storeu_ps(target + c + lanes, s1);
                _mm256_storeu_ps(target + c + 2 * lanes, s2);
                _mm256_storeu_ps(target + c + 3 * lanes, s3);
            }
            // Only the last block can leave channels over, since a full block is a whole number of
            // four-vector groups. The mask keeps the lanes whose channel is below outputChannels,
            // so a partial vector reads nothing past the end of the bias, taps or input.
            for (; c < blockEnd; c += lanes) {
                const __m256i mask = lanesBefore(c, g.outputChannels);
                __m256 sum = bias != nullptr ? _mm256_maskload_ps(bias + c, mask) : _mm256_setzero_ps();
                for (std::int64_t i = firstRow; i < endRow; ++i) {
                    const float* row = image + (top + i * g.dilationHeight) * rowValues + (single ? 0 : c);
                    const float* tapRow = taps + i * g.kernelWidth * g.outputChannels + c;
                    for (std::int64_t j = firstColumn; j < endColumn; ++j) {
                        const std::int64_t iw = left + j * g.dilationWidth;
                        const __m256 value =
                            single ? _mm256_set1_ps(row[iw]) : _mm256_maskload_ps(row + iw * g.inputChannels, mask);
                        sum = _mm256_fmadd_ps(_mm256_maskload_ps(tapRow + j * g.outputChannels, mask), value, sum);
                    }
                }
                // The masked store leaves the lanes past the last channel alone: that memory is
                // the next position's row, which another task may be writing.
                _mm256_maskstore_ps(target + c, mask, sum);
            }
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

} // namespace platform::coreml::program::depthwise::avx2

#pragma GCC pop_options

#endif
