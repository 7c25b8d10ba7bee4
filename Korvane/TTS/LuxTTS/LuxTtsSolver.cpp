/*
 * Supplies the stateless arithmetic for turning text length into frames, frames into token slots,
 * and model velocities into steps along a time grid.
 */
#include "Korvane/TTS/LuxTTS/LuxTtsSolver.h"

#include "Korvane/TTS/LuxTTS/LuxTtsError.h"

#include <cmath>

namespace korvane {

std::int64_t LuxTtsSolver::featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount,
                                          std::int64_t textTokenCount, double speed) {
    const double framesPerToken = static_cast<double>(promptFrames) / static_cast<double>(promptTokenCount);
    return promptFrames +
           static_cast<std::int64_t>(std::ceil(static_cast<double>(textTokenCount) * framesPerToken / speed));
}

// numSteps must be at least 1, as it is a divisor. Four steps with a shift of 0.5 give about 0,
// 0.143, 0.333, 0.6 and 1; a shift of 1 gives even steps.
std::vector<double> LuxTtsSolver::timeSteps(std::int64_t numSteps, double tShift) {
    std::vector<double> points;
    points.reserve(static_cast<std::size_t>(numSteps + 1));
    for (std::int64_t j = 0; j <= numSteps; ++j) {
        const double u = static_cast<double>(j) / static_cast<double>(numSteps);
        points.push_back(tShift * u / (1.0 + (tShift - 1.0) * u));
    }
    return points;
}

// tokensCount must not be zero. Ten frames for 4 tokens give 2 each, and frames 8 and 9 keep the
// pad slot 4.
std::vector<std::int64_t> LuxTtsSolver::tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength) {
    const std::int64_t per = featuresLength / tokensCount;
    if (per < 1) throw LuxTtsError::degenerateDuration(featuresLength, tokensCount);
    std::vector<std::int64_t> index(static_cast<std::size_t>(featuresLength), tokensCount);
    for (std::int64_t token = 0; token < tokensCount; ++token)
        for (std::int64_t f = token * per; f < (token + 1) * per; ++f) index[f] = token;
    return index;
}

std::vector<double> LuxTtsSolver::anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v,
                                                    double tCur, double tNext, bool isLast) {
    std::vector<double> next(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double x1 = x[i] + (1.0 - tCur) * v[i];
        const double x0 = x[i] - tCur * v[i];
        next[i] = isLast ? x1 : x1 * tNext + x0 * (1.0 - tNext);
    }
    return next;
}

} // namespace korvane
