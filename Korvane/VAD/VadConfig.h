#pragma once

#include "platform/coreml/MLComputeUnits.h"

namespace korvane {

// Settings of one recurrent voice activity detector.
struct VadConfig {
    // A chunk at or above this probability counts as voice; also the speech
    // threshold of segmentation and streaming without an explicit end
    // threshold.
    float defaultThreshold = 0.85f;
    // Carried for the caller; nothing depends on it.
    bool debugMode = false;
    platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine;

    static VadConfig defaultConfig() { return VadConfig{}; }

    bool operator==(const VadConfig&) const = default;
};

} // namespace korvane
