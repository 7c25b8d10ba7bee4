#pragma once

#include "Korvane/ModelHub/PocketTtsModelPlacement.h"
#include "Korvane/ModelHub/PocketTtsPrecision.h"
#include "platform/coreml/MLComputeUnits.h"

#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// The compute units asked for each PocketTTS model role; an absent choice
// leaves the role's default, which the placement decides.
struct PocketTtsComputeUnits {
    using Units = platform::coreml::MLComputeUnits;

    // The conditioning models that feed voice and text into the cache.
    std::optional<Units> conditioner;
    // The flow-LM step model (and the stateful pipeline).
    std::optional<Units> flowLM;
    std::optional<Units> flowDecoder;
    std::optional<Units> mimiDecoder;
    // The Mimi encoder of voice cloning; the store falls back to cpuAndGPU.
    std::optional<Units> mimiEncoder;

    // One choice per role of the four generation models, none absent.
    struct Resolved {
        Units conditioner;
        Units flowLM;
        Units flowDecoder;
        Units mimiDecoder;

        bool operator==(const Resolved&) const = default;
    };

    // Every member absent.
    static PocketTtsComputeUnits defaultUnits() { return {}; }
    // cpuAndGPU everywhere except cpuOnly for the Mimi decoder.
    static PocketTtsComputeUnits avoidNeuralEngine();
    static PocketTtsComputeUnits uniform(Units units);

    // Present members pass through; absent ones take all, all (the CPU and
    // Neural Engine on `ane`), all and cpuOnly.
    Resolved resolved(PocketTtsModelPlacement placement) const;

    bool operator==(const PocketTtsComputeUnits&) const = default;
};

// A placement from its raw value; exact raw values only ("ane-state" is one,
// "aneState" is not).
std::optional<PocketTtsModelPlacement> pocketTtsModelPlacement(std::string_view rawValue);
// The precision's case name, as log lines print it: "fp16" or "int8".
std::string_view caseName(PocketTtsPrecision precision);

// The log label of compute units: "cpuOnly", "cpuAndGPU", "all",
// "cpuAndNeuralEngine", and "unknown(<raw value>)" for anything else.
std::string pocketTtsLabel(platform::coreml::MLComputeUnits units);

} // namespace korvane
