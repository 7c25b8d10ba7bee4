#pragma once

#include "platform/coreml/MLMultiArray.h"

// Helpers the model runners use on multi-arrays.
namespace korvane {

// Reads the first and last element so the memory is touched before a
// prediction; nothing for an empty array.
void prefetchToNeuralEngine(const platform::coreml::MLMultiArray& array);

// Sets every element to `value`: one block fill when the storage is dense,
// element by element otherwise (and for a non-zero value in a Float16 array).
void resetData(platform::coreml::MLMultiArray& array, double value);

// Copies `source` into `destination`: one block move when both have the
// same data type, shape and strides over dense storage, otherwise the first
// destination-count values in logical order. Throws std::out_of_range, and
// writes nothing, when the source has fewer elements than the destination.
void copyData(platform::coreml::MLMultiArray& destination, const platform::coreml::MLMultiArray& source);

} // namespace korvane
