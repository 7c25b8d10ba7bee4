#pragma once

#include "Korvane/Error.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Multi-arrays laid out for the neural engine: 64-byte aligned memory and
// innermost rows padded to a multiple of 16 elements, plus views, copies and
// conversions over them. Stateless.
namespace korvane::ANEMemoryUtils {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

inline constexpr std::size_t aneAlignment = 64;
inline constexpr std::int64_t aneTileSize = 16;

class ANEMemoryError : public korvane::Error {
public:
    enum class Case { allocationFailed, invalidShape, unsupportedDataType, invalidArrayBounds };

    explicit ANEMemoryError(Case errorCase);
    Case errorCase() const noexcept { return case_; }
    std::string_view typeName() const noexcept override { return "ANEMemoryError"; }

private:
    Case case_;
};

// Strides with the innermost row padded to a multiple of aneTileSize.
std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape);

// A new array with the optimal strides over 64-byte aligned memory that it
// owns. Throws ANEMemoryError (allocationFailed; invalidShape for negative
// or overflowing dimensions) or the runtime's construction error.
std::shared_ptr<MLMultiArray> createAlignedArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType,
                                                 bool zeroClear);

// A view of `shape` into the source's memory starting `offset` elements in,
// with the given strides or the optimal ones. The view keeps its source
// alive. Throws ANEMemoryError(invalidArrayBounds) when the view would reach
// past the source.
std::shared_ptr<MLMultiArray>
createZeroCopyView(const std::shared_ptr<MLMultiArray>& source, std::int64_t offset,
                   const std::vector<std::int64_t>& shape,
                   const std::optional<std::vector<std::int64_t>>& strides = std::nullopt);

// Copies every element between two arrays of equal shape and data type
// whose innermost stride is 1, row by row when their strides differ.
// Throws ANEMemoryError for arrays that do not meet that contract.
void strideAwareCopy(const MLMultiArray& source, MLMultiArray& destination);

// A new aligned Float16 array with the values of a Float32 array. Throws
// ANEMemoryError(unsupportedDataType) for any other input type.
std::shared_ptr<MLMultiArray> convertToFloat16(const MLMultiArray& input);

std::size_t getElementSize(MLMultiArrayDataType dataType);

} // namespace korvane::ANEMemoryUtils
