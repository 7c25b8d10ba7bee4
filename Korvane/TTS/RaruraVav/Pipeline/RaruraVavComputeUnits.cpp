/*
 * Turns a preset into a set of seven compute unit choices. The named sets are built once, on first
 * use, and handed out by reference; the constructor copies the one its preset selects. The default
 * depends on the major version of the operating system.
 */
#include "Korvane/TTS/RaruraVav/Pipeline/RaruraVavComputeUnits.h"

#include "Korvane/Shared/PlatformSupport.h"

namespace korvane {

namespace {

using Units = platform::coreml::MLComputeUnits;

// The seven arguments are matched by position, so their order here and in neuralEngineWithTail
// must follow the constructor's.
RaruraVavComputeUnits uniform(Units units) {
    return RaruraVavComputeUnits(units, units, units, units, units, units, units);
}

// The vocoder stays on the neural engine; only noise and tail move.
RaruraVavComputeUnits neuralEngineWithTail(Units tail) {
    const Units ane = Units::cpuAndNeuralEngine;
    return RaruraVavComputeUnits(ane, ane, ane, ane, tail, ane, tail);
}

} // namespace

// Starts from the default set, so the default_ case has nothing to do, and a value matching no
// case also keeps it. This does not recurse, because the sets are built with the seven-argument
// constructor.
RaruraVavComputeUnits::RaruraVavComputeUnits(TtsComputeUnitPreset preset) : RaruraVavComputeUnits(default_()) {
    switch (preset) {
    case TtsComputeUnitPreset::default_:
        break;
    case TtsComputeUnitPreset::allAne:
        *this = allAne();
        break;
    case TtsComputeUnitPreset::cpuAndGpu:
        *this = cpuAndGpu();
        break;
    case TtsComputeUnitPreset::cpuOnly:
        *this = cpuOnly();
        break;
    case TtsComputeUnitPreset::aneTailGpu:
        *this = aneTailGpu();
        break;
    }
}

const RaruraVavComputeUnits& RaruraVavComputeUnits::allAne() {
    static const RaruraVavComputeUnits preset = uniform(Units::cpuAndNeuralEngine);
    return preset;
}

const RaruraVavComputeUnits& RaruraVavComputeUnits::cpuAndGpu() {
    static const RaruraVavComputeUnits preset = uniform(Units::cpuAndGPU);
    return preset;
}

const RaruraVavComputeUnits& RaruraVavComputeUnits::cpuOnly() {
    static const RaruraVavComputeUnits preset = uniform(Units::cpuOnly);
    return preset;
}

const RaruraVavComputeUnits& RaruraVavComputeUnits::aneTailGpu() {
    static const RaruraVavComputeUnits preset = neuralEngineWithTail(Units::cpuAndGPU);
    return preset;
}

// No case in the constructor's switch selects this set; default_ does.
const RaruraVavComputeUnits& RaruraVavComputeUnits::aneTailCpu() {
    static const RaruraVavComputeUnits preset = neuralEngineWithTail(Units::cpuOnly);
    return preset;
}

// Major version 26 gets the GPU tail, 27 and later the CPU tail.
RaruraVavComputeUnits RaruraVavComputeUnits::default_() {
    return PlatformSupport::operatingSystemVersion().majorVersion < 27 ? aneTailGpu() : aneTailCpu();
}

} // namespace korvane
