/*
 * Pins how PhonemeChunker splits text into pieces of a bounded number of units, where a unit is a
 * character or a scalar and not a byte. The tests compare the trimmed strings from chunk(), and
 * one check feeds units() to chunkRanges() to see the half-open index ranges behind them.
 */
#include "Korvane/TTS/Shared/PhonemeChunker.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {
namespace {

using namespace PhonemeChunker;
using Pieces = std::vector<std::string>;
using Ranges = std::vector<UnitRange>;

std::vector<std::string> units(std::string_view ascii) {
    std::vector<std::string> result;
    for (char c : ascii) result.emplace_back(1, c);
    return result;
}

TEST(PhonemeChunkerTest, CutsAfterTheLastSpaceOrMarkInTheWindow) {
    // The space at index 5 is the last boundary among units 0 to 9, so the cut falls there;
    // trimming it leaves {0, 5} and the next piece starts at 6.
    EXPECT_EQ(chunkRanges(units("abcd, efghijkl"), 10, defaultBoundaryPunctuation()), (Ranges{{0, 5}, {6, 14}}));
    EXPECT_EQ(chunk("abcd, efghijkl", 10), (Pieces{"abcd,", "efghijkl"}));
    // A mark at the window's last unit gives a piece of exactly the maximum.
    EXPECT_EQ(chunk("abcdefghi,jk", 10), (Pieces{"abcdefghi,", "jk"}));
    // The unit at the start of a window is never a cut point.
    EXPECT_EQ(chunk(",bcdefghijkl", 10), (Pieces{",bcdefghij", "kl"}));
    // The ellipsis takes three bytes in UTF-8 but counts as one unit.
    EXPECT_EQ(chunk("ab\u2026cdefghijkl", 5), (Pieces{"ab\u2026", "cdefg", "hijkl"}));
}

TEST(PhonemeChunkerTest, ShortTextsAreOnePieceAndRunsWithoutBoundariesAreCutHard) {
    EXPECT_EQ(chunk(" ab, cd. ef ", 12), (Pieces{"ab, cd. ef"}));
    EXPECT_EQ(chunk("abcdefghij", 10), (Pieces{"abcdefghij"}));
    EXPECT_EQ(chunk("abcdefghijklmnopqrstuvw", 10), (Pieces{"abcdefghij", "klmnopqrst", "uvw"}));
    EXPECT_EQ(chunk("abc,defghijkl", 10, {}), (Pieces{"abc,defghi", "jkl"}));
    EXPECT_EQ(chunk("   \n  ", 3), Pieces{});
    EXPECT_EQ(chunk("", 3), Pieces{});
    EXPECT_EQ(chunk("  ab   cd  ", 4), (Pieces{"ab", "cd"}));
}

TEST(PhonemeChunkerTest, CountingScalarsMaySplitACharacterCountingCharactersNever) {
    const std::string text = "abe\u0301f";
    // The combining accent is a scalar of its own, so a maximum of 3 separates it from its "e".
    EXPECT_EQ(chunk(text, 3, defaultBoundaryPunctuation(), true), (Pieces{"abe", "\u0301f"}));
    EXPECT_EQ(chunk(text, 3, defaultBoundaryPunctuation(), false), (Pieces{"abe\u0301", "f"}));
}

TEST(PhonemeChunkerTest, AZeroMaximumIsRefused) {
    EXPECT_THROW(chunk("abc", 0), std::invalid_argument);
}

} // namespace
} // namespace korvane
