/*
 * Checks the character tables against computed facts where that is possible and against chosen
 * samples elsewhere. The fold table is compared, scalar by scalar over two Latin ranges, with the
 * NFD form from platform::unicode, minus a set of letters that stay accented. The other lookups
 * run through lists of scalar and answer, where an empty optional means that the table must not
 * claim the scalar. Failures in the loops print the scalar in hex, so a broken row can be found by
 * its code point.
 */
#include "Korvane/TTS/Vireon/VireonCharTables.h"
#include "Korvane/TTS/Vireon/tests/VireonTestText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvane {
namespace {

using namespace vireon_testing;

// The Latin-1 letters kept as written, capital and small.
const std::set<char32_t>& keptLatinOneLetters() {
    static const std::set<char32_t> kept = [] {
        std::set<char32_t> letters;
        for (char32_t capital = 0xC0; capital <= 0xDC; ++capital) {
            const bool folded = capital == 0xC6 || capital == 0xCC || capital == 0xD0 || capital == 0xD2 || capital == 0xD7 ||
                                capital == 0xD8;
            if (folded) continue;
            letters.insert(capital);
            // In Latin-1 a small letter sits 0x20 above its capital, so keeping 0xC9 (É) also
            // keeps 0xE9 (é), and skipping a capital skips its small letter too. The loop stops at
            // 0xDC, which leaves Ý, ý and ÿ to be folded.
            letters.insert(capital + 0x20);
        }
        return letters;
    }();
    return kept;
}

// Held against ICU's own decompositions rather than a second copy of the
// list: every precomposed letter in the two Latin blocks that decomposes to
// an ASCII letter and marks is folded to that letter, except the everyday
// Latin-1 letters.
TEST(VireonCharTablesTest, FoldsAreExactlyTheAsciiBasedPrecomposedLetters) {
    const auto& folds = VireonCharTables::folds();
    EXPECT_EQ(folds.size(), 442u);
    std::size_t expectedEntries = 0;
    for (const auto& [first, last] : {std::pair<char32_t, char32_t>{0xC0, 0x24F}, {0x1E00, 0x1EFF}}) {
        for (char32_t scalar = first; scalar <= last; ++scalar) {
            // NFD decomposes fully, so a letter with two accents such as U+1EAE comes back as
            // three scalars: A, breve and acute.
            const std::u32string decomposed =
                scalarsOf(platform::unicode::normalized(utf8Of(std::u32string(1, scalar)), platform::unicode::NormalizationForm::nfd));
            // At least two scalars are required, because a plain letter decomposes to itself.
            // Setting bit 0x20 lets one range test serve both cases: 'S' (0x53) becomes 's'
            // (0x73). U+01E2 fails here, since its base is Æ, which lies outside ASCII.
            const bool asciiBased = decomposed.size() >= 2 && decomposed[0] <= 0x7F &&
                                    ((decomposed[0] | 0x20) >= U'a' && (decomposed[0] | 0x20) <= U'z') &&
                                    std::all_of(decomposed.begin() + 1, decomposed.end(), platform::unicode::isMark);
            const bool expected = asciiBased && !keptLatinOneLetters().contains(scalar);
            const auto found = folds.find(scalar);
            // Compared in both directions, so a missing fold and a surplus one each fail.
            EXPECT_EQ(found != folds.end(), expected) << std::hex << static_cast<unsigned>(scalar);
            if (expected && found != folds.end()) {
                EXPECT_EQ(found->second, decomposed[0]) << std::hex << static_cast<unsigned>(scalar);
                ++expectedEntries;
            }
        }
    }
    // The loops see just the two ranges; equal counts prove that the table has no entry outside
    // them.
    EXPECT_EQ(expectedEntries, folds.size());
    // The samples everyone reaches for.
    EXPECT_EQ(folds.at(U'\u0100'), U'A');
    EXPECT_EQ(folds.at(U'\u01CE'), U'a');
    EXPECT_EQ(folds.at(U'\u1E64'), U'S');
    EXPECT_EQ(folds.at(U'\u1EF9'), U'y');
    EXPECT_FALSE(folds.contains(U'\u00E9'));
    EXPECT_FALSE(folds.contains(U'\u00D1'));
}

TEST(VireonCharTablesTest, SubscriptsAndSuperscriptsGiveTheirBase) {
    // Subscript equals (0x208C) and subscript schwa (0x2094) have no base here and must come back
    // empty. Superscript two and a plain digit are refused as well, which keeps the two lookups
    // from answering for each other.
    const std::vector<std::pair<char32_t, std::optional<char32_t>>> subscripts = {
        {0x2080, U'0'}, {0x2089, U'9'}, {0x208A, U'+'}, {0x208B, U'-'}, {0x2090, U'a'}, {0x2093, U'x'},
        {0x2095, U'h'}, {0x209C, U't'}, {0x1D62, U'i'}, {0x2C7C, U'j'}, {0x2094, std::nullopt},
        {0x208C, std::nullopt}, {0x00B2, std::nullopt}, {U'2', std::nullopt},
    };
    for (const auto& [scalar, base] : subscripts) {
        EXPECT_EQ(VireonCharTables::subscriptBase(scalar), base) << std::hex << static_cast<unsigned>(scalar);
    }
    // Superscript one, two and three live in Latin-1, apart from the other digits at 0x2070
    // onwards, so a lookup by offset from 0x2070 would miss them.
    const std::vector<std::pair<char32_t, std::optional<char32_t>>> superscripts = {
        {0x2070, U'0'}, {0x00B9, U'1'}, {0x00B2, U'2'}, {0x00B3, U'3'}, {0x2074, U'4'}, {0x2079, U'9'},
        {0x207A, U'+'}, {0x207B, U'-'}, {0x207F, U'n'}, {0x2071, std::nullopt}, {0x2080, std::nullopt},
    };
    for (const auto& [scalar, base] : superscripts) {
        EXPECT_EQ(VireonCharTables::superscriptBase(scalar), base) << std::hex << static_cast<unsigned>(scalar);
    }
}

TEST(VireonCharTablesTest, GreekLettersByNameInBothCases) {
    const std::vector<std::pair<char32_t, std::optional<std::string_view>>> cases = {
        {0x03B1, "alpha"}, {0x0391, "alpha"}, {0x03C0, "pi"},    {0x03A0, "pi"},      {0x03C1, "rho"},
        {0x03C2, "sigma"}, {0x03C3, "sigma"}, {0x03A3, "sigma"}, {0x03C4, "tau"},     {0x03A4, "tau"},
        {0x03C9, "omega"}, {0x03A9, "omega"}, {0x03BC, "mu"},    {0x039C, "mu"},      {0x03A2, std::nullopt},
        {0x03CA, std::nullopt}, {0x0390, std::nullopt}, {U'a', std::nullopt},
    };
    for (const auto& [scalar, name] : cases) {
        EXPECT_EQ(VireonCharTables::greek(scalar), name) << std::hex << static_cast<unsigned>(scalar);
    }
    // Every small letter and every capital names a distinct letter in order.
    for (char32_t small = 0x03B1, capital = 0x0391; small <= 0x03C9; ++small, ++capital) {
        // 0x03C2 lines up with 0x03A2: the first is named sigma and the second has no name, so
        // comparing them would fail.
        if (small == 0x03C2) continue; // final sigma, whose capital slot is unassigned
        EXPECT_EQ(VireonCharTables::greek(small), VireonCharTables::greek(capital)) << std::hex << static_cast<unsigned>(small);
    }
}

TEST(VireonCharTablesTest, SymbolsSpaceLikeScalarsQuotesAndDashes) {
    EXPECT_EQ(VireonCharTables::symbol(0x00D7), std::optional<std::string_view>("times"));
    EXPECT_EQ(VireonCharTables::symbol(0x2211), std::optional<std::string_view>("sigma"));
    EXPECT_EQ(VireonCharTables::symbol(0x2265), std::optional<std::string_view>("greater than or equal to"));
    EXPECT_EQ(VireonCharTables::symbol(U'+'), std::nullopt);

    // These scalars are read as a gap: the normaliser's tests turn both "a – b" and "a*b" into "a
    // b".
    for (char32_t scalar : {U'*', U'[', U'}', U'\u00B7', U'\u2013', U'\u2014', U'\u2022', U'\u2190', U'\u2193',
                            U'\u25E6', U'\u279C', U'\u27A1'}) {
        EXPECT_TRUE(VireonCharTables::isSpaceLike(scalar)) << std::hex << static_cast<unsigned>(scalar);
    }
    // A real space is not space-like, so callers have to test for white space separately. U+2010
    // is refused here because quoteOrDash turns it into '-'.
    for (char32_t scalar : {U'-', U'(', U'\u2194', U'\u2010', U'\u27A2', U' '}) {
        EXPECT_FALSE(VireonCharTables::isSpaceLike(scalar)) << std::hex << static_cast<unsigned>(scalar);
    }

    // The en dash (0x2013) has no mapping here since it counts as space-like above, whereas U+2015
    // becomes a hyphen. A plain '"' yields nothing, so an empty answer does not mean that the
    // scalar is no quote.
    const std::vector<std::pair<char32_t, std::optional<char32_t>>> quotes = {
        {0x201C, U'"'},  {0x00BB, U'"'},  {0xFF02, U'"'}, {0x2019, U'\''}, {0x0060, U'\''}, {0x02BC, U'\''},
        {0x2010, U'-'},  {0x2015, U'-'},  {0x02BA, std::nullopt}, {0x2013, std::nullopt}, {U'"', std::nullopt},
    };
    for (const auto& [scalar, plain] : quotes) {
        EXPECT_EQ(VireonCharTables::quoteOrDash(scalar), plain) << std::hex << static_cast<unsigned>(scalar);
    }
}

} // namespace
} // namespace korvane
