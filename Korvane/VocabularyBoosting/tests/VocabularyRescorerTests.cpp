/*
 * Checks the rescorer from its settings up to its records: how a boost scales with a term's token
 * count, how timed tokens join into words, how create finds a tokenizer and prepares normalized
 * forms, and how results and enum values survive coding. The scaling and joining tests run tables
 * of cases and need no rescorer, while the creation tests work on temporary folders because create
 * reads the tokenizer from disk. Config::defaultConfig is state shared by the whole process: it
 * keeps what its first call read from the environment, so the test that sets the KORV_ variables
 * has to make that first call.
 */
#include "Korvane/VocabularyBoosting/CandidateEvidence.h"
#include "Korvane/VocabularyBoosting/CtcTokenizer.h"
#include "Korvane/VocabularyBoosting/VocabularyRescorer.h"
#include "Korvane/VocabularyBoosting/tests/TokenizerFixture.h"

#include "platform/foundation/JsonCoding.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace korvane {

// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in korvane, the
// namespace that encloses WordTiming; in the unnamed namespace below it would not be picked up. It
// only shapes failure messages.
void PrintTo(const VocabularyRescorer::WordTiming& word, std::ostream* stream) {
    *stream << '"' << word.word << "\" " << word.startTime << "-" << word.endTime << " tokens ";
    // A word has no range when a skipped token lies inside it, because its tokens are then not one
    // unbroken run of indices.
    if (word.tokenRange) {
        *stream << word.tokenRange->lowerBound << "..<" << word.tokenRange->upperBound;
    } else {
        *stream << "(none)";
    }
    *stream << " confidence ";
    // Absent when no token of the word had a confidence other than NaN.
    if (word.minConfidence) {
        *stream << *word.minConfidence;
    } else {
        *stream << "(none)";
    }
}

} // namespace korvane

namespace {

using korvane::CandidateOrigin;
using korvane::CtcTokenizerError;
using korvane::CustomVocabularyContext;
using korvane::CustomVocabularyTerm;
using korvane::IndexRange;
using korvane::LegacyApplicationOutcome;
using korvane::NormalizedForm;
using korvane::TokenTiming;
using korvane::VocabularyRescorer;
using korvane::testing::smallBpeTokenizerJson;
using korvane::testing::writeTokenizerJson;
using Config = VocabularyRescorer::Config;
using WordTiming = VocabularyRescorer::WordTiming;

// As a token confidence, NaN is left out of a word's minimum instead of spreading into it.
// Expected values use nullopt for that case, since NaN compares unequal even to itself.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The expected factors fit 1 + 0.3 * log2(tokens / 3) above three tokens: 6 tokens give 1 + 0.3 *
// 1 = 1.3, and 12 give 1 + 0.3 * 2 = 1.6. Below the pivot they fit (tokens / pivot) squared: 3
// tokens with pivot 4 give 0.75 * 0.75 = 0.5625.
TEST(VocabularyRescorerConfigTest, AdaptiveBoostGrowsWithLongTermsAndTapersShortOnesBelowAPivot) {
    // The 3 is the token count above which the boost grows, the 1 is the taper pivot and 2.0 the
    // taper exponent. With a pivot of 1 no count is tapered.
    const Config standard{true, 3, 1, 2.0f, 0, 0, true, true};
    Config tapered = standard;
    tapered.shortTermCbwTaperPivot = 4;
    // With adaptive thresholds off the boost comes back unscaled, for 1 token as for 12.
    Config fixed = standard;
    fixed.useAdaptiveThresholds = false;
    const float b = 3.0f;
    struct Case {
        const Config* config;
        std::int64_t tokens;
        float factor;
    };
    // Zero tokens count as one: the tapered factor for both is (1 / 4) squared = 0.0625, not 0. At
    // 4 tokens the pivot is reached, so standard and tapered agree on 1.1245.
    const std::vector<Case> cases = {
        {&standard, 0, 1.0f},   {&standard, 1, 1.0f},   {&standard, 3, 1.0f},   {&standard, 4, 1.1245f},
        {&standard, 6, 1.3f},   {&standard, 12, 1.6f},  {&tapered, 0, 0.0625f}, {&tapered, 1, 0.0625f},
        {&tapered, 3, 0.5625f}, {&tapered, 4, 1.1245f}, {&fixed, 1, 1.0f},      {&fixed, 12, 1.0f},
    };
    for (const Case& c : cases) {
        // The tolerance covers the rounding of 1.1245 in the table, which the boost of 3
        // multiplies as well.
        EXPECT_NEAR(c.config->adaptiveCbw(b, c.tokens), b * c.factor, 0.0002f)
            << "pivot " << c.config->shortTermCbwTaperPivot << ", adaptive " << c.config->useAdaptiveThresholds << ", "
            << c.tokens << " tokens";
    }
    // A negative boost scales the same way.
    EXPECT_FLOAT_EQ(standard.adaptiveCbw(-2.0f, 6), -2.6f);
}

// Needs to be the first code in its process to call defaultConfig; after an earlier call the
// values set here would have no effect. Later tests in the same process then see the configuration
// read here.
TEST(VocabularyRescorerConfigTest, DefaultFollowsTheConstantsAndKeepsTheEnvironmentOfItsFirstRead) {
    platform::testing::ScopedEnvironment environment;
    environment.set("KORV_CBW_TAPER_PIVOT", "4");
    environment.set("KORV_SPOTTER_RESCUE", "false");
    // Cleared so that values from the surrounding shell cannot leak in. The exponent then falls
    // back to 2.0 and the single-word minimum similarity to 0.
    environment.unset("KORV_CBW_TAPER_EXP");
    environment.unset("KORV_SPOTTER_MIN_SIM");
    environment.set("KORV_SPOTTER_MIN_SIM_MULTI", "0.5");
    const Config expected{true, 3, 4, 2.0f, 0.0f, 0.5f, false, true};
    EXPECT_EQ(Config::defaultConfig(), expected);

    environment.set("KORV_CBW_TAPER_PIVOT", "2");
    environment.set("KORV_SPOTTER_RESCUE", "true");
    // Still pivot 4 and rescue off, although the variables now say 2 and true: the environment is
    // not read again.
    EXPECT_EQ(Config::defaultConfig(), expected);
}

// Ranges are half open and count positions in the full token list, skipped tokens included. In the
// first case the blank at index 2 belongs to no word, so "hello" is 0..<2 and "world" starts at 3.
TEST(VocabularyRescorerWordTimingsTest, TokensJoinIntoWordsAtWordStartMarks) {
    struct Token {
        std::string text;
        float confidence = 0.9f;
    };
    struct Case {
        std::string name;
        std::vector<Token> tokens;
        std::vector<std::pair<std::string, std::optional<IndexRange>>> words;
    };
    // A skipped token between words leaves both ranges intact, but one inside a word takes the
    // range away while the text still joins: "he" at 0 and "llo" at 2 give "hello" without a
    // range.
    const std::vector<Case> cases = {
        {"a skipped token between words",
         {{"\u2581he"}, {"llo"}, {"<blank>"}, {"\u2581world"}},
         {{"hello", IndexRange{0, 2}}, {"world", IndexRange{3, 4}}}},
        {"a skipped token inside a word", {{"\u2581he"}, {"<blank>"}, {"llo"}}, {{"hello", std::nullopt}}},
        {"padding and empty tokens are skipped", {{""}, {"<pad>"}, {"\u2581ok"}, {""}}, {{"ok", IndexRange{2, 3}}}},
        {"a first word without a mark", {{"ab"}, {"\u2581cd"}}, {{"ab", IndexRange{0, 1}}, {"cd", IndexRange{1, 2}}}},
        {"spaces mark words as well", {{" ab"}, {"c"}, {" d"}}, {{"abc", IndexRange{0, 2}}, {"d", IndexRange{2, 3}}}},
        {"a lone space closes the word",
         {{"\u2581ab"}, {" "}, {"cd"}},
         {{"ab", IndexRange{0, 1}}, {"cd", IndexRange{2, 3}}}},
        {"punctuation joins the word before", {{"\u2581hello"}, {","}}, {{"hello,", IndexRange{0, 2}}}},
        {"unknown pieces stay", {{"\u2581<unk>"}, {"\u2581x"}}, {{"<unk>", IndexRange{0, 1}}, {"x", IndexRange{1, 2}}}},
        {"only one mark is taken off", {{"\u2581\u2581x"}}, {{"\u2581x", IndexRange{0, 1}}}},
        {"line breaks are not trimmed", {{"\u2581a\n"}}, {{"a\n", IndexRange{0, 1}}}},
        {"tabs are", {{"\u2581\ta\t"}}, {{"a", IndexRange{0, 1}}}},
        {"nothing but skipped tokens", {{"<blank>"}, {""}}, {}},
        {"no tokens", {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<TokenTiming> timings;
        for (std::size_t index = 0; index < c.tokens.size(); ++index) {
            // Evenly spaced times keep the input well formed; this test compares only texts and
            // ranges.
            const double start = 0.08 * static_cast<double>(index);
            timings.push_back({c.tokens[index].text, static_cast<std::int64_t>(index), start, start + 0.08,
                               c.tokens[index].confidence});
        }
        const std::vector<WordTiming> words = VocabularyRescorer::buildWordTimings(timings);
        // A fatal check, because the loop below indexes c.words by the positions of words.
        ASSERT_EQ(words.size(), c.words.size()) << c.name;
        for (std::size_t index = 0; index < words.size(); ++index) {
            EXPECT_EQ(words[index].word, c.words[index].first) << c.name;
            EXPECT_EQ(words[index].tokenRange, c.words[index].second) << c.name << ": " << words[index].word;
        }
    }
}

// "abcd" starts at 0.24, where "ab" begins, and ends at 0.48 with "d"; its confidence is min(0.9,
// 0.5, 0.7) = 0.5. The mark's own 0.2 and its start at 0.10 do not count.
TEST(VocabularyRescorerWordTimingsTest, WordTakesItsTimesFromItsFirstAndLastTokensAndTheLeastConfidence) {
    const std::vector<TokenTiming> timings = {
        {"\u2581", 1, 0.10, 0.20, 0.2f}, {"ab", 2, 0.24, 0.32, 0.9f},     {"c", 3, 0.32, 0.40, 0.5f},
        {"d", 4, 0.40, 0.48, 0.7f},      {"\u2581x", 5, 0.50, 0.60, nan}, {"\u2581y", 6, 0.60, 0.70, 0.4f},
        {"z", 7, 0.70, 0.80, nan},
    };
    const std::vector<WordTiming> words = VocabularyRescorer::buildWordTimings(timings);
    // The lone mark yields no text, so the next piece starts the word.
    const std::vector<WordTiming> expected = {
        {"abcd", 0.24, 0.48, IndexRange{1, 4}, 0.5f},
        {"x", 0.50, 0.60, IndexRange{4, 5}, std::nullopt},
        {"yz", 0.60, 0.80, IndexRange{5, 7}, 0.4f},
    };
    EXPECT_EQ(words, expected);
}

TEST(VocabularyRescorerTest, CreationPassesTheTokenizersErrorOn) {
    platform::testing::TemporaryDirectory folder;
    // Caught by hand because EXPECT_THROW checks the type alone, and the kind matters here. The
    // folder exists but is empty, which is reported as tokenizerNotFound.
    try {
        VocabularyRescorer::create(nullptr, CustomVocabularyContext{}, Config::defaultConfig(), folder.path());
        ADD_FAILURE() << "made a rescorer without a tokenizer";
    } catch (const CtcTokenizerError& error) {
        EXPECT_EQ(error.kind(), CtcTokenizerError::Kind::tokenizerNotFound);
    }
    // Without a folder the default model folder is read.
    platform::testing::TemporaryDirectory dataHome;
    platform::testing::ScopedEnvironment environment;
    // Has to come before the calls without a folder: it points the default model folder into the
    // temporary directory, so no model installed on the machine is read.
    environment.set("XDG_DATA_HOME", dataHome.path().string());
    EXPECT_THROW(VocabularyRescorer::create(nullptr, CustomVocabularyContext{}, Config::defaultConfig()),
                 CtcTokenizerError);
    writeTokenizerJson(dataHome / "Korvane" / "Models" / "parakeet-ctc-110m-coreml", smallBpeTokenizerJson);
    // The same call that threw above now succeeds, so a failed creation is not remembered.
    // Encoding "ab" to the single id 10 shows that the fixture's tokenizer was loaded.
    const auto rescorer = VocabularyRescorer::create(nullptr, CustomVocabularyContext{}, Config::defaultConfig());
    ASSERT_NE(rescorer.ctcTokenizer(), nullptr);
    EXPECT_EQ(rescorer.ctcTokenizer()->encode("ab"), (std::vector<std::int64_t>{10}));
}

// Three terms yield four normalized strings, as "New York" and "new york" fall together. A form
// made from the term's own text carries no alias; one made from an alias keeps the alias as it was
// written, so "nyc" comes with "NYC".
TEST(VocabularyRescorerTest, CreatedRescorerWorksTermByTermWithEveryFormPrepared) {
    platform::testing::TemporaryDirectory folder;
    writeTokenizerJson(folder.path(), smallBpeTokenizerJson);
    CustomVocabularyContext vocabulary;
    vocabulary.terms = {CustomVocabularyTerm("New York", std::nullopt, std::vector<std::string>{"NYC", "new-york"}),
                        CustomVocabularyTerm("new york"), CustomVocabularyTerm("Kubernetes")};
    Config config = Config::defaultConfig();
    // The default may already hold false from an earlier read in this process; setting it here
    // makes the field the same whichever test ran first.
    config.spotterRescueEnabled = false;
    const auto rescorer = VocabularyRescorer::create(nullptr, vocabulary, config, folder.path());

    EXPECT_FALSE(rescorer.useBKTree());
    EXPECT_FALSE(rescorer.bkTree());
    EXPECT_EQ(rescorer.bkTreeMaxDistance(), 3);
    EXPECT_FALSE(rescorer.debugMode());
    EXPECT_TRUE(rescorer.withDebugMode(true).debugMode());
    EXPECT_EQ(rescorer.config(), config);
    EXPECT_EQ(rescorer.vocabulary(), vocabulary);
    EXPECT_EQ(rescorer.spotter(), nullptr);
    EXPECT_EQ(rescorer.logger().category(), "VocabularyRescorer");
    ASSERT_NE(rescorer.ctcTokenizer(), nullptr);
    EXPECT_EQ(rescorer.vocabularyNormalizedSet(),
              (VocabularyRescorer::StringSet{"new york", "nyc", "new-york", "kubernetes"}));

    // A vocabulary term's forms are the prepared ones; the lower-case twin
    // shares the aliases of the other spelling.
    const std::vector<NormalizedForm> newYork = {
        {"new york", 2, std::nullopt}, {"nyc", 1, "NYC"}, {"new-york", 1, "new-york"}};
    EXPECT_EQ(rescorer.buildNormalizedForms(vocabulary.terms[0]), newYork);
    EXPECT_EQ(rescorer.buildNormalizedForms(vocabulary.terms[1]), newYork);
    // A term from elsewhere is worked out the same way.
    const CustomVocabularyTerm stranger("NEW YORK", std::nullopt, std::vector<std::string>{"big apple"});
    // "NEW YORK" is not in the vocabulary but normalizes to "new york", so it picks up the aliases
    // known for that form, and its own alias follows them. A hyphen does not split words, hence a
    // word count of 1 for "new-york".
    EXPECT_EQ(rescorer.buildNormalizedForms(stranger), (std::vector<NormalizedForm>{{"new york", 2, std::nullopt},
                                                                                    {"nyc", 1, "NYC"},
                                                                                    {"new-york", 1, "new-york"},
                                                                                    {"big apple", 2, "big apple"}}));
}

TEST(VocabularyRescorerRecordsTest, RescoringResultLeavesAbsentReplacementsOutAndNeedsAReason) {
    using platform::foundation::decodeJson;
    using platform::foundation::encodeJson;
    using platform::foundation::parseJson;
    using platform::foundation::writeJson;
    // The scores used here are exact in binary, so they can be compared for equality after a trip
    // through text. shouldReplace is true without any replacement: coding does not check the
    // fields against each other.
    const VocabularyRescorer::RescoringResult kept{"teh", -4.5f, std::nullopt, std::nullopt, true, "kept"};
    const std::string text = writeJson(encodeJson(kept));
    // Keys come out in alphabetical order, and the two absent replacement fields are left out
    // instead of being written as null.
    EXPECT_EQ(text, R"({"originalScore":-4.5,"originalWord":"teh","reason":"kept","shouldReplace":true})");
    EXPECT_EQ(decodeJson<VocabularyRescorer::RescoringResult>(parseJson(text)), kept);

    const VocabularyRescorer::RescoringResult replaced{"cate", -9.0f, "Kate", -2.25f, true, "-2.25 > -9"};
    EXPECT_EQ(decodeJson<VocabularyRescorer::RescoringResult>(parseJson(writeJson(encodeJson(replaced)))), replaced);

    // Lacks the reason. Absent replacement fields alone are no error, as the decoding of kept
    // above shows.
    EXPECT_THROW(decodeJson<VocabularyRescorer::RescoringResult>(
                     parseJson(R"({"originalScore":-4.5,"originalWord":"teh","shouldReplace":true,"extra":1})")),
                 platform::foundation::JsonDecodingError);
}

TEST(VocabularyRescorerRecordsTest, OriginsAndOutcomesRoundTripTheirRawValuesOnly) {
    // The loop also catches two origins that share a raw value, since the lookup could return only
    // one of them.
    for (CandidateOrigin origin : korvane::allCandidateOrigins) {
        EXPECT_EQ(korvane::candidateOrigin(korvane::rawValue(origin)), origin);
    }
    for (LegacyApplicationOutcome outcome : korvane::allLegacyApplicationOutcomes) {
        EXPECT_EQ(korvane::legacyApplicationOutcome(korvane::rawValue(outcome)), outcome);
    }
    // Pins the literal spelling. The round trips above would still pass if a raw value changed in
    // both directions at once.
    EXPECT_EQ(korvane::rawValue(CandidateOrigin::termCentricMultiWord), "termCentricMultiWord");
    EXPECT_EQ(korvane::rawValue(LegacyApplicationOutcome::supersededByOverlap), "supersededByOverlap");
    // Lookup is exact: a trailing space is not trimmed, and an unknown string gives an empty
    // result, not a default. Both enums are tried with each string.
    for (const char* other : {"", "WordCentric", "spotter", "applied ", "rejected"}) {
        EXPECT_FALSE(korvane::candidateOrigin(other)) << other;
        EXPECT_FALSE(korvane::legacyApplicationOutcome(other)) << other;
    }
}

} // namespace
