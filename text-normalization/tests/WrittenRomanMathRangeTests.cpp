/*
 * Checks three readers of written English, for Roman numerals, equations and ranges, each of which
 * turns a text into spoken words or refuses it. Each test runs a table of accepted texts through
 * one parse function and compares the full reading, then a list of texts for which the answer must
 * be std::nullopt. The text is streamed into the expectation, so a failure inside a loop names its
 * case.
 */
#include "tn/en/Math.h"
#include "tn/en/Range.h"
#include "tn/en/Roman.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace textnorm::tn::en {
namespace {

using Readings = std::vector<std::pair<std::string, std::string>>;

TEST(WrittenRoman, ReadsNumeralsAfterHeadingsAsCardinalsAndAfterNamesAsOrdinals) {
    // IIII is read as four just like IV, so a numeral need not be in its shortest form.
    const Readings cases = {
        {"Chapter XII", "Chapter twelve"},
        {"CHAPTER iv", "CHAPTER four"},
        {"section ix", "section nine"},
        {"Part V", "Part five"},
        {"Section MCMXCIX", "Section one thousand nine hundred ninety nine"},
        {"Henry VIII", "Henry eighth"},
        {"Elizabeth II", "Elizabeth second"},
        {"Apollo XI", "Apollo eleventh"},
        {"Chapter IIII", "Chapter four"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(roman::parse(text), expected) << text;
    }
    // A one-letter numeral is read after a heading ("Part V") but refused after a name ("Henry
    // V"). Capitals in CHAPTER do no harm, while a lower-case henry is refused.
    for (const char* text :
         {"", "IV", "Henry V", "henry VIII", "McDonald II", "World War II", "Chapter 4", "Chapter ", "X II"}) {
        EXPECT_EQ(roman::parse(text), std::nullopt) << text;
    }
}

TEST(WrittenMath, SpeaksEquationsOfWholeNumbersAndVariables) {
    const Readings cases = {
        {"2+2=4", "two plus two equals four"},          {"x = 5", "x equals five"},
        {"10/2=5", "ten divided by two equals five"},   {"3*4=12", "three times four equals twelve"},
        {"2-3=-1", "two minus three equals minus one"}, {"a+b=c", "a plus b equals c"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(math::parse(text), expected) << text;
    }
    // The twenty-digit number is above 18446744073709551615, the largest unsigned 64-bit value, so
    // it must be refused rather than wrap. "2+2" fails for want of an equals sign.
    for (const char* text : {"", "1.5+1=2.5", "E=mc2", "2+2", "99999999999999999999=1", "2^2=4"}) {
        EXPECT_EQ(math::parse(text), std::nullopt) << text;
    }
}

TEST(WrittenRange, JoinsTheReadingsOfBothSides) {
    // Two small plain numbers keep the hyphen in the reading, while years, money and amounts with
    // a unit are joined by "to".
    const Readings cases = {
        {"5-10", "five - ten"},
        {"5 - 10", "five - ten"},
        {"2+3", "two plus three"},
        {"2x4", "two x four"},
        {"1990-95", "nineteen ninety to ninety five"},
        {"1990-2000", "nineteen ninety to two thousand"},
        {"$5-$10", "five dollars to ten dollars"},
        {"10-20kg", "ten to twenty kilograms"},
        {"1980s-1990s", "nineteen eighties to nineteen nineties"},
        {"mid-1990s", "mid nineteen nineties"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(range::parse(text), expected) << text;
    }
    // A lower-case x joins two numbers, but a capital X does not. One readable side is not enough:
    // "$5-ten" and "2+x" are refused whole.
    for (const char* text : {"", "-5", "5-", "2X4", "mid-", "mid-abc", "$5-ten", "2+x", "a-b"}) {
        EXPECT_EQ(range::parse(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace textnorm::tn::en
