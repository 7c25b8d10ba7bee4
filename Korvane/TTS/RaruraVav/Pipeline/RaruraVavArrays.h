#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace korvane {

// Owned, aligned, contiguous multi-arrays for the stage chain, made from
// plain lists or from whatever layout and float width a model returned.
// The element count of `shape` must equal the number of values given.
class RaruraVavArrays {
public:
    using Array = std::shared_ptr<platform::coreml::MLMultiArray>;
    using Shape = std::vector<std::int64_t>;

    // Zeroed, 64-byte aligned storage with slack after the last element,
    // row-major strides, freed with the array.
    static Array makeArray(const Shape& shape, platform::coreml::MLMultiArrayDataType dataType);

    static Array int32Array(const Shape& shape, const std::vector<std::int32_t>& values);
    static Array float16Array(const Shape& shape, const std::vector<float>& values);
    static Array float32Array(const Shape& shape, const std::vector<float>& values);
    static Array float16Array(const Shape& shape, const platform::coreml::MLMultiArray& source);
    static Array float32Array(const Shape& shape, const platform::coreml::MLMultiArray& source);

    // Every element in row-major order, whatever the strides and type.
    static std::vector<float> readFloats(const platform::coreml::MLMultiArray& array);

private:
    static bool isContiguous(const platform::coreml::MLMultiArray& array);
    static void genericCopy(const platform::coreml::MLMultiArray& source, platform::coreml::MLMultiArray& destination,
                            std::int64_t count);
    static Array converted(const Shape& shape, const platform::coreml::MLMultiArray& source,
                           platform::coreml::MLMultiArrayDataType target);
};

namespace raruravav_arrays {
// One planar conversion over `count` values each way.
void floatsToHalves(const float* source, std::uint16_t* destination, std::size_t count);
void halvesToFloats(const std::uint16_t* source, float* destination, std::size_t count);
} // namespace raruravav_arrays

} // namespace korvane
