#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace korvane {

// Flat row-major arrays into and out of model multi-arrays.
struct StyleTTS2MultiArray {
    StyleTTS2MultiArray() = delete;

    // A new array of `shape` holding `values` in order. Values that do not
    // fill the shape exactly are refused with
    // StyleTTS2Error::invalidTensorShape (stage "multiarray").
    static std::shared_ptr<platform::coreml::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                                       const std::vector<std::int64_t>& shape);
    static std::shared_ptr<platform::coreml::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values,
                                                                     const std::vector<std::int64_t>& shape);
    // Every element as a 32-bit float, in row-major order of the shape.
    static std::vector<float> extractFloats(const platform::coreml::MLMultiArray& array);
    static std::vector<std::int64_t> shape(const platform::coreml::MLMultiArray& array);
};

} // namespace korvane
