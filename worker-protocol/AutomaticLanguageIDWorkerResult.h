#pragma once

#include "platform/foundation/JsonCoding.h"
#include "worker-protocol/AutomaticLanguageIDProbability.h"
#include "worker-protocol/AutomaticLanguageIDWindowResult.h"

#include <tuple>
#include <vector>

namespace velmora::ipc {

// The language worker's answer to one identification.
struct AutomaticLanguageIDWorkerResult {
    // All windows together.
    double analyzedDurationSeconds = 0;
    double voicedDurationSeconds = 0;
    // In the order they were analysed.
    std::vector<AutomaticLanguageIDWindowResult> windows;
    // Over all windows, most probable first.
    std::vector<AutomaticLanguageIDProbability> aggregateTopProbabilities;

    // Within the analysis limits, at most three valid windows, at most eight
    // valid candidates in non-increasing order. Windows are not compared
    // with the analysed time, nor with each other.
    bool isValid() const;

    bool operator==(const AutomaticLanguageIDWorkerResult&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        return std::tuple{
            jsonField("analyzedDurationSeconds", &AutomaticLanguageIDWorkerResult::analyzedDurationSeconds),
            jsonField("voicedDurationSeconds", &AutomaticLanguageIDWorkerResult::voicedDurationSeconds),
            jsonField("windows", &AutomaticLanguageIDWorkerResult::windows),
            jsonField("aggregateTopProbabilities", &AutomaticLanguageIDWorkerResult::aggregateTopProbabilities),
        };
    }
};

} // namespace velmora::ipc
