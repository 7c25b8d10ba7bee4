/*
 * Pins down, with tables of cases, how a token piece is matched to a script and how the best
 * candidate in a script is chosen from parallel lists of ids and logits. The chosen token comes
 * with its softmax probability over the whole candidate list, not only over the candidates in
 * script.
 */
#include "Korvane/Shared/TokenLanguageFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace korvane;

TEST(TokenLanguageFilter, ScriptTable) {
    struct Case {
        const char* piece;
        bool latin, cyrillic, greek;
    };
    // Word marks are removed before a piece is judged. What remains must fit the script in full:
    // digits, spaces, ASCII punctuation and currency signs fit each script, so "12, 3!" passes
    // three times, while one foreign letter, control character or broken byte fails the piece.
    const Case cases[] = {
        {"", true, true, true},
        {"\u2581\u2581", true, true, true},
        {"\u2581hello", true, false, false},
        {"\u2581\u043F\u0440\u0438\u0432\u0435\u0442", false, true, false}, // привет
        {"\u2581\u03BA\u03B1\u03BB\u03B7", false, false, true},             // καλη
        {"12, 3!", true, true, true},
        {"\u20AC5", true, true, true}, // euro sign: currency
        {"caf\u00E9", true, false, false},
        {"e\u0301", true, false, false},        // combining acute: Latin and Greek block,
        {"\u0301", true, false, true},          // but the e is an ASCII letter
        {"don\u2019t", false, false, false},    // typographic apostrophe fails everywhere
        {"\u1E9E", true, false, false},         // Latin Extended Additional
        {"\u1F00", false, false, true},         // Greek Extended
        {"\t", false, false, false},            // control
        {"\u0085", false, false, false},        // C1 control
        {"\u4E2D", false, false, false},        // other script
        {"\u043F\u2581x", false, false, false}, // marks anywhere are removed, x still fails cyrillic
        {"\xFF", false, false, false},          // broken UTF-8 is U+FFFD
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TokenLanguageFilter::matches(c.piece, Script::latin), c.latin) << c.piece;
        EXPECT_EQ(TokenLanguageFilter::matches(c.piece, Script::cyrillic), c.cyrillic) << c.piece;
        EXPECT_EQ(TokenLanguageFilter::matches(c.piece, Script::greek), c.greek) << c.piece;
    }
}

TEST(TokenLanguageFilter, ChoosesTheBestCandidateInScript) {
    // Ids 11 and 12 are both Cyrillic, for ties and NaN; 13 is a bare mark that fits any script;
    // 99 is absent, for the unknown-id case.
    const TokenVocabulary vocabulary = {
        {10, "\u2581hello"},
        {11, "\u2581\u043F\u0440\u0438"},
        {12, "\u2581\u0434\u0430"},
        {13, "\u2581"},
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<int> ids;
        std::vector<float> logits;
        Script script;
        std::optional<int> id;
        // Not compared when no id is expected.
        float probability;
    };
    // For logits 5 and 3 the Cyrillic token wins with exp(-2) / (1 + exp(-2)) = 0.1192, so the
    // Latin 5 still weighs in the sum. An unknown id weighs in too, but a logit without an id does
    // not: {1, 50} with one id gives 1.0. NaN or all minus infinity gives probability 0.
    const Case cases[] = {
        {"cyrillic beats a stronger latin", {10, 11}, {5, 3}, Script::cyrillic, 11, 0.11920292f},
        {"equal logits keep the earlier", {11, 12}, {2, 2}, Script::cyrillic, 11, 0.5f},
        {"marks only match any script", {13, 10}, {1, 1}, Script::greek, 13, 0.5f},
        {"nothing matches", {10}, {1}, Script::greek, std::nullopt, 0},
        {"unknown ids are skipped", {99, 11}, {9, 0}, Script::cyrillic, 11, std::exp(-9.0f) / (1.0f + std::exp(-9.0f))},
        {"ids beyond the logits are ignored", {10, 11}, {4}, Script::cyrillic, std::nullopt, 0},
        {"logits beyond the ids are ignored", {11}, {1, 50}, Script::cyrillic, 11, 1.0f},
        {"empty", {}, {}, Script::latin, std::nullopt, 0},
        {"NaN never replaces the best", {11, 12}, {1, nan}, Script::cyrillic, 11, 0.0f},
        {"NaN first stays best", {11, 12}, {nan, 1}, Script::cyrillic, 11, 0.0f},
        {"all minus infinity", {11, 12}, {-inf, -inf}, Script::cyrillic, 11, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto chosen = TokenLanguageFilter::filterTopK(c.ids, c.logits, vocabulary, c.script);
        // An assertion rather than an expectation: it leaves the test on a mismatch, so the
        // expected id is not read below when it is absent.
        ASSERT_EQ(chosen.has_value(), c.id.has_value());
        if (!chosen) continue;
        EXPECT_EQ(chosen->tokenId, *c.id);
        EXPECT_NEAR(chosen->probability, c.probability, 1e-6f);
    }
    // With an empty vocabulary each id is unknown, so even a valid logit yields no choice.
    EXPECT_FALSE(TokenLanguageFilter::filterTopK(std::vector<int>{10}, std::vector<float>{1}, {}, Script::latin));
}
