/*
 * Checks the audio geometry constants, the choice of punctuation tokens from a vocabulary, and the
 * language table with its codes and scripts. The sample and frame helpers round in opposite
 * directions, frames up and minimum samples down, so the cases sit on and around exact multiples.
 */
#include "Korvane/Shared/ASRConstants.h"
#include "Korvane/Shared/Language.h"

#include <gtest/gtest.h>

using namespace korvane;

TEST(ASRConstants, EncoderFramesRoundUp) {
    // One frame covers 1280 samples and a partly filled frame counts in full: 1281 samples need 2
    // frames, and 240000 / 1280 = 187.5 becomes 188.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {1280, 1}, {1281, 2}, {240000, 188}, {2560, 2}};
    for (auto [samples, frames] : cases) EXPECT_EQ(ASRConstants::calculateEncoderFrames(samples), frames) << samples;
}

TEST(ASRConstants, MinimumSamplesAreTruncated) {
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(44100), 13230);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(22051), 6615); // 6615.3
}

TEST(ASRConstants, GeometryAgrees) {
    // These two relations are checked at compile time, so breaking one stops the build.
    static_assert(ASRConstants::samplesPerEncoderFrame == ASRConstants::melHopSize * ASRConstants::encoderSubsampling);
    static_assert(ASRConstants::maxModelSamples == 15 * ASRConstants::sampleRate);
    EXPECT_EQ(ASRConstants::sentencePieceWordBoundary, "\u2581");
    EXPECT_EQ(ASRConstants::punctuationTokens, (std::array<int, 3>{7883, 7956, 8020}));
}

TEST(ASRConstants, PunctuationIdsAfterOneLeadingMark) {
    // At most one leading U+2581 or space is dropped, and what remains must be a single full stop,
    // question mark or exclamation mark, ASCII or full-width. Token 13 loses its space but keeps
    // U+2581, so it is refused; tokens 11 and 12 have nothing left, and a comma does not count.
    const TokenVocabulary vocabulary = {
        {1, "\u2581."},   {2, " ?"},       {3, "!"},         {4, "\u2581\u2581."}, {5, "  ."},     {6, "\u2581\u3002"},
        {7, "\uFF1F"},    {8, "\uFF01"},   {9, ".."},        {10, "\u2581a"},      {11, "\u2581"}, {12, ""},
        {13, " \u2581?"}, {14, "\u2581,"}, {15, "\u2581 ."},
    };
    EXPECT_EQ(ASRConstants::punctuationTokenIds(vocabulary), (std::set<int>{1, 2, 3, 6, 7, 8}));
    EXPECT_TRUE(ASRConstants::punctuationTokenIds({}).empty());
}

TEST(Language, CodesScriptsAndOrder) {
    ASSERT_EQ(allLanguages.size(), 28u);
    EXPECT_EQ(allLanguages.front(), Language::english);
    EXPECT_EQ(allLanguages.back(), Language::greek);
    int cyrillic = 0;
    for (Language language : allLanguages) {
        EXPECT_EQ(languageFromRawValue(rawValue(language)), language) << rawValue(language);
        if (script(language) == Script::cyrillic) ++cyrillic;
    }
    EXPECT_EQ(cyrillic, 5);
    EXPECT_EQ(languageFromRawValue("en"), Language::english);
    EXPECT_EQ(languageFromRawValue("sr"), Language::serbian);
    EXPECT_EQ(script(Language::serbian), Script::cyrillic);
    EXPECT_EQ(script(Language::greek), Script::greek);
    EXPECT_EQ(rawValue(Language::greek), "el");
    // Lookup is exact: case, length and trailing spaces all matter, and an unknown code gives no
    // value.
    for (const char* code : {"EN", "En", "eng", "", "zz", "en "}) EXPECT_FALSE(languageFromRawValue(code)) << code;
}
