/*
 * Carries one window's bounds, voiced time and ranked candidates as a JSON record, with its
 * consistency check kept in a separate method.
 */
#pragma once

#include "platform/foundation/JsonCoding.h"
#include "worker-protocol/AutomaticLanguageIDProbability.h"

#include <cstdint>
#include <tuple>
#include <vector>

namespace velmora::ipc {

// What one analysis window of a recording gave.
struct AutomaticLanguageIDWindowResult {
    std::int64_t startMilliseconds = 0;
    std::int64_t endMilliseconds = 0;
    // In seconds, unlike the bounds.
    double voicedDurationSeconds = 0;
    // Most probable first.
    std::vector<AutomaticLanguageIDProbability> topProbabilities;

    // (end - start) / 1000, exact for any pair of bounds.
    double durationSeconds() const;

    // Requires 0 <= start < end, a voiced time that fits the window with 0.05 s to spare, and a
    // valid ranking. For 0 to 10000 ms, 10.04 passes and 10.06 fails. A default-constructed result
    // is invalid, as both bounds are 0.
    bool isValid() const;

    bool operator==(const AutomaticLanguageIDWindowResult&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("startMilliseconds", &AutomaticLanguageIDWindowResult::startMilliseconds),
            jsonField("endMilliseconds", &AutomaticLanguageIDWindowResult::endMilliseconds),
            jsonField("voicedDurationSeconds", &AutomaticLanguageIDWindowResult::voicedDurationSeconds),
            jsonField("topProbabilities", &AutomaticLanguageIDWindowResult::topProbabilities),
        };
    }
};

} // namespace velmora::ipc
