/*
 * Pins the fixed numbers and texts that the rest of the speech recogniser depends on: prompt
 * tokens, language codes, audio limits and error descriptions. The expected values are mostly
 * written out as literals, so changing a token or a prefix in the configuration fails here instead
 * of passing silently. The language checks build on one another, with the English prompt fixed
 * first and the other languages then compared with it.
 */
#include "Korvane/ASR/Cohere/CohereAsrConfig.h"
#include "Korvane/ASR/Cohere/CohereAsrError.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace {

using korvane::CohereAsrConfig;
using korvane::CohereAsrError;
using Language = CohereAsrConfig::Language;
using Ids = std::vector<std::int64_t>;

TEST(CohereAsrConfig, EnglishPromptIsTheModelsTwelveTokens) {
    // The order matters as much as the values. The two entries of 62 are the English language
    // token, which fills positions 6 and 7.
    EXPECT_EQ(Language(Language::english).promptSequence(), (Ids{10, 20, 13764, 7, 4, 16, 62, 62, 5, 9, 11, 13}));
}

TEST(CohereAsrConfig, EveryLanguageDiffersFromEnglishOnlyInItsOwnTokenTwice) {
    const Ids english = Language(Language::english).promptSequence();
    std::set<std::int64_t> tokens;
    for (const Language language : Language::allCases()) {
        SCOPED_TRACE(std::string(language.rawValue()));
        Ids expected = english;
        // Only the two language positions are replaced, so a difference anywhere else in a prompt
        // fails the comparison. For French both become 69.
        expected[6] = expected[7] = language.tokenId();
        EXPECT_EQ(language.promptSequence(), expected);
        EXPECT_EQ(language.promptSequence().size(), CohereAsrConfig::promptLength);
        // The code must lead back to the same language, which would fail if two languages shared
        // one code.
        EXPECT_EQ(Language::fromRawValue(language.rawValue()), language);
        tokens.insert(language.tokenId());
    }
    // The set drops repeated ids, so a shared token would leave fewer than 14.
    EXPECT_EQ(tokens.size(), 14u) << "two languages share a control token";
}

// The rows fix the order of allCases as well as the data, so inserting or moving a language
// requires the same change here.
TEST(CohereAsrConfig, LanguagesInTheModelsOrderWithNamesAndTokens) {
    struct Row {
        Language language;
        std::string_view rawValue;
        std::string_view englishName;
        std::int64_t tokenId;
    };
    const Row rows[] = {
        {Language::english, "en", "English", 62},
        {Language::french, "fr", "French", 69},
        {Language::german, "de", "German", 76},
        {Language::spanish, "es", "Spanish", 169},
        {Language::italian, "it", "Italian", 97},
        {Language::portuguese, "pt", "Portuguese", 149},
        {Language::dutch, "nl", "Dutch", 60},
        {Language::polish, "pl", "Polish", 148},
        {Language::greek, "el", "Greek", 77},
        {Language::arabic, "ar", "Arabic", 28},
        {Language::japanese, "ja", "Japanese", 98},
        {Language::chinese, "zh", "Chinese", 50},
        {Language::vietnamese, "vi", "Vietnamese", 194},
        {Language::korean, "ko", "Korean", 110},
    };
    // This has to stop the test, because the loop below indexes both lists by the same position.
    ASSERT_EQ(Language::allCases().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Language language = Language::allCases()[i];
        EXPECT_EQ(language, rows[i].language);
        EXPECT_EQ(language.rawValue(), rows[i].rawValue);
        EXPECT_EQ(language.englishName(), rows[i].englishName);
        EXPECT_EQ(language.tokenId(), rows[i].tokenId);
    }
    // Exercises hashing and equality together: languages that compared equal by mistake would
    // collapse into one entry.
    const std::unordered_set<Language> distinct(Language::allCases().begin(), Language::allCases().end());
    EXPECT_EQ(distinct.size(), 14u);
}

TEST(CohereAsrConfig, RawValuesAreExactLowerCaseCodes) {
    EXPECT_EQ(Language::fromRawValue("zh"), Language(Language::chinese));
    // No case folding, trimming, region suffix or full name is accepted; each of these must give
    // no language instead of a near match.
    for (const std::string_view text : {"EN", "eng", "En", "en ", "", "zh-CN", "english"}) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(Language::fromRawValue(text), std::nullopt);
    }
}

TEST(CohereAsrConfig, PromptTokensAreTheNamedControlTokens) {
    using Tokens = CohereAsrConfig::SpecialTokens;
    const Ids named = {Tokens::wordBoundary, Tokens::startOfContext, Tokens::startToken, Tokens::emoUndefined};
    const Ids tail = {Tokens::pnc, Tokens::noitn, Tokens::notimestamp, Tokens::nodiarize};
    const Ids prompt = Language(Language::korean).promptSequence();
    // Covers positions 2 to 5, just before the language pair; the next check covers position 8 to
    // the end. Positions 6 and 7 are left out because they vary by language, so the choice of
    // Korean does not affect the result.
    EXPECT_EQ(Ids(prompt.begin() + 2, prompt.begin() + 6), named);
    EXPECT_EQ(Ids(prompt.begin() + 8, prompt.end()), tail);
    // Ties the derived limits to their parts, so changing the sample rate, the maximum length or
    // the overlap alone fails here. The cast makes the multiplication 64-bit.
    EXPECT_EQ(CohereAsrConfig::maxSamples,
              static_cast<std::int64_t>(CohereAsrConfig::maxAudioSeconds) * CohereAsrConfig::sampleRate);
    EXPECT_EQ(CohereAsrConfig::chunkHopSeconds,
              CohereAsrConfig::maxAudioSeconds - CohereAsrConfig::chunkOverlapSeconds);
}

// Each factory must set its own kind and its own prefix. The empty message shows that the prefix
// stays whole, including its trailing space.
TEST(CohereAsrError, DescriptionIsThePrefixFollowedByTheMessage) {
    struct Case {
        CohereAsrError error;
        CohereAsrError::Kind kind;
        std::string description;
    };
    const Case cases[] = {
        {CohereAsrError::invalidInput("Audio too short to extract mel features"), CohereAsrError::Kind::invalidInput,
         "Invalid input: Audio too short to extract mel features"},
        {CohereAsrError::modelNotFound(""), CohereAsrError::Kind::modelNotFound, "Model not found: "},
        {CohereAsrError::encodingFailed("no hidden states"), CohereAsrError::Kind::encodingFailed,
         "Encoding failed: no hidden states"},
        {CohereAsrError::decodingFailed("Decoder output missing 'logits'"), CohereAsrError::Kind::decodingFailed,
         "Decoding failed: Decoder output missing 'logits'"},
        {CohereAsrError::generationFailed("x"), CohereAsrError::Kind::generationFailed, "Generation failed: x"},
    };
    for (const auto& [error, kind, description] : cases) {
        EXPECT_EQ(error.kind(), kind);
        EXPECT_EQ(error.errorDescription(), description);
        EXPECT_EQ(error.localizedDescription(), description);
        // A handler that knows only the standard exception interface must see the same full text.
        EXPECT_STREQ(error.what(), description.c_str());
    }
    // The stored message keeps the caller's words without the prefix.
    EXPECT_EQ(cases[0].error.message(), "Audio too short to extract mel features");
}

} // namespace
