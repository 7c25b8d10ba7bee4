/*
 * Creates, copies and advances the recurrent state that the decoder carries between windows. Fresh
 * states start from zeroed arrays, deep copies get arrays of their own, and an update swaps array
 * pointers instead of copying contents.
 */
#include "Korvane/ASR/TdtDecoderState.h"

#include "Korvane/ASR/ASRError.h"
#include "Korvane/ML/ANEMemoryUtils.h"
#include "Korvane/ML/MLMultiArrayExtensions.h"
#include "platform/foundation/DomainError.h"

#include <exception>

namespace korvane {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

std::shared_ptr<MLMultiArray> zeroedStateArray(std::int64_t decoderLayers) {
    auto array = ANEMemoryUtils::createAlignedArray({decoderLayers, 1, TdtDecoderState::hiddenSize},
                                                    MLMultiArrayDataType::float32, true);
    // Zeroed explicitly, because a new state has to start from zeros whatever the allocation
    // holds.
    resetData(*array, 0);
    return array;
}

std::shared_ptr<MLMultiArray> copyOf(const MLMultiArray& source) {
    auto copy = std::make_shared<MLMultiArray>(source.shape(), MLMultiArrayDataType::float32);
    copyData(*copy, source);
    return copy;
}

} // namespace

TdtDecoderState::TdtDecoderState(std::int64_t decoderLayers)
    : hiddenState(zeroedStateArray(decoderLayers)), cellState(zeroedStateArray(decoderLayers)) {}

TdtDecoderState TdtDecoderState::make(std::int64_t decoderLayers) {
    try {
        return TdtDecoderState(decoderLayers);
    } catch (...) {
        throw ASRError::processingFailed("Failed to allocate decoder state: " +
                                         platform::foundation::localizedDescription(std::current_exception()));
    }
}

TdtDecoderState TdtDecoderState::from(const TdtDecoderState& other) {
    // The private default constructor allocates nothing, so both arrays are null until the next
    // two lines fill them. The other state's arrays are dereferenced and must not be null.
    TdtDecoderState copy;
    copy.hiddenState = copyOf(*other.hiddenState);
    copy.cellState = copyOf(*other.cellState);
    copy.lastToken = other.lastToken;
    copy.timeJump = other.timeJump;
    return copy;
}

void TdtDecoderState::update(const platform::coreml::MLFeatureProvider& decoderOutput) {
    // Only this record's pointer changes; another copy that shared the old array goes on holding
    // it. The two features are handled independently, so one can be replaced without the other.
    if (auto hidden = decoderOutput.featureValue("h_out"); hidden && hidden->multiArrayValue())
        hiddenState = hidden->multiArrayValue();
    if (auto cell = decoderOutput.featureValue("c_out"); cell && cell->multiArrayValue())
        cellState = cell->multiArrayValue();
}

} // namespace korvane
