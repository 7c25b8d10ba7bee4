/*
 * Presents the model's tensors to CoreML by name and tells it where to write its results.
 * featureValue() serves the inputs and installOutputBackings() ties each state output to the array
 * served as the matching input, so one prediction leaves the state ready for the next. The two
 * must refer to the same arrays, which is why replacing the state also renews the backings.
 */
#include "Korvane/Diarizer/LSEEND/LSEENDInput.h"

#include "Korvane/Diarizer/LSEEND/LSEENDError.h"
#include "Korvane/ML/ANEMemoryUtils.h"
#include "platform/coreml/MLFeatureValue.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <cstring>

namespace korvane {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// A shorter buffer would leave old values behind and a longer one would overrun the array, so any
// difference in length throws before a byte is copied.
void copyInto(MLMultiArray& array, std::span<const float> values) {
    if (static_cast<std::int64_t>(values.size()) != array.count())
        throw LSEENDError::invalidInputSize("Input size mismatch: new=" + std::to_string(values.size()) +
                                            " expected=" + std::to_string(array.count()));
    if (!values.empty()) std::memcpy(array.dataPointer(), values.data(), values.size() * sizeof(float));
}

} // namespace

LSEENDInput::LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state)
    : state_(state ? std::move(*state) : LSEENDState(metadata)),
      melFeatures_(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, metadata.melFrames(), metadata.nMels},
                                                  MLMultiArrayDataType::float32)),
      decoderMask_(std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, metadata.chunkSize},
                                                  MLMultiArrayDataType::float32)),
      outputProbs_(ANEMemoryUtils::createAlignedArray({1, metadata.chunkSize, metadata.maxSpeakers},
                                                      MLMultiArrayDataType::float32, false)) {
    // Comes last because the backings take the state arrays and outputProbs_, which must exist by
    // then.
    installOutputBackings();
}

// The options hold pointers to the old arrays. Without the second step the model would read the
// new state but write its updates into the old one.
void LSEENDInput::setState(LSEENDState state) {
    state_ = std::move(state);
    installOutputBackings();
}

// Keys are the model's output names. A further state tensor needs an entry here as well as in
// featureNames() and featureValue().
void LSEENDInput::installOutputBackings() {
    predictionOptions_.outputBackings = {
        {"probs", outputProbs_},
        {encoderKvOutputName, state_.encRetKv},
        {encoderScaleOutputName, state_.encRetScale},
        {"enc_conv_cache_new", state_.encConvCache},
        {"cnn_window_new", state_.cnnWindow},
        {"dec_kv_new", state_.decRetKv},
        {"dec_scale_new", state_.decRetScale},
    };
}

std::set<std::string> LSEENDInput::featureNames() const {
    return {"features",   "enc_kv", encoderScaleName, "enc_conv_cache",
            "cnn_window", "dec_kv", "dec_scale",      "valid_mask"};
}

// Looks the arrays up at call time, so a state set in between is served on the next prediction. An
// unknown name gives no value.
std::optional<MLFeatureValue> LSEENDInput::featureValue(std::string_view name) const {
    const std::pair<std::string_view, const std::shared_ptr<MLMultiArray>*> arrays[] = {
        {"features", &melFeatures_},
        {"valid_mask", &decoderMask_},
        {"enc_kv", &state_.encRetKv},
        {encoderScaleName, &state_.encRetScale},
        {"enc_conv_cache", &state_.encConvCache},
        {"cnn_window", &state_.cnnWindow},
        {"dec_kv", &state_.decRetKv},
        {"dec_scale", &state_.decRetScale},
    };
    for (const auto& [key, array] : arrays)
        if (key == name) return MLFeatureValue(*array);
    return std::nullopt;
}

// The backings are not renewed here, so this relies on the reset keeping the same arrays.
void LSEENDInput::resetState() {
    state_.reset();
}

// A mask of 0, 0, 1, 1 gives a warm-up of 2. Zeros are counted wherever they stand, while
// predict() skips rows from the front, so they belong at the start. If the mel length is wrong,
// the mask has already been copied but the warm-up is unchanged.
void LSEENDInput::loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                             std::optional<std::int64_t> warmup) {
    copyInto(*decoderMask_, decoderMask);
    copyInto(*melFeatures_, melFeatures);
    // Negative zero counts as well: both compare equal to 0.
    warmupFrames = warmup ? *warmup
                          : static_cast<std::int64_t>(std::count_if(decoderMask.begin(), decoderMask.end(),
                                                                    [](float v) { return v == 0.0f; }));
}

} // namespace korvane
