#pragma once

#include "platform/coreml/CompressedWeightHandling.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/coreml/VectorProductWeights.h"

#include <optional>
#include <string>

namespace platform::coreml {

// How a model is to be loaded.
struct MLModelConfiguration {
    // Recorded and logged; every model runs on the CPU.
    MLComputeUnits computeUnits = MLComputeUnits::all;
    // Recorded only: there is no GPU path whose accumulation it could relax.
    bool allowLowPrecisionAccumulationOnGPU = false;
    // The function of a multifunction bundle to load; without one the
    // bundle's default function ("main" unless the bundle names another).
    std::optional<std::string> functionName;
    // Whether compressed weights are expanded at load time or where used.
    CompressedWeightHandling compressedWeightHandling = CompressedWeightHandling::automatic;
    // Whether the weights of one-row products (a decoding loop's) are held
    // in reduced precision; singlePrecision keeps them as stored.
    VectorProductWeights vectorProductWeights = VectorProductWeights::automatic;

    // One line for the log.
    std::string description() const;
};

} // namespace platform::coreml
