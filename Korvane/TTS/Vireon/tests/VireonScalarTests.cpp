/*
 * Pins down the rules for classifying, trimming and cutting text held as Unicode scalars.
 * Classification goes by Unicode properties rather than ASCII ranges, and the two ways of cutting
 * differ in what they do with empty pieces. Many inputs are written as UTF-8, decoded by
 * scalarsOf, and the results turned back by utf8Of so that they compare with plain string
 * literals.
 */
#include "Korvane/TTS/Vireon/VireonScalar.h"
#include "Korvane/TTS/Vireon/tests/VireonTestText.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <string>
#include <vector>

namespace korvane {
namespace {

using namespace vireon_testing;

std::vector<std::string> utf8Pieces(const std::vector<std::u32string>& pieces) {
    std::vector<std::string> result;
    for (const std::u32string& piece : pieces) result.push_back(utf8Of(piece));
    return result;
}

TEST(VireonScalarTest, AlphanumericIsLettersAndEveryKindOfNumber) {
    // A combining mark fails, so in decomposed text the accent of "e" plus U+0301 breaks a run of
    // alphanumerics.
    const std::vector<std::pair<char32_t, bool>> cases = {
        {U'a', true},       {U'Z', true},       {U'7', true},       {U'_', false},      {U'-', false},
        {U' ', false},      {U'\u00E9', true},  {U'\u4E2D', true},  {U'\u0663', true},  // Arabic-Indic three (Nd)
        {U'\u216B', true},  // Roman twelve (Nl)
        {U'\u00BD', true},  // one half (No)
        {U'\u00B2', true},  // superscript two (No)
        {U'\u0301', false}, // combining acute: a mark, not a letter
        {U'\u20AC', false}, {U'\u00B0', false}, {U'\U0001F600', false},
    };
    for (const auto& [scalar, expected] : cases) {
        EXPECT_EQ(VireonScalar::isAlphanumeric(scalar), expected) << std::hex << static_cast<unsigned>(scalar);
    }
}

TEST(VireonScalarTest, WhiteSpaceIsTheUnicodeProperty) {
    // The next-line control and the no-break space count as white space. The zero-width space and
    // the soft hyphen lack the property, so they do not separate words.
    const std::vector<std::pair<char32_t, bool>> cases = {
        {U' ', true},       {U'\t', true},      {U'\n', true},      {U'\r', true},      {U'\u0085', true},
        {U'\u00A0', true},  {U'\u2003', true},  {U'\u3000', true},  {U'\u2028', true},  {U'\u200B', false},
        {U'\u00AD', false}, {U'x', false},      {U'\0', false},
    };
    for (const auto& [scalar, expected] : cases) {
        EXPECT_EQ(VireonScalar::isWhiteSpace(scalar), expected) << std::hex << static_cast<unsigned>(scalar);
    }
}

TEST(VireonScalarTest, TrimmingAndSplittingAtWhiteSpace) {
    EXPECT_EQ(utf8Of(VireonScalar::trimWhitespace(scalarsOf(" \u00A0a b\u2003\t"))), "a b");
    EXPECT_EQ(VireonScalar::trimWhitespace(scalarsOf(" \n ")), U"");
    EXPECT_EQ(VireonScalar::trimWhitespace(U""), U"");

    // Runs of mixed white space act as one cut and the ends give nothing, so no piece is empty.
    // Blank text gives an empty list.
    EXPECT_EQ(utf8Pieces(VireonScalar::splitWhitespace(scalarsOf("  a\u2003 b\n\nc "))),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(VireonScalar::splitWhitespace(scalarsOf(" \t ")).empty());
    EXPECT_TRUE(VireonScalar::splitWhitespace(U"").empty());
}

TEST(VireonScalarTest, SplitKeepsEveryEmptyPiece) {
    // n separators give n + 1 pieces: "a  b " holds three spaces and yields four pieces, two of
    // them empty. Empty text yields one empty piece rather than an empty list, as wordsOf in the
    // test helpers does.
    const std::vector<std::tuple<std::string, char32_t, std::vector<std::string>>> cases = {
        {" a", U' ', {"", "a"}},
        {"a//b", U'/', {"a", "", "b"}},
        {"", U'/', {""}},
        {"/", U'/', {"", ""}},
        {"a  b ", U' ', {"a", "", "b", ""}},
        {"\u00E9/\u00E8", U'/', {"\u00E9", "\u00E8"}},
    };
    for (const auto& [text, separator, pieces] : cases) {
        EXPECT_EQ(utf8Pieces(VireonScalar::split(scalarsOf(text), separator)), pieces) << text;
    }
}

TEST(VireonScalarTest, AsciiOnlyForPlainAsciiScalars) {
    EXPECT_EQ(VireonScalar::ascii(U"Lt."), std::optional<std::string>("Lt."));
    EXPECT_EQ(VireonScalar::ascii(U""), std::optional<std::string>(""));
    // 0x7F is the last scalar accepted. One scalar beyond it makes the whole result empty, with no
    // partial text.
    EXPECT_EQ(VireonScalar::ascii(U"\u007F"), std::optional<std::string>("\x7F"));
    EXPECT_EQ(VireonScalar::ascii(U"caf\u00E9"), std::nullopt);
}

} // namespace
} // namespace korvane
