#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>

namespace korvane {

// Reads the encoder output of one decoder call frame by frame, copying one
// frame vector at a time straight from the tensor's memory. Both layouts the
// encoders produce, [1, hidden, time] and [1, time, hidden], and any strides
// (padded, or negative) are read in place; strides and the offset of frame 0
// are worked out once here so that a copy allocates nothing.
class EncoderFrameView {
public:
    // Throws ASRError(processingFailed) when the output is not a single
    // Float32 batch with a `expectedHiddenSize` axis and at least one frame
    // within `validLength`.
    EncoderFrameView(std::shared_ptr<platform::coreml::MLMultiArray> encoderOutput, std::int64_t validLength,
                     std::int64_t expectedHiddenSize);

    // Writes frame `index` to `destination`, value i at destination + i ×
    // destinationStride. Throws ASRError(processingFailed) for an index
    // outside 0 ..< count and for strides it cannot copy with.
    void copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const;

    // Length of one frame vector.
    std::int64_t hiddenSize = 0;
    // Frames served: the smaller of the time length and the valid length.
    std::int64_t count = 0;
    // Kept alive for as long as the view reads it.
    std::shared_ptr<platform::coreml::MLMultiArray> array;
    // Axes over frames and over one frame's values (1 and 2, in either order).
    std::int64_t timeAxis = 0;
    std::int64_t hiddenAxis = 0;
    // Element strides between frames and between values of one frame.
    std::int64_t timeStride = 0;
    std::int64_t hiddenStride = 0;
    // Elements from `basePointer` to value 0 of frame 0. The base is the
    // lowest address of the tensor's storage, so with a negative time stride
    // frame 0 lies at the far end: −timeStride × (time length − 1) in.
    std::int64_t timeBaseOffset = 0;
    const float* basePointer = nullptr;
};

} // namespace korvane
