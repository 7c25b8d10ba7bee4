/*
 * Checks how written street addresses are read aloud, from the full line down to the house number
 * alone. Accepted and refused texts both go through parse, and readHouseNumber is then called
 * directly with plain integers. The refusals mark how strict the expected layout is.
 */
#include "tn/en/Address.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace textnorm::tn::en::address {
namespace {

// Long house numbers split before their last two digits, so 12345 is read as 123 and 45.
// Abbreviations depend on case: "N" becomes "North" while "n" stays. A five-digit zip code is
// spoken by digits, but one with a hyphen is kept as typed.
TEST(WrittenAddress, SpeaksStreetCityStateAndZipCode) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"123 N Main St, Springfield, IL 62704",
         "one twenty three North Main Street, Springfield, Illinois six two seven zero four"},
        {"123 Main St", "one twenty three Main Street"},
        {"123 main st", "one twenty three main Street"},
        {"123 n Main St", "one twenty three n Main Street"},
        {"42 W 42nd St, New York, NY 10036",
         "forty two West forty second Street, New York, New York one zero zero three six"},
        {"350 5th Ave", "three fifty fifth Avenue"},
        {"10 Downing St, London", "ten Downing Street, London"},
        {"12345 Main St", "one hundred twenty three forty five Main Street"},
        {"0 Main St", "zero Main Street"},
        {"1905 Elm Rd", "nineteen zero five Elm Road"},
        {"105 Oak Ln,Austin,TX 78701-1234", "one zero five Oak Lane, Austin, Texas 78701-1234"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

// 4294967296 is 2^32, one more than an unsigned 32-bit number can hold.
TEST(WrittenAddress, RefusesWhatIsNoStreetAddress) {
    for (const char* text :
         {"", "123", "123 Main St.", "221B Baker St", "10 Downing St London", "123 St Charles Ave",
          "1600 Pennsylvania Ave NW", "1 Infinite Loop", "123, Main St", "4294967296 Main St", "-5 Main St"}) {
        EXPECT_EQ(parse(text), std::nullopt) << text;
    }
}

TEST(WrittenAddress, ReadsHouseNumbersWithZeroForOh) {
    EXPECT_EQ(readHouseNumber(105), "one zero five");
    EXPECT_EQ(readHouseNumber(2000), "two thousand");
    EXPECT_EQ(readHouseNumber(7), "seven");
}

} // namespace
} // namespace textnorm::tn::en::address
