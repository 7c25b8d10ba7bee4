#pragma once

#include <cstdint>
#include <string_view>

namespace platform::coreml {

// The hardware a caller would like a model to use. The raw values are part
// of the interface. This runtime records the choice and runs on the CPU.
enum class MLComputeUnits : std::int32_t {
    cpuOnly = 0,
    cpuAndGPU = 1,
    all = 2,
    cpuAndNeuralEngine = 3,
};

constexpr std::string_view computeUnitsName(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly:
        return "cpuOnly";
    case MLComputeUnits::cpuAndGPU:
        return "cpuAndGPU";
    case MLComputeUnits::all:
        return "all";
    case MLComputeUnits::cpuAndNeuralEngine:
        return "cpuAndNeuralEngine";
    }
    return "unknown";
}

} // namespace platform::coreml
