/*
 * Checks a worker result against the analysis limits, from the cheap duration and count tests to
 * the windows and the overall ranking.
 */
#include "worker-protocol/AutomaticLanguageIDWorkerResult.h"

#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"

#include <algorithm>
#include <cmath>

namespace velmora::ipc {

bool AutomaticLanguageIDWorkerResult::isValid() const {
    // 50 ms of slack for rounding at the window edges.
    constexpr double slack = 0.05;
    // Finiteness comes first because NaN compares false with everything and would pass both range
    // tests.
    if (!std::isfinite(analyzedDurationSeconds) || analyzedDurationSeconds < 0 ||
        analyzedDurationSeconds > AutomaticLanguageIDRuntimeContract::maximumAnalysisSeconds + slack) {
        return false;
    }
    // Bounded by this result's own analysed time: with 10.0 s analysed, 10.05 s voiced still
    // passes.
    if (!std::isfinite(voicedDurationSeconds) || voicedDurationSeconds < 0 ||
        voicedDurationSeconds > analyzedDurationSeconds + slack) {
        return false;
    }
    if (windows.size() > static_cast<std::size_t>(AutomaticLanguageIDRuntimeContract::maximumWindowCount)) return false;
    if (!std::all_of(windows.begin(), windows.end(), [](const auto& window) { return window.isValid(); })) return false;
    return AutomaticLanguageIDProbability::isValidRanking(aggregateTopProbabilities);
}

} // namespace velmora::ipc
