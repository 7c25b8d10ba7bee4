/*
 * Checks one window's result for consistency, borrowing AutomaticLanguageIDAudioWindow's exact
 * subtraction for the duration.
 */
#include "worker-protocol/AutomaticLanguageIDWindowResult.h"

#include "worker-protocol/AutomaticLanguageIDAudioWindow.h"

#include <cmath>

namespace velmora::ipc {

double AutomaticLanguageIDWindowResult::durationSeconds() const {
    return AutomaticLanguageIDAudioWindow{startMilliseconds, endMilliseconds}.durationSeconds();
}

bool AutomaticLanguageIDWindowResult::isValid() const {
    // Comes first so that the duration used below is positive.
    if (startMilliseconds < 0 || endMilliseconds <= startMilliseconds) return false;
    if (!std::isfinite(voicedDurationSeconds) || voicedDurationSeconds < 0) return false;
    // The voice detector may overshoot a window by up to 50 ms.
    if (voicedDurationSeconds > durationSeconds() + 0.05) return false;
    // An empty list counts as valid, so a window may carry no candidates.
    return AutomaticLanguageIDProbability::isValidRanking(topProbabilities);
}

} // namespace velmora::ipc
