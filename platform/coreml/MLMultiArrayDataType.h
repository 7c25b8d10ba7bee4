#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::coreml {

// Element types of a multi-array. The raw values are the ones callers and
// stored descriptions use, so they are part of the interface.
enum class MLMultiArrayDataType : std::int32_t {
    float16 = 65552,
    float32 = 65568,
    float64 = 65600,
    int32 = 131104,
};

// Bytes of one element.
constexpr std::size_t elementSize(MLMultiArrayDataType dataType) {
    switch (dataType) {
    case MLMultiArrayDataType::float16:
        return 2;
    case MLMultiArrayDataType::float64:
        return 8;
    case MLMultiArrayDataType::float32:
    case MLMultiArrayDataType::int32:
        return 4;
    }
    return 4;
}

// "Float16", "Float32", "Double" and "Int32": the names model descriptions use.
std::string_view dataTypeName(MLMultiArrayDataType dataType);
std::optional<MLMultiArrayDataType> dataTypeFromName(std::string_view name);
// Only the four raw values above make a data type.
std::optional<MLMultiArrayDataType> dataTypeFromRawValue(std::int64_t rawValue);

} // namespace platform::coreml
