#pragma once

// Convolutions in which each output channel reads one input channel (a
// depthwise convolution, or one of a single-channel image) over values whose
// channels are innermost, sixteen channels at a time where the processor has
// 512-bit vectors. With oneDNN a conformer's depthwise convolution of 1024
// channels over 188 frames took half a millisecond on one core and longer
// on eight, and the first convolution of a speech encoder's subsampling (one
// mel channel into 256) a tenth of a second for a whole 15 s window, against
// a few milliseconds for their multiply-adds. Private to the runtime.

#include <cstdint>

namespace platform::coreml::program::depthwise {

// Whether `convolve` can run here; without it the caller takes libtorch's
// convolution.
bool available();

// Sizes of one convolution over images of `items` × `height` × `width`
// positions with their channels innermost (a sequence is an image one row
// high). Output channel c reads input channel c, or channel 0 of a
// single-channel input. Positions outside the input read zero.
struct Geometry {
    std::int64_t items = 1;
    std::int64_t height = 1;
    std::int64_t width = 1;
    std::int64_t inputChannels = 1;
    std::int64_t outputChannels = 1;
    std::int64_t kernelHeight = 1;
    std::int64_t kernelWidth = 1;
    std::int64_t strideHeight = 1;
    std::int64_t strideWidth = 1;
    std::int64_t dilationHeight = 1;
    std::int64_t dilationWidth = 1;
    std::int64_t padTop = 0;
    std::int64_t padLeft = 0;
    std::int64_t outputHeight = 1;
    std::int64_t outputWidth = 1;
};

// The taps of output position (oh, ow) whose rows [firstRow, endRow) and
// columns [firstColumn, endColumn) fall inside the input, and the input
// position (top, left) of tap (0, 0): each form's kernel skips the rest,
// the zeros they would read adding nothing.
struct TapsInside {
    std::int64_t top = 0;
    std::int64_t left = 0;
    std::int64_t firstRow = 0;
    std::int64_t endRow = 0;
    std::int64_t firstColumn = 0;
    std::int64_t endColumn = 0;
};

inline TapsInside tapsInside(const Geometry& g, std::int64_t oh, std::int64_t ow) {
    TapsInside t;
    t.top = oh * g.strideHeight - g.padTop;
    t.left = ow * g.strideWidth - g.padLeft;
    while (t.firstRow < g.kernelHeight && t.top + t.firstRow * g.dilationHeight < 0) ++t.firstRow;
    t.endRow = g.kernelHeight;
    while (t.endRow > t.firstRow && t.top + (t.endRow - 1) * g.dilationHeight >= g.height) --t.endRow;
    while (t.firstColumn < g.kernelWidth && t.left + t.firstColumn * g.dilationWidth < 0) ++t.firstColumn;
    t.endColumn = g.kernelWidth;
    while (t.endColumn > t.firstColumn && t.left + (t.endColumn - 1) * g.dilationWidth >= g.width) --t.endColumn;
    return t;
}

// out[n, oh, ow, c] = bias[c] + Σ taps[i, j, c] · x[n, oh·sh + i·dh − top,
// ow·sw + j·dw − left, c or 0]. `taps` holds kernelHeight × kernelWidth rows
// of outputChannels weights; `bias` is null or outputChannels values. out
// must not overlap x.
void convolve(const float* x, const float* taps, const float* bias, float* out, const Geometry& geometry);

} // namespace platform::coreml::program::depthwise
