#pragma once

#include <vector>

namespace korvane {

// The Karras noise levels of the diffusion sampler. The fused sampler model
// carries its schedule inside; this offers the same one to callers.
struct StyleTTS2DiffusionSchedule {
    StyleTTS2DiffusionSchedule() = delete;

    // `numSteps` levels falling from sigmaMax to sigmaMin, then 0. Throws
    // std::invalid_argument for fewer than 2 steps.
    static std::vector<double> karrasSigmas(int numSteps, double sigmaMin, double sigmaMax, double rho);
};

} // namespace korvane
