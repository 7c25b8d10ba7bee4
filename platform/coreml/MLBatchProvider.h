#pragma once

#include "platform/coreml/MLFeatureProvider.h"

#include <cstdint>

namespace platform::coreml {

// An ordered collection of feature providers: the items of a batched
// prediction, or its results.
class MLBatchProvider {
public:
    virtual ~MLBatchProvider() = default;

    virtual std::int64_t count() const = 0;
    // The item at `index`, 0 ..< count(); throws std::out_of_range outside.
    virtual const MLFeatureProvider& features(std::int64_t index) const = 0;
};

} // namespace platform::coreml
