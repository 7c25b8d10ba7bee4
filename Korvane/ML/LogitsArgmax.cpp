#include "Korvane/ML/LogitsArgmax.h"

#include "Korvane/ML/ModelOutputNumbers.h"
#include "platform/coreml/Float16.h"

#include <algorithm>
#include <cstring>

namespace korvane::LogitsArgmax {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Where the rows lie: `rows` rows of `width` values, `stride` apart, from
// the data pointer on. Rows that would reach past the array's memory, and
// arrays of another shape, are left out rather than read out of bounds.
struct RowLayout {
    std::int64_t rows = 0;
    std::int64_t width = 0;
    std::int64_t stride = 0;
};

RowLayout layoutOf(const MLMultiArray& logits, std::int64_t wanted) {
    const auto& shape = logits.shape();
    const auto& strides = logits.strides();
    if (shape.size() < 3 || strides.size() < 3 || wanted < 1) return {};
    RowLayout layout{std::min(wanted, shape[1]), shape[2], strides[1]};
    if (layout.width < 0 || layout.stride < 0 || layout.rows < 1) return {};
    const auto elementSize = static_cast<std::int64_t>(platform::coreml::elementSize(logits.dataType()));
    const auto available = static_cast<std::int64_t>(logits.storageBytes().size()) / elementSize;
    // Row r occupies [r × stride, r × stride + width).
    while (layout.rows > 0 && (layout.rows - 1) * layout.stride + layout.width > available) --layout.rows;
    return layout;
}

// The first rows × stride values as 32-bit floats: the array itself when it
// holds them, otherwise one converted copy in `buffer`.
const float* floatsOf(const MLMultiArray& logits, const RowLayout& layout, std::vector<float>& buffer) {
    if (logits.dataType() == MLMultiArrayDataType::float32) return static_cast<const float*>(logits.dataPointer());
    const std::int64_t count = (layout.rows - 1) * layout.stride + layout.width;
    buffer.resize(static_cast<std::size_t>(count));
    if (logits.dataType() == MLMultiArrayDataType::float16) {
        const auto* halves = static_cast<const std::uint16_t*>(logits.dataPointer());
        for (std::int64_t i = 0; i < count; ++i)
            buffer[static_cast<std::size_t>(i)] = platform::coreml::halfBitsToFloat(halves[i]);
        return buffer.data();
    }
    // Doubles and integers are converted by value; read as 16-bit halves
    // they would give meaningless ids.
    const auto* bytes = static_cast<const std::byte*>(logits.dataPointer());
    const auto elementSize = platform::coreml::elementSize(logits.dataType());
    for (std::int64_t i = 0; i < count; ++i) {
        const std::byte* element = bytes + static_cast<std::size_t>(i) * elementSize;
        if (logits.dataType() == MLMultiArrayDataType::float64) {
            double value;
            std::memcpy(&value, element, sizeof value);
            buffer[static_cast<std::size_t>(i)] = static_cast<float>(value);
        } else {
            std::int32_t value;
            std::memcpy(&value, element, sizeof value);
            buffer[static_cast<std::size_t>(i)] = static_cast<float>(value);
        }
    }
    return buffer.data();
}

} // namespace

std::vector<std::int64_t> argmaxPerFrame(const MLMultiArray& logits, std::int64_t frames) {
    std::vector<std::int64_t> ids;
    const RowLayout layout = layoutOf(logits, frames);
    if (layout.rows < 1) return ids;
    ids.reserve(static_cast<std::size_t>(layout.rows));
    std::vector<float> buffer;
    const float* values = floatsOf(logits, layout, buffer);
    for (std::int64_t f = 0; f < layout.rows; ++f) {
        const float* row = values + f * layout.stride;
        ids.push_back(ModelOutputNumbers::argmax(layout.width, [&](std::int64_t k) { return row[k]; }));
    }
    return ids;
}

std::vector<std::vector<float>> leadingRows(const MLMultiArray& logits, std::int64_t count) {
    std::vector<std::vector<float>> rows;
    const RowLayout layout = layoutOf(logits, count);
    if (layout.rows < 1) return rows;
    rows.reserve(static_cast<std::size_t>(layout.rows));
    std::vector<float> buffer;
    const float* values = floatsOf(logits, layout, buffer);
    for (std::int64_t r = 0; r < layout.rows; ++r)
        rows.emplace_back(values + r * layout.stride, values + r * layout.stride + layout.width);
    return rows;
}

} // namespace korvane::LogitsArgmax
