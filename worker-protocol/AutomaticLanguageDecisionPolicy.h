#pragma once

#include "platform/foundation/JsonCoding.h"
#include "worker-protocol/AutomaticLanguageDecision.h"
#include "worker-protocol/AutomaticLanguageIDWindowResult.h"
#include "worker-protocol/AutomaticLanguageIDWorkerResult.h"

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace velmora::ipc {

// Turns the language worker's probabilities into one language: a detected
// language is used only on strong enough evidence, otherwise the system
// locale's language. Every threshold passes at equality; a comparison with
// NaN fails the test it guards. The policy has no defaults of its own: the
// application's configuration sets all eight values.
struct AutomaticLanguageDecisionPolicy {
    double minimumVoicedSeconds = 0;
    double minimumTopProbability = 0;
    double minimumProbabilityMargin = 0;
    // Voiced-weighted share of windows that must name the top candidate first.
    double minimumWindowAgreement = 0;
    double minimumVoicedWindowSeconds = 0;
    // Below this many voiced seconds the short-utterance floors apply too.
    double shortUtteranceBoundarySeconds = 0;
    double shortMinimumTopProbability = 0;
    double shortMinimumProbabilityMargin = 0;

    AutomaticLanguageDecision decide(const AutomaticLanguageIDWorkerResult& result,
                                     std::string_view systemLocaleIdentifier) const;

    // The language of a locale identifier such as "de_DE" or "zh-Hant-TW":
    // its first part, lower-cased, when that is two or three letters a-z,
    // otherwise "und".
    static std::string systemFallbackCode(std::string_view localeIdentifier);

    bool operator==(const AutomaticLanguageDecisionPolicy&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        using P = AutomaticLanguageDecisionPolicy;
        return std::tuple{
            jsonField("minimumVoicedSeconds", &P::minimumVoicedSeconds),
            jsonField("minimumTopProbability", &P::minimumTopProbability),
            jsonField("minimumProbabilityMargin", &P::minimumProbabilityMargin),
            jsonField("minimumWindowAgreement", &P::minimumWindowAgreement),
            jsonField("minimumVoicedWindowSeconds", &P::minimumVoicedWindowSeconds),
            jsonField("shortUtteranceBoundarySeconds", &P::shortUtteranceBoundarySeconds),
            jsonField("shortMinimumTopProbability", &P::shortMinimumTopProbability),
            jsonField("shortMinimumProbabilityMargin", &P::shortMinimumProbabilityMargin),
        };
    }

private:
    double windowAgreement(std::string_view languageCode,
                           const std::vector<AutomaticLanguageIDWindowResult>& windows) const;
};

} // namespace velmora::ipc
