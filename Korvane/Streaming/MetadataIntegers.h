#pragma once

#include "platform/foundation/JsonValue.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

// Whole numbers read from a model folder's "metadata.json": a value counts
// when it has no fraction and a 64-bit signed integer holds it (112.0 reads
// as 112), so a geometry written by any exporter reads alike.
namespace korvane::metadata_integers {

inline std::optional<std::int64_t> integral(const platform::foundation::JsonValue* value) {
    if (value == nullptr) return std::nullopt;
    if (const auto* signedValue = value->asSignedInteger()) return *signedValue;
    if (const auto* unsignedValue = value->asUnsignedInteger()) {
        if (*unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(*unsignedValue);
    }
    if (const auto* real = value->asDouble()) {
        // 2^63 itself is out of range; every double below it converts exactly.
        if (!std::isfinite(*real) || std::trunc(*real) != *real || *real < -9223372036854775808.0 ||
            *real >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<std::int64_t>(*real);
    }
    return std::nullopt;
}

// An array of such numbers; any element that is not one makes the whole absent.
inline std::optional<std::vector<std::int64_t>> integralArray(const platform::foundation::JsonValue* value) {
    const auto* elements = value ? value->asArray() : nullptr;
    if (elements == nullptr) return std::nullopt;
    std::vector<std::int64_t> numbers;
    for (const platform::foundation::JsonValue& element : *elements) {
        const auto number = integral(&element);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    return numbers;
}

} // namespace korvane::metadata_integers
