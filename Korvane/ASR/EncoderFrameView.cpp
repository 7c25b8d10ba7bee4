/*
 * Gives strided, bounds-checked access to single frames of a three-axis encoder tensor. The
 * constructor does the layout work once: it finds which axis holds the frame values, takes the
 * strides, limits the frame count and locates frame 0 relative to the start of the storage. Each
 * copy then needs just an index check, a few stride checks and pointer arithmetic on those stored
 * numbers.
 */
#include "Korvane/ASR/EncoderFrameView.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/Shared/ShapeText.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Bounds are inclusive at both ends.
bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

} // namespace

EncoderFrameView::EncoderFrameView(std::shared_ptr<MLMultiArray> encoderOutput, std::int64_t validLength,
                                   std::int64_t expectedHiddenSize)
    : array(std::move(encoderOutput)) {
    const auto& shape = array->shape();
    if (shape.size() != 3) throw ASRError::processingFailed("Invalid encoder output shape: " + shapeText(shape));
    if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    // Axis 1 is tested first, so a tensor whose two axes both have the expected size is read as
    // [1, hidden, time].
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + shapeText(shape) + ", expected " +
                                         std::to_string(expectedHiddenSize));
    }
    const auto& strides = array->strides();
    hiddenStride = strides[static_cast<std::size_t>(hiddenAxis)];
    timeStride = strides[static_cast<std::size_t>(timeAxis)];
    const std::int64_t timeLength = shape[static_cast<std::size_t>(timeAxis)];
    // A zero or negative valid length ends up here as a count below 1 and is rejected by the next
    // check.
    count = std::min(timeLength, validLength);
    if (count < 1) throw ASRError::processingFailed("Encoder output has no frames");
    // Must hold before the storage is read through a float pointer below.
    if (array->dataType() != MLMultiArrayDataType::float32)
        throw ASRError::processingFailed("Unsupported encoder output type: " +
                                         std::to_string(static_cast<std::int32_t>(array->dataType())));
    hiddenSize = expectedHiddenSize;
    // The data pointer addresses element [0, 0, 0]; a negative stride on
    // either axis puts that element above the start of the storage.
    basePointer = reinterpret_cast<const float*>(array->storageBytes().data());
    // With 4 frames and a time stride of -512 this is 1536; frame 3 is then found at 1536 - 3 ×
    // 512 = 0, the start of the storage.
    timeBaseOffset = static_cast<const float*>(array->dataPointer()) - basePointer;
}

void EncoderFrameView::copyFrame(std::int64_t index, float* destination, std::int64_t destinationStride) const {
    // The limit is the served count, so frames past the valid length are refused even though the
    // tensor holds them.
    if (index < 0 || index >= count)
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(index));
    const float* source = basePointer + (index * timeStride + timeBaseOffset);
    // A zero stride would read the same element for each value of the frame.
    if (hiddenStride == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
    if (!fitsInt32(hiddenSize)) throw ASRError::processingFailed("Hidden size exceeds supported range");
    if (!fitsInt32(hiddenStride)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
    if (!fitsInt32(destinationStride)) throw ASRError::processingFailed("Destination stride exceeds supported range");
    // Adjacent values on both sides allow one block copy; memmove also copes with overlapping
    // ranges. Other strides go value by value.
    if (hiddenStride == 1 && destinationStride == 1) {
        if (source != destination)
            std::memmove(destination, source, static_cast<std::size_t>(hiddenSize) * sizeof(float));
        return;
    }
    for (std::int64_t i = 0; i < hiddenSize; ++i) destination[i * destinationStride] = source[i * hiddenStride];
}

} // namespace korvane
