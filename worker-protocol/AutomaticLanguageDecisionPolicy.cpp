/*
 * Decides between the detected language and the system's own. Invalid results, too little voiced
 * audio and an empty candidate list end early with the fallback and no figures. Otherwise the top
 * candidate must pass three tests in turn, on probability, on margin and on agreement between
 * windows, and the figures are reported whether it passes or not.
 */
#include "worker-protocol/AutomaticLanguageDecisionPolicy.h"

#include "platform/unicode/UnicodeText.h"

#include <algorithm>

namespace velmora::ipc {

// Underscores become hyphens first, so "de_DE" and "de-DE" take the same path and both give "de".
std::string AutomaticLanguageDecisionPolicy::systemFallbackCode(std::string_view localeIdentifier) {
    std::string text(localeIdentifier);
    std::replace(text.begin(), text.end(), '_', '-');
    // The first non-empty piece between hyphens.
    std::size_t start = text.find_first_not_of('-');
    std::string first;
    if (start != std::string::npos) {
        std::size_t end = text.find('-', start);
        // Without a further hyphen end is npos, and substr then takes the rest of the text. For
        // "zh-Hant-TW" start is 0 and end is 2, which gives "zh".
        first = platform::unicode::lowercased(text.substr(start, end == std::string::npos ? end : end - start));
    }
    // The length test also turns an empty piece into "und"; all_of alone would accept it.
    // "english" fails with seven letters.
    bool isCode = first.size() >= 2 && first.size() <= 3 &&
                  std::all_of(first.begin(), first.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    return isCode ? first : "und";
}

AutomaticLanguageDecision AutomaticLanguageDecisionPolicy::decide(const AutomaticLanguageIDWorkerResult& result,
                                                                  std::string_view systemLocaleIdentifier) const {
    const std::string fallback = systemFallbackCode(systemLocaleIdentifier);
    // Leaves the detected code and all figures empty, which tells the reader that no candidate was
    // weighed.
    auto fallBackWithoutCandidate = [&](AutomaticLanguageDecisionReason reason) {
        AutomaticLanguageDecision decision;
        decision.resolvedLanguageCode = fallback;
        decision.usedSystemFallback = true;
        decision.reason = reason;
        return decision;
    };

    if (!result.isValid()) return fallBackWithoutCandidate(AutomaticLanguageDecisionReason::invalidResult);
    // Written as "not at least" so that NaN thresholds refuse.
    if (!(result.voicedDurationSeconds >= minimumVoicedSeconds)) {
        return fallBackWithoutCandidate(AutomaticLanguageDecisionReason::insufficientVoicedAudio);
    }
    // This must come before front() below, which is undefined on an empty vector.
    if (result.aggregateTopProbabilities.empty()) {
        return fallBackWithoutCandidate(AutomaticLanguageDecisionReason::noCandidate);
    }

    // The first two entries are taken as best and second best without sorting, so the list must
    // arrive in falling order of probability.
    const auto& top = result.aggregateTopProbabilities.front();
    // A lone candidate is measured against 0, so its margin equals its own probability.
    const double second =
        result.aggregateTopProbabilities.size() > 1 ? result.aggregateTopProbabilities[1].probability : 0.0;
    const double confidence = top.probability;
    const double margin = confidence - second;
    const double agreement = windowAgreement(top.languageCode, result.windows);

    double requiredTop = minimumTopProbability;
    double requiredMargin = minimumProbabilityMargin;
    // Exactly at the boundary the utterance no longer counts as short. The larger floor wins, so
    // the short values can only tighten the test: with 0.6 normally and 0.8 for short audio 0.8
    // applies, but a short value of 0.5 leaves 0.6 in force.
    if (result.voicedDurationSeconds < shortUtteranceBoundarySeconds) {
        requiredTop = std::max(minimumTopProbability, shortMinimumTopProbability);
        requiredMargin = std::max(minimumProbabilityMargin, shortMinimumProbabilityMargin);
    }

    AutomaticLanguageDecisionReason reason = AutomaticLanguageDecisionReason::confident;
    // The first failed test gives the reason, so a candidate that is both improbable and close to
    // the second is reported as lowConfidence.
    if (!(confidence >= requiredTop)) {
        reason = AutomaticLanguageDecisionReason::lowConfidence;
    } else if (!(margin >= requiredMargin)) {
        reason = AutomaticLanguageDecisionReason::narrowMargin;
    } else if (!(agreement >= minimumWindowAgreement)) {
        reason = AutomaticLanguageDecisionReason::inconsistentWindows;
    }

    AutomaticLanguageDecision decision;
    decision.usedSystemFallback = reason != AutomaticLanguageDecisionReason::confident;
    decision.resolvedLanguageCode = decision.usedSystemFallback ? fallback : top.languageCode;
    // The detected code is kept even when the fallback is used, so the two codes can differ.
    decision.detectedLanguageCode = top.languageCode;
    decision.confidence = confidence;
    decision.margin = margin;
    decision.windowAgreement = agreement;
    decision.reason = reason;
    return decision;
}

// Weights each window by its voiced seconds. If 3 s of windows put the language first and 1 s puts
// another first, the result is 3 / 4 = 0.75.
double
AutomaticLanguageDecisionPolicy::windowAgreement(std::string_view languageCode,
                                                 const std::vector<AutomaticLanguageIDWindowResult>& windows) const {
    double total = 0;
    double agreeing = 0;
    for (const auto& window : windows) {
        // A skipped window counts in neither sum, so it does not lower the share. The emptiness
        // test also protects front() below.
        if (!(window.voicedDurationSeconds >= minimumVoicedWindowSeconds) || window.topProbabilities.empty()) continue;
        total += window.voicedDurationSeconds;
        if (window.topProbabilities.front().languageCode == languageCode) agreeing += window.voicedDurationSeconds;
    }
    // With no usable window this avoids 0 / 0, which would be NaN. The 0 returned passes only if
    // the required agreement is itself 0 or less.
    if (!(total > 0)) return 0;
    return agreeing / total;
}

} // namespace velmora::ipc
