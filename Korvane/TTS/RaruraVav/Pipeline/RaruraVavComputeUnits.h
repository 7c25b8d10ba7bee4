#pragma once

#include "Korvane/TTS/Shared/TtsComputeUnitPreset.h"
#include "platform/coreml/MLComputeUnits.h"

namespace korvane {

// Where Core ML may run each of the seven stages. Our runtime runs every
// stage on the CPU, but the choice still selects bundles and paths (the fast
// vocoder, for one, only with the tail on the GPU).
struct RaruraVavComputeUnits {
    using Units = platform::coreml::MLComputeUnits;

    Units albert;
    Units postAlbert;
    Units alignment;
    Units prosody;
    Units noise;
    Units vocoder;
    Units tail;

    RaruraVavComputeUnits(Units albert, Units postAlbert, Units alignment, Units prosody, Units noise, Units vocoder,
                          Units tail)
        : albert(albert), postAlbert(postAlbert), alignment(alignment), prosody(prosody), noise(noise),
          vocoder(vocoder), tail(tail) {}
    // The units of a shared synthesis preset; the tail reaches the CPU only
    // through the default.
    explicit RaruraVavComputeUnits(TtsComputeUnitPreset preset);

    static const RaruraVavComputeUnits& allAne();
    static const RaruraVavComputeUnits& cpuAndGpu();
    static const RaruraVavComputeUnits& cpuOnly();
    static const RaruraVavComputeUnits& aneTailGpu();
    static const RaruraVavComputeUnits& aneTailCpu();
    // Follows the system release at every call: the tail moves from the GPU
    // to the CPU from release 27 on.
    static RaruraVavComputeUnits default_();

    bool operator==(const RaruraVavComputeUnits&) const = default;
};

} // namespace korvane
