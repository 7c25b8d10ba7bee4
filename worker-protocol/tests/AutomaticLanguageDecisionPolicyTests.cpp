/*
 * Checks how a worker's language identification result turns into a decision: accept the detected
 * language, or resolve to the system locale's language and give a reason. The tests build results
 * by hand, pass them to decide() under one shared policy and compare whole decisions, numbers
 * included. The code derived from the locale has its own test, because each refused result
 * resolves to it. The remaining tests send decisions and policies through JSON and back. The
 * shared policy stays constant; the test that varies thresholds works on copies.
 */
#include "worker-protocol/AutomaticLanguageDecisionPolicy.h"

#include "platform/foundation/JsonReader.h"
#include "worker-protocol/ParakeetIPCJSON.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora::ipc {
namespace {

using platform::foundation::decodeJson;
using platform::foundation::parseJson;
using Reason = AutomaticLanguageDecisionReason;

// The values the application's configuration sets.
const AutomaticLanguageDecisionPolicy configured{0.5, 0.55, 0.2, 0.65, 0.5, 0.9, 0.75, 0.5};

// The span is fixed at 0 to 10000 ms and the candidate's probability at 0.9, so callers steer a
// window by its voiced seconds and its top language alone.
AutomaticLanguageIDWindowResult window(double voiced, std::string top) {
    return {0, 10000, voiced, {AutomaticLanguageIDProbability(std::move(top), 0.9)}};
}

// The text must hold a JSON object at its top level, because the object is dereferenced without a
// check.
std::vector<std::string> keysOf(const std::string& json) {
    const auto document = parseJson(json);
    std::vector<std::string> keys;
    for (const auto& [key, value] : *document.asObject()) keys.push_back(key);
    return keys;
}

TEST(AutomaticLanguageDecisionPolicy, FallbackCodeComesFromTheLocale) {
    struct Case {
        const char* locale;
        const char* code;
    };
    // The code is the first non-empty part of the locale, lower-cased, and it counts only with two
    // or three ASCII letters. So "-de" gives "de", while "C" is too short, "POSIX" too long and
    // "d3" holds a digit, which all end in "und".
    const Case cases[] = {
        {"de_DE", "de"}, {"gsw-CH", "gsw"}, {"EN", "en"},          {"zh-Hant-TW", "zh"}, {"fr_CA", "fr"},
        {"C", "und"},    {"POSIX", "und"},  {"es419", "und"},      {"", "und"},          {"_", "und"},
        {"-de", "de"},   {"d3_DE", "und"},  {"en_US.UTF-8", "en"}, {"deu", "deu"},       {"\u00e9s_ES", "und"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AutomaticLanguageDecisionPolicy::systemFallbackCode(c.locale), c.code) << c.locale;
    }
}

TEST(AutomaticLanguageDecisionPolicy, DecisionTable) {
    struct Case {
        const char* name;
        AutomaticLanguageIDWorkerResult result;
        AutomaticLanguageDecision expected;
    };
    const std::vector<AutomaticLanguageIDProbability> deOverEn{{"de", 0.80}, {"en", 0.10}};
    // Agreement weighs windows by voiced seconds, not by their number: 1.3 s of "it" against 0.7 s
    // of "es" gives 1.3 / 2.0 = 0.65, which still passes because the limit is inclusive. With 1.0
    // s each it is 0.5 and the result is refused. A window of 0.4 voiced seconds is below the 0.5
    // s limit and does not count, so the agreement is 0.0. Utterances of 0.7 s fall under the 0.9
    // s boundary and need 0.75 instead of 0.55. Margins are written as subtractions, since
    // equality is exact on doubles.
    const Case cases[] = {
        {"too little voice",
         {1.0, 0.3, {window(0.3, "de")}, deOverEn},
         {"fr", std::nullopt, true, std::nullopt, std::nullopt, std::nullopt, Reason::insufficientVoicedAudio}},
        {"no candidate",
         {2.0, 2.0, {}, {}},
         {"fr", std::nullopt, true, std::nullopt, std::nullopt, std::nullopt, Reason::noCandidate}},
        {"four windows",
         {2.0, 2.0, {window(2, "de"), window(2, "de"), window(2, "de"), window(2, "de")}, deOverEn},
         {"fr", std::nullopt, true, std::nullopt, std::nullopt, std::nullopt, Reason::invalidResult}},
        {"clear German",
         {2.0, 2.0, {window(2.0, "de")}, deOverEn},
         {"de", "de", false, 0.80, 0.80 - 0.10, 1.0, Reason::confident}},
        {"the only window too quiet",
         {2.0, 2.0, {window(0.4, "de")}, deOverEn},
         {"fr", "de", true, 0.80, 0.80 - 0.10, 0.0, Reason::inconsistentWindows}},
        {"short utterance below 0.75",
         {0.7, 0.7, {window(0.7, "en")}, {{"en", 0.70}}},
         {"fr", "en", true, 0.70, 0.70, 1.0, Reason::lowConfidence}},
        {"short utterance at the floors",
         {0.7, 0.7, {window(0.7, "en")}, {{"en", 0.75}, {"de", 0.25}}},
         {"en", "en", false, 0.75, 0.5, 1.0, Reason::confident}},
        {"narrow margin",
         {2.0, 2.0, {window(2.0, "de")}, {{"de", 0.60}, {"en", 0.45}}},
         {"fr", "de", true, 0.60, 0.60 - 0.45, 1.0, Reason::narrowMargin}},
        {"every threshold at equality",
         {2.0, 2.0, {window(1.3, "it"), window(0.7, "es")}, {{"it", 0.55}}},
         {"it", "it", false, 0.55, 0.55, 0.65, Reason::confident}},
        {"windows disagree",
         {2.0, 2.0, {window(1.0, "it"), window(1.0, "es")}, {{"it", 0.9}}},
         {"fr", "it", true, 0.9, 0.9, 0.5, Reason::inconsistentWindows}},
    };
    for (const auto& c : cases) {
        // The locale gives "fr", which no case detects, so the resolved code alone tells a
        // fallback from an accepted detection.
        EXPECT_EQ(configured.decide(c.result, "fr_CA"), c.expected) << c.name;
    }

    // A lone candidate leads by its whole probability.
    auto lone = configured.decide({1.5, 1.5, {}, {{"en", 0.90}}}, "de_DE");
    // There is no runner-up to subtract, so the margin equals the confidence instead of being left
    // out.
    EXPECT_EQ(lone.margin, 0.90);
}

// Comparisons with NaN are false, so a check written as "refuse if below" would let everything
// through. The result passes the configured policy, which leaves the one NaN threshold as the
// cause of the refusal. A NaN limit for voiced seconds per window discards the window, and that
// surfaces as missing agreement.
TEST(AutomaticLanguageDecisionPolicy, AThresholdThatIsNotANumberRefuses) {
    AutomaticLanguageIDWorkerResult clear{2.0, 2.0, {window(2.0, "de")}, {{"de", 0.9}}};
    const double nan = std::nan("");
    struct Case {
        double AutomaticLanguageDecisionPolicy::*field;
        Reason reason;
    };
    const Case cases[] = {
        {&AutomaticLanguageDecisionPolicy::minimumVoicedSeconds, Reason::insufficientVoicedAudio},
        {&AutomaticLanguageDecisionPolicy::minimumTopProbability, Reason::lowConfidence},
        {&AutomaticLanguageDecisionPolicy::minimumProbabilityMargin, Reason::narrowMargin},
        {&AutomaticLanguageDecisionPolicy::minimumWindowAgreement, Reason::inconsistentWindows},
        {&AutomaticLanguageDecisionPolicy::minimumVoicedWindowSeconds, Reason::inconsistentWindows},
    };
    for (const auto& c : cases) {
        AutomaticLanguageDecisionPolicy policy = configured;
        policy.*(c.field) = nan;
        EXPECT_EQ(policy.decide(clear, "de").reason, c.reason);
    }
}

TEST(AutomaticLanguageDecision, JsonLeavesAbsentValuesOut) {
    auto fallback = configured.decide({2.0, 2.0, {}, {}}, "de_DE");
    const std::string json = ParakeetIPCJSON::encode(fallback);
    // With no candidate there is no detected language, confidence, margin or agreement; their keys
    // are omitted, not written as null.
    EXPECT_EQ(json, R"({"reason":"noCandidate","resolvedLanguageCode":"de","usedSystemFallback":true})");
    EXPECT_EQ(keysOf(json).size(), 3u);
    EXPECT_EQ(decodeJson<AutomaticLanguageDecision>(parseJson(json)), fallback);

    // The probabilities 0.75 and 0.25 are exact in binary, so the margin prints as 0.5 without
    // rounding digits. The "en_US" locale shows that a confident detection wins over the fallback.
    auto confident = configured.decide({2.0, 2.0, {window(2.0, "de")}, {{"de", 0.75}, {"en", 0.25}}}, "en_US");
    EXPECT_EQ(ParakeetIPCJSON::encode(confident),
              R"({"confidence":0.75,"detectedLanguageCode":"de","margin":0.5,"reason":"confident",)"
              R"("resolvedLanguageCode":"de","usedSystemFallback":false,"windowAgreement":1})");
    EXPECT_EQ(decodeJson<AutomaticLanguageDecision>(parseJson(ParakeetIPCJSON::encode(confident))), confident);
    // An unknown reason is an error when decoding; it is not mapped to some default.
    EXPECT_THROW(decodeJson<AutomaticLanguageDecision>(
                     parseJson(R"({"reason":"sure","resolvedLanguageCode":"de","usedSystemFallback":false})")),
                 platform::foundation::JsonDecodingError);
}

TEST(AutomaticLanguageDecisionPolicy, JsonHasExactlyTheEightThresholds) {
    const std::string json = ParakeetIPCJSON::encode(configured);
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"minimumProbabilityMargin", "minimumTopProbability",
                                                      "minimumVoicedSeconds", "minimumVoicedWindowSeconds",
                                                      "minimumWindowAgreement", "shortMinimumProbabilityMargin",
                                                      "shortMinimumTopProbability", "shortUtteranceBoundarySeconds"}));
    EXPECT_EQ(decodeJson<AutomaticLanguageDecisionPolicy>(parseJson(json)), configured);
    // A missing threshold has no default: a policy with one key of eight is refused.
    EXPECT_THROW(decodeJson<AutomaticLanguageDecisionPolicy>(parseJson(R"({"minimumVoicedSeconds":0.5})")),
                 platform::foundation::JsonDecodingError);
}

} // namespace
} // namespace velmora::ipc
