/*
 * Copies Core ML arrays into dense float vectors and loads a prefill's key and value caches into
 * the decoder state. Arrays may have padding between rows, so reading walks the strides row by row
 * and packs the values in logical order. seedState works in two passes: it first checks both
 * sources and every state buffer, then writes each layer's slice in half precision. Any layout,
 * type or size that does not fit is raised as a processingFailed error.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxMLSupport.h"

#include "Korvane/TTS/Chatterbox/ChatterboxError.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/HalfConversion.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/MLState.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace korvane {

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

std::string listText(const std::vector<std::int64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// The layout floatBuffer accepts: a float type and a contiguous innermost
// dimension.
void checkReadable(const MLMultiArray& array) {
    // readInto copies a whole innermost row as one run, which is right only if its elements are
    // adjacent. The empty test also protects the call to back().
    const auto& strides = array.strides();
    if (strides.empty() || strides.back() != 1)
        throw ChatterboxError::processingFailed("innermost stride " + listText(strides) + " unsupported");
    if (array.dataType() != MLMultiArrayDataType::float16 && array.dataType() != MLMultiArrayDataType::float32)
        throw ChatterboxError::processingFailed("unexpected MLMultiArray dataType " +
                                                std::to_string(static_cast<std::int32_t>(array.dataType())));
}

// Guards code that goes on to index up to minimumCount; a larger array is accepted.
void checkCount(const MLMultiArray& array, std::int64_t minimumCount, std::string_view what) {
    if (array.count() < minimumCount)
        throw ChatterboxError::processingFailed(std::string(what) + " holds " + std::to_string(array.count()) +
                                                " values, expected at least " + std::to_string(minimumCount));
}

// Calls `row(source, destinationOffset, length)` for each innermost row of
// the array in row-major order, `source` addressing its first element.
template <class RowCopy>
void forEachRow(const MLMultiArray& array, RowCopy&& row) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    const std::int64_t total = array.count();
    const std::int64_t inner = shape.empty() ? 1 : shape.back();
    // An array without elements has no rows to visit, and leaving here also avoids taking a
    // remainder by a zero dimension below.
    if (total == 0 || inner == 0) return;
    const std::int64_t rows = total / std::max<std::int64_t>(inner, 1);
    const std::size_t elementSize = platform::coreml::elementSize(array.dataType());
    const auto* base = static_cast<const std::byte*>(array.dataPointer());
    for (std::int64_t r = 0; r < rows; ++r) {
        std::int64_t remaining = r;
        std::int64_t offset = 0;
        // Splits the row number into one index per outer dimension, the last of them varying
        // fastest. For shape 2 x 3 x 4 with strides 32, 8, 1, row 4 gives index 1 in the middle
        // (8) and 1 outside (32), so it is read from element 40 and delivered at position 16.
        for (std::size_t d = shape.size() - 1; d-- > 0;) {
            offset += (remaining % shape[d]) * strides[d];
            remaining /= shape[d];
        }
        // Strides count elements while base is a byte pointer, hence the scaling by element size.
        // The destination offset ignores strides, so padding is dropped.
        row(base + offset * static_cast<std::int64_t>(elementSize), r * inner, inner);
    }
}

// The destination must have room for array.count() floats, and checkReadable must have passed:
// anything that is not float16 is copied as float32.
void readInto(const MLMultiArray& array, float* destination) {
    const bool half = array.dataType() == MLMultiArrayDataType::float16;
    forEachRow(array, [&](const std::byte* source, std::int64_t at, std::int64_t length) {
        if (half)
            platform::coreml::convertHalfToFloat(reinterpret_cast<const std::uint16_t*>(source), destination + at,
                                                 static_cast<std::size_t>(length));
        else
            std::memcpy(destination + at, source, static_cast<std::size_t>(length) * sizeof(float));
    });
}

std::string bufferName(const char* prefix, std::int64_t layer) {
    return prefix + std::to_string(layer);
}

// Writes `count` values starting at logical element `first` of `source` into
// a half-precision buffer, straight from the source's memory when it is
// dense.
void writeHalf(const MLMultiArray& source, const std::vector<float>* widened, std::int64_t first, std::int64_t count,
               std::uint16_t* destination) {
    // A widened copy is already packed, so `first` indexes it directly. Without one, the same
    // offset is applied to the source's own memory, which is correct only for a contiguous array.
    if (widened != nullptr) {
        platform::coreml::convertFloatToHalf(widened->data() + first, destination, static_cast<std::size_t>(count));
        return;
    }
    if (source.dataType() == MLMultiArrayDataType::float16)
        std::memcpy(destination, static_cast<const std::uint16_t*>(source.dataPointer()) + first,
                    static_cast<std::size_t>(count) * 2);
    else
        platform::coreml::convertFloatToHalf(static_cast<const float*>(source.dataPointer()) + first, destination,
                                             static_cast<std::size_t>(count));
}

} // namespace

std::vector<float> ChatterboxMLSupport::floatBuffer(const MLMultiArray& array) {
    checkReadable(array);
    std::vector<float> values(static_cast<std::size_t>(array.count()), 0.0f);
    readInto(array, values.data());
    return values;
}

std::vector<float> ChatterboxMLSupport::floatBuffer(const MLMultiArray& array, std::int64_t minimumCount,
                                                    std::string_view what) {
    // Both checks run before the allocation. The result holds the full count, which can exceed the
    // minimum.
    checkReadable(array);
    checkCount(array, minimumCount, what);
    std::vector<float> values(static_cast<std::size_t>(array.count()), 0.0f);
    readInto(array, values.data());
    return values;
}

void ChatterboxMLSupport::seedState(platform::coreml::MLState& state, const MLMultiArray& kvK,
                                    const MLMultiArray& kvV, std::int64_t layerCount, std::int64_t layerElements) {
    // Each source holds all layers back to back. The multilingual sizes need 30 x 2,097,152 =
    // 62,914,560 values in each.
    const std::int64_t required = layerCount * layerElements;
    checkReadable(kvK);
    checkReadable(kvV);
    checkCount(kvK, required, "kv_k");
    checkCount(kvV, required, "kv_v");

    const std::vector<std::string> names = state.bufferNames();
    for (std::int64_t layer = 0; layer < layerCount; ++layer)
        for (const char* prefix : {"kv_k_", "kv_v_"}) {
            const std::string name = bufferName(prefix, layer);
            // binary_search relies on the names being in ascending string order, where kv_k_10
            // comes before kv_k_2.
            if (!std::binary_search(names.begin(), names.end(), name))
                throw ChatterboxError::processingFailed("decode state has no buffer " + name);
            state.withMultiArray(name, [&](MLMultiArray& buffer) {
                // writeHalf stores layerElements 16-bit values in one run, so the buffer must be
                // half precision, gap-free and large enough. Checking all layers before any write
                // means a mismatch cannot leave the state partly seeded.
                if (buffer.dataType() != MLMultiArrayDataType::float16 || !buffer.isContiguous() ||
                    buffer.count() < layerElements)
                    throw ChatterboxError::processingFailed("decode state buffer " + name + " holds " +
                                                            std::to_string(buffer.count()) +
                                                            " values, expected at least " +
                                                            std::to_string(layerElements) + " half floats");
            });
        }

    // Dense sources are converted straight into the state; others are read
    // through their strides once.
    std::vector<float> widenedK;
    std::vector<float> widenedV;
    // Done once outside the layer loop, since floatBuffer reads the entire array. A padded float16
    // source goes through float and back, which keeps finite values exact.
    if (!kvK.isContiguous()) widenedK = floatBuffer(kvK);
    if (!kvV.isContiguous()) widenedV = floatBuffer(kvV);
    // Layer n takes the values from n x layerElements on: with 100 per layer, layer 2 gets 200 to
    // 299. Elements of a state buffer beyond layerElements are left as they were.
    for (std::int64_t layer = 0; layer < layerCount; ++layer) {
        state.withMultiArray(bufferName("kv_k_", layer), [&](MLMultiArray& buffer) {
            writeHalf(kvK, kvK.isContiguous() ? nullptr : &widenedK, layer * layerElements, layerElements,
                      static_cast<std::uint16_t*>(buffer.dataPointer()));
        });
        state.withMultiArray(bufferName("kv_v_", layer), [&](MLMultiArray& buffer) {
            writeHalf(kvV, kvV.isContiguous() ? nullptr : &widenedV, layer * layerElements, layerElements,
                      static_cast<std::uint16_t*>(buffer.dataPointer()));
        });
    }
}

} // namespace korvane
