/*
 * Chooses which stretches of a recording to analyse. It first clamps the requested limits to the
 * contract, then derives a window count and one shared length, picks the start times and finally
 * converts them to milliseconds. Unusable durations or budgets give an empty plan.
 */
#include "worker-protocol/AutomaticLanguageIDWindowPlanner.h"

#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"

#include <algorithm>
#include <cmath>

namespace velmora::ipc {

namespace {

std::int64_t roundedMilliseconds(double seconds) {
    // std::round rounds halves away from zero; the planned times stay within
    // the 30-second budget, far inside the 64-bit range.
    return static_cast<std::int64_t>(std::round(seconds * 1000));
}

} // namespace

std::vector<AutomaticLanguageIDAudioWindow> AutomaticLanguageIDWindowPlanner::windows(double audioDurationSeconds,
                                                                                      double maximumAnalysisSeconds,
                                                                                      double maximumWindowSeconds) {
    using Contract = AutomaticLanguageIDRuntimeContract;
    const double a = audioDurationSeconds;
    const double b = maximumAnalysisSeconds;
    if (!(std::isfinite(a) && a > 0)) return {};

    double windowLimit = maximumWindowSeconds;
    // The negated test also turns NaN into 0.1, so the division below never sees zero.
    if (!(windowLimit >= 0.1)) windowLimit = 0.1;
    if (windowLimit > Contract::maximumWindowSeconds) windowLimit = Contract::maximumWindowSeconds;

    double budget = 0;
    // An infinite request lands here and is cut to 30 s; NaN fails the comparison and is refused
    // in the other branch.
    if (b > Contract::maximumAnalysisSeconds) {
        budget = std::min(a, Contract::maximumAnalysisSeconds);
    } else {
        if (std::isnan(b) || b < 0) return {};
        budget = std::min(b, a);
    }
    if (!(budget > 0)) return {};

    const double n = std::ceil(budget / windowLimit);
    if (!(n >= -9223372036854775808.0 && n < 9223372036854775808.0)) return {};
    const auto count = std::clamp<std::int64_t>(static_cast<std::int64_t>(n), 1, Contract::maximumWindowCount);
    // A 25 s budget with 10 s windows gives three of 8.33 s; with 4 s windows the count drops from
    // 7 to 3 and only 12 s are analysed.
    const double length = std::min(budget / static_cast<double>(count), windowLimit);
    const double latestStart = a - length;

    std::vector<double> starts;
    if (a <= budget + 0.001) {
        for (std::int64_t i = 0; i < count; ++i) starts.push_back(static_cast<double>(i) * length);
    } else if (count == 1) {
        starts = {latestStart * 0.5};
    } else if (count == 2) {
        starts = {0, latestStart};
    } else {
        // For 60 s of audio, a 30 s budget and 10 s windows, latestStart is 50 and the starts are
        // 0, 25 and 50.
        starts = {0, latestStart * 0.5, latestStart};
    }

    std::vector<AutomaticLanguageIDAudioWindow> result;
    for (double start : starts) {
        // Rounding in i * length could put the last start slightly past latestStart; the clamp
        // keeps it inside the recording.
        const double s = std::clamp(start, 0.0, std::max(latestStart, 0.0));
        result.push_back({roundedMilliseconds(s), roundedMilliseconds(std::min(s + length, a))});
    }
    return result;
}

} // namespace velmora::ipc
