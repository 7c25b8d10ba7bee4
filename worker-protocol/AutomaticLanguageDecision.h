/*
 * Holds the outcome of choosing a language, with the evidence and the reason, in a form that can
 * be compared and mapped to JSON. The reason is an enum whose JSON names come from jsonNames, and
 * jsonFields ties each member to its key.
 */
#pragma once

#include "platform/foundation/JsonCoding.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace velmora::ipc {

// Every reason except confident goes with the fallback language. For lowConfidence, narrowMargin
// and inconsistentWindows a candidate was evaluated, so its figures are still reported; the other
// three leave them empty.
enum class AutomaticLanguageDecisionReason {
    confident,
    insufficientVoicedAudio,
    noCandidate,
    lowConfidence,
    narrowMargin,
    inconsistentWindows,
    invalidResult,
};

// The parameter has no name because only its type matters: it selects this overload.
constexpr auto jsonNames(AutomaticLanguageDecisionReason) {
    using R = AutomaticLanguageDecisionReason;
    // The size is fixed at seven, so a new reason needs a larger size and its own entry here.
    return std::array<std::pair<R, std::string_view>, 7>{{
        {R::confident, "confident"},
        {R::insufficientVoicedAudio, "insufficientVoicedAudio"},
        {R::noCandidate, "noCandidate"},
        {R::lowConfidence, "lowConfidence"},
        {R::narrowMargin, "narrowMargin"},
        {R::inconsistentWindows, "inconsistentWindows"},
        {R::invalidResult, "invalidResult"},
    }};
}

// Which language a dictation is transcribed in, and why.
struct AutomaticLanguageDecision {
    // The detected code when confident, else the system fallback code.
    std::string resolvedLanguageCode;
    // Present whenever a candidate was evaluated.
    std::optional<std::string> detectedLanguageCode;
    // The defaults of this member and of reason describe a refusal, so an unfilled decision does
    // not pass for a confident one.
    bool usedSystemFallback = true;
    // The top candidate's probability.
    std::optional<double> confidence;
    // Top probability minus the second candidate's.
    std::optional<double> margin;
    // Share of voiced time, from 0 to 1, in windows that put the same candidate first; empty when
    // no candidate was evaluated.
    std::optional<double> windowAgreement;
    AutomaticLanguageDecisionReason reason = AutomaticLanguageDecisionReason::invalidResult;

    bool operator==(const AutomaticLanguageDecision&) const = default;

    static constexpr auto jsonFields() {
        using platform::foundation::jsonField;
        using D = AutomaticLanguageDecision;
        return std::tuple{
            jsonField("resolvedLanguageCode", &D::resolvedLanguageCode),
            jsonField("detectedLanguageCode", &D::detectedLanguageCode),
            jsonField("usedSystemFallback", &D::usedSystemFallback),
            jsonField("confidence", &D::confidence),
            jsonField("margin", &D::margin),
            jsonField("windowAgreement", &D::windowAgreement),
            jsonField("reason", &D::reason),
        };
    }
};

} // namespace velmora::ipc
