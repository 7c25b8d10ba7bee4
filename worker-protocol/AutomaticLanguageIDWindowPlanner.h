#pragma once

#include "worker-protocol/AutomaticLanguageIDAudioWindow.h"

#include <vector>

namespace velmora::ipc {

// Where in a recording language identification listens: up to three short
// windows, back to back when the recording fits the analysis budget, else
// spread over its beginning, middle and end.
struct AutomaticLanguageIDWindowPlanner {
    // Zero to three windows in time order; never fails.
    static std::vector<AutomaticLanguageIDAudioWindow>
    windows(double audioDurationSeconds, double maximumAnalysisSeconds, double maximumWindowSeconds);
};

} // namespace velmora::ipc
