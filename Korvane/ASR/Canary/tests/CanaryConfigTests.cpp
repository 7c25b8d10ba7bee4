/*
 * Pins the Canary task prompts, the language and precision codes, and the voice detection settings
 * to literal values. The tests load no models and share no state, so they run in any order. A
 * changed token id, default or error text fails here and not first as odd recognizer output.
 */
#include "Korvane/ASR/ASRError.h"
#include "Korvane/ASR/Canary/CanaryConfig.h"
#include "Korvane/ModelHub/CanaryPrecision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {
namespace {

using Prompt = std::vector<std::int32_t>;

TEST(CanaryPromptTest, LaysOutTheTaskTokens) {
    struct Case {
        CanaryLanguage source;
        CanaryLanguage target;
        bool pnc;
        Prompt expected;
    };
    // Positions 4 and 5 carry source and target, so the two English-Ukrainian cases differ only in
    // the order of 64 and 192. Position 6 is 5 with punctuation and 6 without.
    const std::vector<Case> cases = {
        {CanaryLanguage::german, CanaryLanguage::german, false, {16053, 7, 4, 16, 78, 78, 6, 9, 11, 13}},
        {CanaryLanguage::english, CanaryLanguage::ukrainian, true, {16053, 7, 4, 16, 64, 192, 5, 9, 11, 13}},
        {CanaryLanguage::ukrainian, CanaryLanguage::english, true, {16053, 7, 4, 16, 192, 64, 5, 9, 11, 13}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanaryConfig::makePrompt(c.source, c.target, c.pnc), c.expected)
            << rawValue(c.source) << "->" << rawValue(c.target);
    // The ready-made English prompt and the built one must stay equal, since they are two sources
    // for the same task.
    EXPECT_EQ(CanaryConfig::makePrompt(CanaryLanguage::english, CanaryLanguage::english, true),
              Prompt(CanaryConfig::promptEnTranscribePnc.begin(), CanaryConfig::promptEnTranscribePnc.end()));
}

TEST(CanaryPromptTest, RefusesTranslationBetweenTwoOtherLanguages) {
    try {
        CanaryConfig::makePrompt(CanaryLanguage::german, CanaryLanguage::french, true);
        // Reached only when nothing was thrown; an exception of another type passes the handler
        // and fails the test as well.
        FAIL() << "de->fr was accepted";
    } catch (const ASRError& error) {
        // The whole message is compared, including the prefix and the arrow between the language
        // codes.
        EXPECT_STREQ(error.what(), "ASR processing failed: canary-1b-v2 only supports translation to or from "
                                   "English; de\u2192fr is not a trained task");
    }
    // Every pair through English, and every transcription, is a trained task.
    for (CanaryLanguage language : allCanaryLanguages()) {
        // Punctuation is off here and on in the next two calls, so both settings are tried for
        // each language.
        EXPECT_NO_THROW(CanaryConfig::makePrompt(language, language, false));
        EXPECT_NO_THROW(CanaryConfig::makePrompt(language, CanaryLanguage::english, true));
        EXPECT_NO_THROW(CanaryConfig::makePrompt(CanaryLanguage::english, language, true));
    }
}

TEST(CanaryLanguageTest, CodesAreExactAndTokenIdsDistinct) {
    std::set<std::int32_t> ids;
    for (CanaryLanguage language : allCanaryLanguages()) {
        // Each language must survive the round trip through its code.
        EXPECT_EQ(canaryLanguageFromRawValue(rawValue(language)), language);
        ids.insert(tokenId(language));
    }
    // A set drops repeats, so two of the 25 languages sharing a token id would lower this count.
    EXPECT_EQ(ids.size(), 25u);
    EXPECT_EQ(allCanaryLanguages().front(), CanaryLanguage::bulgarian);
    EXPECT_EQ(tokenId(CanaryLanguage::maltese), 127);
    // Lookup is case-sensitive and takes no longer form of a code.
    EXPECT_FALSE(canaryLanguageFromRawValue("EN").has_value());
    EXPECT_FALSE(canaryLanguageFromRawValue("eng").has_value());
    EXPECT_EQ(canaryPrecisionFromRawValue("int8"), CanaryPrecision::int8);
    EXPECT_FALSE(canaryPrecisionFromRawValue("fp32").has_value());
}

TEST(CanaryVadSegmentationTest, KeepsSegmentsWholeAndTakesTheSilence) {
    // Zero is the lowest silence tested as accepted; the negative value at the end must throw.
    const VadSegmentationConfig config = CanaryConfig::vadSegmentation(0);
    EXPECT_EQ(config.minSilenceDuration, 0.0);
    EXPECT_EQ(config.minSpeechDuration, 0.15);
    // Speech has no upper length here. The recognizer copes with a segment longer than its window
    // by decoding it in overlapping windows.
    EXPECT_TRUE(std::isinf(config.maxSpeechDuration));
    EXPECT_EQ(config.speechPadding, 0.1);
    EXPECT_EQ(config.silenceThresholdForSplit, 0.3f);
    EXPECT_FALSE(config.negativeThreshold.has_value());
    EXPECT_EQ(config.negativeThresholdOffset, 0.15f);
    EXPECT_EQ(config.minSilenceAtMaxSpeech, 0.098);
    EXPECT_TRUE(config.useMaxPossibleSilenceAtMaxSpeech);
    // The argument must arrive unchanged, which is why exact comparison of doubles works.
    EXPECT_EQ(CanaryConfig::vadSegmentation(0.6).minSilenceDuration, 0.6);
    EXPECT_THROW(CanaryConfig::vadSegmentation(-0.1), std::invalid_argument);
}

} // namespace
} // namespace korvane
