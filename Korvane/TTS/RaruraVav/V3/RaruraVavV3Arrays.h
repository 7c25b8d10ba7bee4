#pragma once

#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavArrays.h"

namespace korvane {

// The same array operations for the v3 pipeline: a strided source is read
// back to a list first and then packed, with the same values as
// `RaruraVavArrays`.
class RaruraVavV3Arrays {
public:
    using Array = RaruraVavArrays::Array;
    using Shape = RaruraVavArrays::Shape;

    static Array int32Array(const Shape& shape, const std::vector<std::int32_t>& values);
    static Array float16Array(const Shape& shape, const std::vector<float>& values);
    static Array float32Array(const Shape& shape, const std::vector<float>& values);
    static Array float16Array(const Shape& shape, const platform::coreml::MLMultiArray& source);
    static Array float32Array(const Shape& shape, const platform::coreml::MLMultiArray& source);

    static std::vector<float> readFloats(const platform::coreml::MLMultiArray& array);

private:
    static bool isContiguous(const platform::coreml::MLMultiArray& array);
    static void genericCopy(const platform::coreml::MLMultiArray& source, platform::coreml::MLMultiArray& destination,
                            std::int64_t count);
    static Array converted(const Shape& shape, const platform::coreml::MLMultiArray& source,
                           platform::coreml::MLMultiArrayDataType target);
};

} // namespace korvane
