/*
 * Checks the worker's answer from the inside out: single probabilities, windows, the whole result,
 * and the response that carries either a result or a failure. Validity is checked level by level,
 * so one bad entry makes its window invalid, and one bad window makes the result invalid. Decoding
 * is looser than validity in places, for it keeps an upper-case language code that the validity
 * check then refuses. The JSON tests fix the exact text of the outcome, and which documents are
 * errors.
 */
#include "worker-protocol/AutomaticLanguageIDResponse.h"

#include "platform/foundation/JsonReader.h"
#include "platform/testing/TemporaryDirectory.h"
#include "worker-protocol/AutomaticLanguageIDIPCJSON.h"
#include "worker-protocol/AutomaticLanguageIDRuntimeContract.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora::ipc {
namespace {

using platform::foundation::decodeJson;
using platform::foundation::JsonDecodingError;
using platform::foundation::parseJson;
using platform::foundation::Uuid;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Sets the fields directly, as decoding does, because the constructor lower-cases the code and
// "EN" could not be tested through it.
AutomaticLanguageIDProbability asRead(std::string code, double probability) {
    AutomaticLanguageIDProbability entry;
    entry.languageCode = std::move(code);
    entry.probability = probability;
    return entry;
}

// The language is "de" throughout, so valid rankings built here also show that repeated codes are
// accepted; only the order and number of entries matter.
std::vector<AutomaticLanguageIDProbability> ranking(std::initializer_list<double> probabilities) {
    std::vector<AutomaticLanguageIDProbability> entries;
    for (double p : probabilities) entries.emplace_back("de", p);
    return entries;
}

TEST(AutomaticLanguageIDProbability, Validity) {
    struct Case {
        AutomaticLanguageIDProbability entry;
        bool valid;
    };
    // Both ends of 0 to 1 are valid, and -0.0 equals 0. A code has two or three lower-case ASCII
    // letters. The code with the accented letter takes three bytes in UTF-8, so its length alone
    // would pass and the check of each character has to refuse it.
    const Case cases[] = {
        {asRead("yue", 1), true},         {asRead("de", 0), true},         {asRead("de", -0.0), true},
        {asRead("e", 0.5), false},        {asRead("engl", 0.5), false},    {asRead("EN", 0.5), false},
        {asRead("e1", 0.5), false},       {asRead("d\u00e9", 0.5), false}, {asRead("de", -0.1), false},
        {asRead("de", 1.0000001), false}, {asRead("de", nan), false},      {asRead("de", infinity), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.entry.isValid(), c.valid) << c.entry.languageCode << " " << c.entry.probability;
    }
    AutomaticLanguageIDProbability constructed("EN", 0.5);
    EXPECT_EQ(constructed.languageCode, "en");
    EXPECT_TRUE(constructed.isValid());
    // Decoding does not lower-case, so an entry that was read can still be invalid where a
    // constructed one is not.
    EXPECT_EQ(decodeJson<AutomaticLanguageIDProbability>(parseJson(R"({"languageCode":"EN","probability":0.5})"))
                  .languageCode,
              "EN");
}

TEST(AutomaticLanguageIDWindowResult, Validity) {
    struct Case {
        const char* name;
        AutomaticLanguageIDWindowResult window;
        bool valid;
    };
    // All probabilities are equal, which is a valid order, so the number of entries is the only
    // thing that separates nine from eight.
    std::vector<AutomaticLanguageIDProbability> nine(9, AutomaticLanguageIDProbability("de", 0.1));
    std::vector<AutomaticLanguageIDProbability> eight(8, AutomaticLanguageIDProbability("de", 0.1));
    // Voiced time may exceed the window's length by up to 0.05 s: 10.05 passes for 10 s and 10.06
    // does not. Entries must not rise, but ties such as 0.6, 0.6 are fine. An end equal to the
    // start is already invalid, and so is a start below zero.
    const Case cases[] = {
        {"10.05 voiced in 10 s", {0, 10000, 10.05, {}}, true},
        {"10.06 voiced in 10 s", {0, 10000, 10.06, {}}, false},
        {"end equals start", {500, 500, 0, {}}, false},
        {"end before start", {500, 400, 0, {}}, false},
        {"negative start", {-1, 10000, 1, {}}, false},
        {"negative voiced", {0, 10000, -0.1, {}}, false},
        {"voiced NaN", {0, 10000, nan, {}}, false},
        {"voiced infinity", {0, 10000, infinity, {}}, false},
        {"0.6, 0.6, 0.1", {0, 10000, 5, ranking({0.6, 0.6, 0.1})}, true},
        {"0.1, 0.6", {0, 10000, 5, ranking({0.1, 0.6})}, false},
        {"eight entries", {0, 10000, 5, eight}, true},
        {"nine entries", {0, 10000, 5, nine}, false},
        {"an invalid entry", {0, 10000, 5, {asRead("de", 0.6), asRead("EN", 0.1)}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.window.isValid(), c.valid) << c.name;

    // The distance is 2^64 - 1 milliseconds, which does not fit a signed 64-bit integer.
    // Subtracting the two ends as such would overflow, so the duration has to be formed in a wider
    // type.
    AutomaticLanguageIDWindowResult extreme{
        std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 0, {}};
    EXPECT_DOUBLE_EQ(extreme.durationSeconds(), 18446744073709551.615);
    EXPECT_FALSE(extreme.isValid());
}

TEST(AutomaticLanguageIDWorkerResult, Validity) {
    AutomaticLanguageIDWindowResult window{0, 10000, 5, ranking({0.9})};
    struct Case {
        const char* name;
        AutomaticLanguageIDWorkerResult result;
        bool valid;
    };
    // The same 0.05 s of tolerance applies twice, to the analysed time against 30 s and to the
    // voiced time against the analysed time. A result with nothing analysed is valid, so validity
    // does not imply that a language was found. The aggregate follows the rules of a window's
    // ranking: at most eight entries, none rising, each valid. The ranking of nine is in falling
    // order, so its number alone refuses it.
    const Case cases[] = {
        {"nothing analysed", {0, 0, {}, {}}, true},
        {"three windows", {30, 15, {window, window, window}, ranking({0.9, 0.1})}, true},
        {"four windows", {30, 15, {window, window, window, window}, {}}, false},
        {"an invalid window", {10, 5, {{0, 0, 0, {}}}, {}}, false},
        {"30.05 analysed", {30.05, 1, {}, {}}, true},
        {"30.06 analysed", {30.06, 1, {}, {}}, false},
        {"negative analysed", {-1, 0, {}, {}}, false},
        {"analysed NaN", {nan, 0, {}, {}}, false},
        {"voiced 0.05 above", {10, 10.05, {}, {}}, true},
        {"voiced 0.06 above", {10, 10.06, {}, {}}, false},
        {"voiced negative", {10, -0.5, {}, {}}, false},
        {"aggregate out of order", {10, 5, {}, ranking({0.1, 0.9})}, false},
        {"aggregate of nine", {10, 5, {}, ranking({0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1})}, false},
        {"aggregate with an invalid entry", {10, 5, {}, {asRead("de", 1.5)}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result.isValid(), c.valid) << c.name;
}

// The digest is passed in upper case on purpose, so that a caller can see the constructor
// lower-case it. The identifiers are random, so two responses are never equal by construction.
AutomaticLanguageIDResponse response(AutomaticLanguageIDWorkerOutcome outcome) {
    return AutomaticLanguageIDResponse(1, Uuid::random(), Uuid::random(),
                                       ParakeetProcessIdentity{77, 1700000000, 12, std::nullopt},
                                       std::string(AutomaticLanguageIDRuntimeContract::whisperCPPVersion),
                                       "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789",
                                       AutomaticLanguageIDRuntimeContract::recommendedModel(),
                                       AudioFileIdentity{100, 1.5, 1, 2}, 0.25, std::move(outcome));
}

TEST(AutomaticLanguageIDResponse, OutcomeIsTaggedWithAnUnlabelledPayload) {
    AutomaticLanguageIDWorkerResult result{2.0, 1.5, {{0, 2000, 1.5, {{"de", 0.75}}}}, {{"de", 0.75}}};
    // The outcome is an object with one key that names the case, and its payload sits under "_0".
    // Whole numbers print without a fraction, so 2.0 becomes 2.
    EXPECT_EQ(ParakeetIPCJSON::encode(AutomaticLanguageIDWorkerOutcome(AutomaticLanguageIDWorkerSuccess{result})),
              R"({"success":{"_0":{"aggregateTopProbabilities":[{"languageCode":"de","probability":0.75}],)"
              R"("analyzedDurationSeconds":2,"voicedDurationSeconds":1.5,"windows":[{"endMilliseconds":2000,)"
              R"("startMilliseconds":0,"topProbabilities":[{"languageCode":"de","probability":0.75}],)"
              R"("voicedDurationSeconds":1.5}]}}})");
    AutomaticLanguageIDWorkerFailure failure{AutomaticLanguageIDWorkerFailureKind::audioConversion, "kein Ton"};
    EXPECT_EQ(ParakeetIPCJSON::encode(AutomaticLanguageIDWorkerOutcome(AutomaticLanguageIDWorkerFailed{failure})),
              R"({"failure":{"_0":{"kind":"audioConversion","message":"kein Ton"}}})");

    const std::string failureJson = R"({"_0":{"kind":"inference","message":"x"}})";
    const std::string successJson = R"({"_0":{"aggregateTopProbabilities":[],"analyzedDurationSeconds":0,)"
                                    R"("voicedDurationSeconds":0,"windows":[]}})";
    // Exactly one of the two known keys must be present. Both together, only an unknown one, and
    // an empty object give the same error, since the count of known keys is two, none and none.
    for (const std::string& document : {"{\"failure\":" + failureJson + ",\"success\":" + successJson + "}",
                                        std::string(R"({"other":{}})"), std::string("{}")}) {
        try {
            decodeJson<AutomaticLanguageIDWorkerOutcome>(parseJson(document));
            ADD_FAILURE() << document;
        } catch (const JsonDecodingError& error) {
            EXPECT_EQ(error.debugDescription(), "Invalid number of keys found, expected one.") << document;
        }
    }
    // An unknown key beside a known one is ignored and does not count towards the total.
    auto decoded =
        decodeJson<AutomaticLanguageIDWorkerOutcome>(parseJson("{\"failure\":" + failureJson + ",\"note\":1}"));
    EXPECT_EQ(decoded, AutomaticLanguageIDWorkerOutcome(
                           AutomaticLanguageIDWorkerFailed{{AutomaticLanguageIDWorkerFailureKind::inference, "x"}}));
    // The fields stand directly under the case name here; without the "_0" level the payload is
    // not found.
    EXPECT_THROW(decodeJson<AutomaticLanguageIDWorkerOutcome>(parseJson(R"({"failure":{"kind":"inference"}})")),
                 JsonDecodingError);
}

TEST(AutomaticLanguageIDResponse, AccessorsTakeTheOutcomeApart) {
    AutomaticLanguageIDWorkerResult result{1, 1, {}, {}};
    AutomaticLanguageIDWorkerFailure failure{AutomaticLanguageIDWorkerFailureKind::modelLoad, "m"};
    auto success = response(AutomaticLanguageIDWorkerSuccess{result});
    auto failed = response(AutomaticLanguageIDWorkerFailed{failure});
    // Each accessor returns an empty optional when the response holds the other case, so a caller
    // can ask for either without knowing the outcome.
    EXPECT_EQ(success.result(), result);
    EXPECT_EQ(success.failure(), std::nullopt);
    EXPECT_EQ(failed.result(), std::nullopt);
    EXPECT_EQ(failed.failure(), failure);
    EXPECT_EQ(success.whisperFrameworkArtifactSHA256,
              "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
}

TEST(AutomaticLanguageIDResponse, TravelsAsAMessageFile) {
    platform::testing::TemporaryDirectory tmp;
    // The digest was lower-cased when the response was built, so the text in the file equals the
    // field. Had the constructor kept upper case, decoding would still return the same text, as it
    // does not normalise.
    auto original =
        response(AutomaticLanguageIDWorkerSuccess{{3, 2.5, {{0, 3000, 2.5, {{"fr", 0.5}}}}, {{"fr", 0.5}}}});
    AutomaticLanguageIDIPCJSON::writeAtomically(original, tmp / "response.v1.json");
    EXPECT_EQ(AutomaticLanguageIDIPCJSON::read<AutomaticLanguageIDResponse>(tmp / "response.v1.json"), original);
}

TEST(AutomaticLanguageIDWorkerFailureKind, RawValuesAreTheExactCaseNames) {
    using platform::foundation::jsonEnumFromRawValue;
    using Kind = AutomaticLanguageIDWorkerFailureKind;
    EXPECT_EQ(jsonEnumFromRawValue<Kind>("invalidRequest"), Kind::invalidRequest);
    EXPECT_EQ(jsonEnumFromRawValue<Kind>("internalFailure"), Kind::internalFailure);
    // Names are matched with their case. A lookup reports an unknown name as an empty optional,
    // while decoding a failure turns it into an exception.
    EXPECT_EQ(jsonEnumFromRawValue<Kind>("InvalidRequest"), std::nullopt);
    EXPECT_THROW(decodeJson<AutomaticLanguageIDWorkerFailure>(parseJson(R"({"kind":"Inference","message":""})")),
                 JsonDecodingError);
}

} // namespace
} // namespace velmora::ipc
