/*
 * Converts element types to and from their text names and raw numbers. Input that matches nothing
 * gives an empty optional rather than an exception, so callers must test the result before using
 * it.
 */
#include "platform/coreml/MLMultiArrayDataType.h"

namespace platform::coreml {

std::string_view dataTypeName(MLMultiArrayDataType dataType) {
    switch (dataType) {
    case MLMultiArrayDataType::float16:
        return "Float16";
    case MLMultiArrayDataType::float32:
        return "Float32";
    case MLMultiArrayDataType::float64:
        // float64 has two accepted spellings but one written form: "Float64" parses, then comes
        // back out as "Double".
        return "Double";
    case MLMultiArrayDataType::int32:
        return "Int32";
    }
    return "Unknown";
}

std::optional<MLMultiArrayDataType> dataTypeFromName(std::string_view name) {
    if (name == "Float16") return MLMultiArrayDataType::float16;
    if (name == "Float32") return MLMultiArrayDataType::float32;
    if (name == "Double" || name == "Float64") return MLMultiArrayDataType::float64;
    if (name == "Int32") return MLMultiArrayDataType::int32;
    return std::nullopt;
}

// The match is made on all 64 bits, before any narrowing, so 4295032848 (2^32 + 65552) gives
// nothing instead of wrapping round to float16.
std::optional<MLMultiArrayDataType> dataTypeFromRawValue(std::int64_t rawValue) {
    switch (rawValue) {
    case 65552:
        return MLMultiArrayDataType::float16;
    case 65568:
        return MLMultiArrayDataType::float32;
    case 65600:
        return MLMultiArrayDataType::float64;
    case 131104:
        return MLMultiArrayDataType::int32;
    default:
        return std::nullopt;
    }
}

} // namespace platform::coreml
