/*
 * Checks ASRResult and its nested records as values and as JSON. Two builders supply the extremes,
 * a result with only its required fields and one with every optional field set, and the tests send
 * them through encode, write, parse and decode and compare the outcome with the start. Further
 * tests cover the real-time factor, the copy made by rescoring and the text summary of the
 * metrics.
 */
#include "Korvane/ASR/ASRResult.h"
#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using korvane::ASRPerformanceMetrics;
using korvane::ASRResult;
using korvane::TokenTiming;
using korvane::VocabularyRescorer;
using platform::foundation::decodeJson;
using platform::foundation::encodeJson;
using platform::foundation::JsonDecodingError;
using platform::foundation::parseJson;
using platform::foundation::writeJson;

namespace {

// The four values are text, confidence, duration and processing time, in that order; the optional
// fields stay unset.
ASRResult bareResult() {
    return ASRResult{"hello world", 0.9f, 2.5, 0.25};
}

ASRResult fullResult() {
    ASRResult result = bareResult();
    result.tokenTimings = std::vector<TokenTiming>{{" hello", 11, 0.0, 0.16, 0.95f}, {" world", 12, 0.16, 0.24, 0.6f}};
    result.performanceMetrics = ASRPerformanceMetrics{0.01, 0.1, 0.05, 0.25, 10.0f, 512.5f, std::nullopt};
    result.ctcDetectedTerms = std::vector<std::string>{"Velmora"};
    // Set but empty, which must remain distinct from unset through a round trip.
    result.ctcAppliedTerms = std::vector<std::string>{};
    result.ctcReplacements = std::vector<VocabularyRescorer::RescoringResult>{
        {"velvet", 0.25f, "Velmora", 0.75f, true, "ctc score"},
        {"hello", 0.5f, std::nullopt, std::nullopt, false, "no candidate"},
    };
    return result;
}

} // namespace

TEST(ASRResult, BareResultEncodesFourKeysAndRoundTrips) {
    const std::string text = writeJson(encodeJson(bareResult()));
    // Keys come out in alphabetical order, and the float is written as 0.9 rather than with the
    // extra digits of its double value.
    EXPECT_EQ(text, R"({"confidence":0.9,"duration":2.5,"processingTime":0.25,"text":"hello world"})");
    const auto decoded = decodeJson<ASRResult>(parseJson(text));
    EXPECT_EQ(decoded, bareResult());
    EXPECT_FALSE(decoded.tokenTimings);
    EXPECT_FALSE(decoded.performanceMetrics);
    EXPECT_FALSE(decoded.ctcDetectedTerms);
    EXPECT_FALSE(decoded.ctcAppliedTerms);
    EXPECT_FALSE(decoded.ctcReplacements);
}

TEST(ASRResult, FullResultRoundTripsWithEveryNestedRecord) {
    const ASRResult result = fullResult();
    const std::string text = writeJson(encodeJson(result));
    EXPECT_EQ(decodeJson<ASRResult>(parseJson(text)), result);
    EXPECT_NE(text.find(R"({"confidence":0.95,"endTime":0.16,"startTime":0,"token":" hello","tokenId":11})"),
              std::string::npos);
    EXPECT_NE(text.find(R"("ctcAppliedTerms":[])"), std::string::npos);
    // Absent optional fields of nested records are left out as well.
    EXPECT_NE(
        text.find(R"({"originalScore":0.5,"originalWord":"hello","reason":"no candidate","shouldReplace":false})"),
        std::string::npos);
    // The metrics were built without this value, so its key must be missing instead of null.
    EXPECT_EQ(text.find("gpuUtilization"), std::string::npos);
}

TEST(ASRResult, DecodingNeedsEveryRequiredKeyWithItsType) {
    // Each text is well-formed JSON, so the failure has to come from decoding. The first four each
    // lack one required key; later ones have a wrong type or an incomplete nested record. Two
    // entries span two adjacent literals that the compiler joins, so a comma between them would
    // turn one case into two broken ones. In the last, 1e39 fits a double but exceeds the float
    // maximum of about 3.4e38.
    const std::vector<std::string> invalid = {
        R"({"duration":2.5,"processingTime":0.25,"text":"t"})",
        R"({"confidence":0.9,"processingTime":0.25,"text":"t"})",
        R"({"confidence":0.9,"duration":2.5,"text":"t"})",
        R"({"confidence":0.9,"duration":2.5,"processingTime":0.25})",
        R"({"confidence":"0.9","duration":2.5,"processingTime":0.25,"text":"t"})",
        R"({"confidence":0.9,"duration":2.5,"processingTime":0.25,"text":"t","tokenTimings":{}})",
        R"({"confidence":0.9,"duration":2.5,"processingTime":0.25,"text":"t","tokenTimings":[{"token":"a"}]})",
        R"({"confidence":0.9,"duration":2.5,"processingTime":0.25,"text":"t","ctcReplacements":[)"
        R"({"originalWord":"a","originalScore":1,"shouldReplace":true}]})",
        R"({"confidence":0.9,"duration":2.5,"processingTime":0.25,"text":"t","performanceMetrics":)"
        R"({"preprocessorTime":0,"encoderTime":0,"decoderTime":0,"totalProcessingTime":0,"rtfx":1}})",
        R"({"confidence":1e39,"duration":2.5,"processingTime":0.25,"text":"t"})",
    };
    for (const std::string& text : invalid)
        EXPECT_THROW(decodeJson<ASRResult>(parseJson(text)), JsonDecodingError) << text;
}

TEST(ASRResult, RtfxIsDurationOverProcessingTimeUnguarded) {
    EXPECT_EQ((ASRResult{"", 0, 10, 2}.rtfx()), 5.0f);
    // Division by zero is left to floating-point rules: 10 / 0 gives infinity and 0 / 0 gives NaN.
    // NaN never equals itself, hence isnan in the next check.
    EXPECT_EQ((ASRResult{"", 0, 10, 0}.rtfx()), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(ASRResult{"", 0, 0, 0}.rtfx()));
}

TEST(ASRResult, RescoringReplacesOnlyTextAndVocabularyFields) {
    const ASRResult original = fullResult();
    const std::vector<VocabularyRescorer::RescoringResult> replacements = {
        {"world", 0.1f, "Welt", 0.9f, true, "boost"}};
    const ASRResult rescored =
        original.withRescoring("hello Welt", std::vector<std::string>{"Welt"}, std::nullopt, replacements);
    EXPECT_EQ(rescored.text, "hello Welt");
    EXPECT_EQ(rescored.ctcDetectedTerms, (std::vector<std::string>{"Welt"}));
    EXPECT_EQ(rescored.ctcAppliedTerms, std::nullopt);
    EXPECT_EQ(rescored.ctcReplacements, replacements);
    EXPECT_EQ(rescored.confidence, original.confidence);
    EXPECT_EQ(rescored.duration, original.duration);
    EXPECT_EQ(rescored.processingTime, original.processingTime);
    EXPECT_EQ(rescored.tokenTimings, original.tokenTimings);
    EXPECT_EQ(rescored.performanceMetrics, original.performanceMetrics);
}

TEST(ASRPerformanceMetrics, SummaryHasEightLinesInFixedFormat) {
    // The values probe rounding. 0.0125 is stored slightly above the tie and prints as 0.013,
    // while 812.25 is an exact tie and goes to the even digit, 812.2.
    ASRPerformanceMetrics metrics{0.0125, 1.5, 0.25, 2.0, 35.06f, 812.25f, std::nullopt};
    EXPECT_EQ(metrics.summary(), "Performance Metrics:\n"
                                 "- Preprocessor: 0.013s\n"
                                 "- Encoder: 1.500s\n"
                                 "- Decoder: 0.250s\n"
                                 "- Total: 2.000s\n"
                                 "- RTFx: 35.1x real-time\n"
                                 "- Peak Memory: 812.2 MB\n"
                                 "- GPU Utilization: N/A");
    metrics.gpuUtilization = 12.34f;
    const std::string summary = metrics.summary();
    EXPECT_TRUE(summary.ends_with("\n- GPU Utilization: 12.3%")) << summary;

    // GPU utilization is set by now, so this round trip covers the field that fullResult leaves
    // out.
    const std::string text = writeJson(encodeJson(metrics));
    EXPECT_EQ(decodeJson<ASRPerformanceMetrics>(parseJson(text)), metrics);
}
