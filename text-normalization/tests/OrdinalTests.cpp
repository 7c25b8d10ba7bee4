/*
 * Checks the parser that turns a spoken ordinal into digits with a suffix, through one table of
 * accepted phrases, one of refused phrases, and a count too large for 64 bits.
 */
#include "itn/en/Ordinal.h"

#include <gtest/gtest.h>

namespace textnorm::itn::en::ordinal {
namespace {

TEST(Ordinal, WritesOrdinalsWithTheirSuffix) {
    // The suffix depends on the last two digits, not just the last one: 22 gives "22nd", but 112
    // ends in 12 and gives "112th", as 1111 gives "1111th".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"first", "1st"},
        {"second", "2nd"},
        {"third", "3rd"},
        {"zeroth", "0th"},
        {"eleventh", "11th"},
        {"twelfth", "12th"},
        {"twentieth", "20th"},
        {"hundredth", "100th"},
        {"First", "1st"},
        {"twenty second", "22nd"},
        {"twenty third", "23rd"},
        {"one hundred and first", "101st"},
        {"one hundred twelfth", "112th"},
        {"one hundred twenty third", "123rd"},
        {"one thousand first", "1001st"},
        {"one thousand one hundred eleventh", "1111th"},
        {"one hundredth", "100th"},
        {"two thousandth", "2000th"},
        {"five millionth", "5000000th"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parse(text), expected) << text;
    }
}

TEST(Ordinal, RefusesWordsThatDoNotMakeAnOrdinal) {
    // After a tens word only a unit ordinal fits: "twenty second" is 22nd, while "twenty eleventh"
    // and "twenty thirtieth" are refused. Hyphenated forms are refused as well.
    for (const char* text : {"", "twenty eleventh", "two first", "twenty thirtieth", "a hundredth", "trillionth",
                             "twenty-first", "twenty one", "blue first"}) {
        EXPECT_EQ(parse(text), std::nullopt) << text;
    }
}

TEST(Ordinal, HugeCountsWrapWithoutFailing) {
    // Far past the 64-bit range: some value, no undefined behaviour.
    EXPECT_TRUE(parse("ninety sextillion sextillion billionth"));
}

} // namespace
} // namespace textnorm::itn::en::ordinal
