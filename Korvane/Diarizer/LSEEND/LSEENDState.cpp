/*
 * Allocates, zeroes and duplicates the six float arrays that carry a stream from one step to the
 * next. The metadata constructor and the allocating copy() both get their arrays from zeroed(),
 * while reset() wipes the existing ones in place through clear(), so records that share the arrays
 * see the reset too. All six pointers must be set, because reset() and both copies dereference
 * them without a test.
 */
#include "Korvane/Diarizer/LSEEND/LSEENDState.h"

#include "Korvane/ML/ANEMemoryUtils.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstring>
#include <utility>

namespace korvane {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

LSEENDState::Array zeroed(const std::vector<std::int64_t>& shape) {
    return ANEMemoryUtils::createAlignedArray(shape, MLMultiArrayDataType::float32, true);
}

// The whole backing store, padding included, so no stale value hides in a
// padded row either.
void clear(MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    if (shape.empty()) return;
    // Distance from the first to the last element, plus one, taken from the strides. With shape
    // {2, 3} and strides {16, 1} it is 1 + 16 + 2 = 19 floats, so the 13 padding floats between
    // the two rows are cleared as well.
    std::int64_t span = 1;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // A zero dimension means there are no elements, and its term below would be negative.
        if (shape[i] == 0) return;
        span += (shape[i] - 1) * strides[i];
    }
    std::memset(array.dataPointer(), 0, static_cast<std::size_t>(span) * sizeof(float));
}

} // namespace

LSEENDState::LSEENDState(Array encRetKv, Array encRetScale, Array encConvCache, Array cnnWindow, Array decRetKv,
                         Array decRetScale)
    : encRetKv(std::move(encRetKv)), encRetScale(std::move(encRetScale)), encConvCache(std::move(encConvCache)),
      cnnWindow(std::move(cnnWindow)), decRetKv(std::move(decRetKv)), decRetScale(std::move(decRetScale)) {}

LSEENDState::LSEENDState(const LSEENDMetadata& m)
    : LSEENDState(zeroed({m.encNLayers, 1, m.nHeads, m.headDim(), m.headDim()}), zeroed({m.encNLayers, 1}),
                  zeroed({m.encNLayers, 1, m.convKernelSize, m.nUnits}), zeroed({1, m.nUnits, 2 * m.convDelay}),
                  zeroed({m.decNLayers, m.maxNspks, m.nHeads, m.headDim(), m.headDim()}), zeroed({m.decNLayers, 1})) {
    reset();
}

void LSEENDState::reset() {
    for (const Array* array : {&encRetKv, &encRetScale, &encConvCache, &cnnWindow, &decRetKv, &decRetScale})
        clear(**array);
}

LSEENDState LSEENDState::copy() const {
    LSEENDState result(zeroed(encRetKv->shape()), zeroed(encRetScale->shape()), zeroed(encConvCache->shape()),
                       zeroed(cnnWindow->shape()), zeroed(decRetKv->shape()), zeroed(decRetScale->shape()));
    // Only the shapes were taken over, so the strides may differ and the contents go through the
    // stride-aware overload.
    copy(result);
    return result;
}

void LSEENDState::copy(LSEENDState& to) const {
    ANEMemoryUtils::strideAwareCopy(*encRetKv, *to.encRetKv);
    ANEMemoryUtils::strideAwareCopy(*encRetScale, *to.encRetScale);
    ANEMemoryUtils::strideAwareCopy(*encConvCache, *to.encConvCache);
    ANEMemoryUtils::strideAwareCopy(*cnnWindow, *to.cnnWindow);
    ANEMemoryUtils::strideAwareCopy(*decRetKv, *to.decRetKv);
    ANEMemoryUtils::strideAwareCopy(*decRetScale, *to.decRetScale);
}

} // namespace korvane
