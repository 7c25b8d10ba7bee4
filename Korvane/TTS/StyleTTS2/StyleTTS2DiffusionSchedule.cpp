/*
 * Spaces noise levels evenly between the rho-th roots of the two limits and raises them back to
 * the power rho, which for a rho above 1 crowds them toward the small end.
 */
#include "Korvane/TTS/StyleTTS2/StyleTTS2DiffusionSchedule.h"

#include <cmath>
#include <stdexcept>

namespace korvane {

std::vector<double> StyleTTS2DiffusionSchedule::karrasSigmas(int numSteps, double sigmaMin, double sigmaMax,
                                                             double rho) {
    // A single step would divide 0 by 0 below.
    if (numSteps < 2) throw std::invalid_argument("a Karras schedule needs at least 2 steps");
    const double a = std::pow(sigmaMax, 1.0 / rho);
    const double b = std::pow(sigmaMin, 1.0 / rho);
    std::vector<double> sigmas;
    sigmas.reserve(static_cast<std::size_t>(numSteps) + 1);
    // For 3 steps from 9 to 1 with rho 2, the roots run 3, 2, 1 and the levels are 9, 4, 1.
    for (int i = 0; i < numSteps; ++i)
        sigmas.push_back(std::pow(a + (static_cast<double>(i) / (numSteps - 1)) * (b - a), rho));
    sigmas.push_back(0.0);
    return sigmas;
}

} // namespace korvane
