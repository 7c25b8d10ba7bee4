#pragma once

// Small conversions between the streaming recognizers and their models'
// feature values, shared by the sources of the streaming managers.

#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLPredictionOptions.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace korvane::streamingvalues {

// The named output as a multi-array, or null when it is missing or no array.
inline std::shared_ptr<platform::coreml::MLMultiArray> outputArray(const platform::coreml::MLFeatureProvider& output,
                                                                   std::string_view name) {
    const auto value = output.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

// An int32 array of `shape` whose first element is `value`.
inline std::shared_ptr<platform::coreml::MLMultiArray> int32Array(std::vector<std::int64_t> shape, std::int32_t value) {
    auto array = std::make_shared<platform::coreml::MLMultiArray>(std::move(shape),
                                                                  platform::coreml::MLMultiArrayDataType::int32);
    array->setValue(0, value);
    return array;
}

// The stored prediction options, or the defaults.
inline const platform::coreml::MLPredictionOptions& optionsOr(
    const std::optional<platform::coreml::MLPredictionOptions>& stored) {
    static const platform::coreml::MLPredictionOptions none;
    return stored ? *stored : none;
}

} // namespace korvane::streamingvalues
