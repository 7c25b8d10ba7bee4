#pragma once

#include "Korvane/Diarizer/LSEEND/LSEENDMetadata.h"

#include <memory>

namespace platform::coreml {
class MLMultiArray;
}

namespace korvane {

// The six recurrent tensors of one LS-EEND stream. Copies of the record
// share the arrays; `copy()` makes independent ones.
struct LSEENDState {
    using Array = std::shared_ptr<platform::coreml::MLMultiArray>;

    Array encRetKv;
    Array encRetScale;
    Array encConvCache;
    Array cnnWindow;
    Array decRetKv;
    Array decRetScale;

    LSEENDState(Array encRetKv, Array encRetScale, Array encConvCache, Array cnnWindow, Array decRetKv,
                Array decRetScale);
    // Zero-filled arrays of the bundle's shapes, 64-byte aligned with
    // possibly padded rows.
    explicit LSEENDState(const LSEENDMetadata& metadata);

    void reset();
    // New arrays of the same shapes holding the same contents.
    LSEENDState copy() const;
    // This state's contents into the other's arrays, whatever their strides.
    void copy(LSEENDState& to) const;
};

} // namespace korvane
