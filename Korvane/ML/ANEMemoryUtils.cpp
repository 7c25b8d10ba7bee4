#include "Korvane/ML/ANEMemoryUtils.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace korvane::ANEMemoryUtils {
namespace {

// From this size on, an array that starts zeroed takes pages of its own
// straight from the system (page-aligned, so 64-byte aligned too).
constexpr std::size_t freshPagesFrom = std::size_t{256} << 10;

std::string describeMemoryFailure(ANEMemoryError::Case errorCase) {
    switch (errorCase) {
    case ANEMemoryError::Case::allocationFailed:
        return "Failed to allocate ANE-aligned memory.";
    case ANEMemoryError::Case::invalidShape:
        return "Invalid shape for ANE-aligned array.";
    case ANEMemoryError::Case::unsupportedDataType:
        return "Unsupported MLMultiArray data type for ANE memory operation.";
    case ANEMemoryError::Case::invalidArrayBounds:
        return "Array bounds exceeded for zero-copy view.";
    }
    return "ANE memory error.";
}

// stride_0 × d_0, or 0 for an empty shape.
std::int64_t extent(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
    if (shape.empty()) return 0;
    return strides[0] * shape[0];
}

// One past the furthest element a shape with non-negative strides touches.
std::int64_t reach(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides) {
    std::int64_t furthest = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 0) return 0;
        furthest += (shape[i] - 1) * strides[i];
    }
    return furthest + 1;
}

} // namespace

ANEMemoryError::ANEMemoryError(Case errorCase) : korvane::Error(describeMemoryFailure(errorCase)), case_(errorCase) {}

std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape) {
    const std::size_t n = shape.size();
    std::vector<std::int64_t> strides(n, 1);
    if (n == 0) return strides;
    if (n >= 2) {
        strides[n - 2] = (shape[n - 1] + aneTileSize - 1) / aneTileSize * aneTileSize;
        for (std::size_t k = n - 2; k-- > 0;) strides[k] = strides[k + 1] * shape[k + 1];
    }
    return strides;
}

std::shared_ptr<MLMultiArray> createAlignedArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType dataType,
                                                 bool zeroClear) {
    // Shapes are checked before any arithmetic on them: a negative or huge
    // dimension must not turn into a small allocation.
    std::int64_t rows = 1;
    for (const std::int64_t dim : shape) {
        if (dim < 0 || __builtin_mul_overflow(rows, std::max<std::int64_t>(dim, 1), &rows) ||
            rows > (std::int64_t{1} << 40))
            throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
    }
    const auto strides = calculateOptimalStrides(shape);
    const auto elementSize = static_cast<std::int64_t>(getElementSize(dataType));
    const std::int64_t bytes = extent(shape, strides) * elementSize;
    const std::size_t size =
        bytes == 0 ? aneAlignment : (static_cast<std::size_t>(bytes) + aneAlignment - 1) / aneAlignment * aneAlignment;
    if (zeroClear && size >= freshPagesFrom) {
        // Pages fresh from the system are zero already and take no memory
        // until written: of the whole-window arrays a prewarmed cache holds,
        // one at a time is in use while the others wait for a busy moment.
        void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) throw ANEMemoryError(ANEMemoryError::Case::allocationFailed);
        return std::make_shared<MLMultiArray>(pages, shape, dataType, strides,
                                              [size](void* bytes) { ::munmap(bytes, size); });
    }
    void* memory = std::aligned_alloc(aneAlignment, size);
    if (memory == nullptr) throw ANEMemoryError(ANEMemoryError::Case::allocationFailed);
    if (zeroClear) std::memset(memory, 0, size);
    return std::make_shared<MLMultiArray>(memory, shape, dataType, strides, [](void* bytes) { std::free(bytes); });
}

std::shared_ptr<MLMultiArray> createZeroCopyView(const std::shared_ptr<MLMultiArray>& source, std::int64_t offset,
                                                 const std::vector<std::int64_t>& shape,
                                                 const std::optional<std::vector<std::int64_t>>& strides) {
    const std::vector<std::int64_t> viewStrides = strides.value_or(calculateOptimalStrides(shape));
    const auto elementSize = static_cast<std::int64_t>(getElementSize(source->dataType()));
    if (viewStrides.size() != shape.size()) throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] < 0 || viewStrides[i] < 0) throw ANEMemoryError(ANEMemoryError::Case::invalidArrayBounds);
    const std::int64_t sourceExtent = extent(source->shape(), source->strides());
    // Custom strides can reach further than stride_0 × d_0; the furthest
    // element must lie inside the source as well.
    const std::int64_t viewExtent = std::max(extent(shape, viewStrides), reach(shape, viewStrides));
    if (offset < 0 || (offset + viewExtent) * elementSize > sourceExtent * elementSize)
        throw ANEMemoryError(ANEMemoryError::Case::invalidArrayBounds);
    auto* start = static_cast<std::byte*>(source->dataPointer()) + offset * elementSize;
    return std::make_shared<MLMultiArray>(start, shape, source->dataType(), viewStrides,
                                          [keepAlive = source](void*) {});
}

void strideAwareCopy(const MLMultiArray& source, MLMultiArray& destination) {
    const auto& shape = source.shape();
    if (shape.empty()) return;
    if (destination.shape() != shape) throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
    if (destination.dataType() != source.dataType()) throw ANEMemoryError(ANEMemoryError::Case::unsupportedDataType);
    if (source.strides().back() != 1 || destination.strides().back() != 1)
        throw ANEMemoryError(ANEMemoryError::Case::invalidShape);
    if (source.count() == 0) return;
    const auto elementSize = static_cast<std::int64_t>(getElementSize(source.dataType()));
    const auto* from = static_cast<const std::byte*>(source.dataPointer());
    auto* to = static_cast<std::byte*>(destination.dataPointer());
    const auto& fromStrides = source.strides();
    const auto& toStrides = destination.strides();
    bool nonNegative = true;
    for (const auto stride : fromStrides) nonNegative = nonNegative && stride >= 0;
    if (fromStrides == toStrides && nonNegative) {
        // One block, ending at the last element: an array over caller memory
        // need not own the padding after its last row.
        std::memmove(to, from, static_cast<std::size_t>(reach(shape, fromStrides) * elementSize));
        return;
    }
    const std::size_t n = shape.size();
    const auto rowBytes = static_cast<std::size_t>(shape[n - 1] * elementSize);
    if (n == 1) {
        std::memmove(to, from, rowBytes);
        return;
    }
    std::vector<std::int64_t> index(n - 1, 0);
    for (;;) {
        std::int64_t fromOffset = 0;
        std::int64_t toOffset = 0;
        for (std::size_t j = 0; j + 1 < n; ++j) {
            fromOffset += index[j] * fromStrides[j];
            toOffset += index[j] * toStrides[j];
        }
        std::memmove(to + toOffset * elementSize, from + fromOffset * elementSize, rowBytes);
        std::size_t dim = n - 1;
        while (dim > 0) {
            --dim;
            if (++index[dim] < shape[dim]) break;
            index[dim] = 0;
            if (dim == 0) return;
        }
    }
}

std::shared_ptr<MLMultiArray> convertToFloat16(const MLMultiArray& input) {
    if (input.dataType() != MLMultiArrayDataType::float32)
        throw ANEMemoryError(ANEMemoryError::Case::unsupportedDataType);
    auto output = createAlignedArray(input.shape(), MLMultiArrayDataType::float16, false);
    // Element by element in logical order, so padded rows on either side
    // keep every value in its place.
    platform::coreml::copyElements(input, *output);
    return output;
}

std::size_t getElementSize(MLMultiArrayDataType dataType) {
    switch (dataType) {
    case MLMultiArrayDataType::float16:
        return 2;
    case MLMultiArrayDataType::float64:
        return 8;
    default:
        return 4;
    }
}

} // namespace korvane::ANEMemoryUtils
