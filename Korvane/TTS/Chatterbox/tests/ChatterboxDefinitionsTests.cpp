/*
 * Pins down the fixed values and texts of the Chatterbox family: error messages, language sets,
 * dimension presets and the output capacities of the nano model. No model is loaded and no state
 * is shared, so the tests can run in any order. Messages are compared whole where they are short
 * and by prefix, fragment and suffix where they are long, and the budget arithmetic is checked
 * around the point where it reaches zero.
 */
#include "Korvane/TTS/Chatterbox/ChatterboxConstants.h"
#include "Korvane/TTS/Chatterbox/ChatterboxDimensions.h"
#include "Korvane/TTS/Chatterbox/ChatterboxError.h"
#include "Korvane/TTS/Chatterbox/ChatterboxNanoConstants.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(ChatterboxErrorTest, MessagesReadAsFixed) {
    struct Case {
        ChatterboxError error;
        std::string message;
    };
    // The empty reason keeps the prefix with its trailing space, so the message is not trimmed.
    const Case cases[] = {
        {ChatterboxError::downloadFailed("hub"), "Chatterbox download failed: hub"},
        {ChatterboxError::modelNotFound("T3"), "Chatterbox model not found: T3"},
        {ChatterboxError::malformedAsset("x.safetensors: truncated header"),
         "Chatterbox asset is malformed: x.safetensors: truncated header"},
        {ChatterboxError::textTooLong(300, 220),
         "Text tokenizes to 300 BPE tokens but the usable budget is 220 (the prefill window minus the voice's "
         "conditioning); split the text"},
        {ChatterboxError::processingFailed(""), "Chatterbox synthesis failed: "},
        {ChatterboxError::processingFailed("models unavailable"), "Chatterbox synthesis failed: models unavailable"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.localizedDescription(), c.message);
        // what() must carry the same text, for callers that catch the error as a plain
        // std::exception.
        EXPECT_STREQ(c.error.what(), c.message.c_str());
    }
}

TEST(ChatterboxErrorTest, UnsupportedLanguageListsTheSortedCodesAndNothingAfter) {
    const std::string message = ChatterboxError::unsupportedLanguage("zh").localizedDescription();
    EXPECT_EQ(message.rfind("Chatterbox language 'zh' is not supported by the ", 0), 0u) << message;
    EXPECT_NE(message.find(" frontend yet (needs language-specific text preprocessing). Supported: "),
              std::string::npos);
    const std::string list = "ar, da, de, el, en, es, fi, fr, hi, it, ms, nl, no, pl, pt, sv, sw, tr";
    // Without this stop, a message shorter than the list would make the subtraction below wrap
    // around and substr throw.
    ASSERT_GE(message.size(), list.size());
    // Comparing the very end proves both the order of the codes and that no text follows them.
    EXPECT_EQ(message.substr(message.size() - list.size()), list);
}

TEST(ChatterboxErrorTest, GenerationTooLongTellsTheBudgetInSeconds) {
    struct Case {
        std::int64_t max;
        std::string seconds;
    };
    // The seconds follow from 25 tokens per second: 453 / 25 = 18.12 reads 18.1, and 347 / 25 =
    // 13.88 reads 13.9. They must come from the budget and not from the generated count, which the
    // first case tells apart: 454 / 25 = 18.16 would read 18.2.
    for (const auto& c : {Case{453, "\u2248 18.1 s of audio "}, Case{500, "\u2248 20.0 s of audio "},
                          Case{347, "\u2248 13.9 s of audio "}}) {
        const auto error = ChatterboxError::generationTooLong(c.max + 1, c.max);
        const std::string message = error.localizedDescription();
        EXPECT_NE(message.find(c.seconds), std::string::npos) << message;
        // rfind with start position 0 can match only at the beginning, so this is a prefix check.
        // The trailing space after the budget keeps a longer number from passing.
        EXPECT_EQ(message.rfind("Generated " + std::to_string(c.max + 1) + " speech tokens but the usable budget is " +
                                    std::to_string(c.max) + " ",
                                0),
                  0u)
            << message;
        EXPECT_EQ(error.kind(), ChatterboxError::Kind::generationTooLong);
        EXPECT_EQ(error.tokens(), c.max + 1);
        EXPECT_EQ(error.max(), c.max);
    }
    const std::string message = ChatterboxError::generationTooLong(351, 350).localizedDescription();
    const std::string tail = "(the flow bucket minus the voice's prompt tokens); split the text or load "
                             "ChatterboxNanoOutputCapacity.extended (Nano only)";
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
}

// Codes are matched with their case, so "EN" is not found although "en" is. A code the family
// knows but cannot handle, such as "zh", belongs to the second set and must stay out of the first.
TEST(ChatterboxConstantsTest, LanguageLookupsAreExact) {
    const auto& supported = ChatterboxConstants::supportedLanguages();
    EXPECT_EQ(supported.size(), 18u);
    EXPECT_TRUE(supported.count("en"));
    EXPECT_FALSE(supported.count("EN"));
    EXPECT_FALSE(supported.count("zh"));
    EXPECT_EQ(ChatterboxConstants::unsupportedLanguages(), (std::set<std::string>{"he", "ja", "ko", "ru", "zh"}));
}

// Model bundles and tables have to agree with these sizes, so a changed preset must show up here.
// For nano the elements per layer are the context times the width: 1536 * 768 = 1179648.
TEST(ChatterboxDimensionsTest, PresetsAreTheFamiliesConstants) {
    const auto multilingual = ChatterboxDimensions::multilingual();
    EXPECT_EQ(multilingual.hiddenSize, 1024);
    EXPECT_EQ(multilingual.layerCount, 30);
    EXPECT_EQ(multilingual.layerElements, 2097152);
    EXPECT_EQ(multilingual.textVocabSize, 2454);
    EXPECT_EQ(multilingual.outputVocabSize, 8194);
    const auto nano = ChatterboxDimensions::nano();
    EXPECT_EQ(nano.hiddenSize, 768);
    EXPECT_EQ(nano.layerCount, 12);
    EXPECT_EQ(nano.layerElements, 1179648);
    EXPECT_EQ(nano.outputVocabSize, 6563);
    EXPECT_EQ(nano.maxContext, 1536);
}

// Each flow token stands for two mel frames, so both buckets double together from standard to
// extended.
TEST(ChatterboxNanoOutputCapacityTest, BucketsAndGenerationBudget) {
    using namespace ChatterboxNanoOutputCapacities;
    const auto standard = ChatterboxNanoOutputCapacity::standard;
    const auto extended = ChatterboxNanoOutputCapacity::extended;
    EXPECT_EQ(flowTokenBucket(standard), 500);
    EXPECT_EQ(melFrameBucket(standard), 1000);
    EXPECT_EQ(flowTokenBucket(extended), 1000);
    EXPECT_EQ(melFrameBucket(extended), 2000);
    struct Case {
        ChatterboxNanoOutputCapacity capacity;
        std::int64_t prompt;
        std::int64_t budget;
    };
    // The budget is the token bucket minus the prompt minus 3, and never below zero: 500 - 150 - 3
    // = 347, and a prompt of 496 leaves 1. At 497 the result is exactly 0, while 498 and 900 would
    // go negative and are held at 0.
    for (const auto& c : {Case{standard, 150, 347}, Case{extended, 150, 847}, Case{standard, 496, 1},
                          Case{standard, 497, 0}, Case{standard, 498, 0}, Case{standard, 900, 0},
                          Case{extended, 997, 0}, Case{standard, 0, 497}})
        EXPECT_EQ(generationBudget(c.capacity, c.prompt), c.budget) << c.prompt;
}

TEST(ChatterboxNanoOutputCapacityTest, TextValuesAndCases) {
    EXPECT_EQ(chatterboxNanoOutputCapacityFromRawValue("standard"), ChatterboxNanoOutputCapacity::standard);
    EXPECT_EQ(chatterboxNanoOutputCapacityFromRawValue("extended"), ChatterboxNanoOutputCapacity::extended);
    // The lookup is exact: another case or an empty text gives no value instead of falling back to
    // the standard capacity.
    EXPECT_FALSE(chatterboxNanoOutputCapacityFromRawValue("Extended"));
    EXPECT_FALSE(chatterboxNanoOutputCapacityFromRawValue(""));
    ASSERT_EQ(ChatterboxNanoOutputCapacities::allCases.size(), 2u);
    EXPECT_EQ(ChatterboxNanoOutputCapacities::allCases[0], ChatterboxNanoOutputCapacity::standard);
    EXPECT_EQ(ChatterboxNanoOutputCapacities::allCases[1], ChatterboxNanoOutputCapacity::extended);
    // Going to text and back must return the same capacity, which ties rawValue to the lookup for
    // every listed case.
    for (auto capacity : ChatterboxNanoOutputCapacities::allCases)
        EXPECT_EQ(chatterboxNanoOutputCapacityFromRawValue(rawValue(capacity)), capacity);
}

} // namespace
} // namespace korvane
