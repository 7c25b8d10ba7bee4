#pragma once

#include "platform/foundation/JsonCoding.h"

#include <optional>
#include <string>
#include <tuple>

namespace korvane {

// Vocabulary boosting: re-scores recognised words against a custom
// vocabulary. Recognition results carry its decisions.
class VocabularyRescorer {
public:
    // One replacement decision for a recognised word.
    struct RescoringResult {
        std::string originalWord;
        float originalScore = 0;
        std::optional<std::string> replacementWord;
        std::optional<float> replacementScore;
        bool shouldReplace = false;
        std::string reason;

        bool operator==(const RescoringResult&) const = default;

        static constexpr auto jsonFields() {
            using platform::foundation::jsonField;
            using R = RescoringResult;
            return std::tuple{
                jsonField("originalWord", &R::originalWord),       jsonField("originalScore", &R::originalScore),
                jsonField("replacementWord", &R::replacementWord), jsonField("replacementScore", &R::replacementScore),
                jsonField("shouldReplace", &R::shouldReplace),     jsonField("reason", &R::reason)};
        }
    };
};

} // namespace korvane
