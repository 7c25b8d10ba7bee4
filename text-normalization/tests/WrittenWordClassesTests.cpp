/*
 * Checks two readers of single written tokens: whitelist::parse, for fixed abbreviations and
 * dotted initials, and word::parse, for tokens that mix letters, digits and signs. Each has tables
 * of accepted texts with their full reading and a list of texts that must give std::nullopt.
 */
#include "tn/en/Whitelist.h"
#include "tn/en/Word.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace textnorm::tn::en {
namespace {

TEST(WrittenWhitelist, SpeaksTitlesAndAbbreviationsAsWritten) {
    // Outer spaces are ignored, and "Dr" is known without its full stop.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Mr.", "mister"},           {"Dr", "doctor"},
        {" e.g. ", "for example"},   {"tv", "TV"},
        {"401(k)", "four oh one k"}, {"approx.", "approximately"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(whitelist::parse(text), expected) << text;
    }
}

TEST(WrittenWhitelist, MergesDottedCapitalInitials) {
    // Spaces between the initials make no difference, and the stops vanish from the result.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"U.S.", "US"},
        {"U. S.", "US"},
        {"U.S.A.", "USA"},
        {"J. R. R.", "JRR"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(whitelist::parse(text), expected) << text;
    }
}

TEST(WrittenWhitelist, RefusesOtherCasesAndLoneInitials) {
    // Letter case decides: "Mr." and "tv" are read above, but "MR." and "TV" are refused. Initials
    // need at least two letters, a stop after each and letters from A to Z, which rules out "A.",
    // "U S" and "É.U.".
    for (const char* text : {"", "MR.", "dr.", "TV", "u.s.", "A.", "U.S.A.B2", "U S", "É.U."}) {
        EXPECT_EQ(whitelist::parse(text), std::nullopt) << text;
    }
}

TEST(WrittenWord, SpeaksMixedTokensPieceByPiece) {
    // Digits are spoken one at a time here, so "50%" is "five zero percent", where serial::parse
    // says "fifty percent".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc123", "abc one two three"},
        {"R2d2", "R two d two"},
        {"AT&T", "AT and T"},
        {"C#", "C hash"},
        {"50%", "five zero percent"},
        {"a/b", "a slash b"},
        {"\u00A9"
         "2024",
         "copyright two zero two four"},
        {"5\u20AC", "five euro"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(word::parse(text), expected) << text;
    }
}

TEST(WrittenWord, RefusesPlainWordsCodesAndOtherCharacters) {
    // The literal with \xff is split because a hex escape takes in all hex digits that follow, so
    // a joined 1 would become part of it. The byte 0xFF never occurs in valid UTF-8.
    for (const char* text : {"", "ABC123", "abc", "123", "hello", "hello world", "and/or", "AND/OR", "x-ray", "401(k)",
                             "a\xff"
                             "1",
                             "na\u00EFve1"}) {
        EXPECT_EQ(word::parse(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace textnorm::tn::en
