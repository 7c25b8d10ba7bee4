#pragma once

#include <cstdint>
#include <vector>

namespace korvane {

// The arithmetic of the LuxTTS flow-matching integration: how many feature
// frames a text gets, the shifted Euler time grid, the map from frames to
// token slots and one anchored Euler update. Pure functions.
struct LuxTtsSolver {
    LuxTtsSolver() = delete;

    // promptFrames + ⌈textTokenCount × (promptFrames / promptTokenCount) /
    // speed⌉, in doubles. Needs promptTokenCount > 0 and speed > 0.
    static std::int64_t featuresLength(std::int64_t promptFrames, std::int64_t promptTokenCount,
                                       std::int64_t textTokenCount, double speed);

    // numSteps + 1 points s·u / (1 + (s − 1)·u), u = j / numSteps, s = tShift.
    static std::vector<double> timeSteps(std::int64_t numSteps, double tShift);

    // The token slot of every frame: ⌊featuresLength / tokensCount⌋ frames
    // per token in order, the rest on the pad slot `tokensCount`. Throws
    // LuxTtsError.degenerateDuration when a token would get no frame.
    static std::vector<std::int64_t> tokensIndex(std::int64_t tokensCount, std::int64_t featuresLength);

    // x1 = x + (1 − tCur)·v when `isLast`, else x1·tNext + x0·(1 − tNext)
    // with x0 = x − tCur·v; element by element.
    static std::vector<double> anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v,
                                                 double tCur, double tNext, bool isLast);
};

} // namespace korvane
