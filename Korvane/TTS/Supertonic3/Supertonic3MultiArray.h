#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace korvane {

// The conversions between flat lists and multi-arrays that Supertonic3's
// synthesis makes around every model call.
struct Supertonic3MultiArray {
    Supertonic3MultiArray() = delete;

    // A new dense row-major float32 (or int32) array of `shape` holding the
    // values in order. Throws Supertonic3Error::invalidTensorShape (stage
    // "makeFloat32" or "makeInt32", expected "6 (shape [2, 3])", got "5")
    // when the count is not the shape's product (1 for an empty shape).
    static std::shared_ptr<platform::coreml::MLMultiArray> makeFloat32(const std::vector<float>& values,
                                                                       const std::vector<std::int64_t>& shape);
    static std::shared_ptr<platform::coreml::MLMultiArray> makeInt32(const std::vector<std::int32_t>& values,
                                                                     const std::vector<std::int64_t>& shape);

    // The elements in logical (row-major) order as floats, whatever the
    // element type and strides.
    static std::vector<float> extractFloats(const platform::coreml::MLMultiArray& array);
};

} // namespace korvane
